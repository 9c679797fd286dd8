/*
 * Splits the input into numbered lines and judges each one. next() calls fill() whenever the
 * reusable 64 KiB chunk runs out, so a line may span several reads. It stores at most max_line
 * bytes of a line but counts its full length, which lets too_long() flag oversize lines.
 * judge_line checks that flag first, then blankness, JSON validity, and finally the raw and
 * re-serialized sizes against the frame limit.
 */
#include "nm_client/input_lines.h"

#include <algorithm>

#include "json/json.h"
#include "protocol/framing.h"

namespace nm_client {
namespace {

constexpr std::size_t chunk_size = 64 * 1024;

std::string too_long_reason(std::size_t length, std::string_view what) {
  return std::string(what) + " " + std::to_string(length) + " bytes, more than one frame holds (" +
         std::to_string(host::MAX_FRAME_LEN) + ")";
}

}  // namespace

LineReader::LineReader(host::ByteReader& input, std::size_t max_line)
    : input_(input), max_line_(max_line), chunk_(chunk_size) {}

bool LineReader::fill() {
  if (ended_) return false;
  for (;;) {
    auto got = input_.read(chunk_);
    if (!got) {
      // Interrupted reads are retried; any other error ends the input for good and is kept for
      // error().
      if (got.error().kind() == host::ErrorKind::Interrupted) continue;
      error_ = std::move(got.error());
      ended_ = true;
      return false;
    }
    if (*got == 0) {
      ended_ = true;
      return false;
    }
    begin_ = 0;
    end_ = *got;
    return true;
  }
}

std::optional<InputLine> LineReader::next() {
  InputLine line;
  bool any = false;          // a byte or a line end of this line was seen
  bool last_was_cr = false;  // the line's last byte so far is a carriage return
  for (;;) {
    if (begin_ == end_ && !fill()) break;
    any = true;
    const char* from = chunk_.data() + begin_;
    const char* stop = chunk_.data() + end_;
    const char* lf = std::find(from, stop, '\n');
    const std::size_t n = static_cast<std::size_t>(lf - from);
    // Skipping empty runs also keeps from[n - 1] from reading before the chunk when a line feed
    // comes first.
    if (n > 0) {
      // One byte beyond the limit is kept so that a carriage return there
      // can still be told from text.
      const std::size_t room = max_line_ + 1 > line.text.size() ? max_line_ + 1 - line.text.size() : 0;
      line.text.append(from, std::min(n, room));
      line.length += n;
      last_was_cr = from[n - 1] == '\r';
    }
    begin_ += n;
    if (lf != stop) {
      ++begin_;  // the line feed
      break;
    }
  }
  if (!any) return std::nullopt;
  // With max_line 3, "abc\r" keeps all four bytes (room is 4), so length 4 drops to 3 and text
  // becomes "abc", which is not too long.
  if (last_was_cr) {
    --line.length;
    if (line.text.size() > line.length) line.text.resize(line.length);
  }
  // Trims the extra byte that was kept only for the carriage-return check.
  if (line.text.size() > max_line_) line.text.resize(max_line_);
  line.number = ++number_;
  return line;
}

LineVerdict judge_line(const InputLine& line) {
  if (line.too_long()) return {LineVerdict::Kind::Refused, too_long_reason(line.length, "the line has")};
  if (std::all_of(line.text.begin(), line.text.end(), [](char c) { return c == ' ' || c == '\t'; })) {
    return {LineVerdict::Kind::Blank, {}};
  }
  auto value = host::json::parse_json(line.text);
  if (!value) return {LineVerdict::Kind::Refused, "not JSON: " + value.error().describe()};
  // This check is still needed when max_line exceeds the frame limit.
  if (line.text.size() > host::MAX_FRAME_LEN) {
    return {LineVerdict::Kind::Refused, too_long_reason(line.text.size(), "the line has")};
  }
  const std::size_t forwarded = host::json::to_json_bytes(*value).size();
  if (forwarded > host::MAX_FRAME_LEN) {
    return {LineVerdict::Kind::Refused, too_long_reason(forwarded, "the host would forward it as")};
  }
  return {LineVerdict::Kind::Send, {}};
}

}  // namespace nm_client
