// The JSON document model of the host: one value type, a strict parser and
// the compact and pretty writers. Every message the host relays, composes or
// reads from disk passes through here.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <initializer_list>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace host::json {

enum class JsonKind { Null, Bool, Number, String, Array, Object };

class JsonValue;
class JsonArray;
class JsonMap;
struct JsonError;

// A number in one of three representations. The representation is part of
// the value: an integer literal stays an integer, a float literal a float,
// and numbers of different representations never compare equal.
//   Unsigned: every integer >= 0 (0 .. 2^64-1)
//   Negative: only integers < 0 (-2^63 .. -1)
//   Float:    a finite IEEE 754 double, never NaN or infinite
class JsonNumber {
 public:
  enum class Representation : std::uint8_t { Unsigned, Negative, Float };

  constexpr JsonNumber() noexcept : rep_(Representation::Unsigned), u_(0) {}

  static constexpr JsonNumber from_unsigned(std::uint64_t value) noexcept {
    JsonNumber n;
    n.u_ = value;
    return n;
  }
  // A value >= 0 takes the unsigned representation.
  static constexpr JsonNumber from_signed(std::int64_t value) noexcept {
    if (value >= 0) return from_unsigned(static_cast<std::uint64_t>(value));
    JsonNumber n;
    n.rep_ = Representation::Negative;
    n.i_ = value;
    return n;
  }
  // Empty for NaN and the infinities, which JSON cannot carry.
  static constexpr std::optional<JsonNumber> from_double(double value) noexcept {
    if (!(value - value == 0.0)) return std::nullopt;  // NaN or infinite
    JsonNumber n;
    n.rep_ = Representation::Float;
    n.d_ = value;
    return n;
  }

  constexpr Representation representation() const noexcept { return rep_; }
  constexpr bool is_unsigned() const noexcept { return rep_ == Representation::Unsigned; }
  constexpr bool is_negative() const noexcept { return rep_ == Representation::Negative; }
  constexpr bool is_float() const noexcept { return rep_ == Representation::Float; }

  // The value of the unsigned representation; empty for the others.
  constexpr std::optional<std::uint64_t> as_u64() const noexcept {
    if (rep_ == Representation::Unsigned) return u_;
    return std::nullopt;
  }
  // The value of an integer representation that fits in int64_t; empty for
  // floats and for unsigned values above INT64_MAX.
  constexpr std::optional<std::int64_t> as_i64() const noexcept {
    if (rep_ == Representation::Negative) return i_;
    if (rep_ == Representation::Unsigned && u_ <= static_cast<std::uint64_t>(INT64_MAX)) {
      return static_cast<std::int64_t>(u_);
    }
    return std::nullopt;
  }
  // The value of the float representation; empty for the integers.
  constexpr std::optional<double> as_f64() const noexcept {
    if (rep_ == Representation::Float) return d_;
    return std::nullopt;
  }
  // Any representation as the nearest double (integers may round).
  constexpr double to_double() const noexcept {
    switch (rep_) {
      case Representation::Unsigned:
        return static_cast<double>(u_);
      case Representation::Negative:
        return static_cast<double>(i_);
      case Representation::Float:
        break;
    }
    return d_;
  }

  // Same representation and same value; floats compare as doubles, so
  // 0.0 == -0.0.
  friend constexpr bool operator==(const JsonNumber& a, const JsonNumber& b) noexcept {
    if (a.rep_ != b.rep_) return false;
    switch (a.rep_) {
      case Representation::Unsigned:
        return a.u_ == b.u_;
      case Representation::Negative:
        return a.i_ == b.i_;
      case Representation::Float:
        break;
    }
    return a.d_ == b.d_;
  }

 private:
  Representation rep_;
  union {
    std::uint64_t u_;
    std::int64_t i_;
    double d_;
  };
};

