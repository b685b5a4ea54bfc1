// JSON text in and out: a strict parser (duplicate members refused), the compact writer, and the readers
// that turn JSON values into typed fields with serde-style complaints.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

// Records keep their members in the order they are set; generic documents that must be sorted use SortedJson.
using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;

namespace json {

// Parses text; refuses a member given twice in any object ("duplicate field `name`") and any text after the value.
Result<Json> parse(std::string_view text);

// Compact text: no blanks, UTF-8 as it is (invalid sequences replaced), control characters escaped.
std::string dump(const Json& value);
std::string dump(const SortedJson& value);
// Indented with two blanks, for the two files written for people to read.
std::string dump_pretty(const Json& value);

// serde-style description of a value for complaints: `string "abc"`, `integer `5``, `floating point `1.5``.
std::string describe(const Json& value);

// Field readers. Each refuses other JSON types and integers outside its range.
// The value of an optional member as written: the value, or null when there is none.
template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Result<std::string> read_text(const Json& v);
Result<std::optional<std::string>> read_opt_text(const Json* v);
Result<bool> read_bool(const Json& v);
Result<std::int64_t> read_i64(const Json& v);
Result<std::optional<std::int64_t>> read_opt_i64(const Json* v);
Result<std::uint8_t> read_u8(const Json& v);
Result<std::uint32_t> read_u32(const Json& v);
Result<std::uint64_t> read_u64(const Json& v);
// An enumeration word, given as the word or as an object whose only member is the word with null.
Result<std::string> read_word(const Json& v, std::span<const std::string_view> words);

// Reads a record from its object form or its array form (fields by position, in table order).
// Complaints follow serde's wording so that they read like the bridge's own.
class RecordReader {
 public:
  // `fields` in table order; `required_prefix` is the number of leading array elements that must be present
  // (the shortest array the record accepts).
  RecordReader(const Json& value, std::string record, std::span<const std::string_view> fields, std::size_t required_prefix,
               bool allow_array = true);
  // The complaint when the value is neither object nor array, or the array has the wrong size.
  const std::optional<std::string>& shape_error() const { return shape_error_; }
  // The value at field i, or nullptr when absent (missing member, or array element left off).
  const Json* get(std::size_t i) const;
  // "missing field `name`" for the object form, the element-count complaint for the array form.
  std::string missing(std::size_t i) const;
  bool is_array() const { return array_; }

 private:
  const Json& value_;
  std::string record_;
  std::span<const std::string_view> fields_;
  std::size_t required_;
  bool array_ = false;
  std::optional<std::string> shape_error_;
};

}  // namespace json
