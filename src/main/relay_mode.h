// Relay mode: the browser's connection to the desktop application.
#pragma once

#include <string_view>

#include "base/host_error.h"

namespace host {

// For an approved origin: find the application, connect, authenticate, then
// carry messages both ways. Returns normally when the relay ended because
// reading from the application failed; every error calls for the error
// reply.
HostResult<void> run_relay(std::string_view origin);

}  // namespace host
