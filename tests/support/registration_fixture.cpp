/*
 * Helpers that isolate and inspect per-user registry and file state for tests. A guard deletes the
 * host registration keys before and after a test and removes the parent keys it found absent.
 * Other helpers read and write default registry values, swap a key's DACL for the life of an
 * object, and point APPDATA at a temporary folder that is deleted afterwards. The file also runs a
 * tool under a time bound that ends its leftover child processes, reads and writes whole files,
 * converts between UTF-8 and wide text, and builds the JSON text the tests compare with. The
 * scoped types undo their changes in their destructors.
 */
#include "support/registration_fixture.h"

#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "base/wide_text.h"
#include "windows/unique_resource.h"

namespace host::test {
namespace {

// Listed shallowest first, so the guard's destructor can walk them in reverse and delete children
// before their parents.
const std::vector<std::wstring> parent_keys = {
    L"Software\\Google",
    L"Software\\Google\\Chrome",
    L"Software\\Google\\Chrome\\NativeMessagingHosts",
    L"Software\\Microsoft\\Edge",
    L"Software\\Microsoft\\Edge\\NativeMessagingHosts",
};

// Errors are ignored because the keys may not exist; the same cleanup runs both before and after a
// test.
void delete_host_keys() {
  for (const auto* key : {&chrome_release, &edge_release, &chrome_dev, &edge_dev}) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key->c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, key->c_str());
  }
}

// Subfolders are emptied before they are removed, because RemoveDirectoryW fails on a non-empty
// folder. Read-only files get normal attributes first, because DeleteFileW refuses them.
void delete_folder_contents(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      delete_folder_contents(path);
      ::RemoveDirectoryW(path.c_str());
    } else {
      ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(path.c_str());
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

}  // namespace

// The keys are deleted first, so each test starts without registrations. Only parents that are
// absent now are remembered, and only those are removed afterwards.
HostKeysGuard::HostKeysGuard() {
  delete_host_keys();
  for (const auto& parent : parent_keys) {
    if (!key_exists(parent)) created_parents_.push_back(parent);
  }
}

HostKeysGuard::~HostKeysGuard() {
  delete_host_keys();
  // Deepest first; a parent that holds anything else is kept.
  for (auto it = created_parents_.rbegin(); it != created_parents_.rend(); ++it) {
    ::RegDeleteKeyW(HKEY_CURRENT_USER, it->c_str());
  }
}

// Existence is judged by opening with KEY_READ, so a key that exists but denies reading is
// reported absent.
bool key_exists(const std::wstring& subkey) {
  win::UniqueHkey key;
  return ::RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// ASSERT_EQ in a void function returns at the first failure, so no value is set when the key
// cannot be created or opened.
void set_default_value(const std::wstring& subkey, DWORD type, const void* data, DWORD size) {
  win::UniqueHkey key;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                              nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegSetValueExW(key.get(), nullptr, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

void set_default_string(const std::wstring& subkey, std::wstring_view text) {
  const std::wstring stored(text);
  // The size includes the terminating null, so "ab" is stored as 6 bytes.
  set_default_value(subkey, REG_SZ, stored.c_str(), DWORD((stored.size() + 1) * sizeof(wchar_t)));
}

// Returns nullopt when the key or its default value is missing, or when the value is not REG_SZ.
std::optional<std::wstring> default_string(const std::wstring& subkey) {
  win::UniqueHkey key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0, size = 0;
  // This first query only learns the type and the size in bytes.
  if (::RegQueryValueExW(key.get(), nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) {
    return std::nullopt;
  }
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (::RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The second query may report a smaller size, so the text is trimmed to it. One trailing null is
  // then dropped, because stored data may or may not include it.
  text.resize(size / sizeof(wchar_t));
  if (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

// Saves the key's current DACL and replaces it with the one sddl describes. Failures are EXPECTs,
// so construction goes on and the test is marked failed.
KeyDaclOverride::KeyDaclOverride(const std::wstring& subkey, const wchar_t* sddl) {
  EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, READ_CONTROL | WRITE_DAC, key_.put()),
            ERROR_SUCCESS);
  DWORD size = 0;
  ::RegGetKeySecurity(key_.get(), DACL_SECURITY_INFORMATION, nullptr, &size);
  original_.resize(size);
  EXPECT_EQ(::RegGetKeySecurity(key_.get(), DACL_SECURITY_INFORMATION, original_.data(), &size), ERROR_SUCCESS);
  win::UniqueHlocal<PSECURITY_DESCRIPTOR> replacement;
  EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, replacement.put(),
                                                                     nullptr));
  EXPECT_EQ(::RegSetKeySecurity(key_.get(), DACL_SECURITY_INFORMATION, replacement.get()), ERROR_SUCCESS);
}

// Reuses the handle opened with WRITE_DAC in the constructor, since the replacement DACL may not
// allow the key to be opened again.
KeyDaclOverride::~KeyDaclOverride() {
  EXPECT_EQ(::RegSetKeySecurity(key_.get(), DACL_SECURITY_INFORMATION, original_.data()), ERROR_SUCCESS);
}

// The folder name joins the process id and a per-process counter, so parallel test processes and
// successive folders do not collide.
ScopedAppDataFolder::ScopedAppDataFolder() {
  static int counter = 0;
  wchar_t base[MAX_PATH];
  ::GetTempPathW(MAX_PATH, base);
  appdata_ = std::wstring(base) + L"host reg " + std::to_wstring(::GetCurrentProcessId()) + L" " +
             std::to_wstring(counter++);
  ::CreateDirectoryW(appdata_.c_str(), nullptr);
  EXPECT_TRUE(::CreateDirectoryW(app_dir().c_str(), nullptr));
  wchar_t previous[32768];
  // 32768 wide characters is the largest environment value. When the result is 0 (unset or empty)
  // or does not fit, saved_ stays empty and the destructor removes APPDATA.
  const DWORD n = ::GetEnvironmentVariableW(L"APPDATA", previous, 32768);
  if (n > 0 && n < 32768) saved_ = std::wstring(previous, n);
  ::SetEnvironmentVariableW(L"APPDATA", appdata_.c_str());
}

// APPDATA is restored before the folder is deleted. A null value removes the variable when none
// was saved.
ScopedAppDataFolder::~ScopedAppDataFolder() {
  ::SetEnvironmentVariableW(L"APPDATA", saved_ ? saved_->c_str() : nullptr);
  delete_folder_contents(appdata_);
  ::RemoveDirectoryW(appdata_.c_str());
}

std::string ScopedAppDataFolder::file(std::wstring_view name) const {
  return narrow(app_dir() + L"\\" + std::wstring(name));
}

// Ends the processes this test process started that still run.
void end_children() {
  win::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  // Only direct children are matched, by parent process id. Exit code 99 marks the ones ended
  // here.
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID != ::GetCurrentProcessId()) continue;
    win::UniqueHandle child(::OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
    if (child) ::TerminateProcess(child.get(), 99);
  }
}

// The task is shared with the detached thread, so it outlives this call if the run never ends. A
// hung run gets one more minute after its children are ended before it is reported as not ending.
HostResult<void> bounded(std::function<HostResult<void>()> run) {
  auto task = std::make_shared<std::packaged_task<HostResult<void>()>>(std::move(run));
  auto result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the tool run did not end within 60 s; its child is ended";
    end_children();
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      return std::unexpected(HostError::described("did not end"));
    }
  }
  return result.get();
}

