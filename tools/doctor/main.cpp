// browser-context-doctor.exe: tells a support engineer why the browser
// cannot reach the host, and what to do. Reads only.
//   browser-context-doctor [--json] [--launch]
// Exit code 0 when nothing blocks the browser from reaching the host, 1 when
// something does, 2 for a usage error.
#include <windows.h>

#include <string>
#include <string_view>

#include "app_link/app_data_dir.h"
#include "base/path_join.h"
#include "doctor/doctor_checks.h"
#include "doctor/launch_check.h"
#include "windows/module_path.h"

namespace {

constexpr std::string_view usage =
    "usage: browser-context-doctor [--json] [--launch]\n"
    "  --json    the report as JSON (schema in docs/troubleshooting.md)\n"
    "  --launch  also start the host as a browser would and report how it ended\n";

void write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD wrote = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) || wrote == 0) return;
    bytes.remove_prefix(wrote);
  }
}

// The host of this installation: browser-context-host.exe beside the doctor.
std::string this_host_path() {
  auto self = host::win::running_executable_path();
  if (!self) return "browser-context-host.exe";
  const auto at = self->find_last_of('\\');
  return host::join_path(at == std::string::npos ? std::string() : self->substr(0, at), "browser-context-host.exe");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  bool as_json = false;
  bool launch = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view argument = argv[i];
    if (argument == L"--json") {
      as_json = true;
    } else if (argument == L"--launch") {
      launch = true;
    } else {
      write_all(::GetStdHandle(STD_ERROR_HANDLE), usage);
      return 2;
    }
  }

  host::doctor::DoctorInputs inputs;
  if (auto dir = host::app_data_dir()) inputs.app_data_dir = *dir;
  inputs.host_path = this_host_path();
  host::doctor::Report report = host::doctor::run_checks(inputs);
  if (launch) {
    constexpr std::chrono::milliseconds limit(10000);
    report.checks.push_back(host::doctor::judge_launch(host::doctor::launch_host(inputs.host_path, limit), limit));
  }
  write_all(::GetStdHandle(STD_OUTPUT_HANDLE),
            as_json ? host::doctor::render_json(report) : host::doctor::render_text(report));
  return report.exit_code();
}
