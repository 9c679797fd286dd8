#include "tools/doctor_fixture.h"

#include <filesystem>

#include "base/wide_text.h"
#include "windows/unique_resource.h"

namespace host::test {
namespace {

// std::wstring and std::u16string both hold 16-bit UTF-16 units on Windows, so copying unit by
// unit keeps the text.
std::wstring wide_of(std::string_view utf8) {
  const std::u16string w = to_wide(utf8);
  return std::wstring(w.begin(), w.end());
}

// Counts the fixtures made in this process, so each test gets a tree and folder name of its own,
// even if an earlier test's cleanup failed.
int counter = 0;

}  // namespace

DoctorFixture::DoctorFixture() {
  // The prefix ends in a backslash so the doctor can append a key path: for tree
  // Software\BcdDoctorTest-4120-0, Chrome's key is read at
  // HKCU\Software\BcdDoctorTest-4120-0\Software\Google\Chrome\....
  tree_ = L"Software\\BcdDoctorTest-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
  const std::string prefix = from_wide(std::u16string(tree_.begin(), tree_.end())) + "\\";
  inputs.roots.user = {win::RegistryHive::CurrentUser, prefix};
  inputs.roots.machine = {win::RegistryHive::LocalMachine, prefix};

  wchar_t base[MAX_PATH];
  ::GetTempPathW(MAX_PATH, base);
  // substr(9) drops the nine characters of "Software\", so tree Software\BcdDoctorTest-4120-0
  // gives the folder "<temp>doctor test BcdDoctorTest-4120-0", which has a blank in it.
  const std::wstring dir = std::wstring(base) + L"doctor test " + tree_.substr(9);
  std::filesystem::create_directories(std::filesystem::path(dir) / L"com.velmorantix.lab");
  std::filesystem::create_directories(std::filesystem::path(dir) / L"Program Files" / L"Velmorantix");
  folder = from_wide(std::u16string(dir.begin(), dir.end()));
  inputs.app_data_dir = app_dir();
  host_path = folder + "\\Program Files\\Velmorantix\\browser-context-host.exe";
  inputs.host_path = host_path;
  // The host file holds just the two bytes "MZ"; it exists, so a manifest whose path names it
  // names a file.
  write(host_path, "MZ");
}

DoctorFixture::~DoctorFixture() {
  ::RegDeleteTreeW(HKEY_CURRENT_USER, tree_.c_str());
  // The machine tree goes in both views because set_default can write HKLM in the 32-bit view,
  // which under HKLM\Software is a separate tree from the 64-bit one.
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    HKEY software = nullptr;
    // RegDeleteTreeW is given the tree relative to Software opened in that view; if Software
    // cannot be opened with full access, that view is skipped.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | view, &software) == ERROR_SUCCESS) {
      ::RegDeleteTreeW(software, tree_.substr(9).c_str());
      ::RegCloseKey(software);
    }
  }
  std::error_code ignored;
  // The error_code overload reports failure instead of throwing, so a folder that cannot be
  // removed does not throw out of the destructor.
  std::filesystem::remove_all(std::filesystem::path(wide_of(folder)), ignored);
}

namespace {

// Any hive other than "HKLM" selects HKEY_CURRENT_USER, and any view other than 32 selects the
// 64-bit view. A failed create is recorded against the test and the empty key is returned, so the
// caller's RegSetValueExW fails and is reported as well.
win::UniqueHkey create_key(std::string_view hive, const std::wstring& subkey, int view) {
  win::UniqueHkey key;
  const HKEY root = hive == "HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  const REGSAM flag = view == 32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  EXPECT_EQ(::RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | flag, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  return key;
}

}  // namespace

