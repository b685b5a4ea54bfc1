// JSON forms of the online guest sales records and the online-sale plan entry.
#include "records/online.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace records {

namespace {

constexpr std::array<std::string_view, 2> k_gateway_plan_fields = {"id", "price_minor"};
constexpr std::array<std::string_view, 3> k_order_fields = {"id", "plan", "status"};
constexpr std::array<std::string_view, 2> k_answer_fields = {"orders", "portal_url"};
constexpr std::array<std::string_view, 5> k_account_fields = {"provider", "status", "charges_enabled",
                                                              "payments_enabled", "ready"};
constexpr std::array<std::string_view, 2> k_config_fields = {"account", "payment_domains"};

// Held as a signed 64-bit value so that std::min and std::clamp compare it with the plan's
// std::int64_t limits in one type.
constexpr std::int64_t k_u32_max = std::numeric_limits<std::uint32_t>::max();

using json::opt;

// A list member: every element read with `read`; anything but an array is refused, null included.
template <class T, class Read>
Result<std::vector<T>> read_list(const Json& v, Read read) {
  if (!v.is_array()) return fail("invalid type: " + json::describe(v) + ", expected a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto item = read(e);
    // One bad element refuses the whole list; the items read before it are dropped.
    if (!item) return item.error();
    out.push_back(std::move(*item));
  }
  return out;
}

// Reads a defaulted member into `out` when present.
template <class T, class Read>
Status read_defaulted(const json::RecordReader& r, std::size_t i, T& out, Read read) {
  // Only absence keeps the default in `out`. A null is present, so it goes to `read`.
  const Json* v = r.get(i);
  if (v == nullptr) return {};
  auto value = read(*v);
  if (!value) return value.error();
  out = std::move(*value);
  return {};
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. The euro
// sign is the bytes E2 82 AC: E2 counts, the other two do not, so the result is 1. The text is not
// checked for being well-formed.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// A positive limit as the portal takes it; none (no limit) for an absent, zero or negative one.
SortedJson positive_or_null(const std::optional<std::int64_t>& v, std::int64_t cap) {
  // Zero and below must be sorted out before the cast, since -1 turned into an unsigned value
  // would become a huge limit. With the 32-bit cap, 0 gives null, 512 stays 512 and 5000000000
  // becomes 4294967295.
  if (!v || *v <= 0) return SortedJson(nullptr);
  return SortedJson(static_cast<std::uint64_t>(std::min(*v, cap)));
}

}  // namespace

Result<GatewayPlan> GatewayPlan::from_json(const Json& v) {
  json::RecordReader r(v, "GatewayPlan", k_gateway_plan_fields, 1);
  if (r.shape_error()) return fail(*r.shape_error());
  GatewayPlan p;
  // The price is read before the id is looked at, so a price of the wrong type is the complaint
  // even when `id` is missing.
  if (auto ok = read_defaulted(r, 1, p.price_minor, json::read_i64); !ok) return ok.error();
  const Json* id = r.get(0);
  if (id == nullptr) return fail(r.missing(0));
  auto text = json::read_text(*id);
  if (!text) return text.error();
  p.id = std::move(*text);
  return p;
}

Result<GatewayOrder> GatewayOrder::from_json(const Json& v) {
  json::RecordReader r(v, "GatewayOrder", k_order_fields, 3);
  if (r.shape_error()) return fail(*r.shape_error());
  GatewayOrder o;
  // Remembers the first absent field while the present ones are still read. An order with no `id`
  // and a malformed `plan` is therefore refused for the plan, and the missing `id` is reported
  // only when everything present reads well.
  std::optional<std::size_t> missing;
  if (const Json* id = r.get(0)) {
    auto text = json::read_text(*id);
    if (!text) return text.error();
    o.id = std::move(*text);
  } else {
    missing = 0;
  }
  if (const Json* plan = r.get(1)) {
    auto p = GatewayPlan::from_json(*plan);
    // The nested plan's complaint is passed on as it is, with nothing added to say that it came
    // from inside an order.
    if (!p) return p.error();
    o.plan = std::move(*p);
  } else if (!missing) {
    missing = 1;
  }
  // Any value, null included; only its absence is refused.
  if (const Json* status = r.get(2)) {
    o.status = *status;
  } else if (!missing) {
    missing = 2;
  }
  if (missing) return fail(r.missing(*missing));
  return o;
}

std::optional<std::string> GatewayOrder::state_word() const {
  // Since from_json keeps any status, its form is tested here. A status that is no object, has no
  // `state` or has one that is not a text gives no word instead of an error, so callers must
  // handle the empty result.
  if (!status.is_object()) return std::nullopt;
  auto it = status.find("state");
  if (it == status.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// True for exactly 32 characters from 0-9 and a-f; capital letters fail. from_json does not apply
// this test, so an order that was read without error may still fail it.
bool GatewayOrder::has_valid_reference() const {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<OrdersAnswer> OrdersAnswer::from_json(const Json& v) {
  json::RecordReader r(v, "OrdersAnswer", k_answer_fields, 0);
  if (r.shape_error()) return fail(*r.shape_error());
  OrdersAnswer a;
  // Absent orders leave the list empty, but a single malformed order refuses the whole answer.
  if (auto ok = read_defaulted(r, 0, a.orders,
                               [](const Json& list) { return read_list<GatewayOrder>(list, GatewayOrder::from_json); });
      !ok) {
    return ok.error();
  }
  auto url = json::read_opt_text(r.get(1));
  if (!url) return url.error();
  a.portal_url = std::move(*url);
  return a;
}

Json AccountView::to_json() const {
  Json j = Json::object();
  j["provider"] = provider;
  j["status"] = status;
  j["charges_enabled"] = charges_enabled;
  j["payments_enabled"] = payments_enabled;
  j["ready"] = ready;
  return j;
}

Result<AccountView> AccountView::from_json(const Json& v) {
  json::RecordReader r(v, "AccountView", k_account_fields, 0);
  if (r.shape_error()) return fail(*r.shape_error());
  AccountView a;
  // The braced list is evaluated in full, left to right, before the loop starts, so all five
  // fields are read even if the first fails. The loop then returns the first failure in table
  // order.
  for (auto ok : {read_defaulted(r, 0, a.provider, json::read_text), read_defaulted(r, 1, a.status, json::read_text),
                  read_defaulted(r, 2, a.charges_enabled, json::read_bool),
                  read_defaulted(r, 3, a.payments_enabled, json::read_bool),
                  read_defaulted(r, 4, a.ready, json::read_bool)}) {
    if (!ok) return ok.error();
  }
  return a;
}

Result<GuestConfig> GuestConfig::from_json(const Json& v) {
  json::RecordReader r(v, "GuestConfig", k_config_fields, 0);
  if (r.shape_error()) return fail(*r.shape_error());
  GuestConfig c;
  // An absent account keeps its default-constructed value, and a present one is read by its own
  // from_json with the same rules.
  if (auto ok = read_defaulted(r, 0, c.account, AccountView::from_json); !ok) return ok.error();
  if (auto ok = read_defaulted(r, 1, c.payment_domains,
                               [](const Json& list) { return read_list<std::string>(list, json::read_text); });
      !ok) {
    return ok.error();
  }
  return c;
}

Json OnlineStatus::to_json() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  j["currency"] = currency;
  j["unavailable"] = opt(unavailable);
  j["account"] = account ? account->to_json() : Json(nullptr);
  j["last_error"] = opt(last_error);
  return j;
}

// Gives the first reason that applies, so the order of the tests decides the answer: with sales
// off, "off" hides a missing currency. `loaded` may be dereferenced only after the test for it.
std::optional<std::string> online_unavailable(bool enabled, const std::string& currency,
                                              const std::optional<GuestConfig>& loaded) {
  if (!enabled) return "off";
  // Counts characters, not bytes, so three signs of three bytes each pass although the text is 9
  // bytes long. Only the length is tested, not whether the code exists.
  if (code_points(currency) != 3) return "currency_missing";
  if (!loaded) return "not_loaded";
  if (!loaded->account.ready) return "account_not_ready";
  // A configuration without payment domains gets the same word as one that was never loaded.
  if (loaded->payment_domains.empty()) return "not_loaded";
  return std::nullopt;
}

OnlineStatus online_status(bool enabled, const std::string& currency, const std::optional<GuestConfig>& loaded,
                           std::optional<std::string> last_error) {
  OnlineStatus s;
  s.enabled = enabled;
  s.currency = currency;
  s.unavailable = online_unavailable(enabled, currency, loaded);
  // The account is copied whenever a configuration is loaded, even if sales are off or
  // unavailable; otherwise to_json writes it as null.
  if (loaded) s.account = loaded->account;
  // The last error is only reported; it plays no part in `unavailable`.
  s.last_error = std::move(last_error);
  return s;
}

std::optional<SortedJson> online_sale_plan_entry(const Plan& plan) {
  // A plan not saved yet has no id to be sold under, so it yields no entry and the caller has to
  // leave it out.
  if (!plan.id) return std::nullopt;
  SortedJson e = SortedJson::object();
  // The cap is the type's own maximum, so a positive data limit passes unchanged, unlike the two
  // speeds.
  e["data_mb"] = positive_or_null(plan.data_mb, std::numeric_limits<std::int64_t>::max());
  e["down_kbps"] = positive_or_null(plan.down_kbps, k_u32_max);
  // An absent or negative duration becomes 0 here, not null as for the other limits.
  e["duration_minutes"] =
      static_cast<std::uint64_t>(std::clamp<std::int64_t>(plan.duration_minutes.value_or(0), 0, k_u32_max));
  e["id"] = *plan.id;
  // Kept within 1 to 255: 0 becomes 1 and 300 becomes 255.
  e["max_devices"] = static_cast<std::uint64_t>(std::clamp<std::int64_t>(plan.max_devices, 1, 255));
  e["name"] = plan.name;
  // The price stays signed and is not clamped, so it leaves exactly as the plan holds it.
  e["price_minor"] = plan.price_minor;
  e["up_kbps"] = positive_or_null(plan.up_kbps, k_u32_max);
  return e;
}

}  // namespace records
