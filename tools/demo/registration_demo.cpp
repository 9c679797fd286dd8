// Registration shown end to end, in a Wine prefix of its own (its registry
// is changed for real): the application's installer places the marker and
// the manifest, --repair-registration points the browsers' keys at them,
// the doctor says the browser will reach the host (the simulated
// application running, and a launch as the browser would do it), then
// --remove-registration, and the doctor says what is missing.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "windows/private_file.h"

namespace {

using namespace std::chrono_literals;
using host::tools::ChildOptions;
using host::tools::ChildProcess;

constexpr auto limit = std::chrono::milliseconds(60s);

void print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string narrow(const std::wstring& wide) {
  std::string out;
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n));
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// As the installer writes them: owner-only, never through a link.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  if (!host::win::replace_private_file(narrow(path.parent_path().wstring()), narrow(path.filename().wstring()), bytes)) {
    print("could not write " + narrow(path.wstring()));
  }
}

// Runs a program to its end with APPDATA set and prints its output indented.
std::optional<DWORD> run(const std::wstring& program, std::vector<std::wstring> arguments, const std::wstring& appdata) {
  ChildOptions options;
  options.program = program;
  options.arguments = std::move(arguments);
  options.environment[L"APPDATA"] = appdata;
  ChildProcess child(options);
  if (!child.started()) return std::nullopt;
  child.close_stdin();
  const auto code = child.wait(limit);
  child.out().wait_for_end(limit);
  std::istringstream lines(child.out().contents());
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    print("  " + line);
  }
  return code;
}

std::string code_text(const std::optional<DWORD>& code) {
  return code ? std::to_string(*code) : std::string("none (did not start or end)");
}

int run_demo() {
  const std::wstring dir = host::tools::program_directory();
  const std::wstring host = dir + L"\\browser-context-host.exe";
  const std::wstring doctor = dir + L"\\browser-context-doctor.exe";

  wchar_t base[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  const std::filesystem::path appdata =
      std::filesystem::path(std::wstring(base, n)) / (L"velmorantix-registration-demo-" + std::to_wstring(::GetCurrentProcessId()));
  const std::filesystem::path app_dir = appdata / L"com.velmorantix.lab";
  std::filesystem::create_directories(app_dir);

  print("the application's installer writes the registration marker and the manifest into");
  print("  " + narrow(app_dir.wstring()));
  write_file(app_dir / L"browser-context-registration.json",
             "{\"host\":\"com.velmorantix.browser_context\",\"enabled\":true}");
  write_file(app_dir / L"com.velmorantix.browser_context.json",
             "{\"name\":\"com.velmorantix.browser_context\",\"description\":\"Velmorantix coding context pilot\","
             "\"path\":\"" + escaped(narrow(host)) + "\",\"type\":\"stdio\","
             "\"allowed_origins\":[\"chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhm/\"]}");
  print("");

  print("installer runs: browser-context-host.exe --repair-registration");
  const auto repaired = run(host, {L"--repair-registration"}, appdata.wstring());
  print("host ended, exit code " + code_text(repaired));
  print("");

  // The application runs while the doctor looks, so that its pipe is there.
  ChildOptions app_options;
  app_options.program = dir + L"\\app-simulator.exe";
  app_options.arguments = {L"echo", L"--connections", L"1", L"--quiet"};
  app_options.environment[L"APPDATA"] = appdata.wstring();
  ChildProcess app(app_options);
  if (!app.started() || !app.out().wait_for_text("\n", limit)) {
    print("the simulator did not start");
    return 1;
  }
  print("the desktop application (simulator) is running; support runs: browser-context-doctor.exe --launch");
  const auto healthy = run(doctor, {L"--launch"}, appdata.wstring());
  print("doctor ended, exit code " + code_text(healthy));
  app.wait(limit);
  print("");

  print("uninstaller runs: browser-context-host.exe --remove-registration");
  const auto removed = run(host, {L"--remove-registration"}, appdata.wstring());
  print("host ended, exit code " + code_text(removed));
  print("");

  print("support runs: browser-context-doctor.exe");
  const auto missing = run(doctor, {}, appdata.wstring());
  print("doctor ended, exit code " + code_text(missing));

  std::error_code ignored;
  std::filesystem::remove_all(appdata, ignored);
  return repaired == 0u && healthy == 0u && removed == 0u && missing == 1u ? 0 : 1;
}

}  // namespace

int main() { return run_demo(); }
