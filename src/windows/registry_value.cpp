#include "windows/registry_value.h"

#include <windows.h>

#include <limits>

#include "base/wide_text.h"
#include "windows/unique_resource.h"

namespace host::win {

HostResult<std::optional<RegistryValue>> read_default_value(std::string_view subkey, std::uint32_t wanted_type,
                                                            std::uint32_t max_bytes) {
  const std::u16string wsubkey = to_wide(subkey);
  UniqueHkey key;
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, wide(wsubkey), 0, KEY_QUERY_VALUE, key.put());
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) return std::unexpected(HostError::os(static_cast<std::uint32_t>(status)));

  DWORD type = 0;
  DWORD size = 0;
  status = ::RegQueryValueExW(key.get(), nullptr, nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) return std::unexpected(HostError::os(static_cast<std::uint32_t>(status)));
  RegistryValue value{type, size, {}};
  if (type != wanted_type || size == 0 || size > max_bytes) return value;

  value.bytes.assign(size, '\0');
  DWORD returned = size;
  status = ::RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.bytes.data()),
                              &returned);
  if (status != ERROR_SUCCESS) return std::unexpected(HostError::os(static_cast<std::uint32_t>(status)));
  value.type = type;
  value.size = returned;
  value.bytes.resize(std::min<std::size_t>(returned, value.bytes.size()));
  return value;
}

bool equal_ignoring_case(std::u16string_view a, std::u16string_view b) {
  constexpr std::size_t int_max = static_cast<std::size_t>(std::numeric_limits<int>::max());
  if (a.size() > int_max || b.size() > int_max) return false;
  return ::CompareStringOrdinal(reinterpret_cast<LPCWCH>(a.data()), static_cast<int>(a.size()),
                                reinterpret_cast<LPCWCH>(b.data()), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

}  // namespace host::win
