#include "windows/pipe_endpoint.h"

namespace host::win {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_local_pipe_prefix(std::string_view endpoint) {
  if (endpoint.size() < LOCAL_PIPE_PREFIX.size()) return false;
  for (std::size_t i = 0; i < LOCAL_PIPE_PREFIX.size(); ++i) {
    if (ascii_lower(endpoint[i]) != LOCAL_PIPE_PREFIX[i]) return false;
  }
  return true;
}

// A part the system's path rules could drop or fold: empty, ".", "..", or
// dots and blanks alone (which trimming may reduce to one of those).
bool foldable_part(std::string_view part) {
  return part.find_first_not_of(". ") == std::string_view::npos;
}

}  // namespace

bool is_local_pipe_endpoint(std::string_view endpoint) {
  if (!has_local_pipe_prefix(endpoint)) return false;
  std::string_view name = endpoint.substr(LOCAL_PIPE_PREFIX.size());
  if (name.empty() || name.find('\0') != std::string_view::npos || name.find('/') != std::string_view::npos) {
    return false;
  }
  for (;;) {
    const std::size_t end = name.find('\\');
    if (foldable_part(name.substr(0, end))) return false;
    if (end == std::string_view::npos) return true;
    name.remove_prefix(end + 1);
  }
}

}  // namespace host::win
