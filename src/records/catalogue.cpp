// JSON forms of the catalogue records.
#include "records/catalogue.hpp"

#include <array>
#include <utility>

namespace records {

namespace {

// Fills a record's fields from a RecordReader. A value of the wrong type is the complaint at once; a missing
// required field is remembered and reported only when every present value has been read, as serde reports it
// after the members it walked.
class Fields {
 public:
  // Only a reference is kept, so the RecordReader must stay alive until finish() has been called.
  explicit Fields(const json::RecordReader& r) : r_(r) {}

  template <class T, class Read>
  void required(std::size_t i, T& out, Read read) {
    // After one wrong type every later call does nothing, so the complaint is about the first bad
    // field in call order. That is why from_json asks for the fields in table order.
    if (error_) return;
    const Json* v = r_.get(i);
    if (v == nullptr) {
      // Only the first missing index is kept, and reading goes on. A plan without `name` whose
      // `active` is a text is therefore refused for `active`; only if the rest reads well is
      // `name` reported.
      if (!missing_) missing_ = i;
      return;
    }
    take(out, read(*v));
  }

  // An absent member keeps the default already in `out`; null is not absence for these fields.
  template <class T, class Read>
  void defaulted(std::size_t i, T& out, Read read) {
    if (error_) return;
    const Json* v = r_.get(i);
    if (v == nullptr) return;
    // A null that is present goes to `read` like any other value, so it is judged there instead of
    // being replaced by the default.
    take(out, read(*v));
  }

  void opt_text(std::size_t i, std::optional<std::string>& out) {
    if (error_) return;
    // The pointer is passed on even when it is nullptr, so an absent optional field never counts
    // as missing.
    take(out, json::read_opt_text(r_.get(i)));
  }

  void opt_i64(std::size_t i, std::optional<std::int64_t>& out) {
    if (error_) return;
    take(out, json::read_opt_i64(r_.get(i)));
  }

  // Must be called before the record is used: the field calls report nothing themselves, and a
  // record with a failed field still holds defaults in it and in the fields after it. A wrong type
  // outranks a missing field.
  Status finish() const {
    if (error_) return fail(*error_);
    if (missing_) return fail(r_.missing(*missing_));
    return {};
  }

 private:
  template <class T, class R>
  void take(T& out, R&& r) {
    // `out` is written only on success, so a refused value leaves the default in place.
    if (!r) {
      error_ = r.error().key;
      return;
    }
    out = std::move(*r);
  }