// One JSON value: exactly one of null, bool, number, string, array, object.
// Copies are deep, moves are cheap and leave null behind.
//
// Strings are always valid UTF-8. Building a string from bytes that are not
// replaces each invalid sequence with U+FFFD, so that the writers can never
// produce an invalid document. Parsed strings are validated by the parser.
//
// The value is a 16-byte record: strings up to 14 bytes live inline, longer
// ones and containers are held through one pointer. A parsed document keeps
// all of its records and strings in blocks that its root value owns and
// frees at once (docs/json-internals.md). Reading a parsed document never
// copies it; the first change through its root (set, or any non-const
// access to its containers) turns it into a tree of values that each own
// their storage, as values built by code are. Pointers and views into a
// value stay valid until the value is changed, moved or destroyed.
//
// Copying, comparing, writing and destroying recurse once per nesting level.
// Parsed values are at most 127 levels deep; a value built by hand should
// stay within a few thousand.
class JsonValue {
 public:
  JsonValue() noexcept { rep_.wide.tag = kNull; }
  JsonValue(std::nullptr_t) noexcept : JsonValue() {}
  // Only a real bool becomes a bool: no pointer or integer slips in here.
  template <std::same_as<bool> B>
  JsonValue(B value) noexcept {
    rep_.wide.tag = kBool;
    rep_.wide.flag = value;
  }
  JsonValue(JsonNumber number) noexcept { set_number(number); }
  // Integers of any width: >= 0 unsigned, < 0 negative. Characters and bool
  // are excluded so that 'a' or a bool never becomes a number by accident.
  template <std::integral I>
    requires(!std::same_as<std::remove_cv_t<I>, bool> && !std::same_as<std::remove_cv_t<I>, char> &&
             !std::same_as<std::remove_cv_t<I>, char8_t> &&
             !std::same_as<std::remove_cv_t<I>, char16_t> &&
             !std::same_as<std::remove_cv_t<I>, char32_t> &&
             !std::same_as<std::remove_cv_t<I>, wchar_t>)
  JsonValue(I value) noexcept {
    if constexpr (std::is_signed_v<I>) {
      set_number(JsonNumber::from_signed(static_cast<std::int64_t>(value)));
    } else {
      set_number(JsonNumber::from_unsigned(static_cast<std::uint64_t>(value)));
    }
  }
  JsonValue(std::string_view text);
  JsonValue(const std::string& text) : JsonValue(std::string_view(text)) {}
  JsonValue(const char* text) : JsonValue(std::string_view(text)) {}
  JsonValue(JsonArray array);
  JsonValue(JsonMap object);

  // Named factories for call sites where the type should be obvious.
  static JsonValue number(std::uint64_t value) noexcept { return JsonValue(JsonNumber::from_unsigned(value)); }
  static JsonValue empty_object();
  static JsonValue empty_array();

  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept : rep_(other.rep_) { other.rep_.wide.tag = kNull; }
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept {
    if (this != &other) {
      // `other` may lie inside this value's tree: taken before that goes.
      const Rep taken = other.rep_;
      other.rep_.wide.tag = kNull;
      release();
      rep_ = taken;
    }
    return *this;
  }
  ~JsonValue() { release(); }

  JsonKind kind() const noexcept;
  bool is_null() const noexcept { return tag() == kNull; }
  bool is_bool() const noexcept { return tag() == kBool; }
  bool is_number() const noexcept { return tag() >= kUnsigned && tag() <= kFloat; }
  bool is_string() const noexcept { return tag() >= kSmallPlainString && tag() <= kString; }
  bool is_array() const noexcept { return tag() == kArray; }
  bool is_object() const noexcept { return tag() == kObject; }

  // Scalars come back by value, empty when the kind differs. The string view
  // points into this value (short strings are stored inside it).
  std::optional<bool> as_bool() const noexcept;
  std::optional<JsonNumber> as_number() const noexcept;
  std::optional<std::string_view> as_string() const noexcept;
  // Containers come back as pointers, null when the kind differs. The
  // non-const forms first give a parsed document storage of its own (see
  // above), which may allocate.
  const JsonArray* as_array() const noexcept { return is_array() ? rep_.wide.array : nullptr; }
  JsonArray* as_array() {
    own();
    return is_array() ? rep_.wide.array : nullptr;
  }
  const JsonMap* as_object() const noexcept { return is_object() ? rep_.wide.object : nullptr; }
  JsonMap* as_object() {
    own();
    return is_object() ? rep_.wide.object : nullptr;
  }

