/*
 * Exercises read_frame and write_frame over scripted in-memory channels, where a frame is a 4-byte
 * length followed by one JSON text. Reading checks the length against zero and MAX_FRAME_LEN
 * before it takes any body byte. It then requires the body to be exactly one JSON text, retries
 * Interrupted errors and passes every other channel error up unchanged. Writing serializes the
 * value again in canonical form and checks that text's size before any write. It then writes
 * header and body, looping over short writes, and flushes once at the end.
 */
#include "protocol/framing.h"

#include <gtest/gtest.h>

#include "support/memory_channel.h"

namespace host {
namespace {

using test::frame_bytes;
using test::header_bytes;
using test::RecordingWriter;
using test::ScriptedReader;

// A 106-byte body: with 3-byte reads, both the header and the body arrive over several calls.
constexpr std::string_view error_reply_body =
    R"({"error":"Open Velmorantix and enable Browser connection","protocol":{"major":1,"minor":0},"type":"error"})";

TEST(ReadFrame, ReadsOneFrameAndLeavesTheNextInPlace) {
  // max_chunk 3 means no read returns more than 3 bytes, so read_frame must keep filling until
  // each part is whole. The second frame must still be intact after the first is taken.
  ScriptedReader in(frame_bytes(error_reply_body) + frame_bytes("[1]"), /*max_chunk=*/3);
  ASSERT_EQ(error_reply_body.size(), 106u);
  auto first = read_frame(in);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(json::to_json_bytes(*first), error_reply_body);
  auto second = read_frame(in);
  ASSERT_TRUE(second);
  EXPECT_EQ(json::to_json_bytes(*second), "[1]");
}

TEST(ReadFrame, RefusesInvalidLengthsWithoutReadingTheBody) {
  struct Case {
    std::string header;
    const char* why;
  };
  const Case cases[] = {
      {header_bytes(0), "zero"},
      {header_bytes(MAX_FRAME_LEN + 1), "one above the limit"},
      {header_bytes(0xFFFFFFFF), "4 GiB"},
      {std::string("\x00\x00\x00\x6A", 4), "big-endian 106"},
  };
  for (const auto& c : cases) {
    // 200 spare bytes follow the header, and consumed must stay at 4. A refused length never
    // drains the body it announces.
    ScriptedReader in(c.header + std::string(200, ' '));
    auto result = read_frame(in);
    ASSERT_FALSE(result) << c.why;
    EXPECT_TRUE(result.error().is(ErrorKind::InvalidData, msg::invalid_frame_size)) << c.why;
    EXPECT_EQ(in.consumed, 4u) << c.why << ": nothing beyond the header may be taken";
  }
}

TEST(ReadFrame, AcceptsTheLargestFrame) {
  // Two quote characters plus MAX_FRAME_LEN - 2 letters make a body of exactly MAX_FRAME_LEN
  // bytes, so the limit is inclusive.
  std::string body = "\"" + std::string(MAX_FRAME_LEN - 2, 'x') + "\"";
  ScriptedReader in(frame_bytes(body));
  auto value = read_frame(in);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->as_string()->size(), MAX_FRAME_LEN - 2);
}

TEST(ReadFrame, EndOfStreamAnywhereIsUnexpectedEof) {
  const std::string whole = frame_bytes(R"({"a":"bcdef"})");
  // The cuts fall at nothing, mid-header, header only, mid-body, and one byte short. Each must be
  // reported as UnexpectedEof, never as bad JSON.
  for (std::size_t cut : {std::size_t{0}, std::size_t{2}, std::size_t{4}, std::size_t{9}, whole.size() - 1}) {
    ScriptedReader in(whole.substr(0, cut));
    auto result = read_frame(in);
    ASSERT_FALSE(result) << "cut at " << cut;
    EXPECT_TRUE(result.error().is(ErrorKind::UnexpectedEof, msg::fill_whole_buffer)) << "cut at " << cut;
  }
}

TEST(ReadFrame, BodyMustBeExactlyOneJsonText) {
  struct Case {
    std::string body;
    bool ok;
  };
  // Whitespace around a single text is accepted, and a bare number or string is a whole text. Two
  // texts, a trailing NUL, a cut text and a leading byte order mark are all refused.
  const Case cases[] = {
      {" \r\n{\"a\":1}\t\n", true},
      {"7", true},
      {"\"x\"", true},
      {"{}{}", false},
      {std::string("{}\0", 3), false},
      {"{\"a\":", false},
      {"\xEF\xBB\xBF{}", false},
  };
  for (const auto& c : cases) {
    ScriptedReader in(frame_bytes(c.body));
    auto result = read_frame(in);
    EXPECT_EQ(result.has_value(), c.ok) << c.body;
    // error() is read only when the result actually failed. An unexpected success is already
    // reported by the line above.
    if (!c.ok && !result) {
      EXPECT_TRUE(result.error().is(ErrorKind::InvalidData, msg::invalid_native_json));
    }
  }
}

TEST(ReadFrame, RetriesInterruptedAndPassesOtherErrorsUp) {
  const std::string whole = frame_bytes("[true]");
  // The first 3 bytes come one at a time, then an Interrupted error, then the rest. read_frame
  // must retry and join the pieces into one frame.
  ScriptedReader in(whole.substr(0, 3), 1);
  in.then(HostError::fixed(ErrorKind::Interrupted, "interrupted")).then(whole.substr(3));
  auto value = read_frame(in);
  ASSERT_TRUE(value);
  EXPECT_EQ(json::to_json_bytes(*value), "[true]");

  // The channel fails after 5 bytes, inside the body. Its OS error must reach the caller as it is,
  // not turned into an EOF or data error.
  ScriptedReader broken(whole.substr(0, 5));
  broken.then(HostError::os(win_error::broken_pipe));
  auto failed = read_frame(broken);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_os(win_error::broken_pipe));
}

