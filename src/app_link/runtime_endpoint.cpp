// Decoding of the runtime endpoint file, straight from the bytes with the
// JSON cursor: no tree is built, members that the host does not know are
// skipped without recursion, and the first fault met ends the decode.
#include "app_link/runtime_endpoint.h"

#include <optional>
#include <utility>

#include "json/json_cursor.h"

namespace host {

namespace {

using json::JsonCursor;
using json::JsonError;
using json::JsonErrorCategory;
using json::JsonKind;

// Appears in the type and length faults, for example "invalid type: number, expected struct
// RuntimeEndpoint at byte 0".
constexpr std::string_view kRecordName = "struct RuntimeEndpoint";

// Names a kind for fault messages. Object leaves the switch through break and gets its name from
// the final return.
std::string_view kind_name(JsonKind kind) {
  switch (kind) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Bool:
      return "boolean";
    case JsonKind::Number:
      return "number";
    case JsonKind::String:
      return "string";
    case JsonKind::Array:
      return "array";
    case JsonKind::Object:
      break;
  }
  return "object";
}

// Single-use decoder holding the cursor over the bytes. input_size_ is kept so that an
// end-of-input error can be told apart when it struck at the very end.
class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : input_size_(bytes.size()), cursor_(bytes) {}

  // Accepts the object form or the two-element array form, and after it only whitespace. For
  // example, "  42" is skipped whole and then fails as "invalid type: number, expected struct
  // RuntimeEndpoint at byte 2".
  HostResult<RuntimeEndpoint> run() {
    cursor_.skip_whitespace();
    const std::size_t start = cursor_.offset();
    const auto kind = cursor_.peek_kind();
    // Input that is empty or only whitespace gives EofWhileParsingValue. Any other character that
    // cannot start a value gives ExpectedValue.
    if (!kind) return syntax_here(cursor_.at_end() ? JsonErrorCategory::EofWhileParsingValue
                                                   : JsonErrorCategory::ExpectedValue);
    if (*kind != JsonKind::Object && *kind != JsonKind::Array) {
      // A scalar is read whole first, so that a malformed one reports its
      // own syntax fault.
      auto skipped = cursor_.skip_value();
      if (!skipped) return syntax(skipped.error());
      return std::unexpected(
          fault("invalid type: " + std::string(kind_name(*kind)) + ", expected " + std::string(kRecordName), start));
    }
    auto record = *kind == JsonKind::Object ? decode_object() : decode_array();
    if (!record) return record;
    cursor_.skip_whitespace();
    // Something like "{...} x" is refused as TrailingCharacters at the offset of the x.
    if (!cursor_.at_end()) return syntax_here(JsonErrorCategory::TrailingCharacters);
    return record;
  }

 private:
  enum class Field { Endpoint, Nonce, Other };

  // Appends the offset, so ("duplicate field `nonce`", 20) becomes "duplicate field `nonce` at
  // byte 20".
  static HostError fault(std::string text, std::size_t offset) {
    text += " at byte ";
    text += std::to_string(offset);
    return HostError::described(std::move(text));
  }
  static std::unexpected<HostError> syntax(const JsonError& error) {
    return std::unexpected(HostError::described(error.describe()));
  }
  std::unexpected<HostError> syntax_here(JsonErrorCategory category) const {
    return syntax(cursor_.error_here(category));
  }
  // Inside a container, running out of input is the container's end of
  // input, as parse_json reports it.
  std::unexpected<HostError> syntax_inside(JsonError error, JsonErrorCategory container_eof) const {
    // Only an end-of-value error at the exact input end is renamed to the container's category.
    // For example, "{\"a\":" becomes EofWhileParsingObject, while errors elsewhere keep their own
    // category.
    if (error.category == JsonErrorCategory::EofWhileParsingValue && error.offset == input_size_) {
      error.category = container_eof;
    }
    return syntax(error);
  }

  // The value at the cursor, which must be a string. Containers are refused
  // at their opening bracket; other scalars are read first, so that a
  // malformed one reports its syntax fault rather than its type.
  HostResult<std::string> read_string_value(JsonErrorCategory container_eof) {
    const std::size_t start = cursor_.offset();
    const auto kind = cursor_.peek_kind();
    // Running out of input where a value should start is reported with the enclosing container's
    // category.
    if (!kind) return syntax_here(cursor_.at_end() ? container_eof : JsonErrorCategory::ExpectedValue);
    if (*kind == JsonKind::String) {
      auto text = cursor_.read_string();
      if (!text) return syntax(text.error());
      return std::move(*text);
    }
    // Containers are not skipped, so their fault points at the opening bracket and nothing inside
    // them is read.
    if (*kind != JsonKind::Array && *kind != JsonKind::Object) {
      auto skipped = cursor_.skip_value();
      if (!skipped) return syntax_inside(skipped.error(), container_eof);
    }
    return std::unexpected(fault("invalid type: " + std::string(kind_name(*kind)) + ", expected a string", start));
  }

