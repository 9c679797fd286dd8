#include "windows/module_path.h"

#include <windows.h>

#include "base/wide_text.h"

namespace host::win {

HostResult<std::string> running_executable_path() {
  // Long paths are allowed up to 32767 units; a buffer of the reported size
  // means the path may have been cut.
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(path.data()),
                                         static_cast<DWORD>(path.size()));
    if (n == 0) return std::unexpected(HostError::os(::GetLastError()));
    if (n < path.size()) {
      path.resize(n);
      return from_wide(path);
    }
    if (path.size() >= 65536) return std::unexpected(HostError::os(ERROR_INSUFFICIENT_BUFFER));
    path.resize(path.size() * 2);
  }
}

}  // namespace host::win
