/*
 * Builds the single approved extension origin and checks the caller's first argument against it.
 * Both a missing argument and any other text give PermissionDenied, each with its own message.
 */
#include "protocol/approved_origin.h"

namespace host {

std::string approved_origin() {
  std::string origin = "chrome-extension://";
  origin.append(APPROVED_EXTENSION_ID);
  origin.push_back('/');
  return origin;
}

// The expected origin is rebuilt on every call.
bool is_approved_origin(std::string_view origin) { return origin == approved_origin(); }

HostResult<void> check_caller_origin(std::optional<std::string_view> first_argument) {
  if (!first_argument) return std::unexpected(HostError::fixed(ErrorKind::PermissionDenied, msg::missing_origin));
  if (!is_approved_origin(*first_argument)) {
    return std::unexpected(HostError::fixed(ErrorKind::PermissionDenied, msg::unapproved_extension));
  }
  return {};
}

}  // namespace host
