#include "protocol/framing.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace host {
namespace {

// The calling thread's T, made on first use and kept between calls.
// MinGW-w64 runs the destructors of thread_local objects at thread exit
// after their storage has been released, so on Windows the object is a heap
// block behind a plain pointer, left behind when its thread ends: callers
// bound what it keeps.
template <class T>
T& per_thread() {
#ifdef _WIN32
  thread_local T* object = nullptr;
  if (object == nullptr) object = new T;
  return *object;
#else
  thread_local T object;
  return object;
#endif
}

// The frame buffers of one thread, kept between frames: a stream of large
// messages then neither allocates nor faults in fresh pages for every frame
// (blocks this large come straight from the system and go back to it when
// freed). A body read is parsed into a value that owns its strings, so once
// the thread writes, the body is no longer needed: the text written takes
// its place, and the next body is read into that text's buffer when it fits.
// A relay thread thus holds one frame's worth, not a body and a text.
struct FrameBuffers {
  std::string text;              // the frame written last
  std::unique_ptr<char[]> body;  // a body that did not fit in `text`
  std::size_t body_capacity = 0;
};

// Room for a body of `length` bytes, its contents unspecified. A body
// buffer of its own is never larger than MAX_FRAME_LEN.
char* body_buffer(FrameBuffers& buffers, std::size_t length) {
  if (length <= buffers.text.capacity()) {
    buffers.text.resize_and_overwrite(length, [length](char*, std::size_t) { return length; });
    return buffers.text.data();
  }
  if (length > buffers.body_capacity) {
    buffers.body.reset();
    buffers.body_capacity = std::min(MAX_FRAME_LEN, std::max(length, 2 * buffers.body_capacity));
    buffers.body = std::make_unique_for_overwrite<char[]>(buffers.body_capacity);
  }
  return buffers.body.get();
}

// The text buffer for a frame about to be written: the body buffer is given
// up first, and the text buffer made large enough for that body's text
// behind a header, with the little room the JSON writer asks for past the
// text, so that the next body of that size fits in it too.
std::string& text_buffer(FrameBuffers& buffers) {
  if (buffers.body) {
    constexpr std::size_t writer_room = 64;
    const std::size_t room = 4 + buffers.body_capacity + writer_room;
    buffers.body.reset();
    buffers.body_capacity = 0;
    if (buffers.text.capacity() < room) {
      std::string().swap(buffers.text);  // from empty, reserve takes what is asked, not double
      buffers.text.reserve(room);
    }
  }
  return buffers.text;
}

}  // namespace

HostResult<void> read_exact(ByteReader& channel, std::span<char> buffer) {
  while (!buffer.empty()) {
    auto got = channel.read(buffer);
    if (!got) {
      if (got.error().kind() == ErrorKind::Interrupted) continue;
      return forward_error(got);
    }
    if (*got == 0) return std::unexpected(HostError::fixed(ErrorKind::UnexpectedEof, msg::fill_whole_buffer));
    buffer = buffer.subspan(*got);
  }
  return {};
}

HostResult<void> write_all(ByteWriter& channel, std::span<const char> bytes) {
  while (!bytes.empty()) {
    auto wrote = channel.write(bytes);
    if (!wrote) {
      if (wrote.error().kind() == ErrorKind::Interrupted) continue;
      return forward_error(wrote);
    }
    if (*wrote == 0) return std::unexpected(HostError::fixed(ErrorKind::WriteZero, msg::write_whole_buffer));
    bytes = bytes.subspan(*wrote);
  }
  return {};
}

HostResult<json::JsonValue> read_frame(ByteReader& channel) {
  std::array<char, 4> header;
  if (auto ok = read_exact(channel, header); !ok) return forward_error(ok);
  const std::uint32_t length = std::uint32_t(std::uint8_t(header[0])) | std::uint32_t(std::uint8_t(header[1])) << 8 |
                               std::uint32_t(std::uint8_t(header[2])) << 16 |
                               std::uint32_t(std::uint8_t(header[3])) << 24;
  if (length == 0 || length > MAX_FRAME_LEN) {
    return std::unexpected(HostError::fixed(ErrorKind::InvalidData, msg::invalid_frame_size));
  }
  char* const body = body_buffer(per_thread<FrameBuffers>(), length);
  if (auto ok = read_exact(channel, std::span(body, length)); !ok) {
    return forward_error(ok);
  }
  auto value = json::parse_json(std::string_view(body, length));
  if (!value) return std::unexpected(HostError::fixed(ErrorKind::InvalidData, msg::invalid_native_json));
  return std::move(*value);
}

HostResult<void> write_frame(ByteWriter& channel, const json::JsonValue& value) {
  // The header's 4 bytes, then the compact text right behind them in the
  // same buffer; the two still go out as separate writes.
  std::string& frame = text_buffer(per_thread<FrameBuffers>());
  frame.assign(4, '\0');
  // The writer gives up as soon as the text passes a frame's size.
  const bool fits = json::append_json_bytes(frame, value, MAX_FRAME_LEN);
  const std::size_t length = frame.size() - 4;
  if (!fits || length == 0 || length > MAX_FRAME_LEN) {
    std::string().swap(frame);  // an oversized text is not worth keeping
    return std::unexpected(HostError::fixed(ErrorKind::InvalidData, msg::invalid_frame_size));
  }
  for (int i = 0; i < 4; ++i) frame[i] = char((length >> (8 * i)) & 0xFF);
  const std::span<const char> bytes(frame);
  auto written = write_all(channel, bytes.first(4));
  if (written) written = write_all(channel, bytes.subspan(4));
  if (!written) return written;
  return channel.flush();
}

}  // namespace host
