// Finding the registration documents on disk; the judging is in
// registration.cpp.
#include "app_link/app_contract.h"
#include "app_link/app_data_dir.h"
#include "base/path_join.h"
#include "registration/registration.h"
#include "windows/whole_file.h"

namespace host {

HostResult<std::optional<LoadedRegistration>> load_registration() {
  auto dir = app_data_dir();
  if (!dir) return forward_error(dir);

  // Without a readable marker nothing is registered here; why it cannot be
  // read does not matter.
  std::string marker_path = join_path(*dir, REGISTRATION_MARKER_FILE);
  auto marker_bytes = win::read_whole_file(marker_path);
  if (!marker_bytes) return std::optional<LoadedRegistration>();

  auto marker = out_of_memory_as_error([&] { return judge_marker(*marker_bytes); });
  if (!marker) return forward_error(marker);

  // Unlike the marker, a manifest that cannot be read is an error.
  std::string manifest_path = join_path(*dir, manifest_file_name(marker->host_name));
  auto manifest_bytes = win::read_whole_file(manifest_path);
  if (!manifest_bytes) return forward_error(manifest_bytes);

  auto manifest = out_of_memory_as_error([&] { return judge_manifest(*manifest_bytes, marker->host_name); });
  if (!manifest) return forward_error(manifest);

  LoadedRegistration loaded;
  loaded.registry_keys = browser_registry_keys(marker->host_name);
  loaded.host_name = std::move(marker->host_name);
  loaded.marker = std::move(marker->marker);
  loaded.manifest = std::move(*manifest);
  loaded.marker_path = std::move(marker_path);
  loaded.app_data_dir = std::move(*dir);
  loaded.manifest_path = std::move(manifest_path);
  return std::optional<LoadedRegistration>(std::move(loaded));
}

}  // namespace host
