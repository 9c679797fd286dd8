// The host started the way a Chromium-based browser starts it on Windows.
//
// By default the browser does not start the executable itself: it creates two
// named pipes and runs
//   cmd.exe /d /s /c ""<host path>" <origin> --parent-window=<window>" < \\.\pipe\<in> > \\.\pipe\<out>
// so that cmd.exe opens the pipes and hands them to the host as its standard
// input and output; the browser only ever holds cmd.exe's process. When a
// policy asks for it, the browser starts the host directly with the pipes'
// client ends as its standard handles. Both ways run here, with the host in
// a folder whose name has a space, as under Program Files.
#include <windows.h>

#include <filesystem>

#include "integration/host_fixture.h"
#include "integration/simulator.h"
#include "windows/unique_resource.h"

namespace host::test {
namespace {

using win::UniqueHandle;

enum class Launch { ThroughCmd, Direct };

std::string frame(std::string_view body) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = char((body.size() >> (8 * i)) & 0xFF);
  return out.append(body);
}

std::string recv_line(std::string_view body) { return "recv " + std::to_string(body.size()) + " " + std::string(body); }

DWORD wait_ms() { return DWORD(wait_limit.count()); }

// One overlapped transfer on a pipe end, waited for within the limit and
// cancelled after it. The count moved, or the error (WAIT_TIMEOUT when the
// limit passed).
struct Transfer {
  DWORD count = 0;
  DWORD error = 0;
};
Transfer finish(HANDLE pipe, OVERLAPPED& ov, BOOL started) {
  Transfer t;
  if (!started && ::GetLastError() != ERROR_IO_PENDING) {
    t.error = ::GetLastError();
    return t;
  }
  if (::WaitForSingleObject(ov.hEvent, wait_ms()) != WAIT_OBJECT_0) {
    ::CancelIoEx(pipe, &ov);
    ::GetOverlappedResult(pipe, &ov, &t.count, TRUE);
    t.error = WAIT_TIMEOUT;
    return t;
  }
  if (!::GetOverlappedResult(pipe, &ov, &t.count, FALSE)) t.error = ::GetLastError();
  return t;
}

// The browser's side: the two pipes it creates for one host, as it creates
// them (one instance each, overlapped, byte mode), and the host's process.
class BrowserSide {
 public:
  BrowserSide() {
    static int counter = 0;
    const std::wstring token = std::to_wstring(::GetCurrentProcessId()) + L"." + std::to_wstring(counter++);
    in_name_ = L"\\\\.\\pipe\\chrome.nativeMessaging.in." + token;
    out_name_ = L"\\\\.\\pipe\\chrome.nativeMessaging.out." + token;
    to_host_.reset(::CreateNamedPipeW(in_name_.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                      PIPE_TYPE_BYTE, 1, 4096, 4096, 5000, nullptr));
    from_host_.reset(::CreateNamedPipeW(out_name_.c_str(),
                                        PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                        PIPE_TYPE_BYTE, 1, 4096, 4096, 5000, nullptr));
    EXPECT_TRUE(to_host_ && from_host_) << "cannot create the pipes: error " << ::GetLastError();
    // A job that ends whatever is left when the test ends, the host behind
    // cmd.exe included.
    job_.reset(::CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  // Starts the host as the browser does and waits until both pipes are
  // connected.
  bool start(Launch launch, const std::wstring& host_path, const std::wstring& origin, const std::wstring& appdata) {
    std::wstring command;
    std::wstring program;
    UniqueHandle child_in, child_out;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    BOOL inherit = FALSE;
    if (launch == Launch::ThroughCmd) {
      wchar_t comspec[MAX_PATH];
      const DWORD n = ::GetEnvironmentVariableW(L"COMSPEC", comspec, MAX_PATH);
      program = n > 0 && n < MAX_PATH ? comspec : L"C:\\windows\\system32\\cmd.exe";
      command = program + L" /d /s /c \"\"" + host_path + L"\" " + origin + L" --parent-window=0\" < " + in_name_ +
                L" > " + out_name_;
    } else {
      // The client ends, inheritable, as the host's standard handles.
      SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
      child_in.reset(::CreateFileW(in_name_.c_str(), GENERIC_READ, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
      child_out.reset(::CreateFileW(out_name_.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
      if (!child_in || !child_out) {
        ADD_FAILURE() << "cannot open the client ends: error " << ::GetLastError();
        return false;
      }
      program = host_path;
      command = L"\"" + host_path + L"\" " + origin + L" --parent-window=65552";
      si.dwFlags |= STARTF_USESTDHANDLES;
      si.hStdInput = child_in.get();
      si.hStdOutput = child_out.get();
      si.hStdError = nullptr;
      inherit = TRUE;
    }
    std::wstring env = environment_with_appdata(appdata);
    const std::wstring folder = std::filesystem::path(host_path).parent_path().wstring();
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, inherit,
                          CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED, env.data(), folder.c_str(),
                          &si, &pi)) {
      ADD_FAILURE() << "cannot start " << testing::PrintToString(command) << ": error " << ::GetLastError();
      return false;
    }
    process_.reset(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    EXPECT_TRUE(::AssignProcessToJobObject(job_.get(), process_.get())) << ::GetLastError();
    ::ResumeThread(thread.get());
    // The child holds the client ends now (direct launch).
    child_in.reset();
    child_out.reset();
    return connect(to_host_.get()) && connect(from_host_.get());
  }

  // Writes every byte to the host's standard input.
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      OVERLAPPED ov{};
      UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
      ov.hEvent = event.get();
      const BOOL started = ::WriteFile(to_host_.get(), bytes.data(), DWORD(bytes.size()), nullptr, &ov);
      const Transfer t = finish(to_host_.get(), ov, started);
      if (t.error) return false;
      bytes.remove_prefix(t.count);
    }
    return true;
  }

  // Reads the host's standard output until n bytes have come in all, the
  // host's end closes, or the limit passes. Returns what came.
  std::string read(std::size_t n) {
    while (received_.size() < n && !ended_ && !timed_out_) read_once();
    return received_;
  }
  // Reads until the host's end of the output pipe closes; false when the
  // limit passed first.
  bool read_to_end() {
    while (!ended_ && !timed_out_) read_once();
    return ended_;
  }
  const std::string& received() const { return received_; }

  // The browser closing both its pipes, as it does when the extension
  // disconnects.
  void close_pipes() {
    to_host_.reset();
    from_host_.reset();
  }

  // The exit code of the process the browser started (cmd.exe, or the host).
  std::optional<DWORD> wait() {
    if (!process_ || ::WaitForSingleObject(process_.get(), wait_ms()) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  bool connect(HANDLE pipe) {
    OVERLAPPED ov{};
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ov.hEvent = event.get();
    if (::ConnectNamedPipe(pipe, &ov) || ::GetLastError() == ERROR_PIPE_CONNECTED) return true;
    const Transfer t = finish(pipe, ov, FALSE);
    EXPECT_EQ(t.error, 0u) << "a pipe was not connected";
    return t.error == 0;
  }

  void read_once() {
    char buffer[65536];
    OVERLAPPED ov{};
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ov.hEvent = event.get();
    const BOOL started = ::ReadFile(from_host_.get(), buffer, sizeof buffer, nullptr, &ov);
    const Transfer t = finish(from_host_.get(), ov, started);
    received_.append(buffer, t.count);
    if (t.error == WAIT_TIMEOUT) timed_out_ = true;
    if (t.error == ERROR_BROKEN_PIPE || (t.error == 0 && t.count == 0)) ended_ = true;
    if (t.error && t.error != WAIT_TIMEOUT && t.error != ERROR_BROKEN_PIPE) {
      ADD_FAILURE() << "reading the host's output failed: error " << t.error;
      ended_ = true;
    }
  }

  static std::wstring environment_with_appdata(const std::wstring& appdata) {
    std::wstring block;
    if (wchar_t* strings = ::GetEnvironmentStringsW()) {
      for (const wchar_t* p = strings; *p; p += std::wcslen(p) + 1) {
        const std::wstring entry(p);
        if (::CompareStringOrdinal(entry.c_str(), 8, L"APPDATA=", 8, TRUE) == CSTR_EQUAL) continue;
        block += entry;
        block.push_back(L'\0');
      }
      ::FreeEnvironmentStringsW(strings);
    }
    block += L"APPDATA=" + appdata;
    block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
  }

  std::wstring in_name_, out_name_;
  UniqueHandle to_host_, from_host_, process_, job_;
  std::string received_;
  bool ended_ = false;
  bool timed_out_ = false;
};

class BrowserLaunch : public HostFixture, public testing::WithParamInterface<Launch> {
 protected:
  BrowserLaunch() {
    // The host's own copy in a folder with a space in its name.
    folder_ = appdata() + L"\\Velmorantix App";
    ::CreateDirectoryW(folder_.c_str(), nullptr);
    host_path_ = folder_ + L"\\browser-context-host.exe";
    copied_ = ::CopyFileW((program_directory() + L"\\browser-context-host.exe").c_str(), host_path_.c_str(), FALSE);
  }
  ~BrowserLaunch() override {
    browser_.reset();  // the job ends anything still running
    ::DeleteFileW(host_path_.c_str());
    ::RemoveDirectoryW(folder_.c_str());
  }

  BrowserSide& start(const std::wstring& origin = approved_w) {
    EXPECT_TRUE(copied_) << "cannot copy the host: error " << ::GetLastError();
    browser_ = std::make_unique<BrowserSide>();
    EXPECT_TRUE(browser_->start(GetParam(), host_path_, origin, appdata()));
    return *browser_;
  }
  std::unique_ptr<Simulator> start_app(std::vector<std::wstring> args) {
    auto app = std::make_unique<Simulator>(appdata(), std::move(args));
    EXPECT_TRUE(app->ready());
    return app;
  }

 private:
  std::wstring folder_, host_path_;
  bool copied_ = false;
  std::unique_ptr<BrowserSide> browser_;
};

// Messages both ways, then the browser closes its pipes: the host ends by
// itself (through cmd.exe, the process the test waits for ends only when the
// host has), and the application sees its pipe close.
TEST_P(BrowserLaunch, MessagesBothWaysThenTheBrowserClosesItsPipes) {
  auto app = start_app({L"echo"});
  auto& browser = start();
  ASSERT_TRUE(app->wait_for_line("handshake ok"));
  const std::string expected = frame(R"({"a":[1.0],"z":1})") + frame(R"(["é",2])");
  ASSERT_TRUE(browser.write(frame(R"({"z":1, "a":[1.0]})") + frame(R"(["\u00e9",2])")));
  EXPECT_EQ(browser.read(expected.size()), expected);

  browser.close_pipes();
  EXPECT_EQ(browser.wait(), 0u) << "the host did not end after the browser closed its pipes";
  EXPECT_EQ(app->wait(), 0u);
  EXPECT_TRUE(app->wait_for_line("closed eof"));
  EXPECT_EQ(app->received(), (std::vector<std::string>{recv_line(R"({"a":[1.0],"z":1})"), recv_line(R"(["é",2])")}));
}

// The application echoing one message, then closing its pipe: the host's
// output carries the echo and ends, and the host ends with exit code 0.
TEST_P(BrowserLaunch, TheApplicationClosingEndsTheHost) {
  auto app = start_app({L"echo-then-close", L"1"});
  auto& browser = start();
  ASSERT_TRUE(browser.write(frame(R"({"before":"close"})")));
  EXPECT_TRUE(browser.read_to_end()) << "the host's output did not end";
  EXPECT_EQ(browser.received(), frame(R"({"before":"close"})"));
  EXPECT_EQ(browser.wait(), 0u);
  EXPECT_EQ(app->wait(), 0u);
  EXPECT_TRUE(app->wait_for_line("closed self"));
}

// Failures before the relay: the fixed error reply, the output's end and
// exit code 1, which cmd.exe passes on.
TEST_P(BrowserLaunch, TheErrorReply) {
  struct Case {
    const char* name;
    std::wstring origin;
    bool app_running;
  };
  const Case cases[] = {
      {"no runtime file", approved_w, false},
      {"the browser's origin for another extension", L"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Simulator> app;
    if (c.app_running) app = start_app({L"echo"});
    auto& browser = start(c.origin);
    EXPECT_TRUE(browser.read_to_end()) << "the host's output did not end";
    EXPECT_EQ(browser.received(), error_reply_bytes());
    EXPECT_EQ(browser.wait(), 1u);
    if (app) {
      app->process().kill();
      EXPECT_EQ(app->lines().size(), 1u) << "the host connected to the application";
    }
    ::DeleteFileW((app_dir() + L"\\browser-context-runtime.json").c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(, BrowserLaunch, testing::Values(Launch::ThroughCmd, Launch::Direct),
                         [](const testing::TestParamInfo<Launch>& info) {
                           return info.param == Launch::ThroughCmd ? "ThroughCmd" : "Direct";
                         });

}  // namespace
}  // namespace host::test
