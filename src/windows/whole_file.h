// Reading a file whole.
#pragma once

#include <string>
#include <string_view>

#include "base/host_error.h"

namespace host::win {

// All bytes of the file at `path` (UTF-8). Opened with every share mode, so
// that its writer may hold, rewrite or delete the file meanwhile. No size
// limit: a buffer that cannot be had is OutOfMemory.
HostResult<std::string> read_whole_file(std::string_view path);

}  // namespace host::win
