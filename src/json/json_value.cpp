// JsonValue, JsonArray, JsonMap and JsonError: storage of values built by
// code, lookup, equality, descriptions.
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "json/json.h"
#include "json/json_document.h"
#include "json/json_scan.h"

namespace host::json {

namespace {

// Bytes as valid UTF-8: a copy of `text` with each ill-formed sequence
// replaced by U+FFFD. Empty when `text` is valid already, which is the
// usual case and costs one scan.
std::optional<std::string> repaired_utf8(std::string_view text) {
  // Scans once and copies only after the first bad sequence, so valid input allocates nothing.
  // `run` marks where the next unchanged stretch starts; each ill-formed sequence flushes the
  // bytes since `run`, appends U+FFFD, then skips `len` bytes as reported by the check. Example:
  // if "a\xFFb" has a one-byte bad sequence, the result is "a", EF BF BD, "b".
  const char* p = text.data();
  const char* const end = p + text.size();
  std::string fixed;
  bool broken = false;
  const char* run = p;
  while (p != end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    std::size_t len;
    if (detail::check_utf8_sequence(p, end, len) == detail::Utf8Check::Valid) {
      p += len;
      continue;
    }
    if (!broken) {
      fixed.reserve(text.size() + 8);
      broken = true;
    }
    fixed.append(run, p);
    fixed.append("\xEF\xBF\xBD");
    p += len;
    run = p;
  }
  // No repair happened, so the caller keeps using `text` as it is.
  if (!broken) return std::nullopt;
  fixed.append(run, end);
  return fixed;
}

}  // namespace

// --- JsonValue -------------------------------------------------------------

void JsonValue::set_valid_string(const char* data, std::size_t size) {
  // Strings up to kSmallCapacity bytes are stored inline and tagged kSmallString, which makes the
  // writers test them for escapes. The previous contents are not released here, so callers call it
  // only on a value that holds nothing, as both constructors that use it do.
  if (size <= kSmallCapacity) {
    rep_.small.tag = kSmallString;
    rep_.small.size = static_cast<std::uint8_t>(size);
    if (size != 0) std::memcpy(rep_.small.bytes, data, size);
    return;
  }
  // A longer string gets a heap block: a size_t length followed by the bytes, with no terminator.
  // Its escape growth is marked unknown, so the writer scans the string when it needs a size
  // bound.
  char* block = static_cast<char*>(::operator new(sizeof(std::size_t) + size));
  std::memcpy(block, &size, sizeof size);
  std::memcpy(block + sizeof(std::size_t), data, size);
  rep_.wide.tag = kString;
  rep_.wide.flag = kOwned;
  rep_.wide.growth = kGrowthUnknown;
  rep_.wide.string = block;
}

void JsonValue::release_heap() noexcept {
  // A value flagged kDocument owns a parsed document's blocks whatever its tag. The blocks are
  // freed as a whole through the header found from the array pointer.
  if (rep_.wide.flag == kDocument) {
    detail::free_blocks(&detail::head_of(rep_.wide.array)->block);
  } else {
    switch (tag()) {
      case kString:
        ::operator delete(rep_.wide.string);  // its block may be larger than the string
        break;
      case kArray:
        delete rep_.wide.array;
        break;
      case kObject:
        delete rep_.wide.object;
        break;
      default:
        break;
    }
  }
  // The value reads as null afterwards, so its old storage is not used again.
  rep_.wide.tag = kNull;
}

// The copy constructor makes an owned copy of strings, arrays and objects. The copy is taken
// before release_heap because it reads from storage that release_heap frees. The copy's tag is
// then set to null so that its destructor leaves the adopted storage alone.
void JsonValue::take_ownership() {
  JsonValue copy(*this);  // copies are always values of their own
  release_heap();
  rep_ = copy.rep_;
  copy.rep_.wide.tag = kNull;
}

JsonValue::JsonValue(std::string_view text) {
  rep_.wide.tag = kNull;
  // Ill-formed UTF-8 is replaced by U+FFFD before storing, so a stored string is always valid and
  // can be written without checking.
  if (auto fixed = repaired_utf8(text)) {
    set_valid_string(fixed->data(), fixed->size());
  } else {
    set_valid_string(text.data(), text.size());
  }
}

JsonValue::JsonValue(JsonArray array) {
  // The kOwned flag makes release_heap delete the JsonArray instead of freeing document blocks.
  // The same holds for objects below.
  rep_.wide.array = new JsonArray(std::move(array));
  rep_.wide.tag = kArray;
  rep_.wide.flag = kOwned;
}

JsonValue::JsonValue(JsonMap object) {
  rep_.wide.object = new JsonMap(std::move(object));
  rep_.wide.tag = kObject;
  rep_.wide.flag = kOwned;
}

JsonValue JsonValue::empty_object() { return JsonValue(JsonMap()); }
JsonValue JsonValue::empty_array() { return JsonValue(JsonArray()); }

// Strings are copied again through set_valid_string, so a string that lived in a document becomes
// an owned inline or heap string. Arrays and objects are deep copies through their own copy
// constructors. Any other tag, meaning a scalar or an inline plain string, holds no pointer and is
// copied bitwise.
JsonValue::JsonValue(const JsonValue& other) {
  rep_.wide.tag = kNull;
  switch (other.tag()) {
    case kString: {
      const std::string_view s = other.string_unchecked();
      set_valid_string(s.data(), s.size());
      break;
    }
    case kArray:
      rep_.wide.array = new JsonArray(*other.rep_.wide.array);
      rep_.wide.tag = kArray;
      rep_.wide.flag = kOwned;
      break;
    case kObject:
      rep_.wide.object = new JsonMap(*other.rep_.wide.object);
      rep_.wide.tag = kObject;
      rep_.wide.flag = kOwned;
      break;
    default:
      rep_ = other.rep_;
      break;
  }
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    JsonValue copy(other);  // may throw: leave *this intact until it is made
    *this = std::move(copy);
  }
  return *this;
}

