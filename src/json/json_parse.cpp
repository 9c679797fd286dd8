// parse_json: the strict parser, which builds a document in one pass.
//
// One loop without recursion; the open containers (at most 127, the nesting
// limit) sit in a fixed array of frames. Elements and members of the open
// containers are collected as records on one value stack; when a container
// closes, its records are copied once into the document's blocks, right
// behind the container's header (an object's members sorted by key, later
// duplicates replacing earlier ones), and the container's own record takes
// their place on the stack. Strings go to the document's blocks as they are
// read. Nothing on the stack owns anything, so a failed parse frees the
// stack and the blocks and is done. See docs/json-internals.md.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "json/json.h"
#include "json/json_document.h"
#include "json/json_scan.h"

namespace host::json {

namespace {

using detail::Block;
using detail::DocumentHead;
using detail::Fault;
using detail::NumberToken;

constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The decimal exponent of the first significant digit of a float literal,
// or a huge negative number when every digit is zero. Used only to tell
// overflow from underflow when the conversion reports a value out of range.
std::int64_t leading_exponent(const NumberToken& t) {
  const char* p = t.begin + (t.negative ? 1 : 0);
  const int integer_digits = t.digits - t.fraction_digits;
  if (*p != '0') return integer_digits - 1 + t.exponent;
  const char* fraction = p + 2;  // past "0."
  for (int j = 0; j < t.fraction_digits; ++j) {
    if (fraction[j] != '0') return -(j + 1) + t.exponent;
  }
  return INT64_MIN / 2;
}

// The number a scanned literal stands for, by the representation rules:
// plain integers are unsigned or negative when they fit, everything else
// (including -0 and integers too large) a float.
template <class Out>
bool convert_number(const NumberToken& t, Out out, Fault& fault) {
  if (t.integer) {
    if (t.digits <= 19) {
      if (!t.negative) {
        out(JsonNumber::from_unsigned(t.mantissa));
        return true;
      }
      if (t.mantissa == 0) {
        out(*JsonNumber::from_double(-0.0));
        return true;
      }
      constexpr std::uint64_t int64_min_magnitude = std::uint64_t{1} << 63;
      if (t.mantissa <= int64_min_magnitude) {
        // Negated in unsigned arithmetic: 2^63 has no positive int64_t.
        out(JsonNumber::from_signed(static_cast<std::int64_t>(std::uint64_t{0} - t.mantissa)));
        return true;
      }
      // A 19-digit magnitude above 2^63 is a float.
    }
    if (t.digits == 20) {
      std::uint64_t v = 0;
      bool overflow = false;
      for (const char* d = t.begin + (t.negative ? 1 : 0); d != t.end; ++d) {
        const auto digit = static_cast<std::uint64_t>(*d - '0');
        // v * 10 + digit fits exactly when v <= (max - digit) / 10.
        if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          overflow = true;
          break;
        }
        v = v * 10 + digit;
      }
      if (!overflow && !t.negative) {
        out(JsonNumber::from_unsigned(v));
        return true;
      }
      // A 20-digit magnitude is at least 10^19 > 2^63: never negative.
    }
  } else if (t.digits <= 19 && t.mantissa <= (std::uint64_t{1} << 53)) {
    // Both the digits and the power of ten are exact doubles, so one
    // correctly rounded operation gives the correctly rounded result.
    const std::int64_t e = t.exponent - t.fraction_digits;
    if (e >= -22 && e <= 22) {
      double d = static_cast<double>(t.mantissa);
      d = e < 0 ? d / kExactPowersOfTen[-e] : d * kExactPowersOfTen[e];
      out(*JsonNumber::from_double(t.negative ? -d : d));
      return true;
    }
  }
  double d = 0;
  const auto result = std::from_chars(t.begin, t.end, d, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Reported for overflow and underflow alike, with d untouched.
    if (leading_exponent(t) > 0) {
      fault = {JsonErrorCategory::NumberOutOfRange, t.begin};
      return false;
    }
    d = t.negative ? -0.0 : 0.0;
  } else if (result.ec != std::errc() || result.ptr != t.end) {
    fault = {JsonErrorCategory::InvalidNumber, t.begin};  // the grammar was checked: not expected
    return false;
  }
  const auto number = JsonNumber::from_double(d);
  if (!number) {
    fault = {JsonErrorCategory::NumberOutOfRange, t.begin};
    return false;
  }
  out(*number);
  return true;
}

// An object's key/value pair as its members are ordered: by the key's first
// eight bytes, then the whole key, then the pair's place in the input.
struct PairOrder {
  std::uint64_t prefix;
  std::size_t index;
};

constexpr std::size_t round_up8(std::size_t n) noexcept { return (n + 7) & ~std::size_t{7}; }

// The header of every empty container inside a document: an empty
// container needs no block of its own. Only read through const access.
JsonArray empty_array_header;
JsonMap empty_object_header;

}  // namespace

