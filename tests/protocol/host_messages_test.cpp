/*
 * Pins the exact bytes of the host's fixed messages to the application: the error reply, the
 * transportAuth frame built from a nonce and an origin, and the prepareUpdate maintenance frame.
 * It also checks that a message too large to frame fails before anything is written, and that a
 * pipe error part way through is passed up unchanged.
 */
#include "protocol/host_messages.h"

#include <gtest/gtest.h>

#include "protocol/approved_origin.h"
#include "protocol/framing.h"
#include "support/memory_channel.h"

namespace host {
namespace {

using test::frame_bytes;
using test::RecordingWriter;

constexpr std::string_view origin = "chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhm/";

TEST(ErrorReply, IsTheFixedFrameBody) {
  EXPECT_EQ(json::to_json_bytes(error_reply()),
            R"({"error":"Open Velmorantix and enable Browser connection","protocol":{"major":1,"minor":0},"type":"error"})");
}

TEST(TransportAuth, MembersInWireOrderAndNonceEscaped) {
  struct Case {
    std::string nonce;
    std::string expected_nonce_text;
  };
  // An empty nonce, a plain one, one that needs quote, backslash and control-character escapes,
  // and UTF-8 text, which is written through unescaped.
  const Case cases[] = {
      {"", R"("")"},
      {"0123abcd", R"("0123abcd")"},
      {"q\"b\\c\x01", R"("q\"b\\c\u0001")"},
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    // Chunks of at most 5 bytes make the send loop over many short writes.
    RecordingWriter pipe(/*max_chunk=*/5);
    ASSERT_TRUE(send_transport_auth(pipe, c.nonce, origin));
    const std::string body = R"({"nonce":)" + c.expected_nonce_text +
                             R"(,"origin":"chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhm/","type":"transportAuth"})";
    EXPECT_EQ(pipe.written, frame_bytes(body)) << c.nonce;
    // 99 is the body length with an empty nonce, its two quotes included. For "0123abcd" the nonce
    // text is 10 bytes, giving 99 + 10 - 2 = 107.
    EXPECT_EQ(body.size(), 99 + c.expected_nonce_text.size() - 2);
  }
}

TEST(TransportAuth, OversizedNonceFailsBeforeAnythingIsWritten) {
  RecordingWriter pipe;
  // A nonce of MAX_FRAME_LEN bytes makes a body of MAX_FRAME_LEN + 99 bytes, which is refused.
  const std::string nonce(MAX_FRAME_LEN, 'n');
  auto result = send_transport_auth(pipe, nonce, origin);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::InvalidData, msg::invalid_frame_size));
  EXPECT_EQ(pipe.calls, 0u);

  // The largest nonce that still fits: 99 bytes of payload around it.
  RecordingWriter fits;
  // MAX_FRAME_LEN - 99 letters, plus the 99 bytes of an empty-nonce body, give a body of exactly
  // MAX_FRAME_LEN.
  EXPECT_TRUE(send_transport_auth(fits, std::string(MAX_FRAME_LEN - 99, 'n'), origin));
  EXPECT_EQ(fits.written.size(), 4 + MAX_FRAME_LEN);
}

TEST(PrepareUpdate, IsAlwaysTheSame87Bytes) {
  RecordingWriter pipe;
  ASSERT_TRUE(send_prepare_update(pipe));
  // The header carries 83, the body's length, least significant byte first: 4 + 83 = 87.
  const std::string expected =
      std::string("\x53\x00\x00\x00", 4) +
      R"({"operation":"prepareUpdate","protocol":{"major":1,"minor":0},"type":"maintenance"})";
  EXPECT_EQ(pipe.written, expected);
  EXPECT_EQ(pipe.written.size(), 87u);
}

TEST(AppMessages, PipeFailureIsPassedUp) {
  RecordingWriter pipe;
  pipe.accept_budget = 4;  // the header goes through, the body does not
  pipe.failure = HostError::os(win_error::no_data);
  auto result = send_prepare_update(pipe);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_os(win_error::no_data));
  // Only the header reached the pipe. After the body fails, nothing more is tried.
  EXPECT_EQ(pipe.written, std::string("\x53\x00\x00\x00", 4));
}

}  // namespace
}  // namespace host
