// Which user a process runs as: the user SID of its token, as bytes that
// compare equal exactly when the SIDs are equal.
#pragma once

#include <windows.h>

#include <vector>

#include "base/host_error.h"

namespace host::win {

using UserSid = std::vector<unsigned char>;

// The token user of the given process handle (opened with at least
// PROCESS_QUERY_LIMITED_INFORMATION); the system's error when the token
// cannot be opened or read.
HostResult<UserSid> process_user(HANDLE process);

// The user the current process runs as.
HostResult<UserSid> current_user();

// The user of the process that serves the pipe at the other end of
// `pipe`: its id from the pipe, then its token. Any failure is the
// system's error.
HostResult<UserSid> pipe_server_user(HANDLE pipe);

}  // namespace host::win
