#include "windows/private_file.h"

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "base/path_join.h"
#include "base/wide_text.h"
#include "windows/process_user.h"

namespace host::win {
namespace {

static_assert(sizeof(SECURITY_ATTRIBUTES) == 24);

HostError last_os_error() { return HostError::os(::GetLastError()); }

HostError unsafe_file() { return HostError::fixed(ErrorKind::PermissionDenied, msg::unsafe_private_file); }

// A name for the new file beside the target that no earlier run or other
// process is likely to hold: the process id and a counter.
std::string new_file_name(std::string_view file_name) {
  static std::atomic<unsigned> counter{0};
  std::string name(file_name);
  name += '.';
  name += std::to_string(::GetCurrentProcessId());
  name += '-';
  name += std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
  name += ".new";
  return name;
}

// How many taken names the creation steps over before it gives up.
constexpr int new_file_attempts = 16;

HostResult<void> write_all(HANDLE file, std::string_view bytes, const PrivateFileCalls& calls) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 0x40000000));
    DWORD wrote = 0;
    if (!calls.write_file(file, bytes.data(), chunk, &wrote, nullptr)) {
      HostError error = last_os_error();
      if (error.kind() == ErrorKind::Interrupted) continue;
      return std::unexpected(std::move(error));
    }
    if (wrote == 0) return std::unexpected(HostError::fixed(ErrorKind::WriteZero, msg::write_whole_buffer));
    bytes.remove_prefix(std::min<std::size_t>(wrote, bytes.size()));
  }
  return {};
}

// Renames the open file over `target` (a full path), replacing a file
// there. By handle, so that it is this file and no other that moves.
HostResult<void> rename_over(HANDLE file, const std::u16string& target, const PrivateFileCalls& calls) {
  // The name's length leaves out the terminating 0, which follows it all
  // the same.
  const std::size_t name_bytes = target.size() * sizeof(char16_t);
  const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(WCHAR);
  std::vector<std::byte> buffer;
  try {
    buffer.resize(size);
  } catch (const std::bad_alloc&) {
    return std::unexpected(HostError::out_of_memory());
  }
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::copy_n(target.c_str(), target.size() + 1, reinterpret_cast<char16_t*>(info->FileName));
  if (!calls.set_file_information(file, FileRenameInfo, info, static_cast<DWORD>(size))) {
    return std::unexpected(last_os_error());
  }
  return {};
}

// The new file after a failure: deleted through its own handle when that
// closes, so that nothing else of the same name can be hit.
void discard(HANDLE file, const PrivateFileCalls& calls) noexcept {
  const DWORD saved = ::GetLastError();
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  (void)calls.set_file_information(file, FileDispositionInfo, &disposition, sizeof disposition);
  ::SetLastError(saved);
}

}  // namespace

std::string private_sddl(std::string_view sid) {
  std::string sddl = "O:";
  sddl += sid;
  sddl += "D:P(A;;GA;;;";
  sddl += sid;
  sddl += ')';
  return sddl;
}

HostResult<UniqueHlocal<PSECURITY_DESCRIPTOR>> private_security_descriptor() {
  auto user = current_user();
  if (!user) return forward_error(user);
  std::string sid;
  {
    UniqueHlocal<LPWSTR> sid_text;
    if (!::ConvertSidToStringSidW(user->data(), sid_text.put())) return std::unexpected(last_os_error());
    sid = from_wide(reinterpret_cast<const char16_t*>(sid_text.get()));
  }

  const std::u16string sddl = to_wide(private_sddl(sid));
  UniqueHlocal<PSECURITY_DESCRIPTOR> descriptor;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl), SDDL_REVISION_1, descriptor.put(),
                                                               nullptr)) {
    return std::unexpected(last_os_error());
  }
  return descriptor;
}

bool private_file_information_safe(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && info.nNumberOfLinks <= 1;
}

HostResult<UniqueHandle> open_private_folder(std::string_view folder, const PrivateFileCalls& calls) {
  const std::u16string wfolder = to_wide(folder);
  // Backup semantics open a directory; the reparse flag opens a link in the
  // last component as itself.
  UniqueHandle handle(calls.create_file(wide(wfolder), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return std::unexpected(last_os_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!calls.file_information(handle.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::unexpected(unsafe_file());
  }
  return handle;
}

HostResult<void> check_private_file_name(std::string_view path, const PrivateFileCalls& calls) {
  const std::u16string wpath = to_wide(path);
  UniqueHandle handle(calls.create_file(wide(wpath), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return {};
    return std::unexpected(HostError::os(code));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!calls.file_information(handle.get(), &info) || !private_file_information_safe(info)) {
    return std::unexpected(unsafe_file());
  }
  return {};
}

HostResult<void> replace_private_file(std::string_view folder, std::string_view file_name, std::string_view bytes,
                                      const PrivateFileCalls& calls) {
  auto descriptor = calls.descriptor();
  if (!descriptor) return forward_error(descriptor);
  // A missing or null DACL would leave the file open to everyone: checked
  // before anything is created.
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor->get(), &present, &dacl, &defaulted)) {
    return std::unexpected(last_os_error());
  }
  if (!present || dacl == nullptr) {
    return std::unexpected(HostError::fixed(ErrorKind::PermissionDenied, msg::invalid_private_acl));
  }

  // Held to the end: the folder cannot be swapped for a link meanwhile.
  auto held_folder = open_private_folder(folder, calls);
  if (!held_folder) return forward_error(held_folder);
  const std::string target = join_path(folder, file_name);
  if (auto checked = check_private_file_name(target, calls); !checked) return checked;

  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
  attributes.lpSecurityDescriptor = descriptor->get();
  attributes.bInheritHandle = FALSE;

  // A new file, so its owner and DACL are the ones given here, whatever the
  // old file had. No sharing: nobody reads it half-written or writes beside
  // us. DELETE access for the rename and for the clean-up.
  UniqueHandle file;
  for (int attempt = 0; attempt < new_file_attempts && !file; ++attempt) {
    const std::u16string wnew = to_wide(join_path(folder, new_file_name(file_name)));
    file.reset(calls.create_file(wide(wnew), GENERIC_WRITE | DELETE, 0, &attributes, CREATE_NEW,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return std::unexpected(HostError::os(code));
    }
  }
  if (!file) return std::unexpected(HostError::os(ERROR_FILE_EXISTS));

  HostResult<void> result = write_all(file.get(), bytes, calls);
  if (result && !calls.flush_file_buffers(file.get())) result = std::unexpected(last_os_error());
  if (result) result = rename_over(file.get(), to_wide(target), calls);
  if (!result) discard(file.get(), calls);
  // The handle is closed before the descriptor it was created with is freed.
  file.reset();
  return result;
}

}  // namespace host::win
