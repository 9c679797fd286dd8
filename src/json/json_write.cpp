// The compact and pretty writers.
//
// Output is written through a raw pointer into one buffer with bulk copies;
// the buffer grows geometrically (without zero-filling) and is cut to length
// at the end. A parsed document's compact text is about as long as the text
// it was parsed from, which gives the first size; a text that outgrows the
// first sizes is sized once from a walk over the value.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "json/json.h"
#include "json/json_document.h"
#include "json/json_scan.h"
#include "json/shortest_float.h"

namespace host::json {

namespace {

#if defined(__SSE2__)
// A bit for each of the 16 bytes that the writers escape: '"', '\\' or a
// control byte below 0x20.
inline unsigned escape_mask(__m128i v) noexcept {
  // v <= 0x1F unsigned  <=>  min(v, 0x1F) == v
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  const __m128i hit = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))), control);
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The first byte in [p, end) that the writers escape: '"', '\\' or a
// control byte below 0x20. Bytes >= 0x80 and 0x7F pass unchanged.
const char* find_escaped(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const unsigned mask = escape_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  while (p != end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
    ++p;
  }
  return end;
}

struct Escape {
  char text[7];
  std::uint8_t size;
};

// The escape of each byte below 0x20: the short forms where JSON has them,
// else \u00 and two lower-case hex digits.
constexpr auto kControlEscapes = [] {
  struct Table {
    Escape e[32];
  } t{};
  constexpr char hex[] = "0123456789abcdef";
  for (int c = 0; c < 32; ++c) {
    Escape& e = t.e[c];
    char shorthand = 0;
    switch (c) {
      case 0x08:
        shorthand = 'b';
        break;
      case 0x09:
        shorthand = 't';
        break;
      case 0x0A:
        shorthand = 'n';
        break;
      case 0x0C:
        shorthand = 'f';
        break;
      case 0x0D:
        shorthand = 'r';
        break;
      default:
        break;
    }
    if (shorthand != 0) {
      e.text[0] = '\\';
      e.text[1] = shorthand;
      e.size = 2;
    } else {
      const char u[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      for (int i = 0; i < 6; ++i) e.text[i] = u[i];
      e.size = 6;
    }
  }
  return t;
}();

// Two ASCII digits for each of 0..99.
constexpr auto kDigitPairs = [] {
  struct Pairs {
    char text[200];
  } t{};
  for (int i = 0; i < 100; ++i) {
    t.text[2 * i] = static_cast<char>('0' + i / 10);
    t.text[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// v < 10^8 as exactly eight digits, leading zeros included. The four pairs
// come from two independent divisions, not from a chain of them.
void put_eight_digits(char* p, std::uint32_t v) noexcept {
  const std::uint32_t high = v / 10000;
  const std::uint32_t low = v % 10000;
  std::memcpy(p, kDigitPairs.text + 2 * (high / 100), 2);
  std::memcpy(p + 2, kDigitPairs.text + 2 * (high % 100), 2);
  std::memcpy(p + 4, kDigitPairs.text + 2 * (low / 100), 2);
  std::memcpy(p + 6, kDigitPairs.text + 2 * (low % 100), 2);
}

// v < 10^17 as exactly 17 digits at p, leading zeros included.
void put_seventeen_digits(char* p, std::uint64_t v) noexcept {
  constexpr std::uint64_t kE8 = 100000000;
  const std::uint64_t high = v / kE8;  // < 10^9
  put_eight_digits(p + 9, static_cast<std::uint32_t>(v % kE8));
  put_eight_digits(p + 1, static_cast<std::uint32_t>(high % kE8));
  p[0] = static_cast<char>('0' + high / kE8);
}

// The number of decimal digits of v >= 1, from its bit width.
int decimal_digit_count(std::uint64_t v) noexcept {
  static constexpr auto kPowersOfTen = [] {
    std::array<std::uint64_t, 20> t{};
    std::uint64_t power = 1;
    for (std::uint64_t& entry : t) {
      entry = power;
      power *= 10;  // wraps after 10^19, which is not kept
    }
    return t;
  }();
  const int t = (std::bit_width(v) * 1233) >> 12;  // floor(log10(2^bit_width))
  return t + (v >= kPowersOfTen[t]);
}

// v in decimal at `out`, without leading zeros; returns the end. The digit
// count comes first, from the bit width, and the digits are then written in
// pairs from the last one back.
char* write_unsigned(char* out, std::uint64_t v) noexcept {
  if (v < 10) {
    *out = static_cast<char>('0' + v);
    return out + 1;
  }
  char* const end = out + decimal_digit_count(v);
  char* p = end;
  while (v >= 100) {
    p -= 2;
    std::memcpy(p, kDigitPairs.text + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    std::memcpy(p - 2, kDigitPairs.text + 2 * v, 2);
  } else {
    p[-1] = static_cast<char>('0' + v);
  }
  return end;
}

// Writes a finite double in the host's float form: the shortest digits that
// read back to the same value, plain notation for decimal exponents -5..15
// (always with a fraction part), scientific notation beyond. Writes at most
// 25 bytes, but may scribble up to kFloatScratch bytes past `out` (fixed
// size copies are cheaper than exact ones).
constexpr std::size_t kFloatScratch = 48;

char* write_float(char* out, double d) {
  if (d == 0) {
    if (std::signbit(d)) *out++ = '-';
    std::memcpy(out, "0.0", 3);
    return out + 3;
  }
  if (d < 0) {
    *out++ = '-';
    d = -d;
  }
  // The shortest digits, n of them from `first` on, and the decimal
  // exponent e of the first; 16 bytes of room after them for the
  // fixed-size copies below.
  char digit_text[48];
  const char* first = digit_text;
  int n;
  int e;
  if (d >= std::numeric_limits<double>::min()) {
    const detail::ShortestDecimal decimal = detail::shortest_decimal(d);
    put_seventeen_digits(digit_text, decimal.digits);
    n = decimal_digit_count(decimal.digits);
    first = digit_text + 17 - n;
    e = decimal.exponent + n - 1;
  } else {
    // Subnormals, from the library's shortest scientific form D[.DDD]e-XXX.
    char sci[40];
    const char* const sci_end = std::to_chars(sci, sci + 32, d, std::chars_format::scientific).ptr;
    const char* const e_at = std::find(static_cast<const char*>(sci), sci_end, 'e');
    digit_text[0] = sci[0];
    n = 1;
    for (const char* x = sci + 2; x < e_at; ++x) digit_text[n++] = *x;
    e = 0;
    for (const char* x = e_at + 2; x != sci_end; ++x) e = e * 10 + (*x - '0');
    e = -e;
  }
  const char* const rest = first + 1;  // the digits after the first (n - 1 of them)

  if (e >= 0 && e <= 15) {
    const int integer_digits = e + 1;
    *out = first[0];
    std::memcpy(out + 1, rest, 16);  // the other digits (and some bytes beyond)
    if (n <= integer_digits) {
      // Integral: zeros up to the point, then ".0".
      std::memset(out + n, '0', 16);
      out += integer_digits;
      std::memcpy(out, ".0", 2);
      return out + 2;
    }
    // Digits with the point after the integer part.
    std::memmove(out + integer_digits + 1, out + integer_digits, 16);
    out[integer_digits] = '.';
    return out + n + 1;
  }
  if (e < 0 && e >= -5) {
    std::memcpy(out, "0.00000", 8);
    out += 1 - e;  // "0." and -e-1 zeros
    *out = first[0];
    std::memcpy(out + 1, rest, 16);
    return out + n;
  }
  *out = first[0];
  if (n > 1) {
    out[1] = '.';
    std::memcpy(out + 2, rest, 16);
    out += n + 1;
  } else {
    out += 1;
  }
  // 'e', the sign and the exponent's digits without leading zeros.
  *out++ = 'e';
  *out++ = e < 0 ? '-' : '+';
  const unsigned magnitude = static_cast<unsigned>(e < 0 ? -e : e);
  if (magnitude >= 100) *out++ = static_cast<char>('0' + magnitude / 100);
  if (magnitude >= 10) *out++ = static_cast<char>('0' + magnitude / 10 % 10);
  *out++ = static_cast<char>('0' + magnitude % 10);
  return out;
}

constexpr std::size_t kMaxScalarText = kFloatScratch;  // room for any number, bool or null

// Reserved room never runs more than this far past the text that the value
// will certainly take, so a text that cannot fit in a limit plus this much
// is certain to pass the limit.
constexpr std::size_t kLimitSlack = 128;

// A text that grows past this size is sized from a walk over its value.
constexpr std::size_t kWalkFrom = std::size_t{64} << 10;

struct LimitPassed {};

// At least the number of bytes that escaping adds to a string: the sum of
// escape_growth_of over its bytes.
std::size_t escape_growth(std::string_view s) noexcept {
  std::size_t extra = 0;
  const char* p = s.data();
  const char* const end = p + s.size();
#if defined(__SSE2__)
  // Byte-wise counters (a hit is -1, so subtracting counts it), summed up
  // before they can wrap.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i marked_count = zero;
    __m128i control_count = zero;
    for (int round = 0; round < 255 && end - p >= 16; ++round, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      control_count = _mm_sub_epi8(control_count, _mm_cmpeq_epi8(_mm_min_epu8(v, control_max), v));
      marked_count = _mm_sub_epi8(marked_count,
                                  _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    }
    const __m128i controls = _mm_sad_epu8(control_count, zero);
    const __m128i marked = _mm_sad_epu8(marked_count, zero);
    extra += static_cast<std::size_t>(_mm_cvtsi128_si32(marked)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(marked, 8))) +
             5 * (static_cast<std::size_t>(_mm_cvtsi128_si32(controls)) +
                  static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(controls, 8))));
  }
#endif
  for (; p != end; ++p) extra += detail::escape_growth_of(static_cast<unsigned char>(*p));
  return extra;
}

// At least the number of decimal digits of v, at most one more: from its
// bit width, without dividing.
std::size_t digit_bound(std::uint64_t v) noexcept {
  return ((static_cast<std::size_t>(std::bit_width(v | 1)) * 1234) >> 12) + 1;
}

}  // namespace

template <bool Pretty>
class JsonValue::Writer {
 public:
  // Appends to `out`; a compact text longer than `limit` bytes is refused.
  explicit Writer(std::string& out, std::size_t limit = SIZE_MAX) : out_(&out), original_(out.size()) {
    if (limit <= SIZE_MAX - original_ - kLimitSlack) capacity_limit_ = original_ + limit + kLimitSlack;
    text_limit_ = limit;
    p_ = out_->data() + out_->size();
    end_ = p_;
  }

  // Writes `v`, making room for `expected` bytes first; false when the text
  // would pass the limit. On failure (and when allocation fails) `out` is
  // left as it was.
  bool write(const JsonValue& v, std::size_t expected = 256) {
    try {
      root_ = &v;
      make_room(std::min(original_ + expected, capacity_limit_));
      write_value(v, 0);
    } catch (const LimitPassed&) {
      out_->resize(original_);
      return false;
    } catch (...) {
      out_->resize(original_);
      throw;
    }
    const std::size_t used = static_cast<std::size_t>(p_ - out_->data());
    if (used - original_ > text_limit_) {
      out_->resize(original_);
      return false;
    }
    out_->resize(used);
    return true;
  }

  #if defined(__SSE2__)
  // An inline string's bytes in one register, moved down to the start (its 14
  // byte slots follow the tag and the length).
  static __m128i inline_string_bytes(const JsonValue& v) noexcept {
    return _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&v.rep_)), 2);
  }

  // Those bytes, and a bit for each of the string's `size` bytes that the
  // writers escape.
  struct InlineBytes {
    __m128i bytes;
    unsigned escapes;
  };

  static InlineBytes inline_bytes(const JsonValue& v, std::size_t size) noexcept {
    const __m128i bytes = inline_string_bytes(v);
    return {bytes, escape_mask(bytes) & ((1u << size) - 1)};
  }
  #endif


  // An upper bound of the compact form's length: exact but for numbers
  // (floats are counted at their longest) and for escapes. Values that hold
  // no others are counted in place, inside the loops over a container's
  // children: they are most of a document, and a call for each would cost
  // as much as the counting.
  [[gnu::always_inline]] static std::size_t size_bound(const JsonValue& v) noexcept {
    switch (v.tag()) {
      case kNull:
        return 4;
      case kBool:
        return (v.rep_.wide.flag != 0) ? 4 : 5;
      case kUnsigned:
        return digit_bound(v.rep_.wide.u);
      case kNegative:
        return 1 + digit_bound(0 - static_cast<std::uint64_t>(v.rep_.wide.i));
      case kFloat:
        return 25;
      case kSmallPlainString:
        return v.rep_.small.size + 2;
      case kSmallString: {
        const std::size_t size = v.rep_.small.size;
  #if defined(__SSE2__)
        // As the writer tests it: the inline bytes in one register. A short
        // string that has anything to escape is counted as all escapes.
        return inline_bytes(v, size).escapes == 0 ? size + 2 : 6 * size + 2;
  #else
        const std::string_view s = v.string_unchecked();
        return s.size() + 2 + escape_growth(s);
  #endif
      }
      case kString: {
        const std::string_view s = v.string_unchecked();
        const std::size_t recorded = v.rep_.wide.growth;
        return s.size() + 2 + (recorded != kGrowthUnknown ? recorded : escape_growth(s));
      }
      default:
        return compact_size_bound(v);
    }
  }

  static std::size_t compact_size_bound(const JsonValue& v) noexcept {
    switch (v.tag()) {
      case kArray: {
        const JsonArray& a = *v.rep_.wide.array;
        std::size_t n = a.empty() ? 2 : a.size() + 1;  // brackets and commas
        for (const JsonValue& e : a) n += size_bound(e);
        return n;
      }
      case kObject: {
        const JsonMap& map = *v.rep_.wide.object;
        std::size_t n = map.empty() ? 2 : 2 * map.size() + 1;  // braces, colons and commas
        for (const JsonMap::Member* m = map.data_; m != map.data_ + map.size_; ++m) {
          n += size_bound(m->key) + size_bound(m->value);
        }
        return n;
      }
      default:
        return size_bound(v);
    }
  }


 private:
  void reserve(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
  }
  [[gnu::noinline]] void grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(p_ - out_->data());
    std::size_t size = std::max(out_->size() * 2, used + n);
    if (used + n > capacity_limit_) throw LimitPassed{};
    if (capacity_limit_ != SIZE_MAX) {
      size = std::min(size, capacity_limit_);
    } else if (!Pretty && !walked_ && size > kWalkFrom) {
      // The bound covers the whole text, the part written included; the
      // margin covers the fixed-size stores past the text.
      walked_ = true;
      size = std::max(used + n, original_ + compact_size_bound(*root_) + kMaxScalarText + 16);
    }
    make_room(size);
  }
  // The buffer at `size` bytes, at least as large as it was.
  void make_room(std::size_t size) {
    const std::size_t used = static_cast<std::size_t>(p_ - out_->data());
    if (size > out_->capacity() && 2 * out_->capacity() > capacity_limit_) {
      // Growing, the string would at least double its capacity, past the
      // limit: the text moves to a string of exactly this size instead
      // (reserved from empty, a string takes what is asked).
      std::string exact;
      exact.reserve(size);
      exact.append(out_->data(), used);
      out_->swap(exact);
    }
    if (size > out_->size()) detail::grow_uninitialized(*out_, size);
    p_ = out_->data() + used;
    end_ = out_->data() + out_->size();
  }
  void put(char c) { *p_++ = c; }
  void put(const char* s, std::size_t n) {
    std::memcpy(p_, s, n);
    p_ += n;
  }
  void newline_indent(std::size_t depth) {
    reserve(2 * depth + 1);
    put('\n');
    std::memset(p_, ' ', 2 * depth);
    p_ += 2 * depth;
  }

  // `v` is a string value (or a member key). Reserved: room for an inline
  // string has been made (kInlineRoom). Returns whether the string was
  // inline, and so took no more room than that.
  template <bool Reserved = false>
  bool write_string(const JsonValue& v) {
#if defined(__SSE2__)
    // An inline string in one register, stored at once when it has nothing
    // to escape.
    if (v.tag() == kSmallPlainString) {
      put_inline<Reserved>(inline_string_bytes(v), v.rep_.small.size);
      return true;
    }
    if (v.tag() == kSmallString) {
      const std::size_t size = v.rep_.small.size;
      const InlineBytes in = inline_bytes(v, size);
      if (in.escapes == 0) {
        put_inline<Reserved>(in.bytes, size);
        return true;
      }
    }
#endif
    write_text(v.string_unchecked());
    return false;
  }

  static constexpr std::size_t kInlineRoom = 18;
