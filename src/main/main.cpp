// Process entry: one mode from the first argument, one command, one exit
// code. Nothing is ever written to standard error; the maintenance modes
// write nothing at all, and every failure of relay mode is answered with the
// one fixed error reply.
#include <new>
#include <optional>
#include <string>

#include "app_link/prepare_update.h"
#include "base/wide_text.h"
#include "main/host_mode.h"
#include "main/relay_mode.h"
#include "protocol/approved_origin.h"
#include "protocol/framing.h"
#include "protocol/host_messages.h"
#include "registration/registration_command.h"
#include "windows/failure_policy.h"
#include "windows/standard_streams.h"

namespace {

[[noreturn]] void end_command(const host::HostResult<void>& result) { host::win::end_process(result ? 0 : 1); }

[[noreturn]] void write_error_reply() {
  // Without memory even for the reply, the exit code alone reports it.
  try {
    auto& out = host::win::standard_output();
    std::lock_guard lock(out.lock);
    (void)host::write_frame(out.writer, host::error_reply());
  } catch (const std::bad_alloc&) {
  }
  host::win::end_process(1);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // A host started by a browser has nobody to click a system dialog away.
  host::win::install_failure_policy();

  std::optional<std::string> first;
  if (argc > 1) first = host::from_wide(reinterpret_cast<const char16_t*>(argv[1]));

  switch (host::select_mode(first)) {
    case host::HostMode::RepairRegistration:
      end_command(host::registration_command(host::RegistrationAction::Repair));
    case host::HostMode::RemoveRegistration:
      end_command(host::registration_command(host::RegistrationAction::Remove));
    case host::HostMode::PrepareUpdate:
      end_command(host::prepare_update());
    case host::HostMode::Relay:
      break;
  }
  if (!host::check_caller_origin(first) || !host::run_relay(*first)) write_error_reply();
  host::win::end_process(0);
}