// Every tag not listed, kObject included, falls to Object.
JsonKind JsonValue::kind() const noexcept {
  switch (tag()) {
    case kNull:
      return JsonKind::Null;
    case kBool:
      return JsonKind::Bool;
    case kUnsigned:
    case kNegative:
    case kFloat:
      return JsonKind::Number;
    case kSmallPlainString:
    case kSmallString:
    case kString:
      return JsonKind::String;
    case kArray:
      return JsonKind::Array;
    default:
      return JsonKind::Object;
  }
}

std::optional<bool> JsonValue::as_bool() const noexcept {
  // A bool keeps its value in the flag field.
  if (tag() == kBool) return rep_.wide.flag != 0;
  return std::nullopt;
}

std::optional<JsonNumber> JsonValue::as_number() const noexcept {
  switch (tag()) {
    case kUnsigned:
      return JsonNumber::from_unsigned(rep_.wide.u);
    case kNegative:
      return JsonNumber::from_signed(rep_.wide.i);
    case kFloat:
      return JsonNumber::from_double(rep_.wide.d);
    default:
      return std::nullopt;
  }
}

std::optional<std::string_view> JsonValue::as_string() const noexcept {
  if (!is_string()) return std::nullopt;
  return string_unchecked();
}

// A value that is not an object gives nullptr rather than throwing.
const JsonValue* JsonValue::get(std::string_view key) const noexcept {
  return is_object() ? static_cast<const JsonMap*>(rep_.wide.object)->find(key) : nullptr;
}

JsonValue* JsonValue::get(std::string_view key) {
  JsonMap* map = as_object();
  return map != nullptr ? map->find(key) : nullptr;
}

// A null value turns into an empty object first, so null.set("a", 1) yields {"a":1}. Any other
// value that is not an object is left as it is, and the call returns false.
bool JsonValue::set(std::string_view key, JsonValue value) {
  if (is_null()) *this = JsonValue(JsonMap());
  JsonMap* map = as_object();
  if (map == nullptr) return false;
  map->insert_or_assign(key, std::move(value));
  return true;
}

bool operator==(const JsonValue& a, const JsonValue& b) noexcept {
  // Values are compared by kind, not by tag. An inline string and a heap string with the same
  // bytes are equal, and numbers compare through JsonNumber.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JsonKind::Null:
      return true;
    case JsonKind::Bool:
      return a.rep_.wide.flag == b.rep_.wide.flag;
    case JsonKind::Number:
      return *a.as_number() == *b.as_number();
    case JsonKind::String:
      return a.string_unchecked() == b.string_unchecked();
    case JsonKind::Array:
      // Arrays compare element by element. Objects compare member by member in their sorted order.
      return *a.rep_.wide.array == *b.rep_.wide.array;
    case JsonKind::Object:
      return *a.rep_.wide.object == *b.rep_.wide.object;
  }
  return false;
}

// --- JsonArray -------------------------------------------------------------

// Element storage is raw memory holding size_ constructed values. JsonValue
// moves never throw, so moving values between buffers cannot fail halfway.
// The copying constructors delegate to the default one, so that the
// destructor releases what was copied when a copy runs out of memory.

JsonArray::JsonArray(std::initializer_list<JsonValue> values) : JsonArray() {
  reserve(values.size());
  // Reserving first means the loop never reallocates.
  for (const JsonValue& v : values) new (data_ + size_++) JsonValue(v);
}