  // The member's value by exact key bytes; null when the key is missing or
  // this value is not an object.
  const JsonValue* get(std::string_view key) const noexcept;
  JsonValue* get(std::string_view key);

  // Sets or replaces a member and returns true. A null value first becomes
  // an empty object. On a bool, number, string or array the call changes
  // nothing and returns false: replacing the caller's value with an object
  // would destroy data to paper over the mistake.
  bool set(std::string_view key, JsonValue value);

  // Equality of kind and content; see JsonNumber for numbers. Objects
  // compare member by member in key order.
  friend bool operator==(const JsonValue& a, const JsonValue& b) noexcept;

 private:
  friend class JsonArray;
  friend class JsonMap;
  // The parser and the writers (json_parse.cpp, json_write.cpp) read and
  // build records directly.
  class Parser;
  template <bool Pretty>
  class Writer;
  friend std::expected<JsonValue, JsonError> parse_json(std::string_view bytes);
  friend bool append_json_bytes(std::string& out, const JsonValue& value, std::size_t limit);
  friend void append_json_bytes(std::string& out, const JsonValue& value);
  friend bool operator==(const JsonMap& a, const JsonMap& b) noexcept;
  friend void append_pretty_json_bytes(std::string& out, const JsonValue& value);
  friend std::string to_json_bytes(const JsonValue& value);
  friend std::string to_pretty_json_bytes(const JsonValue& value);

  enum Tag : std::uint8_t {
    kNull,
    kBool,
    kUnsigned,
    kNegative,
    kFloat,
    // Strings up to kSmallCapacity bytes live inline. Those known to hold
    // nothing that the writers escape ('"', '\\', bytes below 0x20), as the
    // raw text of a parsed string never does, are marked so: the writers
    // then copy them without a look.
    kSmallPlainString,
    kSmallString,
    kString,  // `string` points at a std::size_t length and then the bytes
    kArray,
    kObject,
  };
  // Who frees what a string or container record points at.
  enum Owner : std::uint8_t {
    kBorrowed,  // a record inside a parsed document: the document does
    kOwned,     // the record: its block, and the children's in turn
    kDocument,  // the root of a parsed document: every block of the document
  };
  static constexpr std::size_t kSmallCapacity = 14;
  // What escaping adds to a long string, as `growth` records it when known.
  static constexpr std::uint32_t kGrowthUnknown = UINT32_MAX;

  // Both layouts start with the tag, so it can be read through either.
  struct Small {
    std::uint8_t tag;
    std::uint8_t size;
    char bytes[kSmallCapacity];
  };
  struct Wide {
    std::uint8_t tag;
    std::uint8_t flag;  // a bool's value; an Owner for strings and containers
    std::uint16_t unused;
    std::uint32_t growth;  // of a kString: bytes that escaping adds, or kGrowthUnknown
    union {
      std::uint64_t u;
      std::int64_t i;
      double d;
      char* string;
      JsonArray* array;
      JsonMap* object;
    };
  };
  union Rep {
    Small small;
    Wide wide;
  };
  static_assert(sizeof(Rep) == 16);

