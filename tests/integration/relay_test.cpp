// The relay end to end: the real host between a test playing the browser and
// the simulator playing the desktop application.
#include <random>

#include "base/wide_text.h"
#include "integration/host_fixture.h"
#include "integration/simulator.h"
#include "protocol/framing.h"
#include "support/memory_channel.h"
#include "windows/unique_resource.h"

namespace host::test {
namespace {

// Splits standard output into frame bodies; a trailing partial frame stays out.
std::vector<std::string> bodies(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (bytes.size() - at >= 4) {
    const std::uint32_t n = std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8 |
                            std::uint8_t(bytes[at + 2]) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
    if (bytes.size() - at - 4 < n) break;
    out.push_back(bytes.substr(at + 4, n));
    at += 4 + n;
  }
  return out;
}

// An array of 1e5s, far below the limit, which the compact writer turns into
// more than MAX_FRAME_LEN bytes.
std::string numbers_growing_past_the_limit() {
  std::string body = "[1e5";
  while (body.size() < MAX_FRAME_LEN / 2) body += ",1e5";
  return body + "]";
}

std::string recv_line(std::string_view body) { return "recv " + std::to_string(body.size()) + " " + std::string(body); }

class Relay : public HostFixture {
 protected:
  std::unique_ptr<Simulator> start_app(std::vector<std::wstring> args) {
    auto app = std::make_unique<Simulator>(appdata(), std::move(args));
    EXPECT_TRUE(app->ready());
    return app;
  }
};

TEST_F(Relay, EchoBothWaysInCanonicalFormThenTheBrowserLeaves) {
  auto app = start_app({L"echo"});
  auto host = start_host({approved_w, L"--ignored"});
  ASSERT_TRUE(app->wait_for_line("handshake ok"));
  ASSERT_TRUE(host->write_stdin(frame_bytes(R"({"z":1, "a":[1.0]})")));
  ASSERT_TRUE(host->out().wait_for_size(4 + 17, wait_limit));
  EXPECT_EQ(host->out().contents(), frame_bytes(R"({"a":[1.0],"z":1})"));

  host->close_stdin();
  EXPECT_EQ(host->wait(wait_limit), 0u);
  EXPECT_EQ(app->wait(), 0u);
  EXPECT_EQ(app->received(), std::vector<std::string>{recv_line(R"({"a":[1.0],"z":1})")});
  EXPECT_EQ(host->err().contents(), "");
}

TEST_F(Relay, MessagesKeepTheirOrderAndTheLimitHoldsOnBothChannels) {
  auto app = start_app({L"echo"});
  auto host = start_host({approved_w});
  std::string sent, expected;
  for (int i = 0; i < 50; ++i) {
    const std::string body = "[" + std::to_string(i) + "]";
    sent += frame_bytes(body);
    expected += frame_bytes(body);
  }
  // The largest frame, both ways: a string of MAX_FRAME_LEN - 2 bytes.
  const std::string largest = "\"" + std::string(MAX_FRAME_LEN - 2, 'L') + "\"";
  sent += frame_bytes(largest);
  expected += frame_bytes(largest);
  ASSERT_TRUE(host->write_stdin(sent));
  ASSERT_TRUE(host->out().wait_for_size(expected.size(), wait_limit));
  EXPECT_TRUE(host->out().contents() == expected) << "frames lost, changed or reordered";

  // One byte over the limit ends the relay quietly, the body unread.
  ASSERT_TRUE(host->write_stdin(header_bytes(MAX_FRAME_LEN + 1)));
  EXPECT_EQ(host->wait(wait_limit), 0u);
  EXPECT_EQ(host->out().contents().size(), expected.size()) << "no error reply after a bad browser frame";
}

TEST_F(Relay, ApplicationAnsweringFirstReachesTheBrowserAtOnce) {
  auto app = start_app({L"answer-first"});
  auto host = start_host({approved_w});
  ASSERT_TRUE(host->out().wait_for_size(4 + 16, wait_limit));
  EXPECT_EQ(host->out().contents(), frame_bytes(R"({"type":"hello"})"));
  host->close_stdin();
  EXPECT_EQ(host->wait(wait_limit), 0u);
}

// Each way the application can end the relay: exit code 0 and nothing on
// standard output.
TEST_F(Relay, ApplicationEndings) {
  for (const wchar_t* behaviour : {L"close-after-handshake", L"bad-size", L"bad-json"}) {
    SCOPED_TRACE(testing::Message() << behaviour);
    auto app = start_app({behaviour});
    auto host = start_host({approved_w});
    EXPECT_EQ(host->wait(wait_limit), 0u);
    EXPECT_EQ(host->out().contents(), "");
    EXPECT_EQ(host->err().contents(), "");
  }
}

TEST_F(Relay, BrowserEndings) {
  struct Case {
    const char* name;
    std::string input;
  };
  const Case cases[] = {
      {"closes at once", ""},
      {"invalid JSON", frame_bytes("{\"a\" 1}")},
      {"zero length", header_bytes(0)},
      {"cut in the header", std::string("\x05\x00", 2)},
      // Within the limit as sent, past it as the host writes it again
      // (100000.0 for each 1e5): the frame is not sent, nor anything after it.
      {"frame that grows past the limit", frame_bytes(numbers_growing_past_the_limit()) + frame_bytes("[2]")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = start_app({L"echo"});
    auto host = start_host({approved_w});
    ASSERT_TRUE(host->write_stdin(c.input));
    host->close_stdin();
    EXPECT_EQ(host->wait(wait_limit), 0u);
    EXPECT_EQ(host->out().contents(), "");
    EXPECT_EQ(app->wait(), 0u);
    EXPECT_TRUE(app->received().empty());
  }
}

TEST_F(Relay, BrowserClosingStandardOutputWhileTheApplicationSendsIsExitCode1) {
  auto app = start_app({L"flood", L"100000"});
  auto host = start_host({approved_w}, /*close_stdin=*/false, /*collect_stdout=*/false);
  ASSERT_FALSE(host->read_stdout_some().empty());
  host->close_stdout_reader();
  EXPECT_EQ(host->wait(wait_limit), 1u);
  EXPECT_EQ(host->err().contents(), "");
}

TEST_F(Relay, FailuresBeforeTheRelayGetTheErrorReply) {
  // A runtime file whose pipe does not exist (a stale file).
  write_app_file(L"browser-context-runtime.json", R"({"endpoint":"\\\\.\\pipe\\velmorantix-gone","nonce":"n"})");
  auto stale = run_host({approved_w});
  EXPECT_EQ(stale.exit_code, 1u);
  EXPECT_EQ(stale.out, error_reply_bytes());

  // Every pipe instance busy: refused at once, not waited for.
  auto busy = start_app({L"busy"});
  auto outcome = run_host({approved_w});
  EXPECT_EQ(outcome.exit_code, 1u);
  EXPECT_EQ(outcome.out, error_reply_bytes());
  EXPECT_EQ(outcome.err, "");
}

// A handshake that cannot be sent ends relay mode before anything is
// relayed: the error reply, exit code 1, and the browser's frame never
// reaches the pipe (the simulator would log it as a refused handshake).
TEST_F(Relay, FailedHandshakeGetsTheErrorReplyAndRelaysNothing) {
  struct Case {
    const char* name;
    const wchar_t* behaviour;
    std::size_t nonce_size;
  };
  const Case cases[] = {
      // The handshake without its nonce is 99 bytes: one byte over the limit.
      {"nonce too long for one frame", L"echo", MAX_FRAME_LEN - 99 + 1},
      // Far more than the pipe's buffer, so the application is gone before
      // the handshake has been taken in whole.
      {"application closes at once", L"close-at-once", 256 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = start_app({c.behaviour});
    std::string endpoint;
    for (char ch : app->pipe_path()) endpoint += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    write_app_file(L"browser-context-runtime.json",
                   R"({"endpoint":")" + endpoint + R"(","nonce":")" + std::string(c.nonce_size, 'n') + R"("})");
    auto host = start_host({approved_w});
    (void)host->write_stdin(frame_bytes("[1]"));  // fails once the host has gone
    host->close_stdin();
    EXPECT_EQ(host->wait(wait_limit), 1u);
    host->out().wait_for_end(wait_limit);
    EXPECT_EQ(host->out().contents(), error_reply_bytes());
    EXPECT_EQ(host->err().contents(), "");
    EXPECT_EQ(app->wait(), 0u);
    for (const auto& line : app->lines()) {
      EXPECT_TRUE(line.starts_with("ready ") || line.starts_with("closed ")) << line;
    }
  }
}

TEST_F(Relay, EndpointsThatAreNotALocalPipeAreRefusedWithoutTouchingWhatTheyName) {
  // A regular file the runtime file names would get the handshake written
  // over its first bytes; a network path would send the user's credentials
  // to that host. Both fail like a missing pipe, in both modes.
  const std::wstring victim = appdata() + L"\\victim.txt";
  const std::string victim_bytes(200, 'v');
  {
    win::UniqueHandle file(::CreateFileW(victim.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD wrote = 0;
    ASSERT_TRUE(::WriteFile(file.get(), victim_bytes.data(), DWORD(victim_bytes.size()), &wrote, nullptr));
  }
  std::string victim_json;
  for (const char c : from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(victim.c_str())))) {
    if (c == '\\') victim_json += '\\';
    victim_json += c;
  }
  for (const std::string& endpoint : {victim_json, std::string(R"(\\\\velmorantix-no-such-host\\pipe\\app)")}) {
    SCOPED_TRACE(endpoint);
    write_app_file(L"browser-context-runtime.json", R"({"endpoint":")" + endpoint + R"(","nonce":"n"})");
    const auto relay = run_host({approved_w});
    EXPECT_EQ(relay.exit_code, 1u);
    EXPECT_EQ(relay.out, error_reply_bytes());
    EXPECT_EQ(relay.err, "");
    const auto prepare = run_host({L"--prepare-update"});
    EXPECT_EQ(prepare.exit_code, 1u);
    EXPECT_EQ(prepare.out + prepare.err, "");
  }
  win::UniqueHandle file(::CreateFileW(victim.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  std::string now(400, '\0');
  DWORD got = 0;
  ASSERT_TRUE(::ReadFile(file.get(), now.data(), DWORD(now.size()), &got, nullptr));
  now.resize(got);
  EXPECT_EQ(now, victim_bytes);
}

TEST_F(Relay, ThousandsOfRandomMessagesBothWaysAtOnce) {
  auto app = start_app({L"echo"});
  auto host = start_host({approved_w});
  std::mt19937 random(20261210);
  std::string sent;
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string body = "{\"i\":" + std::to_string(i) + ",\"p\":\"" + std::string(random() % 4000, 'x') + "\"}";
    sent += frame_bytes(body);
    expected.push_back(body);
  }
  // Written from another thread while this one lets the output collect, so
  // both directions are busy at once.
  std::thread browser([&] { EXPECT_TRUE(host->write_stdin(sent)); });
  std::size_t expected_size = 0;
  for (const auto& b : expected) expected_size += 4 + b.size();
  EXPECT_TRUE(host->out().wait_for_size(expected_size, wait_limit * 4));
  browser.join();
  EXPECT_TRUE(bodies(host->out().contents()) == expected) << "messages lost, changed or reordered";
  host->close_stdin();
  EXPECT_EQ(host->wait(wait_limit), 0u);
}

TEST_F(Relay, EitherSideClosingAtARandomMomentEndsAsSpecified) {
  std::mt19937 random(42);
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    auto app = start_app({L"flood", std::to_wstring(random() % 200)});
    auto host = start_host({approved_w});
    ASSERT_TRUE(app->wait_for_line("handshake ok"));
    const int messages = int(random() % 20);
    for (int i = 0; i < messages; ++i) host->write_stdin(frame_bytes("[" + std::to_string(i) + "]"));
    const bool browser_leaves = random() % 2;
    if (browser_leaves) {
      host->close_stdin();
    } else {
      app->process().kill();
    }
    const auto code = host->wait(wait_limit);
    ASSERT_TRUE(code.has_value()) << "the host did not end";
    EXPECT_EQ(*code, 0u);
    // Whatever reached standard output is whole frames, never the error reply.
    const auto out = host->out().contents();
    EXPECT_EQ(out.find("enable Browser connection"), std::string::npos);
  }
}

TEST_F(Relay, PrepareUpdateSendsExactlyTwoFrames) {
  auto app = start_app({L"maintenance"});
  const auto outcome = run_host({L"--prepare-update", L"extra"});
  EXPECT_EQ(outcome.exit_code, 0u);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(app->wait(), 0u);
  EXPECT_TRUE(app->wait_for_line("handshake ok"));
  EXPECT_EQ(app->received(), std::vector<std::string>{recv_line(
                                 R"({"operation":"prepareUpdate","protocol":{"major":1,"minor":0},"type":"maintenance"})")});
}

TEST_F(Relay, PrepareUpdateFailuresAreExitCode1WithoutOutput) {
  const auto no_file = run_host({L"--prepare-update"});
  EXPECT_EQ(no_file.exit_code, 1u);
  EXPECT_EQ(no_file.out + no_file.err, "");

  write_app_file(L"browser-context-runtime.json", R"({"endpoint":"\\\\.\\pipe\\velmorantix-gone","nonce":"n"})");
  const auto no_pipe = run_host({L"--prepare-update"});
  EXPECT_EQ(no_pipe.exit_code, 1u);
  EXPECT_EQ(no_pipe.out + no_pipe.err, "");
}

}  // namespace
}  // namespace host::test