#if defined(__SSE2__)
  template <bool Reserved = false>
  void put_inline(__m128i bytes, std::size_t size) {
    if constexpr (!Reserved) reserve(kInlineRoom);
    put('"');
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p_), bytes);
    p_ += size;
    put('"');
  }
#endif

  void write_text(std::string_view s) {
    const char* q = s.data();
    const char* const end = q + s.size();
    // Room for the rest unescaped, the quotes, and the 16-byte stores of the
    // copy loop, which may write past what they keep.
    constexpr std::size_t kSlack = 2 + 16;
    reserve(s.size() + kSlack);
    put('"');
    for (;;) {
      const char* hit = copy_unescaped(q, end);
      if (hit == end) break;
      const unsigned char c = static_cast<unsigned char>(*hit);
      // Room for this escape and the rest of the string unescaped.
      reserve(static_cast<std::size_t>(end - hit) + 6 + kSlack);
      if (c == '"' || c == '\\') {
        put('\\');
        put(static_cast<char>(c));
      } else {
        const Escape& e = kControlEscapes.e[c];
        put(e.text, e.size);
      }
      q = hit + 1;
    }
    put('"');
  }

  // Copies the bytes from q up to the first one that needs an escape (or to
  // `end`) and returns where it stopped. Sixteen bytes are copied and looked
  // at in one step, so a text with an escape every few words costs one pass
  // over its bytes; the output needs 16 bytes of room past what is kept.
  const char* copy_unescaped(const char* q, const char* end) {
#if defined(__SSE2__)
    while (end - q >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p_), v);
      const unsigned mask = escape_mask(v);
      if (mask != 0) {
        const int k = std::countr_zero(mask);
        p_ += k;
        return q + k;
      }
      q += 16;
      p_ += 16;
    }
