/*
 * Reads the table in src/LAYERS into one row of allowed folders per listed folder, then scans
 * every source file under each listed src/ folder and under tools, bench, fuzz and tests, matching
 * each #include line and reporting each break as "path:line: what". A quoted include is held to
 * the table only when its first path part is a layer, that is a listed folder that exists directly
 * under src/. Files under src/ are the product and keep two more rules: no test framework headers,
 * and no quoted includes outside the layers. The table must be read, and the layers collected,
 * before any file is checked.
 */
#include "layers/layer_check.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace host::test {
namespace {

namespace fs = std::filesystem;

// The folders whose headers a row's files may include, its own folder always among them, and
// whether they may include Win32 headers.
struct Row {
  std::set<std::string> may_include;
  bool win32 = false;
};

struct Table {
  std::map<std::string, Row> rows;
  std::set<std::string> layers;  // the rows that are folders of src/
};

// The system headers that declare Win32; only a row marked win32 includes
// them.
bool is_win32_header(std::string header) {
  // Lower-cases the copy so that <Windows.h> matches "windows.h"; the parameter is taken by value
  // for this.
  std::transform(header.begin(), header.end(), header.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::set<std::string> names = {
      "windows.h",    "winbase.h",    "winnt.h",       "winternl.h",   "winreg.h",  "winerror.h",
      "winioctl.h",   "aclapi.h",     "accctrl.h",     "sddl.h",       "shellapi.h", "shlobj.h",
      "psapi.h",      "bcrypt.h",     "ntstatus.h",    "tlhelp32.h",   "userenv.h", "wtsapi32.h",
      "fileapi.h",    "handleapi.h",  "synchapi.h",    "processthreadsapi.h",       "namedpipeapi.h",
      "libloaderapi.h", "securitybaseapi.h", "errhandlingapi.h", "winsvc.h",  "winver.h"};
  return names.contains(header);
}

bool is_test_framework(const std::string& header) {
  return header.starts_with("gtest/") || header.starts_with("gmock/") || header.starts_with("benchmark/");
}

bool read_table(const fs::path& file, Table& table, std::vector<std::string>& out) {
  std::ifstream in(file);
  if (!in) {
    out.push_back("src/LAYERS: cannot be read");
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Everything from the first '#' is dropped, so a comment line becomes blank and a row loses
    // its trailing comment.
    line = line.substr(0, line.find('#'));
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
      // A line without a colon is an error only when something other than spaces, tabs or carriage
      // returns is left.
      if (line.find_first_not_of(" \t\r") != std::string::npos) {
        out.push_back("src/LAYERS:" + std::to_string(number) + ": expected \"folder: folders...\"");
      }
      continue;
    }
    std::istringstream head(line.substr(0, colon));
    std::string folder;
    // Only the first word before the colon names the folder; a folder listed twice merges both
    // lines into one row.
    head >> folder;
    Row& row = table.rows[folder];
    row.may_include.insert(folder);
    std::istringstream rest(line.substr(colon + 1));
    for (std::string word; rest >> word;) {
      // "win32" is a flag, not a folder: "tools: low high win32" lets tools include low/ and high/
      // and the Win32 headers.
      if (word == "win32") {
        row.win32 = true;
      } else {
        row.may_include.insert(word);
      }
    }
  }
  return true;
}

bool is_source(const fs::path& path) {
  const auto extension = path.extension();
  return extension == ".h" || extension == ".hpp" || extension == ".cpp" || extension == ".cc";
}

void check_file(const fs::path& root, const fs::path& file, const std::string& folder, bool product,
                const Table& table, std::vector<std::string>& out) {
  static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  // at() needs a row for the folder; every caller has checked rows.contains first.
  const Row& row = table.rows.at(folder);
  const std::string where = fs::relative(file, root).generic_string();
  std::ifstream in(file);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::smatch match;
    if (!std::regex_search(line, match, include)) continue;
    const bool quoted = match[1] == "\"";
    const std::string header = match[2];
    const std::string at = where + ":" + std::to_string(number) + ": ";
    if (!quoted) {
      // The Win32 check comes first, so a Win32 header is never also reported as a test framework
      // include.
      if (is_win32_header(header) && !row.win32) {
        out.push_back(at + folder + " may not include the Windows header <" + header + ">: Win32 lives in windows/");
      } else if (product && is_test_framework(header)) {
        out.push_back(at + "the product may not include <" + header + ">");
      }
      continue;
    }
    const auto slash = header.find('/');
    // A header with no slash gets an empty first part, which no layer has, so in the product it is
    // reported as outside the layers.
    const std::string first = slash == std::string::npos ? std::string() : header.substr(0, slash);
    if (table.layers.contains(first)) {
      if (!row.may_include.contains(first)) {
        out.push_back(at + folder + " may not include " + first + "/ (\"" + header + "\"; see src/LAYERS)");
      }
    } else if (product) {
      out.push_back(at + "the product includes only its own layers; \"" + header + "\" is none of them");
    }
  }
}

}  // namespace

std::vector<std::string> layer_violations(const fs::path& root) {
  std::vector<std::string> out;
  Table table;
  if (!read_table(root / "src" / "LAYERS", table, out)) return out;

  // Only directories directly under src/ become layers; one without a row is reported and its
  // files are not checked.
  for (const auto& entry : fs::directory_iterator(root / "src")) {
    if (!entry.is_directory()) continue;
    const std::string folder = entry.path().filename().string();
    if (!table.rows.contains(folder)) {
      out.push_back("src/" + folder + ": a folder that src/LAYERS does not list");
      continue;
    }
    table.layers.insert(folder);
  }

  // A missing top folder is skipped without a report; one present but unlisted is reported, as
  // "tests" is when LAYERS has no row for it.
  const auto check_tree = [&](const fs::path& top, const std::string& folder, bool product) {
    if (!fs::is_directory(top)) return;
    if (!table.rows.contains(folder)) {
      out.push_back(fs::relative(top, root).generic_string() + ": a folder that src/LAYERS does not list");
      return;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      if (entry.is_regular_file() && is_source(entry.path())) files.push_back(entry.path());
    }
    // Sorting makes the order of reports independent of the order the directory walk returns.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) check_file(root, file, folder, product, table, out);
  };
  for (const auto& layer : table.layers) check_tree(root / "src" / layer, layer, true);
  // Folders outside src/ are checked with product false, so they may include test frameworks and
  // quoted headers outside the layers.
  for (const std::string outside : {"tools", "bench", "fuzz", "tests"}) check_tree(root / outside, outside, false);
  return out;
}

}  // namespace host::test
