// The DLLs the release executable makes the loader bring in before it runs:
// read from the import directory of the built host, as the loader reads it.
// Relay mode, which every browser connection starts, needs no more than the
// system's core and the C runtime; ADVAPI32, which only the maintenance
// switches call, is imported when first called.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/child_process.h"

namespace {

std::wstring host_path() { return host::tools::program_directory() + L"\\browser-context-host.exe"; }

template <typename T>
std::optional<T> read_at(const std::vector<char>& file, std::size_t offset) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return value;
}

// The names of the DLLs in the import directory, upper-cased, or nullopt when
// the file is not a 64-bit image this reader understands.
std::optional<std::vector<std::string>> imported_dlls(const std::vector<char>& file) {
  const auto dos = read_at<IMAGE_DOS_HEADER>(file, 0);
  if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE) return std::nullopt;
  const auto nt = read_at<IMAGE_NT_HEADERS64>(file, static_cast<std::size_t>(dos->e_lfanew));
  if (!nt || nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    return std::nullopt;
  }
  const std::size_t sections = static_cast<std::size_t>(dos->e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                               nt->FileHeader.SizeOfOptionalHeader;
  // A virtual address as an offset into the file, through the section that holds it.
  const auto file_offset = [&](DWORD rva) -> std::optional<std::size_t> {
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
      const auto s = read_at<IMAGE_SECTION_HEADER>(file, sections + i * sizeof(IMAGE_SECTION_HEADER));
      if (!s) return std::nullopt;
      if (rva >= s->VirtualAddress && rva - s->VirtualAddress < s->SizeOfRawData) {
        return std::size_t{s->PointerToRawData} + (rva - s->VirtualAddress);
      }
    }
    return std::nullopt;
  };
  const IMAGE_DATA_DIRECTORY directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  auto at = file_offset(directory.VirtualAddress);
  if (!at) return std::nullopt;
  std::vector<std::string> names;
  for (;; *at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const auto entry = read_at<IMAGE_IMPORT_DESCRIPTOR>(file, *at);
    if (!entry) return std::nullopt;
    if (entry->Name == 0) break;
    const auto name_at = file_offset(entry->Name);
    if (!name_at) return std::nullopt;
    std::string name;
    for (std::size_t i = *name_at; i < file.size() && file[i] != '\0'; ++i) {
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(file[i])));
    }
    names.push_back(name);
  }
  return names;
}

TEST(ImportTable, TheLoaderBringsInOnlyKernel32AndTheCRuntime) {
  std::ifstream in(std::filesystem::path(host_path()), std::ios::binary);
  ASSERT_TRUE(in) << "cannot open the host";
  const std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto names = imported_dlls(file);
  ASSERT_TRUE(names) << "the host's import directory could not be read";
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"KERNEL32.DLL", "MSVCRT.DLL"}))
      << "a DLL imported at load time costs every browser connection its loading; one needed by the maintenance "
         "switches only belongs in the delay-import list";
  // The delay-import thunks name ADVAPI32 for the maintenance switches.
  EXPECT_NE(std::string_view(file.data(), file.size()).find("ADVAPI32.dll"), std::string_view::npos);
}

// The doctor ships beside the host and must start on the same stock
// Windows: it may bring in ADVAPI32 (registry and security reads) at load
// time, but no DLL that is not part of Windows.
TEST(ImportTable, TheDoctorImportsOnlyWindowsOwnDlls) {
  const std::wstring doctor = host::tools::program_directory() + L"\\browser-context-doctor.exe";
  std::ifstream in(std::filesystem::path(doctor), std::ios::binary);
  ASSERT_TRUE(in) << "cannot open the doctor";
  const std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto names = imported_dlls(file);
  ASSERT_TRUE(names) << "the doctor's import directory could not be read";
  const std::vector<std::string> system = {"ADVAPI32.DLL", "KERNEL32.DLL", "MSVCRT.DLL"};
  for (const auto& name : *names) {
    EXPECT_NE(std::find(system.begin(), system.end(), name), system.end()) << name << " is not a DLL of Windows itself";
  }
  EXPECT_NE(std::find(names->begin(), names->end(), "KERNEL32.DLL"), names->end());
}

}  // namespace
