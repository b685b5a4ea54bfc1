// Online guest sales: amounts, the offer, the order rows, the intake, the settlement, the loop and the commands.
#include "portal/online.hpp"

#include <algorithm>
#include <csignal>
#include <limits>

#include "access/access.hpp"
#include "account/guest_sales.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "app/test_hooks.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "diag/log.hpp"
#include "portal/hook_args.hpp"
#include "wifi/db.hpp"
#include "wifi/frame.hpp"
#include "wifi/online_store.hpp"
#include "wifi/plans.hpp"
#include "wifi/settings.hpp"
#include "wifi/tickets.hpp"

namespace online {

namespace {

using rt::Task;

constexpr std::int64_t k_i64_max = std::numeric_limits<std::int64_t>::max();

bool is_one_of(std::string_view code, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), code) != list.end();
}

// Decimals of the provider's smallest unit: JPY 0, BHD 3, and 2 for whatever is not listed or is
// not three letters long. The match is case-sensitive.
int currency_exponent(std::string_view code) {
  if (code.size() != 3) return 2;
  if (is_one_of(code, {"BIF", "CLP", "DJF", "GNF", "JPY", "KMF", "KRW", "MGA", "PYG", "RWF", "VND", "VUV", "XAF",
                       "XOF", "XPF"})) {
    return 0;
  }
  if (is_one_of(code, {"BHD", "JOD", "KWD", "OMR", "TND"})) return 3;
  return 2;
}

// The provider amount must be a multiple of this. ISK and UGX have exponent 2 but step 100, so
// only whole units pass; the three-decimal currencies must end in 0.
std::int64_t amount_step(std::string_view code) {
  if (is_one_of(code, {"ISK", "UGX"})) return 100;
  if (is_one_of(code, {"BHD", "JOD", "KWD", "OMR", "TND"})) return 10;
  return 1;
}

// provider_amount passes differences of two values in 0..3, so the result is at most 1000 and
// can't overflow.
std::int64_t power_of_ten(int n) {
  std::int64_t p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// The first `n` Unicode scalar values of a text (ill-formed bytes count one each).
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t taken = 0;
  std::size_t at = 0;
  while (at < s.size() && taken < n) {
    std::size_t bad = 0;
    const std::size_t len = utf8::sequence(s.substr(at), bad);
    // Moves by a whole sequence, or by the bad bytes, so the cut does not fall inside a character:
    // "aéb" cut to 2 gives "aé", three bytes.
    at += len > 0 ? len : bad;
    ++taken;
  }
  return std::string(s.substr(0, at));
}