JsonArray::JsonArray(const JsonArray& other) : JsonArray() {
  reserve(other.size_);
  for (const JsonValue& v : other) new (data_ + size_++) JsonValue(v);
}

JsonArray& JsonArray::operator=(const JsonArray& other) {
  if (this != &other) {
    JsonArray copy(other);
    *this = std::move(copy);
  }
  return *this;
}

JsonArray& JsonArray::operator=(JsonArray&& other) noexcept {
  if (this != &other) {
    // Our old elements go into `taken` and are destroyed when it leaves scope, after `other` has
    // been moved out.
    JsonArray taken(std::move(other));  // `other` may lie inside one of our elements
    std::swap(data_, taken.data_);
    std::swap(size_, taken.size_);
    std::swap(capacity_, taken.capacity_);
  }
  return *this;
}

JsonArray::~JsonArray() {
  clear();
  if (data_ != nullptr) ::operator delete(data_);
}

void JsonArray::clear() noexcept {
  // Destroys the elements but keeps the buffer and its capacity.
  for (std::size_t i = 0; i < size_; ++i) data_[i].~JsonValue();
  size_ = 0;
}

void JsonArray::reserve(std::size_t capacity) {
  // Capacity only grows, and to exactly the size asked. If the allocation throws, nothing has
  // changed.
  if (capacity <= capacity_) return;
  auto* fresh = static_cast<JsonValue*>(::operator new(capacity * sizeof(JsonValue)));
  // Records move by their bytes: a moved-from record is left to nobody.
  if (size_ != 0) std::memcpy(static_cast<void*>(fresh), data_, size_ * sizeof(JsonValue));
  // The old buffer is freed without running destructors because its elements now live in `fresh`.
  if (data_ != nullptr) ::operator delete(data_);
  data_ = fresh;
  capacity_ = capacity;
}

const JsonValue& JsonArray::at(std::size_t i) const {
  // Out-of-range indexes throw; they are never clamped.
  if (i >= size_) throw std::out_of_range("JsonArray::at");
  return data_[i];
}

JsonValue& JsonArray::at(std::size_t i) {
  if (i >= size_) throw std::out_of_range("JsonArray::at");
  return data_[i];
}

bool operator==(const JsonArray& a, const JsonArray& b) noexcept {
  if (a.size_ != b.size_) return false;
  for (std::size_t i = 0; i < a.size_; ++i) {
    if (!(a.data_[i] == b.data_[i])) return false;
  }
  return true;
}

// --- JsonMap ---------------------------------------------------------------

JsonMap::JsonMap(std::initializer_list<std::pair<std::string_view, JsonValue>> members) : JsonMap() {
  // Members go through insert_or_assign, which keeps keys sorted and unique. With duplicate keys
  // the later value wins: {b:1, a:2, b:3} becomes {a:2, b:3}.
  reserve(members.size());
  for (const auto& [key, value] : members) insert_or_assign(key, value);
}

JsonMap::JsonMap(const JsonMap& other) : JsonMap() {
  // `other` is already sorted and unique, so its members are copied in order with no lookups.
  reserve(other.size_);
  for (std::size_t i = 0; i < other.size_; ++i) {
    new (data_ + i) Member{other.data_[i].key, other.data_[i].value};
    ++size_;
  }
}

JsonMap& JsonMap::operator=(const JsonMap& other) {
  if (this != &other) {
    JsonMap copy(other);
    *this = std::move(copy);
  }
  return *this;
}

JsonMap& JsonMap::operator=(JsonMap&& other) noexcept {
  if (this != &other) {
    JsonMap taken(std::move(other));  // `other` may lie inside one of our members
    std::swap(data_, taken.data_);
    std::swap(size_, taken.size_);
    std::swap(capacity_, taken.capacity_);
  }
  return *this;
}

JsonMap::~JsonMap() {
  clear();
  if (data_ != nullptr) ::operator delete(data_);
}

void JsonMap::clear() noexcept {
  for (std::size_t i = 0; i < size_; ++i) data_[i].~Member();
  size_ = 0;
}

void JsonMap::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  auto* fresh = static_cast<Member*>(::operator new(capacity * sizeof(Member)));
  if (size_ != 0) std::memcpy(static_cast<void*>(fresh), data_, size_ * sizeof(Member));
  if (data_ != nullptr) ::operator delete(data_);
  data_ = fresh;
  capacity_ = capacity;
}