void write_file(const std::wstring& path, std::string_view bytes) {
  // CREATE_ALWAYS truncates an existing file.
  win::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(file) << "cannot create " << narrow(path) << ": " << ::GetLastError();
  DWORD wrote = 0;
  ASSERT_TRUE(::WriteFile(file.get(), bytes.data(), DWORD(bytes.size()), &wrote, nullptr));
  ASSERT_EQ(wrote, bytes.size());
}

std::optional<std::string> read_file(const std::wstring& path) {
  // The share flags let the file be read while another handle has it open for writing or deletion.
  win::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  return bytes;
}

bool file_exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Converts through the UTF-16 helpers, relying on wchar_t being 16 bits, as on Windows.
std::wstring widen(std::string_view utf8) {
  const std::u16string w = to_wide(utf8);
  return std::wstring(w.begin(), w.end());
}

std::string narrow(std::wstring_view wide) {
  return from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

// An empty enabled leaves the field out. Both values are inserted unescaped, so enabled must
// already be JSON text such as true.
std::string marker_json(std::string_view host, std::string_view enabled) {
  std::string marker = "{\"host\":\"" + std::string(host) + "\"";
  if (!enabled.empty()) marker += ",\"enabled\":" + std::string(enabled);
  return marker + "}";
}

// The compact form inserts path unescaped, so callers pass a path already in JSON form.
std::string manifest_json(std::string_view name, std::string_view path) {
  return "{\"name\":\"" + std::string(name) +
         "\",\"description\":\"Velmorantix coding context pilot\",\"path\":\"" + std::string(path) +
         "\",\"type\":\"stdio\",\"allowed_origins\":[\"chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhm/\"]}";
}

// The pretty-printed form has sorted keys and a two-space indent. Backslashes and quotes in path
// are escaped, so a path C:\a appears as C:\\a.
std::string rendered_manifest(std::string_view name, std::string_view path) {
  std::string escaped;
  for (const char c : path) {
    if (c == '\\' || c == '"') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return "{\n"
         "  \"allowed_origins\": [\n"
         "    \"chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhm/\"\n"
         "  ],\n"
         "  \"description\": \"Velmorantix coding context pilot\",\n"
         "  \"name\": \"" +
         std::string(name) + "\",\n  \"path\": \"" + escaped +
         "\",\n"
         "  \"type\": \"stdio\"\n"
         "}";
}

// Entries other than . and .. are sorted, so tests can compare them against a fixed list. A
// missing folder gives an empty list.
std::vector<std::wstring> names_in(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace host::test
