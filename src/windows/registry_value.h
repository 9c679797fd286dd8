// Reading a registry key's default value as stored, under
// HKEY_CURRENT_USER. What the value means is for the caller to judge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/host_error.h"

namespace host::win {

inline constexpr std::uint32_t registry_type_sz = 1;  // REG_SZ

struct RegistryValue {
  std::uint32_t type = 0;   // REG_SZ, REG_EXPAND_SZ, ...
  std::uint32_t size = 0;   // the stored size in bytes
  std::string bytes;        // the stored bytes, when they were read (see below)
};

// The default value of HKEY_CURRENT_USER\<subkey> (UTF-8): nothing when the
// key, a parent or the value does not exist. Its bytes are read only when it
// is of `wanted_type` and holds 1 to `max_bytes` bytes; otherwise only its
// type and size are known. The value may change between the two reads: the
// second read's type and size are the ones returned, and a value that grew
// past what the first read reported is the system's error (234). Every other
// failure to open or read (access denied, for one) is the OS error.
HostResult<std::optional<RegistryValue>> read_default_value(std::string_view subkey,
                                                                          std::uint32_t wanted_type,
                                                                          std::uint32_t max_bytes);

// True when the two texts are equal ordinally, ignoring case as the file
// system and the registry do (simple case folding, no locale).
bool equal_ignoring_case(std::u16string_view a, std::u16string_view b);

}  // namespace host::win
