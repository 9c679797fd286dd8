/*
 * Maps the first command-line argument to a host mode by exact comparison with the three
 * maintenance switches, otherwise relay.
 */
#include "main/host_mode.h"

namespace host {

HostMode select_mode(std::optional<std::string_view> first_argument) {
  if (first_argument == "--repair-registration") return HostMode::RepairRegistration;
  if (first_argument == "--remove-registration") return HostMode::RemoveRegistration;
  if (first_argument == "--prepare-update") return HostMode::PrepareUpdate;
  return HostMode::Relay;
}

}  // namespace host
