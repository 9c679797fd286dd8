// Reading registry values in either hive a browser consults (the user's and
// the machine's) and in either registry view (the 64-bit one and the one
// 32-bit programs see), for tools that reproduce a browser's lookup. Only
// reads: nothing here creates, changes or deletes a key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/host_error.h"
#include "windows/registry_value.h"

namespace host::win {

inline constexpr std::uint32_t registry_type_dword = 4;  // REG_DWORD

enum class RegistryHive { CurrentUser, LocalMachine };

// Under HKEY_LOCAL_MACHINE\Software the 32-bit view is a separate tree; under
// HKEY_CURRENT_USER\Software both views show the same keys.
enum class RegistryView { Bits64, Bits32 };

// One key: the hive, the view and the sub-key path (UTF-8, "\" separated).
struct RegistryKeyPath {
  RegistryHive hive = RegistryHive::CurrentUser;
  RegistryView view = RegistryView::Bits64;
  std::string subkey;
};

// The value `name` of the key ("" is the default value): nothing when the
// key, a parent or the value does not exist. Its bytes are read only when
// it is of `wanted_type` and holds 1 to `max_bytes` bytes; otherwise only
// its type and size are known. Any other failure is the OS error.
HostResult<std::optional<RegistryValue>> read_registry_value(const RegistryKeyPath& key, std::string_view name,
                                                             std::uint32_t wanted_type, std::uint32_t max_bytes);

struct NamedRegistryValue {
  std::string name;     // UTF-8, unpaired surrogates replaced
  RegistryValue value;  // bytes read when REG_SZ of 1 to max_bytes bytes
};

// The values of the key in the order the registry enumerates them, at most
// `max_values` of them (the rest are not read): empty when the key does not
// exist. Any other failure is the OS error.
HostResult<std::vector<NamedRegistryValue>> read_registry_values(const RegistryKeyPath& key, std::uint32_t max_values,
                                                                 std::uint32_t max_bytes);

// A REG_SZ value's text: one terminating 0 dropped, strict UTF-16 to UTF-8.
// Nothing for another type, an odd size or invalid text.
std::optional<std::string> registry_string(const RegistryValue& value);

}  // namespace host::win
