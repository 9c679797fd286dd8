// Locating the per-user app data directory, and the runtime endpoint file in
// it.
#pragma once

#include <string>

#include "app_link/runtime_endpoint.h"
#include "base/host_error.h"

namespace host {

// %APPDATA% joined with APP_DATA_FOLDER; "No user app data" when APPDATA is
// not set. An empty APPDATA gives the relative folder name. The directory is
// neither created nor checked here.
HostResult<std::string> app_data_dir();

// app_data_dir, the runtime endpoint file in it, read whole and decoded;
// the first failure is the result.
HostResult<RuntimeEndpoint> load_runtime_endpoint();

}  // namespace host