  std::uint8_t tag() const noexcept { return rep_.wide.tag; }
  void set_number(JsonNumber number) noexcept {
    switch (number.representation()) {
      case JsonNumber::Representation::Unsigned:
        rep_.wide.tag = kUnsigned;
        rep_.wide.u = *number.as_u64();
        return;
      case JsonNumber::Representation::Negative:
        rep_.wide.tag = kNegative;
        rep_.wide.i = *number.as_i64();
        return;
      case JsonNumber::Representation::Float:
        rep_.wide.tag = kFloat;
        rep_.wide.d = *number.as_f64();
        return;
    }
  }
  // Stores bytes that are known to be valid UTF-8, in a block of their own
  // when they do not fit inline.
  void set_valid_string(const char* data, std::size_t size);
  std::string_view string_unchecked() const noexcept {
    if (tag() != kString) return std::string_view(rep_.small.bytes, rep_.small.size);
    std::size_t size;
    std::memcpy(&size, rep_.wide.string, sizeof size);
    return std::string_view(rep_.wide.string + sizeof(std::size_t), size);
  }
  // A parsed document's root gets storage of its own before it can change.
  void own() {
    if (tag() >= kString && rep_.wide.flag == kDocument) take_ownership();
  }
  void take_ownership();
  void release() noexcept {
    if (tag() >= kString && rep_.wide.flag != kBorrowed) release_heap();
  }
  void release_heap() noexcept;

  Rep rep_;
};

static_assert(sizeof(JsonValue) == 16);

// The elements of an array: a sequence with the familiar vector operations.
class JsonArray {
 public:
  using value_type = JsonValue;
  using iterator = JsonValue*;
  using const_iterator = const JsonValue*;
  using size_type = std::size_t;

  JsonArray() noexcept = default;
  JsonArray(std::initializer_list<JsonValue> values);
  JsonArray(const JsonArray& other);
  JsonArray(JsonArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  JsonArray& operator=(const JsonArray& other);
  JsonArray& operator=(JsonArray&& other) noexcept;
  ~JsonArray();

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const JsonValue* begin() const noexcept { return data_; }
  const JsonValue* end() const noexcept { return data_ + size_; }
  JsonValue* begin() noexcept { return data_; }
  JsonValue* end() noexcept { return data_ + size_; }
  const JsonValue* data() const noexcept { return data_; }
  JsonValue* data() noexcept { return data_; }
  const JsonValue& operator[](std::size_t i) const noexcept { return data_[i]; }
  JsonValue& operator[](std::size_t i) noexcept { return data_[i]; }
  // Throws std::out_of_range past the end.
  const JsonValue& at(std::size_t i) const;
  JsonValue& at(std::size_t i);
  const JsonValue& front() const noexcept { return data_[0]; }
  JsonValue& front() noexcept { return data_[0]; }
  const JsonValue& back() const noexcept { return data_[size_ - 1]; }
  JsonValue& back() noexcept { return data_[size_ - 1]; }

  void reserve(std::size_t capacity);
  void push_back(const JsonValue& value) { emplace_back(value); }
  void push_back(JsonValue&& value) { emplace_back(std::move(value)); }
  template <class... Args>
  JsonValue& emplace_back(Args&&... args) {
    JsonValue made(std::forward<Args>(args)...);  // before growing: it may refer to an element
    if (size_ == capacity_) reserve(capacity_ < 4 ? 4 : 2 * capacity_);
    return *new (data_ + size_++) JsonValue(std::move(made));
  }
  void pop_back() noexcept { data_[--size_].~JsonValue(); }
  void clear() noexcept;

  friend bool operator==(const JsonArray& a, const JsonArray& b) noexcept;

 private:
  friend class JsonValue;

  JsonValue* data_ = nullptr;  // size_ constructed values, room for capacity_
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // 0 in a parsed document, whose blocks hold the values
};

// The members of an object: unique keys, iterated in ascending order of the
// keys' bytes compared as unsigned bytes (a prefix sorts first). Kept as one
// sorted flat array: iteration is a walk, lookup a binary search, insertion
// of a new key shifts the tail.
class JsonMap {
 public:
  struct Entry {
    std::string_view key;
    const JsonValue& value;
  };
  struct MutableEntry {
    std::string_view key;
    JsonValue& value;
  };

 private:
  struct Member {
    JsonValue key;  // always a string
    JsonValue value;
  };

  template <bool Const>
  class Iterator {
    using Ptr = std::conditional_t<Const, const Member*, Member*>;

