// Command argument readers.
#include "records/args.hpp"

namespace records {

// A payload that is not an object, null included, holds no keys: the readers that need a value
// then answer missing(). The pointer leads into payload_, so it must not outlive this Args.
const Json* Args::find(std::string_view key) const {
  if (!payload_.is_object()) return nullptr;
  auto it = payload_.find(std::string(key));
  return it == payload_.end() ? nullptr : &*it;
}

Error Args::invalid(std::string_view key, std::string_view complaint) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(complaint));
}

Error Args::missing(std::string_view key) const {
  // Goes through invalid(), so the command is named twice: key `id` of command `save` gives
  // "invalid args `id` for command `save`: command save missing required key id".
  return invalid(key, "command " + command_ + " missing required key " + std::string(key));
}

Result<std::string> Args::text(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return missing(key);
  auto r = json::read_text(*v);
  // The reader's complaint sits in the error's `key`; it is wrapped here so that the caller learns
  // which argument and command it concerns.
  if (!r) return invalid(key, r.error().key);
  return r;
}

Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
  auto r = json::read_opt_text(find(key));
  if (!r) return invalid(key, r.error().key);
  return r;
}

Result<bool> Args::boolean(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return missing(key);
  auto r = json::read_bool(*v);
  if (!r) return invalid(key, r.error().key);
  return r;
}

Result<std::optional<bool>> Args::opt_boolean(std::string_view key) const {
  const Json* v = find(key);
  // Absent and null both give a successful result that holds no value. Without the null test, an
  // explicit null would go to read_bool as a value.
  if (v == nullptr || v->is_null()) return std::optional<bool>{};
  auto r = json::read_bool(*v);
  if (!r) return invalid(key, r.error().key);
  return std::optional<bool>(*r);
}

Result<std::int64_t> Args::i64(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return missing(key);
  auto r = json::read_i64(*v);
  if (!r) return invalid(key, r.error().key);
  return r;
}

Result<std::optional<std::int64_t>> Args::opt_i64(std::string_view key) const {
  auto r = json::read_opt_i64(find(key));
  if (!r) return invalid(key, r.error().key);
  return r;
}

Result<std::uint32_t> Args::u32(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return missing(key);
  auto r = json::read_u32(*v);
  if (!r) return invalid(key, r.error().key);
  return r;
}

Result<std::optional<std::uint32_t>> Args::opt_u32(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::uint32_t>{};
  auto r = json::read_u32(*v);
  if (!r) return invalid(key, r.error().key);
  return std::optional<std::uint32_t>(*r);
}

Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return missing(key);
  // A lone string is not taken as a list of one, and null is refused too. An empty array passes
  // and gives an empty list.
  if (!v->is_array()) return invalid(key, "invalid type: " + json::describe(*v) + ", expected a sequence");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    auto t = json::read_text(e);
    // The first bad element discards the whole list. The complaint names the argument, not the
    // element's position.
    if (!t) return invalid(key, t.error().key);
    out.push_back(std::move(*t));
  }
  return out;
}

Result<Json> Args::any(std::string_view key) const {
  const Json* v = find(key);
  // A caller cannot tell an absent key from an explicit null, and this reader never fails.
  if (v == nullptr) return Json(nullptr);
  return *v;
}

}  // namespace records