// The size counts the terminating 0: "C:\a.json" has 9 characters and is stored as (9 + 1) * 2 =
// 20 bytes. A null name sets the key's default value.
void DoctorFixture::set_default(std::string_view hive, std::string_view subkey, std::string_view text, int view) {
  auto key = create_key(hive, tree_ + L"\\" + wide_of(subkey), view);
  const std::wstring value = wide_of(text);
  ASSERT_EQ(::RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

void DoctorFixture::set_dword(std::string_view hive, std::string_view subkey, std::string_view name,
                              std::uint32_t value) {
  // Always written to the 64-bit view; an empty `name` sets the default value.
  auto key = create_key(hive, tree_ + L"\\" + wide_of(subkey), 64);
  const DWORD data = value;
  ASSERT_EQ(::RegSetValueExW(key.get(), wide_of(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                             sizeof data),
            ERROR_SUCCESS);
}

// Values are named "1", "2", ... from the first entry onward; an empty list creates the key with
// no values.
void DoctorFixture::set_list(std::string_view hive, std::string_view subkey, const std::vector<std::string>& entries) {
  auto key = create_key(hive, tree_ + L"\\" + wide_of(subkey), 64);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::wstring value = wide_of(entries[i]);
    ASSERT_EQ(::RegSetValueExW(key.get(), std::to_wstring(i + 1).c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
}

std::string DoctorFixture::chrome_key(std::string_view host) {
  return "Software\\Google\\Chrome\\NativeMessagingHosts\\" + std::string(host);
}
std::string DoctorFixture::edge_key(std::string_view host) {
  return "Software\\Microsoft\\Edge\\NativeMessagingHosts\\" + std::string(host);
}

std::string DoctorFixture::app_dir() const { return folder + "\\com.velmorantix.lab"; }

std::string DoctorFixture::manifest_path(std::string_view host) const {
  return app_dir() + "\\" + std::string(host) + ".json";
}

// CREATE_ALWAYS overwrites an existing file; if the open or the write fails, the failure is
// recorded but the path is still returned.
std::string DoctorFixture::write(const std::string& path, std::string_view bytes) {
  win::UniqueHandle file(::CreateFileW(wide_of(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  EXPECT_TRUE(file) << path;
  DWORD wrote = 0;
  EXPECT_TRUE(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr));
  return path;
}

std::string DoctorFixture::marker_json(std::string_view host, std::string_view enabled) const {
  return "{\"host\":\"" + std::string(host) + "\",\"enabled\":" + std::string(enabled) + "}";
}

// The path member is inserted as raw JSON, so the caller supplies quotes and escapes, or a value
// of another type.
std::string DoctorFixture::manifest_json(std::string_view path_member_json) const {
  return "{\"name\":\"com.velmorantix.browser_context\",\"description\":\"Velmorantix coding context pilot\","
         "\"path\":" + std::string(path_member_json) + ",\"type\":\"stdio\","
         "\"allowed_origins\":[\"chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhm/\"]}";
}

// json_escaped doubles each backslash before quoting: C:\T\h.exe becomes "C:\\T\\h.exe".
std::string DoctorFixture::good_manifest() const { return manifest_json("\"" + json_escaped(host_path) + "\""); }

// Both browsers' user keys point at the one manifest file of the release host.
void DoctorFixture::install_healthy() {
  write(app_dir() + "\\browser-context-registration.json", marker_json());
  write(manifest_path(), good_manifest());
  set_default("HKCU", chrome_key(), manifest_path());
  set_default("HKCU", edge_key(), manifest_path());
}

// When the id is absent, the failure prints the whole report and a static Failure check is
// returned, so a caller can keep reading its fields without checking for null.
const doctor::Check& check_of(const doctor::Report& report, std::string_view id) {
  const doctor::Check* check = report.find(id);
  if (check == nullptr) {
    ADD_FAILURE() << "no check " << id << " in:\n" << doctor::render_text(report);
    static const doctor::Check none{"(missing)", doctor::Verdict::Failure, "(missing)", "(missing)"};
    return none;
  }
  return *check;
}

// Only backslash and quote are escaped; every other byte, UTF-8 included, is copied unchanged.
std::string json_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace host::test
