#include "registration/registration_command.h"

#include <array>

#include "registration/registration_ownership.h"
#include "windows/module_path.h"
#include "windows/private_file.h"

namespace host {
namespace {

// Repair, in this order: nothing at all unless enabled; both keys checked
// before anything changes; the manifest rewritten before the registry.
HostResult<void> run_repair(LoadedRegistration& registration, const RegistrationCalls& calls) {
  if (!registration_enabled(registration.marker)) return {};

  for (const auto& key : registration.registry_keys) {
    auto owner = registration_ownership(key, registration.manifest_path);
    if (!owner) return forward_error(owner);
    if (*owner == RegistrationOwnership::Foreign) {
      return std::unexpected(HostError::fixed(ErrorKind::PermissionDenied, msg::foreign_registration));
    }
  }

  auto executable = win::running_executable_path();
  if (!executable) return forward_error(executable);
  const std::string manifest = render_manifest(registration, *executable);
  // A new file renamed over the old one: a link at the manifest's name or
  // in place of the folder is refused, and a failure leaves the old
  // manifest as it was.
  if (auto written = win::replace_private_file(registration.app_data_dir, manifest_file_name(registration.host_name),
                                               manifest, calls.private_file);
      !written) {
    return written;
  }

  // Ownership is not asked again: the check above decided for both keys.
  for (const auto& key : registration.registry_keys) {
    const std::array<std::string, 8> arguments = {"add",    key,  "/ve", "/t", "REG_SZ",
                                                  "/d",     registration.manifest_path, "/f"};
    if (auto set = calls.run_reg_tool(arguments, msg::registry_repair_failed); !set) return set;
  }
  return {};
}

// Remove: each owned key, asked just before it is handled; a key of another
// installation is left alone. Then the manifest, and the marker last, so
// that a failure in between leaves the marker to find the rest again.
HostResult<void> run_remove(const LoadedRegistration& registration, const RegistrationCalls& calls) {
  // Before anything is deleted: a folder that is a link would lead the
  // deletions elsewhere. Held to the end, so it cannot be swapped for one.
  auto folder = win::open_private_folder(registration.app_data_dir, calls.private_file);
  if (!folder) return forward_error(folder);
  for (const auto& key : registration.registry_keys) {
    auto owner = registration_ownership(key, registration.manifest_path);
    if (!owner) return forward_error(owner);
    if (*owner != RegistrationOwnership::Owned) continue;
    const std::array<std::string, 3> arguments = {"delete", key, "/f"};
    if (auto deleted = calls.run_reg_tool(arguments, msg::registry_removal_failed); !deleted) return deleted;
  }
  if (auto deleted = win::delete_file(registration.manifest_path, calls.file_removal); !deleted) return deleted;
  return win::delete_file(registration.marker_path, calls.file_removal);
}

}  // namespace

HostResult<void> registration_command(RegistrationAction action, const RegistrationCalls& calls) {
  auto loaded = load_registration();
  if (!loaded) return forward_error(loaded);
  if (!*loaded) return {};
  LoadedRegistration& registration = **loaded;
  return action == RegistrationAction::Remove ? run_remove(registration, calls) : run_repair(registration, calls);
}

}  // namespace host
