// Files that only the current Windows user may read or write, whatever the
// permissions of the folder they are written into, put in place so that no
// link planted at their name can lead a write elsewhere.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/host_error.h"
#include "windows/unique_resource.h"

namespace host::win {

// "O:<sid>D:P(A;;GA;;;<sid>)": the given SID owns the object, and a
// protected DACL (nothing inherited from the parent folder) holds one rule
// granting it GENERIC_ALL. No group or SACL part. Naming the owner makes a
// file created by an elevated process the user's own too, rather than the
// Administrators group's.
std::string private_sddl(std::string_view sid);

// The self-relative descriptor built from private_sddl for the user of the
// current process token; released with LocalFree by its owner.
HostResult<UniqueHlocal<PSECURITY_DESCRIPTOR>> private_security_descriptor();

// The rule for an existing file about to be replaced or trusted as a
// private document: it must be neither a reparse point (a symbolic link, a
// junction, any other) nor one of several names of the same file (a hard
// link to something else). Pure: the doctor applies it to what it reads.
bool private_file_information_safe(const BY_HANDLE_FILE_INFORMATION& info);

// The operating system calls the private-file operations make, each
// replaceable on its own. Tests replace the ones whose effect the test
// platform cannot show: a reparse point (Wine cannot make one), the
// security attributes given at creation, a failing write, flush or rename.
struct PrivateFileCalls {
  std::function<HostResult<UniqueHlocal<PSECURITY_DESCRIPTOR>>()> descriptor = private_security_descriptor;
  std::function<HANDLE(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)> create_file =
      ::CreateFileW;
  // Asked of the folder, of an existing file at the name, and of nothing
  // else.
  std::function<BOOL(HANDLE, LPBY_HANDLE_FILE_INFORMATION)> file_information = ::GetFileInformationByHandle;
  std::function<BOOL(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)> write_file = ::WriteFile;
  std::function<BOOL(HANDLE)> flush_file_buffers = ::FlushFileBuffers;
  // The rename over the target and, after a failure, the deletion of the
  // new file, both by handle.
  std::function<BOOL(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD)> set_file_information =
      ::SetFileInformationByHandle;
};

// Opens the folder (UTF-8 path) as itself, never through a link in its last
// component, and checks that it is a directory and not a reparse point
// ("Unsafe private runtime file" otherwise). The handle returned shares
// reading and writing but not deletion: while it is held, nobody can rename
// the folder away and put a link in its place. A missing folder is the
// system's error.
HostResult<UniqueHandle> open_private_folder(std::string_view folder, const PrivateFileCalls& calls = {});

// Checks whatever sits at `path` (UTF-8), opened as itself: nothing there is
// fine; a reparse point or a file with more than one link is "Unsafe
// private runtime file"; a name that cannot be examined is the system's
// error.
HostResult<void> check_private_file_name(std::string_view path, const PrivateFileCalls& calls = {});

// Replaces (or creates) `file_name` in `folder` with `bytes`, as a new file
// of the current user readable and writable by that user alone:
// 1. the folder is opened and checked (open_private_folder) and held until
//    the end, and an existing file at the name is checked
//    (check_private_file_name);
// 2. a new file is created beside it (CREATE_NEW, under the private
//    descriptor, no sharing), written whole and flushed;
// 3. it is renamed over the name in one step, replacing what was there.
// The name then holds either the old file or the complete new one, never a
// part of it, and no write goes through a link: a link at the name is
// refused, and one that appears after the check is replaced as a name, its
// target untouched. On any failure before the rename the new file is
// deleted and the old one stays as it was.
HostResult<void> replace_private_file(std::string_view folder, std::string_view file_name, std::string_view bytes,
                                      const PrivateFileCalls& calls = {});

}  // namespace host::win
