// Where the running executable is.
#pragma once

#include <string>

#include "base/host_error.h"

namespace host::win {

// The full path of the running executable as the system reports it, as
// UTF-8 (unpaired surrogates become U+FFFD). Paths longer than MAX_PATH are
// read whole into a larger buffer, never cut.
HostResult<std::string> running_executable_path();

}  // namespace host::win