#endif
    const char* hit = find_escaped(q, end);
    put(q, static_cast<std::size_t>(hit - q));
    return hit;
  }

  // Any value: a container through its writer, which comes back here only
  // for children that are containers again.
  void write_value(const JsonValue& v, std::size_t depth) {
    switch (v.tag()) {
      case kArray:
        write_array(*v.rep_.wide.array, depth);
        return;
      case kObject:
        write_object(*v.rep_.wide.object, depth);
        return;
      default:
        write_leaf(v);
        return;
    }
  }

  // A child in a container's loop. Values that hold no others are most of
  // a document, and a call for each would cost as much as writing them, so
  // they are written in place.
  // Reserved: room for a leaf has been made (kLeafRoom).
  template <bool Reserved = false>
  [[gnu::always_inline]] void write_child(const JsonValue& v, std::size_t depth) {
    if (v.tag() >= kArray) {
      write_value(v, depth);
    } else {
      write_leaf<Reserved>(v);
    }
  }

  // A string, number, bool or null.
  static constexpr std::size_t kLeafRoom = kMaxScalarText > kInlineRoom ? kMaxScalarText : kInlineRoom;
  template <bool Reserved = false>
  [[gnu::always_inline]] void write_leaf(const JsonValue& v) {
    if (v.tag() >= kSmallPlainString) {
      write_string<Reserved>(v);
      return;
    }
    if constexpr (!Reserved) reserve(kMaxScalarText);
    switch (v.tag()) {
      case kNull:
        put("null", 4);
        return;
      case kBool:
        if ((v.rep_.wide.flag != 0)) {
          put("true", 4);
        } else {
          put("false", 5);
        }
        return;
      case kUnsigned:
        p_ = write_unsigned(p_, v.rep_.wide.u);
        return;
      case kNegative: {
        // The magnitude as unsigned: INT64_MIN has no positive int64_t.
        put('-');
        const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(v.rep_.wide.i);
        p_ = write_unsigned(p_, magnitude);
        return;
      }
      case kFloat:
        p_ = write_float(p_, v.rep_.wide.d);
        return;
      default:
        return;
    }
  }

  void write_array(const JsonArray& a, std::size_t depth) {
    reserve(2);
    if (a.empty()) {
      put("[]", 2);
      return;
    }
    put('[');
    if constexpr (!Pretty) {
      // One check of the room for each element: its comma and, for a
      // value that holds no others, the value.
      const JsonValue* e = a.begin();
      reserve(kLeafRoom);
      write_child<true>(*e, depth + 1);
      for (++e; e != a.end(); ++e) {
        reserve(1 + kLeafRoom);
        put(',');
        write_child<true>(*e, depth + 1);
      }
      reserve(1);
      put(']');
      return;
    }
    bool first = true;
    for (const JsonValue& e : a) {
      if (!first) {
        reserve(1);
        put(',');
      }
      first = false;
      if constexpr (Pretty) newline_indent(depth + 1);
      write_child(e, depth + 1);
    }
    if constexpr (Pretty) newline_indent(depth);
    reserve(1);
    put(']');
  }

  void write_object(const JsonMap& map, std::size_t depth) {
    const JsonMap::Member* m = map.data_;
    const JsonMap::Member* const end = map.data_ + map.size_;
    reserve(2);
    if (m == end) {
      put("{}", 2);
      return;
    }
    put('{');
    if constexpr (!Pretty) {
      // One check of the room for each member: its comma, an inline key,
      // the colon and a value that holds no others.
      constexpr std::size_t room = 1 + kInlineRoom + 1 + kLeafRoom;
      for (bool first = true; m != end; ++m, first = false) {
        reserve(room);
        if (!first) put(',');
        if (!write_string<true>(m->key)) reserve(room);
        put(':');
        write_child<true>(m->value, depth + 1);
      }
      reserve(1);
      put('}');
      return;
    }
    for (bool first = true; m != end; ++m, first = false) {
      if (!first) {
        reserve(1);
        put(',');
      }
      if constexpr (Pretty) newline_indent(depth + 1);
      write_string(m->key);
      reserve(2);
      put(':');
      if constexpr (Pretty) put(' ');
      write_child(m->value, depth + 1);
    }
    if constexpr (Pretty) newline_indent(depth);
    reserve(1);
    put('}');
  }

  std::string* const out_;
  const std::size_t original_;
  std::size_t capacity_limit_ = SIZE_MAX;  // of the buffer's size
  std::size_t text_limit_ = SIZE_MAX;
  const JsonValue* root_ = nullptr;
  bool walked_ = false;
  char* p_;
  char* end_;
};

void append_json_bytes(std::string& out, const JsonValue& value) { JsonValue::Writer<false>(out).write(value); }

bool append_json_bytes(std::string& out, const JsonValue& value, std::size_t limit) {
  return JsonValue::Writer<false>(out, limit).write(value);
}

void append_pretty_json_bytes(std::string& out, const JsonValue& value) {
  JsonValue::Writer<true>(out).write(value);
}

// A parsed document's compact text takes about as many bytes as the text
// it was parsed from: that much room is made first.
std::string to_json_bytes(const JsonValue& value) {
  std::string out;
  std::size_t expected = 256;
  if (value.tag() >= JsonValue::kString && value.rep_.wide.flag == JsonValue::kDocument) {
    expected = detail::head_of(value.rep_.wide.array)->text_size + kMaxScalarText + 16;
  }
  JsonValue::Writer<false>(out).write(value, expected);
  return out;
}

std::string to_pretty_json_bytes(const JsonValue& value) {
  std::string out;
  JsonValue::Writer<true>(out).write(value);
  return out;
}

}  // namespace host::json
