// What the first command-line argument asks the host to do.
#pragma once

#include <optional>
#include <string_view>

namespace host {

enum class HostMode { RepairRegistration, RemoveRegistration, PrepareUpdate, Relay };

// The three switches are matched whole and byte for byte; anything else, an
// absent argument included, is relay mode.
HostMode select_mode(std::optional<std::string_view> first_argument);

}  // namespace host
