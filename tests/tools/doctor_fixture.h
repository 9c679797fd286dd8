// What the doctor's tests share: a private registry tree standing in for
// both hives (under HKCU\Software and HKLM\Software, so that the machine's
// 32-bit view is a separate tree there as on Windows and the user's is not),
// a private folder standing in for the app data directory and the install
// folder, and the documents the application's installer writes. Nothing
// outside the two trees and the folder is touched; all three go away with
// the fixture.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doctor/doctor_checks.h"

namespace host::test {

class DoctorFixture : public ::testing::Test {
 protected:
  DoctorFixture();
  ~DoctorFixture() override;

  // Registry fixtures, in the private tree of the named hive ("HKCU" or
  // "HKLM"); `view` 32 or 64.
  void set_default(std::string_view hive, std::string_view subkey, std::string_view text, int view = 64);
  void set_dword(std::string_view hive, std::string_view subkey, std::string_view name, std::uint32_t value);
  void set_list(std::string_view hive, std::string_view subkey, const std::vector<std::string>& entries);

  // The browsers' host keys for a host name.
  static std::string chrome_key(std::string_view host = release_host());
  static std::string edge_key(std::string_view host = release_host());
  static std::string release_host() { return "com.velmorantix.browser_context"; }

  // Files in the private folder (UTF-8 paths).
  std::string app_dir() const;                  // the app data directory
  std::string manifest_path(std::string_view host = release_host()) const;
  std::string write(const std::string& path, std::string_view bytes);
  std::string marker_json(std::string_view host = release_host(), std::string_view enabled = "true") const;
  std::string manifest_json(std::string_view path_member_json) const;  // the four members, path as given
  std::string good_manifest() const;  // naming the fake host, escaped

  // Everything a healthy installation has: marker, manifest, both users'
  // keys pointing at the manifest, the host file.
  void install_healthy();

  doctor::Report run() const { return doctor::run_checks(inputs); }

  doctor::DoctorInputs inputs;
  std::string folder;     // the private folder
  std::string host_path;  // a file standing in for the installed host

 private:
  std::wstring tree_;  // "Software\BcdDoctorTest-<pid>-<n>"
};

// The check with this id, failing the test when there is none.
const doctor::Check& check_of(const doctor::Report& report, std::string_view id);
// The same for a report that is not kept: the check is copied out of it.
inline doctor::Check check_of(doctor::Report&& report, std::string_view id) {
  return check_of(static_cast<const doctor::Report&>(report), id);
}

// The JSON escaping of a Windows path for a manifest's text.
std::string json_escaped(std::string_view text);

}  // namespace host::test