class JsonValue::Parser {
 public:
  explicit Parser(std::string_view input) noexcept : begin_(input.data()), end_(input.data() + input.size()) {
    stack_ = top_ = reinterpret_cast<JsonValue*>(local_stack_);
    stack_end_ = stack_ + kLocalStack;
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser() {
    if (stack_block_ != nullptr) ::operator delete(stack_block_);
    if (head_ != nullptr) detail::free_blocks(&head_->block);
    ::operator delete(root_string_block_);
  }

  std::expected<JsonValue, JsonError> run() {
    struct Frame {
      std::size_t base;  // stack size when the container opened
      bool object;
    };
    Frame frames[MAX_NESTING_DEPTH];
    int depth = 0;
    bool in_object = false;  // of the innermost open container
    enum class Expect { Value, Key, AfterValue };
    Expect expect = Expect::Value;
    const char* p = begin_;
    const char* const end = end_;
    Fault fault{JsonErrorCategory::ExpectedValue, p};

    for (;;) {
      switch (expect) {
        case Expect::Value: {
          p = detail::skip_ws(p, end);
          if (p == end) {
            fault = {JsonErrorCategory::EofWhileParsingValue, p};
            goto failed;
          }
          const char c = *p;
          expect = Expect::AfterValue;
          if (c == '"') {
            ++p;
            root_string_ = depth == 0;
            if (!push_string(p, fault)) goto failed;
            break;
          }
          if (c == '[' || c == '{') {
            // Budget of 128, one unit per open container, and a container
            // may not take the last unit: 127 levels.
            if (depth == MAX_NESTING_DEPTH) {
              fault = {JsonErrorCategory::RecursionLimitExceeded, p};
              goto failed;
            }
            const bool object = c == '{';
            ++p;
            p = detail::skip_ws(p, end);
            if (p != end && *p == (object ? '}' : ']')) {
              ++p;
              push_empty(object, p);
              break;
            }
            frames[depth++] = Frame{static_cast<std::size_t>(top_ - stack_), object};
            in_object = object;
            expect = object ? Expect::Key : Expect::Value;
            break;
          }
          switch (c) {
            case 't':
              if (!detail::scan_literal(p, end, "true", fault)) goto failed;
              push_bool(true, p);
              break;
            case 'f':
              if (!detail::scan_literal(p, end, "false", fault)) goto failed;
              push_bool(false, p);
              break;
            case 'n':
              if (!detail::scan_literal(p, end, "null", fault)) goto failed;
              push(p).rep_.wide.tag = kNull;
              break;
            default: {
              if (c != '-' && !detail::is_digit(c)) {
                fault = {JsonErrorCategory::ExpectedValue, p};
                goto failed;
              }
              NumberToken token;
              if (!detail::scan_number(p, end, token, fault)) goto failed;
              if (!convert_number(token, [this, p](JsonNumber n) { push(p).set_number(n); }, fault)) goto failed;
              break;
            }
          }
          break;
        }

        case Expect::Key: {
          // p is past '{' or ',' and whitespace.
          if (p == end) {
            fault = {JsonErrorCategory::EofWhileParsingObject, p};
            goto failed;
          }
          if (*p != '"') {
            fault = {JsonErrorCategory::KeyMustBeString, p};
            goto failed;
          }
          ++p;
          if (!push_string(p, fault)) goto failed;
          p = detail::skip_ws(p, end);
          if (p == end) {
            fault = {JsonErrorCategory::EofWhileParsingObject, p};
            goto failed;
          }
          if (*p != ':') {
            fault = {JsonErrorCategory::ExpectedColon, p};
            goto failed;
          }
          ++p;
          expect = Expect::Value;
          break;
        }

        case Expect::AfterValue: {
          if (depth == 0) goto done;
          const char close = in_object ? '}' : ']';
          p = detail::skip_ws(p, end);
          if (p == end) {
            fault = {in_object ? JsonErrorCategory::EofWhileParsingObject : JsonErrorCategory::EofWhileParsingArray, p};
            goto failed;
          }
          if (*p == ',') {
            ++p;
            p = detail::skip_ws(p, end);
            if (p != end && *p == close) {
              fault = {JsonErrorCategory::TrailingComma, p};
              goto failed;
            }
            expect = in_object ? Expect::Key : Expect::Value;
            break;
          }
          if (*p != close) {
            fault = {in_object ? JsonErrorCategory::ExpectedObjectCommaOrEnd : JsonErrorCategory::ExpectedArrayCommaOrEnd,
                     p};
            goto failed;
          }
          ++p;
          const std::size_t base = frames[--depth].base;
          if (in_object) {
            build_object(base, depth == 0, p);
          } else {
            build_array(base, depth == 0, p);
          }
          in_object = depth != 0 && frames[depth - 1].object;
          break;
        }
      }
    }

  done:
    p = detail::skip_ws(p, end);
    if (p != end) {
      fault = {JsonErrorCategory::TrailingCharacters, p};
      goto failed;
    }
    return finish();

  failed:
    // Running out of input inside a container is that container's end of
    // input.
    if (fault.category == JsonErrorCategory::EofWhileParsingValue && fault.at == end && depth > 0) {
      fault.category = frames[depth - 1].object ? JsonErrorCategory::EofWhileParsingObject
                                                : JsonErrorCategory::EofWhileParsingArray;
    }
    return std::unexpected(JsonError{fault.category, static_cast<std::size_t>(fault.at - begin_)});
  }

 private:
  // --- the value stack ---

  // A record on top of the stack, its contents unset. Records are written
  // field by field in place: building one elsewhere and copying it would
  // read back 16 bytes right after writing them piecewise.
  // `p` is how far the input has been read, for sizing a larger stack.
  [[gnu::always_inline]] JsonValue& push(const char* p) {
    if (top_ == stack_end_) grow_stack(p);
    return *top_++;
  }
  // The stack grows to what the input read so far suggests the rest needs,
  // by at least a quarter and at most double: an outermost array, whose
  // elements stay in this block, then leaves little of it unused.
  [[gnu::noinline]] void grow_stack(const char* p) {
    const std::size_t used = static_cast<std::size_t>(top_ - stack_);
    const double per_byte = static_cast<double>(used) / static_cast<double>(p - begin_ + 1);
    const auto guess = used + static_cast<std::size_t>(per_byte * static_cast<double>(end_ - p) * 1.0625) + 64;
    const std::size_t capacity = used < 64 ? 128 : std::clamp(guess, used + used / 4, 2 * used);
    const std::size_t size = sizeof(Block) + capacity * sizeof(JsonValue);
    auto* block = static_cast<Block*>(::operator new(size));
    block->next = nullptr;
    block->size = size;
    auto* records = reinterpret_cast<JsonValue*>(block + 1);
    if (used != 0) std::memcpy(static_cast<void*>(records), stack_, used * sizeof(JsonValue));
    if (stack_block_ != nullptr) ::operator delete(stack_block_);
    stack_block_ = block;
    stack_ = records;
    top_ = records + used;
    stack_end_ = records + capacity;
  }
  void push_bool(bool b, const char* p) {
    JsonValue& v = push(p);
    v.rep_.wide.tag = kBool;
    v.rep_.wide.flag = b;
  }
  void push_empty(bool object, const char* p) {
    JsonValue& v = push(p);
    v.rep_.wide.tag = object ? kObject : kArray;
    v.rep_.wide.flag = kBorrowed;
    if (object) {
      v.rep_.wide.object = &empty_object_header;
    } else {
      v.rep_.wide.array = &empty_array_header;
    }
  }

  // --- the document's blocks ---

  // `n` bytes (a multiple of 8) in the document's blocks; `p` is how far
  // the input has been read, for sizing a new block.
  [[gnu::always_inline]] char* allocate(std::size_t n, const char* p) {
    if (static_cast<std::size_t>(block_end_ - next_) < n) new_block(n, p);
    char* at = next_;
    next_ += n;
    return at;
  }
  // The first block is sized from the input, the later ones from how much
  // the input read so far has taken, for the rest of it: a document of one
  // shape throughout then takes about as much as it needs.
  [[gnu::noinline]] void new_block(std::size_t n, const char* p) {
    const std::size_t input = static_cast<std::size_t>(end_ - begin_);
    if (head_ == nullptr) {
      const std::size_t guess = std::min<std::size_t>(2 * input + 256, std::size_t{8} << 10);
      const std::size_t size = std::max(sizeof(DocumentHead) + n, sizeof(DocumentHead) + guess);
      make_head(size);
      if (static_cast<std::size_t>(block_end_ - next_) >= n) return;
    }
    const std::size_t read = static_cast<std::size_t>(p - begin_) + 1;
    const std::size_t rest = static_cast<std::size_t>(end_ - p);
    const double per_byte = static_cast<double>(used_ + static_cast<std::size_t>(next_ - block_start_)) / static_cast<double>(read);
    std::size_t guess = static_cast<std::size_t>(per_byte * static_cast<double>(rest) * 1.125) + 1024;
    guess = std::min(guess, 16 * rest + 4096);
    const std::size_t size = sizeof(Block) + round_up8(std::max(n, guess));
    auto* block = static_cast<Block*>(::operator new(size));
    block->size = size;
    block->next = head_->block.next;
    head_->block.next = block;
    used_ += static_cast<std::size_t>(next_ - block_start_);
    block_start_ = next_ = reinterpret_cast<char*>(block + 1);
    block_end_ = reinterpret_cast<char*>(block) + size;
  }
  void make_head(std::size_t size) {
    void* memory = ::operator new(size);
    head_ = static_cast<DocumentHead*>(memory);
    head_->block.next = nullptr;
    head_->block.size = size;
    head_->text_size = static_cast<std::size_t>(end_ - begin_);
    block_start_ = next_ = reinterpret_cast<char*>(head_ + 1);
    block_end_ = static_cast<char*>(memory) + size;
  }

  // A string record for the valid UTF-8 `text`, which holds nothing the
  // writers escape when Plain; `readable_end`: bytes up to there may be read
  // (not used) past the text.
  template <bool Plain>
  [[gnu::always_inline]] void set_string(JsonValue& v, std::string_view text, const char* readable_end,
                                         std::size_t growth, const char* p) {
#if defined(__SSE2__)
    if (text.size() <= kSmallCapacity && readable_end - text.data() >= 16) {
      // Tag, length and up to 14 bytes assembled in one register and stored
      // at once.
      constexpr int tag = Plain ? kSmallPlainString : kSmallString;
      __m128i bytes = _mm_slli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data())), 2);
      bytes = _mm_insert_epi16(bytes, tag | static_cast<int>(text.size() << 8), 0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&v.rep_), bytes);
      return;
    }
