// The two registration switches: --repair-registration points both browsers'
// registration of this host at the running executable again, and
// --remove-registration takes it away. Both act only on documents and keys
// that belong to this installation, and report only through their result.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/host_error.h"
#include "registration/registration.h"
#include "windows/file_removal.h"
#include "windows/private_file.h"
#include "windows/reg_tool.h"

namespace host {

enum class RegistrationAction { Repair, Remove };

// The steps of the commands that leave the process or that the test
// platform does not carry out, each replaceable on its own.
struct RegistrationCalls {
  std::function<HostResult<void>(std::span<const std::string>, std::string_view)> run_reg_tool =
      win::run_reg_tool;
  win::FileRemovalCalls file_removal;
  win::PrivateFileCalls private_file;
};

// Loads and judges the registration (nothing registered is success at
// once), then repairs or removes it. Stops at the first failure; what was
// changed before it stays changed.
HostResult<void> registration_command(RegistrationAction action, const RegistrationCalls& calls = {});

}  // namespace host