  const json::RecordReader& r_;
  std::optional<std::string> error_;
  std::optional<std::size_t> missing_;
};

using json::opt;

// A name's position is the index that from_json passes to Fields, and its place in the array form.
// Inserting a name in the middle shifts every later index and changes the meaning of arrays
// already written.
constexpr std::array<std::string_view, 12> k_plan_fields = {
    "id",     "name",    "duration_minutes", "data_mb",          "max_devices", "down_kbps",
    "up_kbps", "price_minor", "expires_in_hours", "sort_order", "active",      "online"};
constexpr std::array<std::string_view, 5> k_method_fields = {"id", "name", "method_type", "active", "sort_order"};
constexpr std::array<std::string_view, 13> k_settings_fields = {
    "venue_name",      "accent",           "default_lang",     "code_letters",        "network_name",
    "currency_symbol", "fraction_digits",  "business_day_start_hour", "slip_paper_width", "print_on_create",
    "print_on_sell",   "online_sale_enabled", "online_currency"};
// These words must match the ones to_word() writes, or a saved width could not be read back.
constexpr std::array<std::string_view, 2> k_paper_words = {"mm58", "mm80"};

}  // namespace

Json Plan::to_json() const {
  Json j = Json::object();
  j["id"] = opt(id);
  j["name"] = name;
  j["duration_minutes"] = opt(duration_minutes);
  j["data_mb"] = opt(data_mb);
  j["max_devices"] = max_devices;
  j["down_kbps"] = opt(down_kbps);
  j["up_kbps"] = opt(up_kbps);
  j["price_minor"] = price_minor;
  j["expires_in_hours"] = opt(expires_in_hours);
  j["sort_order"] = sort_order;
  j["active"] = active;
  j["online"] = online;
  return j;
}

Result<Plan> Plan::from_json(const Json& v) {
  // `active` (element 10) has no default, so the shortest array reaches it even though `sort_order` defaults.
  json::RecordReader r(v, "Plan", k_plan_fields, 11);
  if (r.shape_error()) return fail(*r.shape_error());
  Plan p;
  Fields f(r);
  f.opt_text(0, p.id);
  f.required(1, p.name, json::read_text);
  f.opt_i64(2, p.duration_minutes);
  f.opt_i64(3, p.data_mb);
  f.required(4, p.max_devices, json::read_i64);
  f.opt_i64(5, p.down_kbps);
  f.opt_i64(6, p.up_kbps);
  f.required(7, p.price_minor, json::read_i64);
  f.opt_i64(8, p.expires_in_hours);
  f.defaulted(9, p.sort_order, json::read_i64);
  f.required(10, p.active, json::read_bool);
  f.defaulted(11, p.online, json::read_bool);
  // A failure returns the error alone; the partly filled plan is dropped.
  if (auto ok = f.finish(); !ok) return ok.error();
  return p;
}

Json PaymentMethod::to_json() const {
  Json j = Json::object();
  j["id"] = opt(id);
  j["name"] = name;
  j["method_type"] = method_type;
  j["active"] = active;
  j["sort_order"] = sort_order;
  return j;
}

Result<PaymentMethod> PaymentMethod::from_json(const Json& v) {
  // `active` at index 3 is the last field without a default, so an array needs at least 4 elements
  // and only `sort_order` can be left off.
  json::RecordReader r(v, "PaymentMethod", k_method_fields, 4);
  if (r.shape_error()) return fail(*r.shape_error());
  PaymentMethod m;
  Fields f(r);
  f.opt_text(0, m.id);
  f.required(1, m.name, json::read_text);
  // Any text is accepted as the method type; no list of words is checked at this point.
  f.required(2, m.method_type, json::read_text);
  f.required(3, m.active, json::read_bool);
  f.defaulted(4, m.sort_order, json::read_i64);
  if (auto ok = f.finish(); !ok) return ok.error();
  return m;
}

// Every value other than mm80 is written as "mm58", so a new width needs its own branch here.
std::string_view to_word(PaperWidth w) { return w == PaperWidth::mm80 ? "mm80" : "mm58"; }

Result<PaperWidth> paper_width_from_json(const Json& v) {
  auto word = json::read_word(v, k_paper_words);
  if (!word) return word.error();
  // Whatever read_word lets through other than "mm80" becomes mm58. A third width needs a case
  // here as well as an entry in k_paper_words.
  return *word == "mm80" ? PaperWidth::mm80 : PaperWidth::mm58;
}

Json Settings::to_json() const {
  Json j = Json::object();
  j["venue_name"] = venue_name;
  j["accent"] = accent;
  j["default_lang"] = default_lang;
  j["code_letters"] = code_letters;
  j["network_name"] = network_name;
  j["currency_symbol"] = currency_symbol;
  // The std::uint8_t fields are written as JSON numbers, not as characters: 2 goes out as 2.
  j["fraction_digits"] = fraction_digits;
  j["business_day_start_hour"] = business_day_start_hour;
  j["slip_paper_width"] = std::string(to_word(slip_paper_width));
  j["print_on_create"] = print_on_create;
  j["print_on_sell"] = print_on_sell;
  j["online_sale_enabled"] = online_sale_enabled;
  j["online_currency"] = online_currency;
  return j;
}

Result<Settings> Settings::from_json(const Json& v) {
  // No field is required, so the least array length is 0, and an empty object gives the same
  // record as Settings::defaults().
  json::RecordReader r(v, "Settings", k_settings_fields, 0);
  if (r.shape_error()) return fail(*r.shape_error());
  Settings s;
  Fields f(r);
  f.defaulted(0, s.venue_name, json::read_text);
  f.defaulted(1, s.accent, json::read_text);
  f.defaulted(2, s.default_lang, json::read_text);
  f.defaulted(3, s.code_letters, json::read_u8);
  f.defaulted(4, s.network_name, json::read_text);
  f.defaulted(5, s.currency_symbol, json::read_text);
  f.defaulted(6, s.fraction_digits, json::read_u8);
  f.defaulted(7, s.business_day_start_hour, json::read_u8);
  // paper_width_from_json returns a Result like the json readers do, so Fields can take it as a
  // reader and an unknown word ends up as an ordinary field complaint.
  f.defaulted(8, s.slip_paper_width, paper_width_from_json);
  f.defaulted(9, s.print_on_create, json::read_bool);
  f.defaulted(10, s.print_on_sell, json::read_bool);
  f.defaulted(11, s.online_sale_enabled, json::read_bool);
  f.defaulted(12, s.online_currency, json::read_text);
  if (auto ok = f.finish(); !ok) return ok.error();
  return s;
}

Result<Settings> Settings::from_text(std::string_view text) {
  auto parsed = json::parse(text);
  // Parse errors and field complaints are both returned unchanged, without the argument and
  // command wording that from_command adds.
  if (!parsed) return parsed.error();
  return from_json(*parsed);
}

Json to_json(const std::vector<Plan>& plans) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  Json out = Json::array();
  for (const auto& p : plans) out.push_back(p.to_json());
  return out;
}

Json to_json(const std::vector<PaymentMethod>& methods) {
  Json out = Json::array();
  for (const auto& m : methods) out.push_back(m.to_json());
  return out;
}

}  // namespace records