#endif
    if (text.size() <= kSmallCapacity) {
      v.rep_.small.tag = Plain ? kSmallPlainString : kSmallString;
      v.rep_.small.size = static_cast<std::uint8_t>(text.size());
      std::memcpy(v.rep_.small.bytes, text.data(), text.size());
      return;
    }
    const std::size_t size = text.size();
    char* block = string_block(sizeof(std::size_t) + size, p);
    std::memcpy(block, &size, sizeof size);
    std::memcpy(block + sizeof(std::size_t), text.data(), size);
    set_long_string(v, block, growth);
  }
  // Room for a long string: in the document's blocks, or, for a string
  // that is the whole document, in a block of its own that becomes the
  // value's.
  char* string_block(std::size_t n, const char* p) {
    if (!root_string_) return allocate(round_up8(n), p);
    root_string_block_ = static_cast<char*>(::operator new(n));
    return root_string_block_;
  }
  void set_long_string(JsonValue& v, char* block, std::size_t growth) noexcept {
    v.rep_.wide.tag = kString;
    v.rep_.wide.flag = root_string_ ? kOwned : kBorrowed;
    v.rep_.wide.growth = growth < kGrowthUnknown ? static_cast<std::uint32_t>(growth) : kGrowthUnknown;
    v.rep_.wide.string = block;
  }

  // p is just past the opening quote. Pushes the string.
  [[gnu::always_inline]] bool push_string(const char*& p, Fault& fault) {
    const char* const start = p;
    for (;;) {
      p = detail::find_string_special(p, end_);
      if (p == end_) {
        fault = {JsonErrorCategory::EofWhileParsingString, end_};
        return false;
      }
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') {
        // Raw text holds nothing that the writers escape.
        set_string<true>(push(p), std::string_view(start, static_cast<std::size_t>(p - start)), end_, 0, p);
        ++p;
        return true;
      }
      if (c == '\\') return push_escaped_string(start, p, fault);
      if (c < 0x20) {
        fault = {JsonErrorCategory::ControlCharacterInString, p};
        return false;
      }
      if (!detail::scan_utf8_run(p, end_, fault)) return false;
    }
  }

  // A string with escapes: [start, p) is checked plain text, p is at the
  // first backslash. The decoder never writes more bytes than it reads, so
  // the string is decoded straight into its final place, sized from the raw
  // length: a buffer on the stack for one that may fit inline, else the top
  // of the document's blocks, where what the decoded string leaves unused
  // goes back. Only the first kCloseWindow bytes are searched for the
  // closing quote; a longer string is bounded by the rest of the input.
  [[gnu::noinline]] bool push_escaped_string(const char* start, const char*& p, Fault& fault) {
    constexpr std::size_t kCloseWindow = std::size_t{4} << 10;
    const char* const window_end = end_ - p > static_cast<std::ptrdiff_t>(kCloseWindow) ? p + kCloseWindow : end_;
    const char* const close = detail::find_string_close(p, window_end);
    const bool exact = close != window_end || window_end == end_;
    const std::size_t bound = static_cast<std::size_t>((exact ? close : end_) - start);
    const std::size_t prefix = static_cast<std::size_t>(p - start);
    constexpr std::size_t kStackBound = 48;
    if (bound <= kStackBound) {
      char buffer[kStackBound + detail::kDecodeSlack];
      std::memcpy(buffer, start, prefix);
      detail::FixedOut o{buffer + prefix};
      if (!detail::decode_escapes(p, end_, o, fault)) return false;
      const auto size = static_cast<std::size_t>(o.out - buffer);
      shrinks_ += static_cast<std::size_t>(p - 1 - start) - size - o.escape_growth;
      set_string<false>(push(p), std::string_view(buffer, size), buffer + sizeof buffer, o.escape_growth, p);
      return true;
    }
    JsonValue& v = push(p);
    char* const block = string_block(sizeof(std::size_t) + bound + detail::kDecodeSlack, p);
    char* const bytes = block + sizeof(std::size_t);
    std::memcpy(bytes, start, prefix);
    detail::FixedOut o{bytes + prefix};
    if (!detail::decode_escapes(p, end_, o, fault)) return false;
    const auto size = static_cast<std::size_t>(o.out - bytes);
    shrinks_ += static_cast<std::size_t>(p - 1 - start) - size - o.escape_growth;
    if (size <= kSmallCapacity) {
      // Escapes made it short enough to live inline.
      set_string<false>(v, std::string_view(bytes, size), bytes + bound + detail::kDecodeSlack, 0, p);
      if (root_string_) {
        ::operator delete(std::exchange(root_string_block_, nullptr));
      } else {
        next_ = block;
      }
      return true;
    }
    if (!root_string_) next_ = block + round_up8(sizeof(std::size_t) + size);  // the rest goes back
    std::memcpy(block, &size, sizeof size);
    set_long_string(v, block, o.escape_growth);
    return true;
  }

  // --- containers ---

  // Replaces the elements above `base` with their array. The outermost
  // array of a document takes the stack itself, which then holds nothing
  // but its elements: they are not copied, and no second block of their
  // size is needed.
  void build_array(std::size_t base, bool outermost, const char* p) {
    JsonValue* const first = stack_ + base;
    const std::size_t n = static_cast<std::size_t>(top_ - first);
    if (outermost && stack_block_ == nullptr) {
      // The stack is still the parser's own: the elements are copied.
      if (head_ == nullptr) make_head(sizeof(DocumentHead) + n * sizeof(JsonValue));
      JsonArray* header = new (&head_->root.array) JsonArray();
      header->data_ = reinterpret_cast<JsonValue*>(allocate(n * sizeof(JsonValue), p));
      header->size_ = n;
      std::memcpy(static_cast<void*>(header->data_), first, n * sizeof(JsonValue));
      root_ = header;
      root_tag_ = kArray;
      return;
    }
    if (outermost) {
      if (head_ == nullptr) make_head(sizeof(DocumentHead));
      // A stack with much room to spare is cut to size first.
      if (stack_end_ - top_ > static_cast<std::ptrdiff_t>(n / 4 + 64)) {
        const std::size_t size = sizeof(Block) + n * sizeof(JsonValue);
        auto* block = static_cast<Block*>(::operator new(size));
        block->size = size;
        std::memcpy(static_cast<void*>(block + 1), stack_, n * sizeof(JsonValue));
        ::operator delete(stack_block_);
        stack_block_ = block;
      }
      stack_block_->next = head_->block.next;
      head_->block.next = stack_block_;
      JsonArray* header = new (&head_->root.array) JsonArray();
      header->data_ = reinterpret_cast<JsonValue*>(stack_block_ + 1);
      header->size_ = n;
      stack_block_ = nullptr;
      root_ = header;
      root_tag_ = kArray;
      return;
    }
    char* const block = allocate(sizeof(JsonArray) + n * sizeof(JsonValue), p);
    JsonArray* header = new (block) JsonArray();
    header->data_ = reinterpret_cast<JsonValue*>(block + sizeof(JsonArray));
    header->size_ = n;
    std::memcpy(static_cast<void*>(header->data_), first, n * sizeof(JsonValue));
    top_ = first;
    JsonValue& v = push(p);
    v.rep_.wide.tag = kArray;
    v.rep_.wide.flag = kBorrowed;
    v.rep_.wide.array = header;
  }

  // The first eight bytes of the string record `v` as a big-endian number,
  // zeros past its end: strings whose prefixes differ compare as their
  // prefixes.
  static std::uint64_t key_prefix(const JsonValue& v) noexcept {
    const std::string_view s = v.string_unchecked();
    std::uint64_t w = 0;
    if (v.tag() != kString) {
      std::memcpy(&w, s.data(), 8);  // an inline string's 14 slots lie within the record
    } else {
      std::memcpy(&w, s.data(), s.size() < 8 ? s.size() : 8);
    }
    if (s.size() < 8) w &= ~(~std::uint64_t{0} << (8 * s.size()));
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
  }

  // Replaces the key/value pairs above `base` with their object: sorted by
  // key, one member per key, the last occurrence winning. The pairs are
  // ordered through a list of small records and then copied once, straight
  // into the members in their final order.
  void build_object(std::size_t base, bool outermost, const char* p) {
    JsonValue* const pairs = stack_ + base;
    const std::size_t n = static_cast<std::size_t>(top_ - pairs) / 2;
    // Objects of one document often have the same keys in the same order
    // (the elements of an array of records): the order found for one
    // serves the next.
    if (n == shape_.size && same_shape(pairs, n)) {
      place_object(pairs, shape_.kept, [this](std::size_t i) { return shape_.index[i]; }, outermost, p);
      return;
    }
    // The records of a small object, the common case, stay on the stack.
    constexpr std::size_t kLocal = 16;
    PairOrder local[kLocal];
    std::unique_ptr<PairOrder[]> heap;
    PairOrder* order = local;
    if (n > kLocal) {
      heap = std::make_unique_for_overwrite<PairOrder[]>(n);
      order = heap.get();
    }
    // Keys whose prefixes ascend strictly are in order and all different:
    // then there is nothing to sort and nothing to drop.
    bool ordered = true;
    for (std::size_t i = 0; i < n; ++i) {
      order[i] = {key_prefix(pairs[2 * i]), i};
      ordered &= i == 0 || order[i - 1].prefix < order[i].prefix;
    }
    std::size_t kept = n;
    if (!ordered) {
      const auto key = [pairs](const PairOrder& o) { return pairs[2 * o.index].string_unchecked(); };
      // The index breaks ties, so equal keys stay in input order.
      const auto before = [&key](const PairOrder& a, const PairOrder& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const std::string_view ka = key(a), kb = key(b);
        if (ka != kb) return detail::key_less(ka, kb);
        return a.index < b.index;
      };
      if (n <= kLocal) {
        for (std::size_t i = 1; i < n; ++i) {
          const PairOrder moving = order[i];
          std::size_t j = i;
          for (; j > 0 && before(moving, order[j - 1]); --j) order[j] = order[j - 1];
          order[j] = moving;
        }
      } else {
        std::sort(order, order + n, before);
      }
      // Equal keys are adjacent and share their prefix: keep the last of
      // each run. Until the first two neighbours with one prefix, which
      // most objects never have, every record stays where it is.
      kept = 0;
      while (kept + 1 < n && order[kept].prefix != order[kept + 1].prefix) ++kept;
      for (std::size_t i = kept; i < n; ++i) {
        if (i + 1 < n && order[i].prefix == order[i + 1].prefix && key(order[i]) == key(order[i + 1])) continue;
        order[kept++] = order[i];
      }
    }
    if (!outermost) remember_shape(pairs, n, order, kept);  // the outermost has no siblings
    place_object(pairs, kept, [order](std::size_t i) { return order[i].index; }, outermost, p);
  }

  // The object of `count` members, the i-th copied from the key/value pair
  // at pairs[2 * pair_at(i)], in place of the pairs on the stack.
  template <class PairAt>
  [[gnu::always_inline]] void place_object(JsonValue* pairs, std::size_t count, PairAt pair_at, bool outermost,
                                           const char* p) {
    using Member = JsonMap::Member;
    JsonMap* header;
    Member* members;
    if (outermost) {
      if (head_ == nullptr) make_head(sizeof(DocumentHead) + count * sizeof(Member));
      header = new (&head_->root.object) JsonMap();
      members = reinterpret_cast<Member*>(allocate(count * sizeof(Member), p));
    } else {
      char* const block = allocate(sizeof(JsonMap) + count * sizeof(Member), p);
      header = new (block) JsonMap();
      members = reinterpret_cast<Member*>(block + sizeof(JsonMap));
    }
    header->data_ = members;
    header->size_ = count;
    for (std::size_t i = 0; i < count; ++i) {
      std::memcpy(static_cast<void*>(members + i), pairs + 2 * pair_at(i), sizeof(Member));
    }
    top_ = pairs;
    if (outermost) {
      root_ = header;
      root_tag_ = kObject;
      return;
    }
    JsonValue& v = push(p);
    v.rep_.wide.tag = kObject;
    v.rep_.wide.flag = kBorrowed;
    v.rep_.wide.object = header;
  }

  // The keys of the object last ordered, when it had at most kShapeSize
  // keys of at most 8 bytes each (so that their first 8 bytes and length
  // are the whole key), and the order found for them.
  static constexpr std::size_t kShapeSize = 16;
  struct Shape {
    std::size_t size = SIZE_MAX;  // SIZE_MAX: none
    std::size_t kept = 0;
    std::uint64_t bytes[kShapeSize];
    std::uint8_t length[kShapeSize];
    std::uint8_t index[kShapeSize];
  };
  // The first 8 bytes of an inline key, zeros past its end.
  static std::uint64_t key_word(const JsonValue& key) noexcept {
    std::uint64_t w;
    std::memcpy(&w, key.rep_.small.bytes, 8);
    const unsigned length = key.rep_.small.size;
    return length >= 8 ? w : w & ~(~std::uint64_t{0} << (8 * length));
  }
  bool same_shape(const JsonValue* pairs, std::size_t n) const noexcept {
    for (std::size_t i = 0; i < n; ++i) {
      const JsonValue& key = pairs[2 * i];
      if (key.tag() == kString || key.rep_.small.size != shape_.length[i] || key_word(key) != shape_.bytes[i]) {
        return false;
      }
    }
    return true;
  }
  void remember_shape(const JsonValue* pairs, std::size_t n, const PairOrder* order, std::size_t kept) noexcept {
    shape_.size = SIZE_MAX;
    if (n > kShapeSize) return;
    for (std::size_t i = 0; i < n; ++i) {
      const JsonValue& key = pairs[2 * i];
      if (key.tag() == kString || key.rep_.small.size > 8) return;
      shape_.bytes[i] = key_word(key);
      shape_.length[i] = key.rep_.small.size;
    }
    for (std::size_t i = 0; i < kept; ++i) shape_.index[i] = static_cast<std::uint8_t>(order[i].index);
    shape_.kept = kept;
    shape_.size = n;
  }

  // The parsed value: a non-empty container at the top owns the document;
  // anything else is a value of its own, and the blocks go.
  JsonValue finish() {
    JsonValue result;
    if (root_ != nullptr) {
      result.rep_.wide.tag = root_tag_;
      result.rep_.wide.flag = kDocument;
      head_->text_size -= shrinks_;
      result.rep_.wide.array = static_cast<JsonArray*>(root_);
      if (root_tag_ == kObject) result.rep_.wide.object = static_cast<JsonMap*>(root_);
      head_ = nullptr;
      return result;
    }
    const JsonValue& top = stack_[0];
    if (top.tag() == kArray) return JsonValue(JsonArray());
    if (top.tag() == kObject) return JsonValue(JsonMap());
    result.rep_ = top.rep_;
    root_string_block_ = nullptr;  // the value's now
    return result;
  }

  const char* const begin_;
  const char* const end_;
  // The value stack: records in the parser itself, and once they outgrow
  // it in a block of their own.
  static constexpr std::size_t kLocalStack = 64;
  alignas(JsonValue) unsigned char local_stack_[kLocalStack * sizeof(JsonValue)];
  Block* stack_block_ = nullptr;
  JsonValue* stack_ = nullptr;
  JsonValue* top_ = nullptr;
  JsonValue* stack_end_ = nullptr;
  // The document: its first block, and the free part of the block in use.
  DocumentHead* head_ = nullptr;
  char* block_start_ = nullptr;
  char* next_ = nullptr;
  char* block_end_ = nullptr;
  std::size_t used_ = 0;  // bytes taken in the blocks before the one in use
  Shape shape_;
  // How much shorter than in the input the strings with escapes read so far
  // will be when written.
  std::size_t shrinks_ = 0;
  bool root_string_ = false;  // the string being read is the whole document
  char* root_string_block_ = nullptr;
  void* root_ = nullptr;  // the header of the outermost container, once closed
  std::uint8_t root_tag_ = kNull;
};

std::expected<JsonValue, JsonError> parse_json(std::string_view bytes) { return JsonValue::Parser(bytes).run(); }

}  // namespace host::json