  // Both fields are required, in either order. Members with other names are skipped whatever their
  // value, even when repeated. Missing-field faults carry the offset just past the closing brace.
  HostResult<RuntimeEndpoint> decode_object() {
    constexpr auto eof = JsonErrorCategory::EofWhileParsingObject;
    std::optional<std::string> endpoint;
    std::optional<std::string> nonce;
    cursor_.advance();  // '{'
    cursor_.skip_whitespace();
    // "{}" closes at once and then fails as missing field `endpoint`.
    if (cursor_.peek() == '}') {
      cursor_.advance();
    } else {
      for (;;) {
        if (cursor_.at_end()) return syntax_here(eof);
        // A member must begin with a quote; anything else, including a bare name, is
        // KeyMustBeString.
        if (cursor_.peek() != '"') return syntax_here(JsonErrorCategory::KeyMustBeString);
        const std::size_t name_start = cursor_.offset();
        auto name = cursor_.read_string_view();
        if (!name) return syntax(name.error());
        // Names are compared after their escapes are resolved.
        const Field field = *name == "endpoint" ? Field::Endpoint : *name == "nonce" ? Field::Nonce : Field::Other;
        // A repeated field is refused before anything of its value is read.
        if (field == Field::Endpoint && endpoint) return std::unexpected(fault("duplicate field `endpoint`", name_start));
        // The duplicate fault carries the offset of the repeated name, and is raised before the
        // colon is checked.
        if (field == Field::Nonce && nonce) return std::unexpected(fault("duplicate field `nonce`", name_start));

        cursor_.skip_whitespace();
        if (cursor_.at_end()) return syntax_here(eof);
        if (cursor_.peek() != ':') return syntax_here(JsonErrorCategory::ExpectedColon);
        cursor_.advance();
        cursor_.skip_whitespace();

        // Unknown members are skipped with their syntax still checked, so a malformed value there
        // still fails the decode.
        if (field == Field::Other) {
          auto skipped = cursor_.skip_value();
          if (!skipped) return syntax_inside(skipped.error(), eof);
        } else {
          auto text = read_string_value(eof);
          if (!text) return forward_error(text);
          (field == Field::Endpoint ? endpoint : nonce) = std::move(*text);
        }

        cursor_.skip_whitespace();
        if (cursor_.at_end()) return syntax_here(eof);
        if (cursor_.peek() == ',') {
          cursor_.advance();
          cursor_.skip_whitespace();
          // "{\"a\":1,}" is refused as TrailingComma at the '}'.
          if (cursor_.peek() == '}') return syntax_here(JsonErrorCategory::TrailingComma);
          continue;
        }
        if (cursor_.peek() == '}') {
          cursor_.advance();
          break;
        }
        // Any other character after a value, such as a second value or ']', ends the decode here.
        return syntax_here(JsonErrorCategory::ExpectedObjectCommaOrEnd);
      }
    }
    // For example, "{\"nonce\":\"n\"}" gives "missing field `endpoint` at byte 13", 13 being the
    // offset after '}'.
    if (!endpoint) return std::unexpected(fault("missing field `endpoint`", cursor_.offset()));
    if (!nonce) return std::unexpected(fault("missing field `nonce`", cursor_.offset()));
    return RuntimeEndpoint{std::move(*endpoint), std::move(*nonce)};
  }

  // The fault's offset is wherever the cursor stands, which is the ']' that closed the array too
  // early.
  HostError invalid_length(std::size_t found) const {
    return fault("invalid length " + std::to_string(found) + ", expected " + std::string(kRecordName) +
                     " with 2 elements",
                 cursor_.offset());
  }

  // Exactly two strings are required, endpoint first and nonce second.
  HostResult<RuntimeEndpoint> decode_array() {
    constexpr auto eof = JsonErrorCategory::EofWhileParsingArray;
    cursor_.advance();  // '['
    cursor_.skip_whitespace();
    // "[]" is refused as invalid length 0 before any element is read.
    if (cursor_.peek() == ']') return std::unexpected(invalid_length(0));

    auto endpoint = read_string_value(eof);
    if (!endpoint) return forward_error(endpoint);
    cursor_.skip_whitespace();
    if (cursor_.at_end()) return syntax_here(eof);
    // A single element gives invalid length 1.
    if (cursor_.peek() == ']') return std::unexpected(invalid_length(1));
    if (cursor_.peek() != ',') return syntax_here(JsonErrorCategory::ExpectedArrayCommaOrEnd);
    cursor_.advance();
    cursor_.skip_whitespace();
    // "[\"a\",]" is TrailingComma, not a missing second element.
    if (cursor_.peek() == ']') return syntax_here(JsonErrorCategory::TrailingComma);

    auto nonce = read_string_value(eof);
    if (!nonce) return forward_error(nonce);
    // The array must close now; a further element is not looked at.
    cursor_.skip_whitespace();
    if (cursor_.at_end()) return syntax_here(eof);
    // A third element is never read. "[\"a\",\"b\",\"c\"]" is TrailingCharacters at the third
    // element, while "[\"a\",\"b\",]" is TrailingComma.
    if (cursor_.peek() == ',') {
      cursor_.advance();
      cursor_.skip_whitespace();
      if (cursor_.peek() == ']') return syntax_here(JsonErrorCategory::TrailingComma);
      return syntax_here(JsonErrorCategory::TrailingCharacters);
    }
    if (cursor_.peek() != ']') return syntax_here(JsonErrorCategory::TrailingCharacters);
    cursor_.advance();
    return RuntimeEndpoint{std::move(*endpoint), std::move(*nonce)};
  }

  std::size_t input_size_;
  JsonCursor cursor_;
};

}  // namespace

// Each call builds a fresh Decoder, so no cursor state carries over between inputs.
HostResult<RuntimeEndpoint> RuntimeEndpoint::parse(std::string_view bytes) { return Decoder(bytes).run(); }

}  // namespace host
