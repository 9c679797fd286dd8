/*
 * Builds the app data directory from APPDATA and reads the runtime endpoint file inside it. Each
 * step returns the first failure unchanged, and decoding runs through out_of_memory_as_error.
 */
#include "app_link/app_data_dir.h"

#include "app_link/app_contract.h"
#include "base/wide_text.h"
#include "windows/environment.h"
#include "windows/whole_file.h"

namespace host {

HostResult<std::string> app_data_dir() {
  const auto appdata = win::environment_variable(u"APPDATA");
  if (!appdata) return std::unexpected(HostError::fixed(ErrorKind::NotFound, msg::no_user_app_data));
  return join_path(from_wide(*appdata), APP_DATA_FOLDER);
}

HostResult<RuntimeEndpoint> load_runtime_endpoint() {
  auto dir = app_data_dir();
  if (!dir) return forward_error(dir);
  auto bytes = win::read_whole_file(runtime_endpoint_path(*dir));
  if (!bytes) return forward_error(bytes);
  return out_of_memory_as_error([&] { return RuntimeEndpoint::parse(*bytes); });
}

}  // namespace host