// Exactly 32 lowercase hex digits. The reference is put unescaped into request paths and the
// comma-joined status query, so the loop applies this check before it uses one from outside.
bool is_reference(const std::string& s) {
  return s.size() == 32 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An integer member that fits a signed 64-bit value.
std::optional<std::int64_t> charge_id_of(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find("charge_id");
  if (it == object.end()) return std::nullopt;
  // Unsigned values are tested first because is_number_integer() is true for them as well, and a
  // plain get would wrap. 9223372036854775808 gives nullopt, one less is accepted.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(k_i64_max)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// A missing member, a wrong type and a non-object all give nullopt, which compares unequal to
// every string; callers can compare the result directly.
std::optional<std::string> string_member(const Json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Json unavailable_body(const char* error) {
  SortedJson body = SortedJson::object();
  body["error"] = error;
  body["ok"] = false;
  return Json(body);
}

void changed(AppState& app) { app.host.emit("wifi://changed", Json(nullptr)); }

// The row statements on a blocking worker; a poisoned lock or a database error is ignored.
template <class F>
Task<void> run_ignored(AppState& app, F fn) {
  // Error results are discarded along with exceptions, so a caller can't assume the row was
  // written. `fn` is taken by value and lives in this frame while the worker uses it.
  try {
    static_cast<void>(co_await app.wifi_db->run(fn));
  } catch (...) {
  }
}

// An empty `error` keeps the text already stored in the row; see set_order_status.
Task<void> store_status(AppState& app, const std::string& order_ref, std::string_view status,
                        const std::optional<std::string>& error) {
  auto work = [&](sql::Db& db) { return set_order_status(db, order_ref, status, error); };
  co_await run_ignored(app, work);
}

// The order's row on a blocking worker; a poisoned lock or a failed worker gives "database unavailable".
Task<Result<std::optional<OrderRow>>> read_order(AppState& app, const std::string& order_ref) {
  auto find = [&](sql::Db& db) -> Result<std::optional<OrderRow>> { return find_order(db, order_ref); };
  try {
    co_return co_await app.wifi_db->run(find);
  } catch (...) {
    co_return fail("database unavailable");
  }
}

// Whole seconds from `since` to now.
std::int64_t secs_since(clocks::MonoTime since) {
  // Fractions are cut off: 9.9 s counts as 9, so an interval of 10 s is due only once ten full
  // seconds have passed.
  return std::chrono::duration_cast<std::chrono::seconds>(clocks::mono_now() - since).count();
}

// Armed by a test hook and taken with exchange(false), so one arming stops the process at one
// sale.
std::atomic<bool> g_kill_after_sale{false};

}  // namespace

// --- amounts and the offer ---

ProviderAmount provider_amount(std::int64_t amount, int fraction_digits, std::string_view currency) {
  // Out-of-range digits are clamped, so 5 is read as 3. `d` is the scale of the stored amount, `e`
  // that of the provider; the two branches below move the value from one to the other.
  const int d = std::clamp(fraction_digits, 0, 3);
  const int e = currency_exponent(currency);
  ProviderAmount out;
  std::int64_t v = amount;
  if (e < d) {
    const std::int64_t div = power_of_ten(d - e);
    // Refused, not rounded, so the guest is charged exactly the stored price. With 2 digits and
    // JPY the divisor is 100: 1500 becomes 15, while 1550 leaves 50 and is not convertible.
    if (v % div != 0) return out;
    v /= div;
  } else if (e > d) {
    const std::int64_t mul = power_of_ten(e - d);
    // With 0 digits and USD, 5 becomes 500. A product beyond 64 bits is reported as not
    // convertible.
    if (__builtin_mul_overflow(v, mul, &v)) return out;
  }
  // Tested on the scaled value: 12340 in BHD at 3 digits passes, 12345 does not. For ISK at 2
  // digits 1500 passes and 1550 does not.
  if (v % amount_step(currency) != 0) return out;
  out.convertible = true;
  out.amount = v;
  return out;
}

// nullopt means no offer at all. If the conditions hold but no plan qualifies, the offer is still
// returned, with an empty plan list.
std::optional<SortedJson> online_sale_offer(const records::Settings& settings, const std::vector<records::Plan>& plans,
                                            const std::optional<records::GuestConfig>& cached) {
  if (!settings.online_sale_enabled || !cached || !cached->account.ready || settings.online_currency.size() != 3 ||
      cached->payment_domains.empty()) {
    return std::nullopt;
  }
  SortedJson offered = SortedJson::array();
  for (const auto& plan : plans) {
    if (plan.price_minor <= 0 || !plan.active || !plan.online) continue;
    // The same conversion is made when the order comes in; a plan it can't convert is left out
    // here so that a guest does not pick one that would then be refused.
    if (!provider_amount(plan.price_minor, settings.fraction_digits, settings.online_currency).convertible) continue;
    if (auto entry = records::online_sale_plan_entry(plan)) offered.push_back(std::move(*entry));
  }
  SortedJson out = SortedJson::object();
  out["currency"] = settings.online_currency;
  out["enabled"] = true;
  out["fraction_digits"] = settings.fraction_digits;
  out["payment_domains"] = cached->payment_domains;
  out["plans"] = std::move(offered);
  out["provider"] = cached->account.provider;
  out["symbol"] = settings.currency_symbol;
  return out;
}

records::OnlineStatus status(const records::Settings& settings, const portal::GuestConfigCache& cache) {
  return records::online_status(settings.online_sale_enabled, settings.online_currency, cache.snapshot(),
                                cache.last_error());
}

bool checkout_url_allowed(std::string_view checkout_url, const std::vector<std::string>& payment_domains) {
  auto parsed = url::parse(checkout_url);
  if (!parsed || parsed->scheme != "https" || !parsed->host || parsed->host->empty()) return false;
  auto lower = [](std::string s) {
    for (auto& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  };
  const std::string host = lower(*parsed->host);
  // The whole host has to match, ignoring ASCII case: with "pay.example" listed, "PAY.example"
  // passes but "a.pay.example" does not. Empty entries are skipped so they can't match anything.
  return std::any_of(payment_domains.begin(), payment_domains.end(),
                     [&](const std::string& d) { return !d.empty() && lower(d) == host; });
}

// --- the order rows ---

std::optional<OrderRow> find_order(sql::Db& db, const std::string& order_ref) {
  auto st = db.prepare(
      "SELECT plan_id, amount_minor, charge_id, ticket_id, status FROM wifi_online_orders WHERE order_ref = ?1");
  if (!st) return std::nullopt;
  st->bind(1, order_ref);
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  OrderRow out;
  out.plan_id = st->text(0);
  out.amount_minor = st->i64(1);
  out.charge_id = st->opt_i64(2);
  out.ticket_id = st->opt_text(3);
  out.status = st->text(4);
  // Asked after the last column has been read, so a row with a column that failed is dropped whole
  // and not returned half filled.
  if (!st->row_status()) return std::nullopt;
  return out;
}

bool is_paid(const OrderRow& row) {
  // A ticket id settles it whatever the status says. "paid_unsold" counts too: the money is in but
  // the voucher is missing, so such an order goes to settlement again and is not refused.
  return row.ticket_id || row.status == "sold" || row.status == "done" || row.status == "paid_unsold";
}

// Exactly one part of the result is filled: `paid`, `refusal` or `opened`. take_order tests them
// in that order, and the paid case is decided before any setting is looked at.
OpenResult open_order(sql::Db& db, const std::string& order_ref, const std::string& gateway_id,
                      const std::string& plan_id, std::int64_t gateway_price,
                      const std::optional<records::GuestConfig>& cached) {
  auto refuse = [](std::string key) {
    OpenResult r;
    r.refusal = std::move(key);
    return r;
  };
  // The refusals below are for orders still to be sold; one that was paid is handed over whatever they say.
  const std::optional<OrderRow> existing = find_order(db, order_ref);
  if (existing && is_paid(*existing)) {
    OpenResult r;
    r.paid = true;
    return r;
  }
  const records::Settings settings = db::load_settings(db);
  if (!settings.online_sale_enabled) return refuse("off");
  if (settings.online_currency.size() != 3) return refuse("currency_missing");
  // A missing configuration and one without payment domains share a refusal. `cached` is non-null
  // whenever `opened` is returned, which take_order relies on when it checks the checkout address.
  if (!cached) return refuse("not_loaded");
  if (!cached->account.ready) return refuse("account_not_ready");
  if (cached->payment_domains.empty()) return refuse("not_loaded");

  OpenResult out;
  if (!existing) {
    auto plans = db::list_plans(db, false);
    if (!plans) return refuse(plans.error().key);
    auto plan = std::find_if(plans->begin(), plans->end(), [&](const records::Plan& p) {
      return p.id && *p.id == plan_id && p.online && p.price_minor > 0;
    });
    if (plan == plans->end()) return refuse("plan_not_offered");
    // The gateway shows the price it was last given. If the plan's price has changed since, the
    // order is refused so that the guest does not pay a sum other than the one shown.
    if (plan->price_minor != gateway_price) return refuse("price_changed");
    const auto converted = provider_amount(plan->price_minor, settings.fraction_digits, settings.online_currency);
    if (!converted.convertible) return refuse("price_not_convertible");
    const std::int64_t at = db::now();
    // The row keeps the price in the settings' own minor units, because the later sale works with
    // that; the provider's amount goes only into `opened`. For 1500 at 2 digits in JPY the row
    // says 1500 and the checkout asks for 15.
    auto st = db.prepare(
        "INSERT INTO wifi_online_orders (order_ref, gateway, plan_id, plan_name, amount_minor, currency, charge_id, "
        "status, ticket_id, admitted, error, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, 'opening', NULL, NULL, NULL, ?7, ?7)");
    if (!st) return refuse(st.error().key);
    st->bind(1, order_ref).bind(2, gateway_id).bind(3, plan_id).bind(4, plan->name).bind(5, plan->price_minor);
    st->bind(6, settings.online_currency).bind(7, at);
    if (auto done = st->run(); !done) return refuse(done.error().key);
    out.opened = OpenedOrder{plan->name, converted.amount, settings.online_currency};
    return out;
  }

  // An unpaid order seen before, for example after the cloud was offline. Name, amount and
  // currency come from the row, so a plan edited or withdrawn since the first intake does not
  // alter the order.
  auto st = db.prepare("SELECT plan_name, currency, amount_minor FROM wifi_online_orders WHERE order_ref = ?1");
  if (!st) return refuse(st.error().key);
  st->bind(1, order_ref);
  auto row = st->step();
  if (!row) return refuse(row.error().key);
  if (!*row) return refuse("wifi_online.order_unknown");
  const std::string plan_name = st->text(0);
  const std::string currency = st->text(1);
  const std::int64_t amount = st->i64(2);
  if (auto ok = st->row_status(); !ok) return refuse(ok.error().key);
  // The stored amount means nothing in another currency, so the order ends here and is not
  // converted.
  if (currency != settings.online_currency) return refuse("currency_changed");
  const auto converted = provider_amount(amount, settings.fraction_digits, currency);
  if (!converted.convertible) return refuse("price_not_convertible");
  out.opened = OpenedOrder{plan_name, converted.amount, currency};
  return out;
}

// A missing charge id is stored as NULL, also over an earlier one; settlement can then still take
// the id from the cloud's list.
Status mark_checkout(sql::Db& db, const std::string& order_ref, std::optional<std::int64_t> charge_id) {
  auto st = db.prepare(
      "UPDATE wifi_online_orders SET charge_id = ?2, status = 'checkout', updated_at = ?3 WHERE order_ref = ?1");
  if (!st) return st.error();
  st->bind(1, order_ref).bind(2, charge_id).bind(3, db::now());
  if (auto done = st->run(); !done) return done.error();
  return {};
}

Status set_order_status(sql::Db& db, const std::string& order_ref, std::string_view status,
                        const std::optional<std::string>& error) {
  // COALESCE keeps the old error when ?3 is NULL. A row that went to "paid_unsold" with a text and
  // later to "done" without one still shows that text.
  auto st = db.prepare(
      "UPDATE wifi_online_orders SET status = ?2, error = COALESCE(?3, error), updated_at = ?4 WHERE order_ref = ?1");
  if (!st) return st.error();
  st->bind(1, order_ref).bind(2, status).bind(3, error).bind(4, db::now());
  if (auto done = st->run(); !done) return done.error();
  return {};
}

Status set_admitted(sql::Db& db, const std::string& order_ref, bool admitted) {
  auto st = db.prepare("UPDATE wifi_online_orders SET admitted = ?2, updated_at = ?3 WHERE order_ref = ?1");
  if (!st) return st.error();
  st->bind(1, order_ref).bind(2, admitted ? 1 : 0).bind(3, db::now());
  if (auto done = st->run(); !done) return done.error();
  return {};
}

Status mark_gateway_gone(sql::Db& db, const std::string& order_ref) {
  // IS NOT 1 matches both NULL and 0, where <> 1 would skip NULL. A device already recorded as
  // admitted keeps that record even if a repeated hand-over is rejected.
  auto st = db.prepare(
      "UPDATE wifi_online_orders SET admitted = 0, error = 'gateway_gone', updated_at = ?2 "
      "WHERE order_ref = ?1 AND admitted IS NOT 1");
  if (!st) return st.error();
  st->bind(1, order_ref).bind(2, db::now());
  if (auto done = st->run(); !done) return done.error();
  return {};
}

// --- the cloud's configuration ---

Task<Status> fetch_guest_config(AppState& app, bool refresh) {
  if (!app.account || !app.portal) co_return fail("guest_sales_unavailable");
  std::string resource = "config";
  std::string query = refresh ? "&refresh=true" : "";
  auto answer = co_await account::guest_sales_get(*app.account, std::move(resource), std::move(query));
  portal::GuestConfigCache& cache = app.portal->guest_config;
  if (!answer) {
    const std::string& key = answer.error().key;
    // These two keys mean there is no account to sell through, so the cached configuration is
    // dropped and the offer ends. Other errors, such as being offline, leave the last
    // configuration in use.
    if (key == "not_signed_in" || key == "guest_sales_unavailable") {
      if (cache.replace(std::nullopt)) app.wifi_db->set_portal_dirty();
    }
    co_return answer.error();
  }
  auto decoded = records::GuestConfig::from_json(*answer);
  // An answer that can't be decoded leaves the cache as it was.
  if (!decoded) co_return fail("bad_answer");
  if (cache.replace(std::move(*decoded))) {
    app.wifi_db->set_portal_dirty();
    changed(app);
  }
  co_return Status{};
}

// --- orders at the gateway ---

Task<OrderOutcome> post_order_result(std::shared_ptr<gateway::Gateway> gw, std::string order_ref, Json body) {
  std::string method = "POST";
  std::string path = "/api/portal/orders/" + order_ref + "/result";
  std::optional<Json> sent = std::move(body);
  auto answer = co_await gateway::request(std::move(gw), std::move(method), std::move(path), std::move(sent));
  OrderOutcome out;
  if (!answer) co_return out;
  auto [http_status, reply] = gateway::read_json(*answer);
  // Three outcomes: below 400 the gateway took the result; 400, 404, 409 and 422 are final, as
  // repeating the post would not help. Any other code, such as 500, and a missing reply leave the
  // initial outcome, which a settlement may try again.
  if (http_status < 400) {
    out.outcome = Outcome::answered;
    out.body = std::move(reply);
  } else if (http_status == 400 || http_status == 404 || http_status == 409 || http_status == 422) {
    out.outcome = Outcome::rejected;
  }
  co_return out;
}

Task<void> refuse_order(AppState& app, std::shared_ptr<gateway::Gateway> gw, std::string order_ref,
                        std::string reason) {
  // The row is read again because the order may have been paid since the caller decided to refuse
  // it. A paid order goes to settlement instead, which does not call back into refuse_order, so
  // the two can't loop.
  const auto found = co_await read_order(app, order_ref);
  if (found && *found && is_paid(**found)) {
    diag::warn("wifi online: order " + order_ref + " is paid and not refused (" + reason + ")");
    co_await settle_paid_order(app, std::move(gw), std::move(order_ref), std::nullopt);
    co_return;
  }
  diag::warn("wifi online: order " + order_ref + " refused (" + reason + ")");
  // The exact reason stays in the row and the log; the guest's side hears only "unavailable". The
  // row is written first, so the reason is on record even if the gateway can't be reached.
  const std::optional<std::string> error = reason;
  co_await store_status(app, order_ref, "failed", error);
  Json body = unavailable_body("unavailable");
  static_cast<void>(co_await post_order_result(std::move(gw), std::move(order_ref), std::move(body)));
}

Task<void> take_order(AppState& app, std::shared_ptr<gateway::Gateway> gw, records::GatewayOrder order,
                      std::optional<std::string> portal_url) {
  const std::string order_ref = order.id;
  const std::string gateway_id = gw->fingerprint();
  // One snapshot serves both the checks in open_order and the address check below, so a
  // configuration replaced during the awaits can't mix two lists of domains.
  const std::optional<records::GuestConfig> cached = app.portal->guest_config.snapshot();

  // 1-3. The checks and the row.
  auto open = [&](sql::Db& db) -> Result<OpenResult> {
    return open_order(db, order_ref, gateway_id, order.plan.id, order.plan.price_minor, cached);
  };
  Result<OpenResult> opened = fail("database unavailable");
  try {
    // `open` refers to locals of this frame, which stay alive while the task is suspended here. If
    // the worker throws, the gateway is told nothing and the order can be taken again in a later
    // cycle.
    opened = co_await app.wifi_db->run(open);
  } catch (...) {
    co_return;
  }
  if (!opened) co_return;
  if (opened->paid) {
    // Listed again after it was paid: no checkout and no refusal; the settlement hands over the voucher.
    co_await settle_paid_order(app, gw, order_ref, std::nullopt);
    co_return;
  }
  if (!opened->opened) {
    co_await refuse_order(app, gw, order_ref, opened->refusal);
    co_return;
  }
  const OpenedOrder& o = *opened->opened;

  // 4-6. The cloud's checkout.
  if (!app.account) co_return;
  SortedJson request = SortedJson::object();
  request["amount_minor"] = o.amount_minor;
  request["currency"] = o.currency;
  request["order_ref"] = order_ref;
  // Cut by characters, not bytes, so a long name stays valid UTF-8 when the name itself is.
  request["plan_name"] = first_chars(o.plan_name, k_plan_name_chars);
  request["portal_url"] = portal_url ? SortedJson(*portal_url) : SortedJson(nullptr);
  std::string action = "checkout";
  Json body = Json(request);
  auto answer = co_await account::guest_sales_post(*app.account, std::move(action), std::move(body));
  if (!answer) {
    const std::string key = answer.error().key;
    // Passing trouble: the order is not refused. Its row stays, and when the gateway lists it as
    // pending again open_order takes the branch for existing rows. The error is kept for the
    // status command.
    if (key == "offline" || key == "rate_limited") {
      app.portal->guest_config.set_last_error(key);
      co_return;
    }
    // No refusal for an order the cloud holds as paid; it is left to the settled charges that the
    // loop collects.
    if (key == "already_paid") co_return;
    co_await refuse_order(app, gw, order_ref, key);
    co_return;
  }

  // 7. Only a page at one of the payment domains goes to the guest.
  const auto checkout_url = string_member(*answer, "checkout_url");
  // Dereferencing `cached` is allowed because open_order refuses an order without a configuration
  // and that case has returned above.
  if (!checkout_url || !checkout_url_allowed(*checkout_url, cached->payment_domains)) {
    co_await refuse_order(app, gw, order_ref, "bad_answer");
    co_return;
  }

  // 8-9.
  const std::optional<std::int64_t> charge_id = charge_id_of(*answer);
  auto mark = [&](sql::Db& db) { return mark_checkout(db, order_ref, charge_id); };
  // Comes before the hand-over, so the charge id is normally in the row before the guest can reach
  // the payment page.
  co_await run_ignored(app, mark);

  // 10. The hand-over.
  std::string method = "POST";
  std::string path = "/api/portal/orders/" + order_ref + "/checkout";
  Json handed = Json::object();
  handed["url"] = *checkout_url;
  std::optional<Json> sent = std::move(handed);
  auto reply = co_await gateway::request(gw, std::move(method), std::move(path), std::move(sent));
  if (!reply) {
    diag::warn("wifi online: could not hand the checkout to the gateway: " + reply.error().key);
  } else if (const auto code = gateway::read_json(*reply).first; code >= 400) {
    diag::warn("wifi online: gateway refused the checkout for " + order_ref + ": " + std::to_string(code));
    Json refused = unavailable_body("unavailable");
    std::string ref = order_ref;
    static_cast<void>(co_await post_order_result(gw, std::move(ref), std::move(refused)));
  }
  // 11.
  app.portal->guest_config.set_last_error(std::nullopt);
}

Task<void> settle_paid_order(AppState& app, std::shared_ptr<gateway::Gateway> gw, std::string order_ref,
                             std::optional<std::int64_t> charge_id) {
  // 1-3. SalesLock shared keeps the sale from a settings save (which may rescale amounts) or a restore.
  std::optional<rt::AsyncRwLock::Guard> sales;
  // Taken before the row is read, so the amount can't be rescaled between reading and selling. The
  // order is sales lock first, then portal_lock; code that needs both must keep to it.
  sales.emplace(co_await app.sales_lock.lock_shared());
  const auto found = co_await read_order(app, order_ref);
  if (!found || !*found) {
    diag::warn("wifi online: paid order " + order_ref + " is not known here; left for the desk");
    co_return;
  }
  // A copy from before the sale. Its ticket_id later tells a first sale from a repeated
  // settlement, and only a first sale announces a change to the interface.
  const OrderRow row = **found;

  // 4-7. The sale, once per order, under portal_lock so that no push reads the vouchers meanwhile.
  std::optional<rt::AsyncMutex::Guard> portal_held;
  portal_held.emplace(co_await app.portal->portal_lock.lock());
  // Two results are nested to keep two failures apart: the outer one is the database, after which
  // the row is left alone for another try; the inner one is the sale itself refusing, which is
  // recorded as "paid_unsold".
  auto sell = [&](sql::Db& db) -> Result<Result<records::Ticket>> {
    return db::fulfil_online_order(db, order_ref, row.plan_id, row.amount_minor);
  };
  Result<Result<records::Ticket>> sold = fail("database unavailable");
  bool worker_failed = false;
  try {
    sold = co_await app.wifi_db->run(sell);
  } catch (...) {
    worker_failed = true;
  }
  // The amount is no longer needed once the sale has run, so settings saves may go on during the
  // network calls. portal_lock stays held until the gateway has answered.
  sales.reset();
  if (worker_failed || !sold) co_return;
  if (!*sold) {
    // 8.
    const std::string text = sold->error().key;
    diag::error("wifi online: paid order " + order_ref + " could not be sold: " + text);
    const std::optional<std::string> error = text;
    // The status still counts as paid, so a later settlement tries the sale again and a refusal
    // can't overwrite it through refuse_order.
    co_await store_status(app, order_ref, "paid_unsold", error);
    Json body = unavailable_body("unavailable");
    std::string ref = order_ref;
    static_cast<void>(co_await post_order_result(gw, std::move(ref), std::move(body)));
    co_return;
  }
  const records::Ticket ticket = std::move(**sold);
#ifdef LUMIVANE_TEST_HOOKS
  // The sale is committed: a test stops the process here, before anyone hears of it.
  if (g_kill_after_sale.exchange(false)) std::raise(SIGKILL);
#endif

  // 9.
  if (!row.ticket_id) changed(app);
  // Set before the hand-over and on repeats too, so the voucher still reaches the gateway with the
  // next push if this post fails.
  app.wifi_db->set_portal_dirty();
  auto grant = db::portal_ticket(ticket);
  if (!grant) co_return;
  SortedJson result = SortedJson::object();
  result["ok"] = true;
  result["voucher"] = grant->to_value();
  Json body = Json(result);
  std::string ref = order_ref;
  auto outcome = co_await post_order_result(gw, std::move(ref), std::move(body));
  switch (outcome.outcome) {
    case Outcome::answered: {
      // Only a JSON true counts; a missing member, null or the text "true" is stored as not
      // admitted.
      bool admitted = false;
      if (outcome.body.is_object()) {
        auto it = outcome.body.find("admitted");
        admitted = it != outcome.body.end() && it->is_boolean() && it->get<bool>();
      }
      auto mark = [&](sql::Db& db) { return set_admitted(db, order_ref, admitted); };
      co_await run_ignored(app, mark);
      if (!admitted) {
        diag::warn("wifi online: order " + order_ref + " paid, voucher " + ticket.id + " sold, device not admitted");
      }
      break;
    }
    // The voucher is sold and the gateway's answer is final, so the code goes on to the
    // acknowledgement; without it the same rejection would be repeated.
    case Outcome::rejected: {
      diag::warn("wifi online: order " + order_ref + " paid, voucher " + ticket.id + " sold, gateway did not take it");
      auto gone = [&](sql::Db& db) { return mark_gateway_gone(db, order_ref); };
      co_await run_ignored(app, gone);
      break;
    }
    // Returns ahead of the acknowledgement, and the guard gives portal_lock back. The charge stays
    // unacknowledged, so a later settlement can hand over the voucher of the same sale.
    case Outcome::failed:
      co_return;
  }
  // 10.
  portal_held.reset();

  // 11-12. The acknowledgement, with no lock held.
  const std::optional<std::int64_t> ack_id = charge_id ? charge_id : row.charge_id;
  if (!ack_id || !app.account) co_return;
  SortedJson ack = SortedJson::object();
  // The braces make a list of one, so id 42 is sent as [42].
  ack["charge_ids"] = SortedJson::array({*ack_id});
  std::string action = "ack";
  Json ack_body = Json(ack);
  auto acked = co_await account::guest_sales_post(*app.account, std::move(action), std::move(ack_body));
  if (!acked) co_return;
  const std::optional<std::string> no_error;
  // Reached only after the cloud accepted the acknowledgement, so "done" means sold and
  // acknowledged, not that the device was admitted.
  co_await store_status(app, order_ref, "done", no_error);
}

// --- the loop ---

std::chrono::seconds SalesLoop::take_wait() {
  // Reading the wait also puts it back to idle. A busy wait thus lasts one round unless the next
  // cycle finds orders again, and a cycle that returns early or throws after that falls back to
  // the idle wait.
  const auto w = wait_;
  wait_ = timing_.idle;
  return w;
}

Task<void> SalesLoop::cycle(AppState& app) {
  // 1. The configuration, at most every config_every.
  if (!last_config_ || secs_since(*last_config_) >= timing_.config_every.count()) {
    // Stamped before the fetch, so a failed fetch also waits out the full interval and is not
    // repeated in every cycle.
    last_config_ = clocks::mono_now();
    static_cast<void>(co_await fetch_guest_config(app, false));
  }
  // 2-3.
  if (!app.gateway_state) co_return;
  std::shared_ptr<gateway::Gateway> gw = co_await app.gateway_state->current();
  if (!gw) co_return;
  // Orders are left alone while something else owns the guest portal. The configuration above is
  // fetched regardless of the owner.
  if (app.wifi_db->owner() != wifi::PortalOwner::app) co_return;

  // 4. The order list.
  std::string method = "GET";
  std::string path = "/api/portal/orders";
  auto listed = co_await gateway::request(gw, std::move(method), std::move(path));
  if (!listed) co_return;
  auto [code, body] = gateway::read_json(*listed);
  if (code >= 400) co_return;
  auto answer = records::OrdersAnswer::from_json(body);
  if (!answer) co_return;

  // 5. Intake of the pending orders; the waiting ones are collected.
  std::vector<std::string> check;
  for (const auto& order : answer->orders) {
    if (!is_reference(order.id)) continue;
    const auto state = order.state_word();
    if (state == "pending") {
      // The coroutine gets its own copies. Orders are taken one after another, so each has its row
      // and checkout dealt with before the next one starts.
      records::GatewayOrder taken = order;
      std::optional<std::string> portal_url = answer->portal_url;
      co_await take_order(app, gw, std::move(taken), std::move(portal_url));
    } else if (state == "checkout") {
      check.push_back(order.id);
    }
  }

  // 6. How the payments of the waiting orders stand.
  if (!check.empty() && app.account) {
    for (std::size_t start = 0; start < check.size(); start += k_status_batch) {
      // With a batch of 3 and 7 references the ranges are 0-3, 3-6 and 6-7; `end` is exclusive and
      // the last batch may be short.
      const std::size_t end = std::min(check.size(), start + k_status_batch);
      std::string refs;
      for (std::size_t i = start; i < end; ++i) refs += (i == start ? "" : ",") + check[i];
      std::string resource = "status";
      std::string query = "&order_refs=" + refs;
      auto polled = co_await account::guest_sales_get(*app.account, std::move(resource), std::move(query));
      // Leaves only the batch loop: the remaining references wait for the next cycle, while the
      // steps below still run.
      if (!polled) break;
      const Json charges =
          polled->is_object() && polled->contains("charges") && (*polled)["charges"].is_array() ? (*polled)["charges"]
                                                                                              : Json::array();
      for (std::size_t i = start; i < end; ++i) {
        const std::string& id = check[i];
        const Json* charge = nullptr;
        for (const auto& c : charges) {
          if (string_member(c, "order_ref") == id) {
            charge = &c;
            break;
          }
        }
        if (charge == nullptr) {
          // The cloud answered but does not know the order. refuse_order looks at the row first,
          // so an order already paid here is settled all the same.
          co_await refuse_order(app, gw, id, "order_not_found");
          continue;
        }
        const auto word = string_member(*charge, "status");
        // The words handled here are the final ones. Any other status, or none, leaves the order
        // as it is to be asked about again in the next cycle.
        if (word == "succeeded") {
          co_await settle_paid_order(app, gw, id, charge_id_of(*charge));
        } else if (word == "expired" || word == "refunded" || word == "disputed") {
          const std::optional<std::string> error = std::string("payment_failed");
          co_await store_status(app, id, "failed", error);
          Json failed = unavailable_body("payment_failed");
          std::string ref = id;
          static_cast<void>(co_await post_order_result(gw, std::move(ref), std::move(failed)));
        }
      }
    }
  }

  // 7.
  if (!answer->orders.empty()) wait_ = timing_.busy;

  // 8. The charges the cloud reports as paid, at most every settled_every, once a configuration is known.
  if ((!last_settled_ || secs_since(*last_settled_) >= timing_.settled_every.count()) &&
      app.portal->guest_config.snapshot()) {
    // Stamped before the request, as with the configuration, so a failure is not retried until
    // settled_every has passed.
    last_settled_ = clocks::mono_now();
    if (app.account) {
      std::string resource = "settled";
      std::string query;
      auto settled = co_await account::guest_sales_get(*app.account, std::move(resource), std::move(query));
      if (settled && settled->is_object() && settled->contains("charges") && (*settled)["charges"].is_array()) {
        const Json charges = (*settled)["charges"];
        for (const auto& c : charges) {
          auto ref = string_member(c, "order_ref");
          if (!ref || !is_reference(*ref)) continue;
          // Also catches payments whose order the gateway no longer lists. An order settled a
          // moment ago may come up again here; the sale is made once per order, so that only
          // repeats the hand-over and the acknowledgement.
          co_await settle_paid_order(app, gw, *ref, charge_id_of(c));
        }
      }
    }
  }
}

Task<void> online_sales_task(AppState& app, Timing timing) {
  portal::PortalState& p = *app.portal;
  SalesLoop loop(timing);
  portal::TaskWatch* watch = &p.online_watch;
  // Reports the clock offset and the count of raises already taken, the two values the test hook
  // waits for.
  const portal::Signal::OnIdle on_idle = [watch](std::int64_t offset, std::uint64_t taken) {
    watch->report_idle(offset, taken);
  };
  while (!p.online_sales_wake.closed()) {
    try {
      co_await loop.cycle(app);
    } catch (...) {
      // One failed cycle is reported and the loop goes on.
      rt::Runtime::report_failure("online sales", std::current_exception());
    }
    // Counted from the end of the cycle, so a slow cycle does not shorten the pause. Raising or
    // closing online_sales_wake ends the wait early.
    const auto deadline = clocks::mono_now() + loop.take_wait();
    static_cast<void>(co_await p.online_sales_wake.wait_until(deadline, on_idle));
  }
  p.online_watch.report_ended();
}

// --- commands ---

namespace {

Task<Result<records::Settings>> read_settings(AppState& app) {
  auto load = [](sql::Db& db) -> Result<records::Settings> { return db::load_settings(db); };
  try {
    co_return co_await app.wifi_db->run(load);
  } catch (...) {
    co_return fail("database unavailable");
  }
}

Task<Reply> status_reply(AppState& app) {
  if (auto ok = wifi::require_db(app); !ok) co_return ok.error();
  auto settings = co_await read_settings(app);
  // Whatever went wrong in the read, the caller sees this one key.
  if (!settings) co_return fail("database unavailable");
  if (!app.portal) co_return fail("database unavailable");
  co_return status(*settings, app.portal->guest_config).to_json();
}

Task<Reply> wifi_online_onboard(AppState& app, const Args& args) {
  if (auto ok = access::require_permission(access::Permission::settings); !ok) co_return ok.error();
  auto country = args.text("country");
  if (!country) co_return country.error();
  std::string code = *country;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!code.empty() && blank(code.front())) code.erase(code.begin());
  while (!code.empty() && blank(code.back())) code.pop_back();
  // Upper-cased after trimming: " de " becomes "DE" and passes, while "D1", "DEU" and an empty
  // text fail the check below.
  for (auto& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (code.size() != 2 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    co_return fail("wifi_online.country_invalid");
  }
  if (!app.account) co_return fail("guest_sales_unavailable");
  Json body = Json::object();
  body["country"] = code;
  std::string action = "onboard";
  auto answer = co_await account::guest_sales_post(*app.account, std::move(action), std::move(body));
  if (!answer) co_return answer.error();
  const auto link = string_member(*answer, "url");
  // The link comes from an answer and is about to be opened on this computer, so it must begin
  // with the fixed prefix; anything else is reported as a bad answer.
  if (!link || link->size() < k_onboarding_prefix.size() || link->compare(0, k_onboarding_prefix.size(), k_onboarding_prefix) != 0) {
    co_return fail("bad_answer");
  }
  if (auto ok = app.host.open_url(*link); !ok) co_return ok.error();
  co_return Json(nullptr);
}

Task<Reply> wifi_online_refresh(AppState& app, const Args&) {
  if (auto ok = access::require_permission(access::Permission::settings); !ok) co_return ok.error();
  // Asks the cloud for a fresh configuration. An error ends the command here; otherwise the status
  // below is built from the cache this call has just updated.
  if (auto fetched = co_await fetch_guest_config(app, true); !fetched) co_return fetched.error();
  co_return co_await status_reply(app);
}

Task<Reply> wifi_online_status(AppState& app, const Args&) {
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  co_return co_await status_reply(app);
}

Result<Json> hook_online_tick(AppState& app, const Json& body) {
  auto secs = portal::hook_secs(body);
  if (!secs) return secs.error();
  if (!app.portal) return fail("the online sales loop is not running");
  // The order matters: the clock moves first, then the offset is read, then the loop is woken.
  // Raised earlier, the loop could run its cycle on the old time and go idle before the shift.
  clocks::shift(*secs);
  const std::int64_t offset = clocks::offset_secs();
  const std::uint64_t wake = app.portal->online_sales_wake.raise();
  // Waits for an idle report that has seen both this offset and this raise, so an idle state from
  // before the call does not count. The limit is 60 s of real time.
  if (!app.portal->online_watch.wait_idle(offset, wake, 60000)) return fail("the online sales loop did not settle");
  return Json(nullptr);
}

}  // namespace

void register_commands(Dispatcher& d) {
  d.add_async("wifi_online_onboard", wifi_online_onboard);
  d.add_async("wifi_online_refresh", wifi_online_refresh);
  d.add_async("wifi_online_status", wifi_online_status);
}

void register_test_hooks(TestHooks& hooks) {
  hooks.add("online_tick", hook_online_tick);
  hooks.add("online_kill_after_sale", [](AppState&, const Json&) -> Result<Json> {
    // Only arms the stop; the process ends at the next sale that gets through, in a build with the
    // test hooks compiled in.
    g_kill_after_sale = true;
    return Json(nullptr);
  });
}

}  // namespace online