   public:
    using value_type = std::conditional_t<Const, Entry, MutableEntry>;
    using reference = value_type;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;

    Iterator() = default;
    explicit Iterator(Ptr p) : p_(p) {}
    reference operator*() const { return reference{p_->key.string_unchecked(), p_->value}; }
    Iterator& operator++() {
      ++p_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++p_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.p_ == b.p_; }

   private:
    Ptr p_ = nullptr;
  };

 public:
  using const_iterator = Iterator<true>;
  using iterator = Iterator<false>;

  JsonMap() noexcept = default;
  // Later pairs replace earlier ones with the same key.
  JsonMap(std::initializer_list<std::pair<std::string_view, JsonValue>> members);
  JsonMap(const JsonMap& other);
  JsonMap(JsonMap&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  JsonMap& operator=(const JsonMap& other);
  JsonMap& operator=(JsonMap&& other) noexcept;
  ~JsonMap();

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const_iterator begin() const noexcept { return const_iterator(data_); }
  const_iterator end() const noexcept { return const_iterator(data_ + size_); }
  iterator begin() noexcept { return iterator(data_); }
  iterator end() noexcept { return iterator(data_ + size_); }

  const JsonValue* find(std::string_view key) const noexcept;
  JsonValue* find(std::string_view key) noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  // Inserts the member, or replaces the value of the member with that key.
  // Returns the stored value.
  JsonValue& insert_or_assign(std::string_view key, JsonValue value);
  // Removes the member; false when there was none.
  bool erase(std::string_view key) noexcept;
  void clear() noexcept;

  friend bool operator==(const JsonMap& a, const JsonMap& b) noexcept;

 private:
  friend class JsonValue;

  // Index of the first member whose key is not less than `key`.
  std::size_t lower_bound(std::string_view key) const noexcept;
  // Room for at least `capacity` members; existing members move over.
  void reserve(std::size_t capacity);

  Member* data_ = nullptr;  // size_ constructed members, room for capacity_
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // 0 in a parsed document, whose blocks hold the members
};

enum class JsonErrorCategory : std::uint8_t {
  EofWhileParsingValue,
  EofWhileParsingString,
  EofWhileParsingArray,
  EofWhileParsingObject,
  ExpectedValue,
  ExpectedColon,
  ExpectedArrayCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  KeyMustBeString,
  TrailingComma,
  TrailingCharacters,
  RecursionLimitExceeded,
  InvalidLiteral,
  InvalidNumber,
  NumberOutOfRange,
  ControlCharacterInString,
  InvalidEscape,
  InvalidUnicodeEscape,
  LoneSurrogate,
  InvalidUtf8,
};

// Why a document was refused and where: `offset` is the byte position of
// the fault in the input.
struct JsonError {
  JsonErrorCategory category;
  std::size_t offset;

  // The fault alone, e.g. "trailing characters".
  std::string_view message() const noexcept;
  // The fault and its position, e.g. "trailing characters at byte 12".
  std::string describe() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

// Containers may nest this many levels deep; one more is refused.
inline constexpr int MAX_NESTING_DEPTH = 127;

// Exactly one JSON text (RFC 8259) with nothing but whitespace around it.
std::expected<JsonValue, JsonError> parse_json(std::string_view bytes);

// Compact form: no whitespace, members in key order.
std::string to_json_bytes(const JsonValue& value);
// The compact form appended to `out`, unless the text would be longer than
// `limit` bytes: then `out` is left as it was and the result is false. The
// writer stops as soon as the text passes the limit, so what it costs stays
// within about `limit` bytes, however large the value.
bool append_json_bytes(std::string& out, const JsonValue& value, std::size_t limit);
// Pretty form: two-space indentation, line feeds, ": " after keys, no final
// line feed.
std::string to_pretty_json_bytes(const JsonValue& value);
// The same forms appended to an existing buffer.
void append_json_bytes(std::string& out, const JsonValue& value);
void append_pretty_json_bytes(std::string& out, const JsonValue& value);

}  // namespace host::json
