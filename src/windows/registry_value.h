// Reading registry values as stored, in either hive a browser consults (the
// user's and the machine's) and in either registry view (the 64-bit one and
// the one 32-bit programs see). What a value means is for the caller to
// judge. Only reads: nothing here creates, changes or deletes a key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/host_error.h"

namespace host::win {

inline constexpr std::uint32_t registry_type_sz = 1;     // REG_SZ
inline constexpr std::uint32_t registry_type_dword = 4;  // REG_DWORD

struct RegistryValue {
  std::uint32_t type = 0;  // REG_SZ, REG_EXPAND_SZ, ...
  std::uint32_t size = 0;  // the stored size in bytes
  std::string bytes;       // the stored bytes, when they were read (see below)
};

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
// key, a parent or the value does not exist. Its bytes are read only when it
// is of `wanted_type` and holds 1 to `max_bytes` bytes; otherwise only its
// type and size are known. The value may change between the two reads: the
// second read's type and size are the ones returned, and a value that grew
// past what the first read reported is the system's error (234). Every other
// failure to open or read (access denied, for one) is the OS error.
HostResult<std::optional<RegistryValue>> read_registry_value(const RegistryKeyPath& key, std::string_view name,
                                                             std::uint32_t wanted_type, std::uint32_t max_bytes);

// The default value of HKEY_CURRENT_USER\<subkey>, as read_registry_value
// reads it.
HostResult<std::optional<RegistryValue>> read_default_value(std::string_view subkey, std::uint32_t wanted_type,
                                                            std::uint32_t max_bytes);

struct NamedRegistryValue {
  std::string name;     // UTF-8, unpaired surrogates replaced
  RegistryValue value;  // bytes read when REG_SZ of 1 to max_bytes bytes
};

// The values of the key in the order the registry enumerates them, at most
// `max_values` of them (the rest are not read): empty when the key does not
// exist. A value gone between the enumeration and its read is skipped. Any
// other failure is the OS error.
HostResult<std::vector<NamedRegistryValue>> read_registry_values(const RegistryKeyPath& key, std::uint32_t max_values,
                                                                 std::uint32_t max_bytes);

// A REG_SZ value's text: one terminating 0 dropped (further 0 units are
// text), strict UTF-16 to UTF-8. Nothing for another type, an odd size or
// invalid text.
std::optional<std::string> registry_string(const RegistryValue& value);

// True when the two texts are equal ordinally, ignoring case as the file
// system and the registry do (simple case folding, no locale).
bool equal_ignoring_case(std::u16string_view a, std::u16string_view b);

}  // namespace host::win
