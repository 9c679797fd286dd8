/*
 * Reads registry values through the Win32 calls and never writes. Each reader opens the key with
 * open_key, which uses query access and an explicit view flag, then passes the handle to query.
 * query reads the size first and reads the bytes only when the value qualifies. A missing key is
 * an empty UniqueHkey rather than an error, and the owner closes the key on every return path.
 */
#include "windows/registry_value.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/wide_text.h"
#include "windows/unique_resource.h"

namespace host::win {
namespace {

HKEY root_of(RegistryHive hive) { return hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// The view is always named explicitly, so Bits64 means the 64-bit view even when the host itself
// is a 32-bit program.
REGSAM view_flag(RegistryView view) { return view == RegistryView::Bits32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY; }

// Either code counts as the key being absent rather than as a failure.
bool missing(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

HostError os_error(LSTATUS status) { return HostError::os(static_cast<std::uint32_t>(status)); }

// Opens the key for reading values; an empty owner when it does not exist.
HostResult<UniqueHkey> open_key(const RegistryKeyPath& key, REGSAM access) {
  const std::u16string subkey = to_wide(key.subkey);
  UniqueHkey opened;
  // put() gives RegOpenKeyExW the owner's slot, so a key opened here is closed when `opened`
  // leaves scope.
  const LSTATUS status = ::RegOpenKeyExW(root_of(key.hive), wide(subkey), 0, access | view_flag(key.view), opened.put());
  if (missing(status)) return UniqueHkey();
  if (status != ERROR_SUCCESS) return std::unexpected(os_error(status));
  return opened;
}

// Reads the named value of an open key, bytes only when wanted (see header).
HostResult<std::optional<RegistryValue>> query(HKEY key, const std::u16string& name, std::uint32_t wanted_type,
                                               std::uint32_t max_bytes) {
  DWORD type = 0;
  DWORD size = 0;
  // This first call passes no buffer, so it fills in only the type and size and an oversized value
  // costs no allocation.
  LSTATUS status = ::RegQueryValueExW(key, wide(name), nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) return std::unexpected(os_error(status));
  RegistryValue value{type, size, {}};
  // Example: with wanted REG_SZ, max_bytes 8 and a stored size of 10, the result is type 1, size
  // 10 and empty bytes; a stored size of 0 gives the same empty bytes.
  if (type != wanted_type || size == 0 || size > max_bytes) return value;

  value.bytes.assign(size, '\0');
  DWORD returned = size;
  // The second read is by name into a buffer of the first read's size.
  status = ::RegQueryValueExW(key, wide(name), nullptr, &type, reinterpret_cast<BYTE*>(value.bytes.data()), &returned);
  if (status != ERROR_SUCCESS) return std::unexpected(os_error(status));
  value.type = type;
  value.size = returned;
  // A value that shrank between the reads reports fewer bytes, and the string is cut to that
  // count.
  value.bytes.resize(std::min<std::size_t>(returned, value.bytes.size()));
  return value;
}

}  // namespace

HostResult<std::optional<RegistryValue>> read_registry_value(const RegistryKeyPath& key, std::string_view name,
                                                             std::uint32_t wanted_type, std::uint32_t max_bytes) {
  auto opened = open_key(key, KEY_QUERY_VALUE);
  if (!opened) return forward_error(opened);
  if (!*opened) return std::nullopt;
  return query(opened->get(), to_wide(name), wanted_type, max_bytes);
}

HostResult<std::vector<NamedRegistryValue>> read_registry_values(const RegistryKeyPath& key, std::uint32_t max_values,
                                                                 std::uint32_t max_bytes) {
  auto opened = open_key(key, KEY_QUERY_VALUE);
  if (!opened) return forward_error(opened);
  std::vector<NamedRegistryValue> values;
  if (!*opened) return values;
  // Value names are at most 16383 units long.
  std::u16string name(16384, u'\0');
  for (DWORD index = 0; index < max_values; ++index) {
    // This is reset on each pass because RegEnumValueW reads it as the buffer size in units and
    // writes back the name's length without the terminating 0.
    DWORD length = static_cast<DWORD>(name.size());
    const LSTATUS status = ::RegEnumValueW(opened->get(), index, reinterpret_cast<LPWSTR>(name.data()), &length,
                                           nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return std::unexpected(os_error(status));
    const std::u16string value_name(name.data(), length);
    // The value is read again by name with REG_SZ wanted, so bytes come only for strings within
    // max_bytes.
    auto value = query(opened->get(), value_name, registry_type_sz, max_bytes);
    if (!value) return forward_error(value);
    // Gone between the enumeration and the read: skipped.
    if (!*value) continue;
    values.push_back({from_wide(value_name), std::move(**value)});
  }
  return values;
}

HostResult<std::optional<RegistryValue>> read_default_value(std::string_view subkey, std::uint32_t wanted_type,
                                                            std::uint32_t max_bytes) {
  // This always reads the user's hive, the 64-bit view and the empty name, which is the key's
  // default value.
  return read_registry_value({RegistryHive::CurrentUser, RegistryView::Bits64, std::string(subkey)}, "", wanted_type,
                             max_bytes);
}

std::optional<std::string> registry_string(const RegistryValue& value) {
  if (value.type != registry_type_sz || value.bytes.size() % 2 != 0) return std::nullopt;
  std::u16string units(value.bytes.size() / 2, u'\0');
  // The bytes are copied rather than reinterpreted, since a std::string's bytes need not be
  // aligned for char16_t.
  std::memcpy(units.data(), value.bytes.data(), units.size() * 2);
  // Example: four bytes holding 'a' and a 0 unit give "a"; six bytes holding 'a', 0, 0 keep one 0
  // unit in the text.
  if (!units.empty() && units.back() == u'\0') units.pop_back();
  return from_wide_strict(units);
}

bool equal_ignoring_case(std::u16string_view a, std::u16string_view b) {
  constexpr std::size_t int_max = static_cast<std::size_t>(std::numeric_limits<int>::max());
  // CompareStringOrdinal takes int lengths, so longer texts are reported unequal rather than cut
  // by the cast.
  if (a.size() > int_max || b.size() > int_max) return false;
  return ::CompareStringOrdinal(reinterpret_cast<LPCWCH>(a.data()), static_cast<int>(a.size()),
                                reinterpret_cast<LPCWCH>(b.data()), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

}  // namespace host::win