// A binary search over members kept sorted by key_less. It returns the first index whose key is
// not less than `key`, or size_. Example: with keys a, c, e and "d", the range narrows to lo=2
// (after c<d) and then hi=2, so 2 is returned.
std::size_t JsonMap::lower_bound(std::string_view key) const noexcept {
  std::size_t lo = 0, hi = size_;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (detail::key_less(data_[mid].key.string_unchecked(), key)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

const JsonValue* JsonMap::find(std::string_view key) const noexcept {
  const std::size_t i = lower_bound(key);
  // lower_bound only gives a position, so the key at it must still be checked for equality.
  if (i < size_ && data_[i].key.string_unchecked() == key) return &data_[i].value;
  return nullptr;
}

JsonValue* JsonMap::find(std::string_view key) noexcept {
  return const_cast<JsonValue*>(static_cast<const JsonMap*>(this)->find(key));
}

JsonValue& JsonMap::insert_or_assign(std::string_view key, JsonValue value) {
  // The key is repaired before searching, so the search and the stored key agree on the same
  // bytes.
  JsonValue stored_key(key);  // repaired to valid UTF-8 like any string
  const std::string_view k = stored_key.string_unchecked();
  const std::size_t i = lower_bound(k);
  if (i < size_ && data_[i].key.string_unchecked() == k) {
    // For an existing key, only the value is replaced and the stored key stays.
    data_[i].value = std::move(value);
    return data_[i].value;
  }
  // Capacity grows 0→4→8→16. Growing is done before the shift because reserve moves the buffer,
  // while index i stays valid.
  if (size_ == capacity_) reserve(capacity_ < 4 ? 4 : capacity_ * 2);
  // The tail moves up by one member, by its bytes.
  std::memmove(static_cast<void*>(data_ + i + 1), data_ + i, (size_ - i) * sizeof(Member));
  new (data_ + i) Member{std::move(stored_key), std::move(value)};
  ++size_;
  // The reference stays valid only until the next insertion or reserve moves the members.
  return data_[i].value;
}

bool JsonMap::erase(std::string_view key) noexcept {
  const std::size_t i = lower_bound(key);
  if (i >= size_ || data_[i].key.string_unchecked() != key) return false;
  // The member is destroyed before its slot is covered, and the tail moves down by its bytes. The
  // buffer is never shrunk.
  data_[i].~Member();
  std::memmove(static_cast<void*>(data_ + i), data_ + i + 1, (size_ - i - 1) * sizeof(Member));
  --size_;
  return true;
}

bool operator==(const JsonMap& a, const JsonMap& b) noexcept {
  // Both maps are sorted with unique keys, so comparing by position is the same as comparing as
  // sets.
  if (a.size_ != b.size_) return false;
  for (std::size_t i = 0; i < a.size_; ++i) {
    if (a.data_[i].key.string_unchecked() != b.data_[i].key.string_unchecked()) return false;
    if (!(a.data_[i].value == b.data_[i].value)) return false;
  }
  return true;
}

// --- JsonError -------------------------------------------------------------

std::string_view JsonError::message() const noexcept {
  // Each category maps to a fixed static text, so the view never dangles.
  switch (category) {
    case JsonErrorCategory::EofWhileParsingValue:
      return "EOF while parsing a value";
    case JsonErrorCategory::EofWhileParsingString:
      return "EOF while parsing a string";
    case JsonErrorCategory::EofWhileParsingArray:
      return "EOF while parsing an array";
    case JsonErrorCategory::EofWhileParsingObject:
      return "EOF while parsing an object";
    case JsonErrorCategory::ExpectedValue:
      return "expected value";
    case JsonErrorCategory::ExpectedColon:
      return "expected `:`";
    case JsonErrorCategory::ExpectedArrayCommaOrEnd:
      return "expected `,` or `]`";
    case JsonErrorCategory::ExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case JsonErrorCategory::KeyMustBeString:
      return "key must be a string";
    case JsonErrorCategory::TrailingComma:
      return "trailing comma";
    case JsonErrorCategory::TrailingCharacters:
      return "trailing characters";
    case JsonErrorCategory::RecursionLimitExceeded:
      return "recursion limit exceeded";
    case JsonErrorCategory::InvalidLiteral:
      return "invalid literal";
    case JsonErrorCategory::InvalidNumber:
      return "invalid number";
    case JsonErrorCategory::NumberOutOfRange:
      return "number out of range";
    case JsonErrorCategory::ControlCharacterInString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case JsonErrorCategory::InvalidEscape:
      return "invalid escape";
    case JsonErrorCategory::InvalidUnicodeEscape:
      return "invalid hex digit in \\u escape";
    case JsonErrorCategory::LoneSurrogate:
      return "unpaired surrogate in \\u escape";
    case JsonErrorCategory::InvalidUtf8:
      return "invalid UTF-8 in string";
  }
  // Reached only for a category value outside the listed enumerators.
  return "invalid JSON";
}

std::string JsonError::describe() const {
  // Example: ExpectedValue at offset 12 gives "expected value at byte 12".
  std::string text(message());
  text += " at byte ";
  text += std::to_string(offset);
  return text;
}

}  // namespace host::json
