// The one browser extension the host serves, and the caller-origin check of
// relay mode.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/host_error.h"

namespace host {

// The only browser extension the host serves.
inline constexpr std::string_view APPROVED_EXTENSION_ID = "nmhgocnleebkomclcpbbdbinpgpbakhm";

// "chrome-extension://" + APPROVED_EXTENSION_ID + "/", 52 bytes.
std::string approved_origin();

// True when origin equals approved_origin() byte for byte: no case folding,
// no trimming, no slash normalisation.
bool is_approved_origin(std::string_view origin);

// The origin check of relay mode: "Missing extension origin" without an
// argument, "Unapproved extension" for any other text.
HostResult<void> check_caller_origin(std::optional<std::string_view> first_argument);

}  // namespace host
