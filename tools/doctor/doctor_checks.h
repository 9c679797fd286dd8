// The doctor's checks: why a browser cannot reach the host, found the way
// the browser itself looks (registry keys in its order, its policies, its
// manifest rules) and judged by the host's own rules (the registration
// documents, the pipe and file rules). Reads only; never opens an instance
// of the application's pipe.
#pragma once

#include <optional>
#include <string>

#include "doctor/doctor_report.h"
#include "doctor/doctor_system.h"

namespace host::doctor {

struct DoctorInputs {
  RegistryRoots roots;                      // where the two hives are read
  std::optional<std::string> app_data_dir;  // nothing when APPDATA is not set
  std::string host_path;                    // the host of this installation
  DoctorSystem system;
};

// Every check but the optional launch, in a fixed order: the marker, then
// per browser its policies and its registry key, the other browsers, each
// manifest a browser will read, and the runtime endpoint file.
Report run_checks(const DoctorInputs& inputs);

// The browser's rule for a host name: lower-case letters, digits, "_" and
// ".", not starting or ending with ".", no ".." .
bool valid_host_name(std::string_view name);

// The browser's rule for an allowed_origins entry: "chrome-extension://",
// 32 letters from a to p, "/".
bool valid_extension_origin(std::string_view origin);

}  // namespace host::doctor
