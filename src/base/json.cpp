// Strict JSON parsing, the compact writer and the typed field readers.
#include "base/json.hpp"

#include <limits>

namespace json {

// The callback records a repeated key instead of stopping, so the text is read to its end and a
// syntax error takes precedence: `{"a":1,"a":2` is "invalid JSON", while the same text with its
// closing brace is "duplicate field `a`".
Result<Json> parse(std::string_view text) {
  // nlohmann keeps the last of two equal members silently; the callback sees each key as it is read and
  // tracks the keys of every open object so a repeat can be refused.
  std::vector<std::vector<std::string>> open;
  std::optional<std::string> duplicate;
  auto cb = [&](int /*depth*/, Json::parse_event_t ev, Json& parsed) {
    switch (ev) {
      case Json::parse_event_t::object_start:
        // One key list per open object, innermost last. A nested object therefore starts with an
        // empty list, and `{"a":{"a":1}}` is accepted.
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open.empty() && parsed.is_string()) {
          const auto& k = parsed.get_ref<const std::string&>();
          for (const auto& seen : open.back()) {
            // The first repeat is the one reported; later ones leave it as it is.
            if (seen == k && !duplicate) duplicate = k;
          }
          open.back().push_back(k);
        }
        break;
      default:
        break;
    }
    // True keeps the value just read; false would make the parser drop it from the result.
    return true;
  };
  Json v = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (v.is_discarded()) return fail("invalid JSON");
  if (duplicate) return fail("duplicate field `" + *duplicate + "`");
  return v;
}

// With the library's default handler a string holding invalid UTF-8 would throw here; `replace`
// writes U+FFFD in its place.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump(const SortedJson& value) {
  return value.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}
std::string dump_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    // The parser stores integers without a minus sign as unsigned and the others as signed, so 5
    // arrives here and -5 in the case above.
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      // Going through dump quotes and escapes the text, and keeps invalid UTF-8 from throwing
      // while a complaint is being built.
      return "string " + dump(v);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

namespace {
std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}
std::string invalid_value(const Json& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

// A number of the right kind but out of range is an "invalid value", anything else an "invalid
// type". For u8, 300 exceeds 255 and gives "invalid value: integer `300`, expected u8"; 5.0 is
// stored as a float and is refused by type although it is whole.
template <class T>
Result<T> read_unsigned(const Json& v, std::string_view expected) {
  // This test has to come first: is_number_integer is also true for unsigned numbers, and one
  // above the int64 maximum would turn negative when read as int64.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) return fail(invalid_value(v, expected));
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // The sign is tested before the cast, since -1 becomes 18446744073709551615, which the range
    // check for uint64 would let through.
    if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) return fail(invalid_value(v, expected));
    return static_cast<T>(n);
  }
  return fail(invalid_type(v, expected));
}
}  // namespace

Result<std::string> read_text(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::optional<std::string>> read_opt_text(const Json* v) {
  // A missing member and an explicit null both give an empty optional; a value of another type is
  // still an error.
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  auto t = read_text(*v);
  if (!t) return t.error();
  return std::optional<std::string>(std::move(*t));
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::int64_t> read_i64(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // Unsigned storage reaches past int64: 9223372036854775807 is accepted, and one more is
    // refused rather than wrapping to a negative number.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fail(invalid_value(v, "i64"));
    return static_cast<std::int64_t>(n);
  }
  return fail(invalid_type(v, "i64"));
}

Result<std::optional<std::int64_t>> read_opt_i64(const Json* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>{};
  auto n = read_i64(*v);
  if (!n) return n.error();
  return std::optional<std::int64_t>(*n);
}

Result<std::uint8_t> read_u8(const Json& v) { return read_unsigned<std::uint8_t>(v, "u8"); }
Result<std::uint32_t> read_u32(const Json& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> read_u64(const Json& v) { return read_unsigned<std::uint64_t>(v, "u64"); }

Result<std::string> read_word(const Json& v, std::span<const std::string_view> words) {
  const Json* word = &v;
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    // `word` must point at something that outlives this block, hence the static. Being per thread
    // it needs no lock, and the next call may overwrite it because the result holds a copy of the
    // text.
    static thread_local Json key;
    key = v.begin().key();
    word = &key;
  }
  // The complaint describes `v` as it was given, not the key taken out of it.
  if (!word->is_string()) return fail(invalid_type(v, "an enumeration word"));
  const auto& w = word->get_ref<const std::string&>();
  for (auto candidate : words) {
    if (candidate == w) return w;
  }
  std::string list;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Three words a, b and c read "one of `a`, `b` or `c`"; a single word stands alone, without
    // "one of".
    if (i > 0) list += i + 1 == words.size() ? " or " : ", ";
    list += "`" + std::string(words[i]) + "`";
  }
  return fail("unknown variant `" + w + "`, expected " + (words.size() == 1 ? "" : "one of ") + list);
}

// The reader keeps a reference to `value` and a view of `fields`, so both must outlive it. A wrong
// shape is stored, not thrown, and get does not look at it: callers check shape_error first, or a
// string, for instance, would look like a record with all members missing.
RecordReader::RecordReader(const Json& value, std::string record, std::span<const std::string_view> fields,
                           std::size_t required_prefix, bool allow_array)
    : value_(value), record_(std::move(record)), fields_(fields), required_(required_prefix) {
  if (value.is_object()) return;
  if (value.is_array() && allow_array) {
    array_ = true;
    // With three fields and a required prefix of two, arrays of two or three elements pass. Object
    // members are not checked here; their absence shows when get returns nullptr.
    if (value.size() > fields.size()) {
      shape_error_ = "invalid length " + std::to_string(value.size()) + ", expected struct " + record_ + " with " +
                     std::to_string(fields.size()) + " elements";
    } else if (value.size() < required_) {
      shape_error_ = "invalid length " + std::to_string(value.size()) + ", expected struct " + record_ + " with " +
                     std::to_string(fields.size()) + " elements";
    }
    return;
  }
  shape_error_ = invalid_type(value, "struct " + record_);
}

// The pointer leads into the caller's value. A member written as null gives a pointer to that
// null, not nullptr; the optional readers treat both alike. `i` must be below the number of
// fields, as the object form does not check it.
const Json* RecordReader::get(std::size_t i) const {
  if (array_) return i < value_.size() ? &value_[i] : nullptr;
  auto it = value_.find(std::string(fields_[i]));
  return it == value_.end() ? nullptr : &*it;
}

std::string RecordReader::missing(std::size_t i) const {
  if (array_) {
    return "invalid length " + std::to_string(value_.size()) + ", expected struct " + record_ + " with " +
           std::to_string(fields_.size()) + " elements";
  }
  return "missing field `" + std::string(fields_[i]) + "`";
}

}  // namespace json