TEST(WriteFrame, WritesHeaderBodyThenFlushes) {
  RecordingWriter out;
  auto value = json::parse_json(R"({"z":1, "a":[1.0]})");
  ASSERT_TRUE(value);
  ASSERT_TRUE(write_frame(out, *value));
  // Members are sorted by key and the blank after the comma is dropped, while 1.0 keeps its
  // fraction.
  EXPECT_EQ(out.written, frame_bytes(R"({"a":[1.0],"z":1})"));
  EXPECT_EQ(out.flushes, 1u);
  // The one flush came only after every byte had been written.
  EXPECT_EQ(out.flushed_size, out.written.size());
}

TEST(WriteFrame, ShortWritesStillYieldOneFrame) {
  RecordingWriter out(/*max_chunk=*/2);
  ASSERT_TRUE(write_frame(out, json::JsonValue("hello")));
  EXPECT_EQ(out.written, frame_bytes("\"hello\""));
}

TEST(WriteFrame, RefusesOversizedTextAndWritesNothing) {
  // A body read at the limit can outgrow it when written again: 1e5 becomes 100000.0.
  std::string body = "[1e5";
  while (body.size() + 4 <= MAX_FRAME_LEN - 1) body += ",1e5";
  body += "]";
  ASSERT_LE(body.size(), MAX_FRAME_LEN);
  auto value = json::parse_json(body);
  ASSERT_TRUE(value);
  RecordingWriter out;
  auto result = write_frame(out, *value);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::InvalidData, msg::invalid_frame_size));
  // No write call at all: the size of the serialized text is judged before the header goes out.
  EXPECT_EQ(out.calls, 0u);
  EXPECT_EQ(out.flushes, 0u);
}

TEST(WriteFrame, ZeroAcceptedIsWriteZeroAndStopsBeforeTheBody) {
  RecordingWriter out;
  // The writer takes 2 bytes and then reports zero accepted. The header is only half written, so
  // the body is never attempted.
  out.accept_budget = 2;
  auto result = write_frame(out, json::JsonValue("x"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::WriteZero, msg::write_whole_buffer));
  // The two bytes taken stay written, and there is no flush after the failure.
  EXPECT_EQ(out.written.size(), 2u);
  EXPECT_EQ(out.flushes, 0u);
}

TEST(WriteFrame, ChannelErrorsPassUnchangedAndInterruptedIsRetried) {
  RecordingWriter out;
  // With no budget left and a failure set, the very first write returns that OS error.
  out.accept_budget = 0;
  out.failure = HostError::os(win_error::no_data);
  auto result = write_frame(out, json::JsonValue("x"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_os(win_error::no_data));

  // Interrupted once, then accepted.
  struct InterruptOnce final : ByteWriter {
    // Wraps a recording writer. Its first write fails with Interrupted and every later one is
    // passed through, so a retried write must still produce the whole frame.
    RecordingWriter inner;
    bool interrupted = false;
    HostResult<std::size_t> write(std::span<const char> bytes) override {
      if (!interrupted) {
        interrupted = true;
        return std::unexpected(HostError::fixed(ErrorKind::Interrupted, "interrupted"));
      }
      return inner.write(bytes);
    }
  } flaky;
  ASSERT_TRUE(write_frame(flaky, json::JsonValue("x")));
  EXPECT_EQ(flaky.inner.written, frame_bytes("\"x\""));
}

}  // namespace
}  // namespace host
