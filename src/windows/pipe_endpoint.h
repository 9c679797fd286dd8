// Which endpoint texts the host will open as the desktop application's
// pipe. Pure text rules, applied before anything is opened; the doctor
// applies the same rule to the runtime endpoint file without connecting.
#pragma once

#include <string_view>

namespace host::win {

// The prefix of every accepted endpoint: the local machine's pipe
// namespace. "pipe" is matched without regard to ASCII case, as the system
// does.
inline constexpr std::string_view LOCAL_PIPE_PREFIX = "\\\\.\\pipe\\";

// True for "\\.\pipe\" followed by a name that holds no NUL and no forward
// slash, and whose backslash-separated parts are each non-empty and more
// than dots and blanks. Everything else is refused before an open: a file
// or device path would be written over, a "\\host\..." path would make the
// system connect to that host with the user's credentials, and "." or ".."
// parts (with "/" read as "\") would be folded by the system's path rules
// into such a path.
bool is_local_pipe_endpoint(std::string_view endpoint);

}  // namespace host::win
