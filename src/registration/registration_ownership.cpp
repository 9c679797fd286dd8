#include "registration/registration_ownership.h"

#include <string>

#include "base/wide_text.h"
#include "registration/native_host_names.h"
#include "windows/registry_value.h"

namespace host {
namespace {

// Larger default values are not read at all: no manifest path is that long.
constexpr std::uint32_t max_value_bytes = 65536;

constexpr std::string_view hive_prefix = "HKCU\\";

}  // namespace

RegistrationOwnership judge_registry_value(const win::RegistryValue& value, std::string_view manifest_path) {
  // A REG_EXPAND_SZ would name a path only after expansion: not ours.
  if (value.type != win::registry_type_sz) return RegistrationOwnership::Foreign;
  if (value.size == 0 || value.size > max_value_bytes || value.size % 2 != 0) return RegistrationOwnership::Foreign;

  const auto text = win::registry_string(value);
  if (!text) return RegistrationOwnership::Foreign;

  // UTF-8 holds no surrogates, so the manifest path converts without
  // replacements; the call keeps that true whatever the source.
  const std::u16string ours = replace_unpaired_surrogates(to_wide(manifest_path));
  return win::equal_ignoring_case(to_wide(*text), ours) ? RegistrationOwnership::Owned
                                                         : RegistrationOwnership::Foreign;
}

std::optional<std::string_view> owned_registry_subkey(std::string_view key) {
  if (key.size() < CHROME_HOSTS_KEY.size()) return std::nullopt;
  std::string_view rest;
  if (key.substr(0, CHROME_HOSTS_KEY.size()) == CHROME_HOSTS_KEY) {
    rest = key.substr(CHROME_HOSTS_KEY.size());
  } else if (key.size() == CHROME_HOSTS_KEY.size() || key.substr(0, EDGE_HOSTS_KEY.size()) != EDGE_HOSTS_KEY) {
    return std::nullopt;
  } else {
    rest = key.substr(EDGE_HOSTS_KEY.size());
  }
  if (rest != HOST_NAME_DEV && rest != HOST_NAME_RELEASE) return std::nullopt;
  return key.substr(hive_prefix.size());
}

HostResult<RegistrationOwnership> registration_ownership(std::string_view key, std::string_view manifest_path) {
  const auto subkey = owned_registry_subkey(key);
  if (!subkey) return std::unexpected(HostError::fixed(ErrorKind::InvalidInput, msg::unowned_registry_key));
  auto value = win::read_default_value(*subkey, win::registry_type_sz, max_value_bytes);
  if (!value) return forward_error(value);
  if (!*value) return RegistrationOwnership::Absent;
  return judge_registry_value(**value, manifest_path);
}

}  // namespace host
