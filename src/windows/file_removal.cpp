/*
 * Deletes a file, and only when DeleteFileW reports access denied falls back to marking it for
 * deletion with POSIX semantics, ignoring the read-only attribute.
 */
#include "windows/file_removal.h"

#include "base/wide_text.h"
#include "windows/unique_resource.h"

namespace host::win {

HostResult<void> delete_file(std::string_view path, const FileRemovalCalls& calls) {
  const std::u16string wpath = to_wide(path);
  if (::DeleteFileW(wide(wpath))) return {};
  const DWORD refused = ::GetLastError();
  if (refused != ERROR_ACCESS_DENIED) return std::unexpected(HostError::os(refused));

  // Opens a link itself rather than its target, so only the named entry is marked.
  UniqueHandle file(::CreateFileW(wide(wpath), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // Fallback failures report the original access-denied code, not their own.
  if (!file) return std::unexpected(HostError::os(refused));
  struct {
    DWORD Flags;
  } disposition{disposition_delete | disposition_posix_semantics | disposition_ignore_readonly};
  if (!calls.set_file_information(file.get(), file_disposition_info_ex, &disposition, sizeof disposition)) {
    return std::unexpected(HostError::os(refused));
  }
  // With POSIX semantics the name is gone at once; closing releases the rest.
  return {};
}

}  // namespace host::win
