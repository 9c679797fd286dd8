#include "doctor/doctor_system.h"

#include <windows.h>

#include <aclapi.h>

#include <vector>

#include "base/wide_text.h"
#include "windows/unique_resource.h"

namespace host::doctor {
namespace {

// The SID of the user the doctor runs as, as bytes; empty if unknown.
std::vector<unsigned char> current_user_sid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  win::UniqueHandle token(raw);
  DWORD size = 0;
  (void)::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> record(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, record.data(), size, &size)) return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(record.data())->User.Sid;
  const DWORD length = ::GetLengthSid(sid);
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + length);
}

// The file's access list, judged by acl_is_owner_only for the current user.
std::optional<bool> dacl_is_owner_only(HANDLE file) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &raw) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  win::UniqueHlocal<PSECURITY_DESCRIPTOR> descriptor(raw);
  auto user = current_user_sid();
  if (user.empty()) return std::nullopt;
  return acl_is_owner_only(dacl, user.data());
}

// Wine keeps no file access lists: it makes one up from the Unix mode, and
// the mode it sets for a private access list is not private. What it
// reports is no evidence either way.
bool access_lists_kept() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

}  // namespace

std::optional<bool> acl_is_owner_only(const ACL* dacl, const void* user) {
  // A null DACL lets everyone in.
  if (dacl == nullptr) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(const_cast<ACL*>(dacl), i, &ace)) return std::nullopt;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // A deny entry takes access away; any other kind may grant it.
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    // The system itself reads every file whatever the list says.
    if (::IsWellKnownSid(sid, WinLocalSystemSid)) continue;
    if (!::EqualSid(sid, const_cast<void*>(user))) return false;
  }
  return true;
}

FileFacts file_facts(std::string_view path) {
  FileFacts facts;
  const std::u16string wpath = to_wide(path);
  // The entry itself, a link not followed; folders need backup semantics.
  win::UniqueHandle handle(::CreateFileW(win::wide(wpath), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                         nullptr));
  if (!handle) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) facts.error = error;
    return facts;
  }
  facts.exists = true;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle.get(), &info)) {
    facts.is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.reparse_point = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts.links = info.nNumberOfLinks;
    facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  if (!access_lists_kept()) {
    facts.owner_only_unknown = "this system (Wine) keeps no file access lists";
  } else {
    facts.owner_only = dacl_is_owner_only(handle.get());
    if (!facts.owner_only) facts.owner_only_unknown = "the access list could not be read";
  }
  return facts;
}

std::optional<std::vector<std::string>> list_pipe_names() {
  WIN32_FIND_DATAW found{};
  HANDLE raw = ::FindFirstFileW(L"\\\\.\\pipe\\*", &found);
  if (raw == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  do {
    names.push_back(from_wide(std::u16string(reinterpret_cast<const char16_t*>(found.cFileName))));
  } while (::FindNextFileW(raw, &found));
  ::FindClose(raw);
  return names;
}

std::optional<bool> pipe_name_exists(std::string_view name) {
  const std::u16string path = to_wide(std::string(LOCAL_PIPE_PREFIX) + std::string(name));
  // Waits at most 1 ms for a free instance and connects to none.
  if (::WaitNamedPipeW(win::wide(path), 1)) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_SEM_TIMEOUT) return true;  // every instance busy: the pipe is there
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_BAD_PATHNAME) return false;
  return std::nullopt;
}

}  // namespace host::doctor
