// Online guest sales: the amount conversion, the offer, the intake's checks on the store, and the loop's cycles
// against the fake gateway and the fake cloud (orders, checkouts, charge states, settlement, acknowledgements).
#include <gtest/gtest.h>

#include <algorithm>

#include "access/access.hpp"
#include "account/guest_sales.hpp"
#include "account/state.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "diag/log.hpp"
#include "fakes/fake_cloud.hpp"
#include "fakes/fake_gateway.hpp"
#include "portal/commands.hpp"
#include "portal/online.hpp"
#include "portal/state.hpp"
#include "portal/sync.hpp"
#include "support/temp_dir.hpp"
#include "wifi/db.hpp"
#include "wifi/plans.hpp"
#include "wifi/settings.hpp"

namespace {

using fakes::FakeCloud;
using fakes::FakeGateway;
using records::GuestConfig;

const std::string k_cloud = "/v1/lumivane/guest-sales/";

// Gives the order-reference shape the loop accepts: 32 lower-case hex digits padded with zeros, so
// ref_of(0xabc) is 29 zeros and abc. The buffer has one more byte for the terminator.
std::string ref_of(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

GuestConfig ready_config(std::vector<std::string> domains = {"pay.example.com"}) {
  GuestConfig c;
  c.account.provider = "stripe";
  c.account.ready = true;
  c.payment_domains = std::move(domains);
  return c;
}

// --- conversion and offer ---

TEST(ProviderAmount, ConvertsWithoutEverRounding) {
  // An amount is an integer with the given number of decimals, and the result is the provider's
  // integer for it. 1500 with 2 digits is 15.00, which is 15 in yen; 1234 is 12.34, which is 12340
  // in thousandths of a dinar. 1550 has no whole-yen form and is refused, not rounded.
  struct Case {
    std::int64_t amount;
    int digits;
    const char* currency;
    bool convertible;
    std::int64_t result;
  };
  // ISK and UGX stay in hundredths but must be whole units: 1100 passes as 1100, while 1050 and
  // 150 are refused. BHD refuses 1001 even with three digits. The lower-case jpy is not matched as
  // yen and passes unchanged. INT64_MAX / 10 + 1 would overflow when scaled by 1000 and is
  // refused, while INT64_MAX in EUR needs no scaling.
  const Case cases[] = {
      {1500, 2, "JPY", true, 15},     {1550, 2, "JPY", false, 0},  {1234, 2, "KWD", true, 12340},
      {1050, 2, "ISK", false, 0},     {1100, 2, "ISK", true, 1100}, {5, 0, "EUR", true, 500},
      {1005, 3, "EUR", false, 0},     {1000, 3, "EUR", true, 100},  {1500, 2, "jpy", true, 1500},
      {150, 2, "UGX", false, 0},      {1, 0, "KWD", true, 1000},    {1001, 3, "BHD", false, 0},
      {INT64_MAX / 10 + 1, 0, "KWD", false, 0}, {INT64_MAX, 2, "EUR", true, INT64_MAX},
      {-1500, 2, "JPY", true, -15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.amount) + " " + c.currency + " d=" + std::to_string(c.digits));
    const auto r = online::provider_amount(c.amount, c.digits, c.currency);
    EXPECT_EQ(r.convertible, c.convertible);
    if (c.convertible) {
      EXPECT_EQ(r.amount, c.result);
    }
  }
}

// The fields not set here keep the record's defaults, which is why the offer below shows a
// duration of 0 and null limits.
records::Plan plan(const std::string& id, std::int64_t price) {
  records::Plan p;
  p.id = id;
  p.name = "Plan " + id;
  p.price_minor = price;
  p.max_devices = 1;
  return p;
}

TEST(OnlineSaleOffer, IsBuiltOnlyWhenEverythingIsInPlaceAndOffersOnlySellablePlans) {
  records::Settings s;
  s.online_sale_enabled = true;
  s.online_currency = "JPY";
  // Three of the five plans drop out: free has no price, 1550 cannot become whole yen, and the
  // fourth is taken offline below. Plans a and b remain, in their given order.
  std::vector<records::Plan> plans{plan("a", 1500), plan("free", 0), plan("odd", 1550), plan("off", 1500),
                                   plan("b", 300)};
  plans[3].online = false;
  // Edge values that are changed rather than refused: a data limit of 0 is offered as null, and
  // 300 devices are capped at 255.
  plans[4].data_mb = 0;
  plans[4].max_devices = 300;

  auto offer = online::online_sale_offer(s, plans, ready_config());
  ASSERT_TRUE(offer);
  // Prices in the offer stay in the desk's units, 1500 and not the 15 the provider would get.
  EXPECT_EQ(json::dump(*offer),
            R"({"currency":"JPY","enabled":true,"fraction_digits":2,"payment_domains":["pay.example.com"],"plans":[)"
            R"({"data_mb":null,"down_kbps":null,"duration_minutes":0,"id":"a","max_devices":1,"name":"Plan a","price_minor":1500,"up_kbps":null},)"
            R"({"data_mb":null,"down_kbps":null,"duration_minutes":0,"id":"b","max_devices":255,"name":"Plan b","price_minor":300,"up_kbps":null}],)"
            R"("provider":"stripe","symbol":"₺"})");

  // Each row breaks one condition and leaves the others as in the offer that was just built, so a
  // missing offer has a single cause.
  struct Case {
    const char* why;
    bool enabled;
    std::string currency;
    std::optional<GuestConfig> cached;
  };
  GuestConfig not_ready = ready_config();
  not_ready.account.ready = false;
  const Case absent[] = {{"off", false, "JPY", ready_config()},
                         {"two letters", true, "JP", ready_config()},
                         {"nothing cached", true, "JPY", std::nullopt},
                         {"not ready", true, "JPY", not_ready},
                         {"no domains", true, "JPY", ready_config({})}};
  for (const auto& c : absent) {
    SCOPED_TRACE(c.why);
    s.online_sale_enabled = c.enabled;
    s.online_currency = c.currency;
    EXPECT_FALSE(online::online_sale_offer(s, plans, c.cached));
  }
}

TEST(CheckoutUrl, GoesToTheGatewayOnlyOverHttpsToAPaymentDomain) {
  const std::vector<std::string> domains{"pay.example.com", "Checkout.Stripe.com"};
  EXPECT_TRUE(online::checkout_url_allowed("https://pay.example.com/c/1", domains));
  EXPECT_TRUE(online::checkout_url_allowed("https://CHECKOUT.stripe.com/x?y=1", domains));
  // The whole host has to equal a listed domain, ignoring case. A longer host that starts with it,
  // a subdomain, and a domain that appears only in the path all fail, as do plain http and an
  // address without a scheme.
  for (const char* bad : {"http://pay.example.com/c/1", "https://pay.example.com.evil.example/",
                          "https://evil.example/pay.example.com", "javascript:alert(1)", "pay.example.com/c",
                          "https://sub.pay.example.com/", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(online::checkout_url_allowed(bad, domains));
  }
  EXPECT_FALSE(online::checkout_url_allowed("https://pay.example.com/", {}));
}

// --- the intake's checks on the store ---

class OrderStore : public ::testing::Test {
 protected:
  // Leaves a store in which an order at 1500 is accepted: online sale on, currency JPY, one plan
  // on sale. The tests depart from there.
  void SetUp() override {
    auto opened = db::open(tmp.path());
    ASSERT_TRUE(opened) << opened.error().key;
    db = std::move(*opened);
    settings.online_sale_enabled = true;
    settings.online_currency = "JPY";
    save_settings();
    records::Plan p = plan("", 1500);
    p.id.reset();
    p.name = "Hour";
    p.duration_minutes = 60;
    auto saved = db::save_plan(db, p);
    ASSERT_TRUE(saved) << saved.error().key;
    plan_id = *saved;
  }
  void save_settings() { ASSERT_TRUE(db::save_settings(db, settings)); }
  std::int64_t rows() { return sql::query_i64(db, "SELECT COUNT(*) FROM wifi_online_orders")->value_or(-1); }
  std::string row(const std::string& ref) {
    // In SQL, joining text with NULL gives NULL, so a null error is turned into a dash first.
    // Otherwise an order without an error would read as no row at all.
    auto v = sql::query_text(db, "SELECT status || '|' || amount_minor || '|' || currency || '|' || COALESCE(error, '-') "
                                 "FROM wifi_online_orders WHERE order_ref = '" + ref + "'");
    return v && *v ? **v : "<none>";
  }
  // The price is the amount the gateway lists for the order, which open_order compares with the
  // plan's own when the order is new.
  online::OpenResult open(const std::string& ref, std::int64_t price = 1500,
                          std::optional<GuestConfig> cached = ready_config()) {
    return online::open_order(db, ref, "fp", plan_id, price, cached);
  }

  testing_support::TempDir tmp;
  sql::Db db;
  records::Settings settings;
  std::string plan_id;
};

TEST_F(OrderStore, ANewOrderIsRecordedInDeskUnitsAndOffersTheProvidersAmount) {
  auto r = open(ref_of(1));
  ASSERT_TRUE(r.opened) << r.refusal;
  // The row keeps 1500 in desk units, while the opened order carries 15, the same money in whole
  // yen.
  EXPECT_EQ(r.opened->amount_minor, 15);
  EXPECT_EQ(r.opened->currency, "JPY");
  EXPECT_EQ(r.opened->plan_name, "Hour");
  EXPECT_EQ(row(ref_of(1)), "opening|1500|JPY|-");
  // Opened again: the row's values count, not the plan's or the gateway's.
  ASSERT_TRUE(db.exec("UPDATE wifi_plans SET price_minor = 900"));
  // The plan now costs 900 and the gateway says 1, yet the answer is still 15, from the 1500 in
  // the row. Without this a price edit could change or refuse an order already under way.
  auto again = open(ref_of(1), 1);
  ASSERT_TRUE(again.opened) << again.refusal;
  EXPECT_EQ(again.opened->amount_minor, 15);
  EXPECT_EQ(rows(), 1);
}

TEST_F(OrderStore, RefusalsBeforeOpeningLeaveNoRow) {
  GuestConfig not_ready = ready_config();
  not_ready.account.ready = false;
  struct Case {
    const char* expected;
    std::function<void()> arrange;
    std::int64_t price = 1500;
    std::optional<GuestConfig> cached = ready_config();
  };
  std::vector<Case> cases;
  cases.push_back({"off", [&] { settings.online_sale_enabled = false; save_settings(); }});
  cases.push_back({"currency_missing", [&] { settings.online_currency = ""; save_settings(); }});
  cases.push_back({"not_loaded", [] {}, 1500, std::nullopt});
  cases.push_back({"account_not_ready", [] {}, 1500, not_ready});
  cases.push_back({"not_loaded", [] {}, 1500, ready_config({})});
  cases.push_back({"plan_not_offered", [&] { ASSERT_TRUE(db.exec("UPDATE wifi_plans SET online = 0")); }});
  cases.push_back({"plan_not_offered", [&] { ASSERT_TRUE(db.exec("UPDATE wifi_plans SET active = 0")); }});
  cases.push_back({"plan_not_offered", [&] { ASSERT_TRUE(db.exec("UPDATE wifi_plans SET deleted = 1")); }});
  // The gateway's price is 0 as well, so the refusal is for a plan without a price and not for a
  // price that differs.
  cases.push_back({"plan_not_offered", [&] { ASSERT_TRUE(db.exec("UPDATE wifi_plans SET price_minor = 0")); }, 0});
  cases.push_back({"price_changed", [] {}, 1400});
  // Plan and gateway agree on 1550, which gets past the price comparison and leaves the yen
  // conversion as the reason: 15.50 has no whole form.
  cases.push_back({"price_not_convertible",
                   [&] { ASSERT_TRUE(db.exec("UPDATE wifi_plans SET price_minor = 1550")); }, 1550});
  for (auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // What a case arranged stays in the store, so the plan and the settings are put back before
    // the next one.
    ASSERT_TRUE(db.exec("UPDATE wifi_plans SET online = 1, active = 1, deleted = 0, price_minor = 1500"));
    settings.online_sale_enabled = true;
    settings.online_currency = "JPY";
    save_settings();
    c.arrange();
    auto r = open(ref_of(2), c.price, c.cached);
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.refusal, c.expected);
    EXPECT_EQ(rows(), 0);
  }
}

TEST_F(OrderStore, AChangedCurrencyRefusesAnOpenedOrderAndTheStatusStatementsKeepWhatTheyShould) {
  ASSERT_TRUE(open(ref_of(3)).opened);
  settings.online_currency = "USD";
  save_settings();
  EXPECT_EQ(open(ref_of(3)).refusal, "currency_changed");

  ASSERT_TRUE(online::set_order_status(db, ref_of(3), "failed", std::string("currency_changed")));
  // Passing no error changes the status alone, so the earlier currency_changed stays readable on a
  // finished order.
  ASSERT_TRUE(online::set_order_status(db, ref_of(3), "done", std::nullopt));
  EXPECT_EQ(row(ref_of(3)), "done|1500|JPY|currency_changed");

  ASSERT_TRUE(online::set_admitted(db, ref_of(3), true));
  // The gateway's admission is already recorded as 1, so marking it gone changes nothing. With
  // admitted set to NULL further down, the same call writes 0 and replaces the error with
  // gateway_gone.
  ASSERT_TRUE(online::mark_gateway_gone(db, ref_of(3)));
  EXPECT_EQ(*sql::query_text(db, "SELECT admitted || COALESCE(error, '') FROM wifi_online_orders"),
            std::optional<std::string>("1currency_changed"));
  ASSERT_TRUE(db.exec("UPDATE wifi_online_orders SET admitted = NULL"));
  ASSERT_TRUE(online::mark_gateway_gone(db, ref_of(3)));
  EXPECT_EQ(*sql::query_text(db, "SELECT admitted || error FROM wifi_online_orders"),
            std::optional<std::string>("0gateway_gone"));
  // Statements on an unknown reference change nothing and do not fail.
  EXPECT_TRUE(online::set_order_status(db, ref_of(99), "done", std::nullopt));
  EXPECT_EQ(rows(), 1);
}

TEST_F(OrderStore, ThePushCarriesTheOfferOnlyWithACachedConfiguration) {
  auto with = portal::load_push_data(db, ready_config());
  ASSERT_TRUE(with) << with.error().key;
  ASSERT_TRUE(with->online_sale);
  EXPECT_EQ((*with->online_sale)["plans"].size(), 1u);
  EXPECT_EQ((*with->online_sale)["plans"][0]["id"], plan_id);
  auto without = portal::load_push_data(db, std::nullopt);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->online_sale);
}

// --- the loop against the fakes ---

class OnlineLoop : public ::testing::Test {
 protected:
  // Builds an app that is signed in to the fake cloud and joined to the fake gateway, with one
  // plan at 1500 on sale. The fakes start first because their addresses and certificates go into
  // the clients built after them.
  void SetUp() override {
    access::reset_for_tests();
    ASSERT_TRUE(gateway.start());
    ASSERT_TRUE(cloud.start());
    cloud.add_account({"owner@venue.example", "pw", "Owner", std::nullopt, false, false, false});
    auto opened = db::open(tmp.path());
    ASSERT_TRUE(opened) << opened.error().key;
    app.wifi_db = std::make_unique<wifi::WifiDb>(std::move(*opened), runtime.blocking());
    app.portal = std::make_unique<portal::PortalState>(runtime.io());
    auto source = []() -> std::optional<std::string> { return "gateway-secret"; };
    app.gateway_state = std::make_unique<gateway::GatewayState>(
        tmp.path(), gateway::Gateway::make(runtime, gateway.address(), "admin", gateway.fingerprint(), source));
    account::cloud::ClientConfig config;
    config.base = cloud.url();
    config.ca_pem = cloud.ca_pem();
    account::RenewalTimes quiet;
    // The first renewal is put about 50 years away, so the renewal task sends nothing to the cloud
    // whose calls the tests count.
    quiet.first = std::chrono::hours(24 * 365 * 50);
    app.account = account::init(runtime, host, *app.wifi_db, config, quiet);
    const auto expires = FakeCloud::now_secs() + 86400;
    const std::string token = cloud.issue_token("owner@venue.example", expires);
    account::Token t{token, expires};
    ASSERT_TRUE(runtime.block_on(account::persist_token(*app.account, t, std::nullopt)));
    account::apply_login(*app.account, "owner@venue.example", "");
    app.wifi_db->set_owner(wifi::PortalOwner::app);
    portal::register_commands(d);
    access::set_session(records::CashierSession{"c1", "Ada", "admin", "", records::PermissionSet::all()});

    records::Settings s;
    s.online_sale_enabled = true;
    s.online_currency = "JPY";
    exec_store([&](sql::Db& db) { return db::save_settings(db, s); });
    records::Plan p;
    p.name = "Hour";
    p.duration_minutes = 60;
    p.max_devices = 1;
    p.price_minor = 1500;
    p.expires_in_hours = 24;
    auto save = [&](sql::Db& db) { return db::save_plan(db, p); };
    auto saved = app.wifi_db->with_lock<Result<std::string>>(save);
    ASSERT_TRUE(saved) << saved.error().key;
    plan_id = *saved;
  }
  void TearDown() override {
    portal::stop_gateway_tasks(app);
    access::reset_for_tests();
    // The account's renewal task sleeps on the runtime: the states it uses go after the runtime has stopped.
    kept_account = std::move(app.account);
    kept_portal = std::move(app.portal);
    kept_db = std::move(app.wifi_db);
  }

  template <class F>
  void exec_store(F fn) {
    auto r = app.wifi_db->with_lock<Status>(fn);
    ASSERT_TRUE(r) << r.error().key;
  }
  void exec(const std::string& q) {
    exec_store([&](sql::Db& db) { return db.exec(q); });
  }
  // No row, a NULL and a failed read all give the same marker text, so queries on nullable columns
  // need COALESCE to tell them apart.
  std::string text(const std::string& q) {
    auto read = [&](sql::Db& db) { return sql::query_text(db, q); };
    auto v = app.wifi_db->with_lock<Result<std::optional<std::string>>>(read);
    return v && *v ? **v : "<none>";
  }
  std::int64_t count(const std::string& q) {
    auto read = [&](sql::Db& db) { return sql::query_i64(db, q); };
    auto v = app.wifi_db->with_lock<Result<std::optional<std::int64_t>>>(read);
    return v && *v ? **v : -1;
  }

  nlohmann::json order(const std::string& ref, const std::string& state, std::int64_t price = 1500) {
    return {{"id", ref}, {"plan", {{"id", plan_id}, {"price_minor", price}}}, {"status", {{"state", state}}}};
  }
  // The loop object remembers things between cycles: once it has fetched the configuration and
  // polled the settled charges, the cycle right after does neither again. Tests assign a new
  // SalesLoop to make the next cycle do both.
  void cycle() { runtime.block_on(loop.cycle(app)); }
  std::size_t cloud_calls(const std::string& name) { return cloud.log_of(k_cloud + name).size(); }
  std::size_t changes() {
    std::size_t n = 0;
    for (const auto& [name, payload] : host.events()) {
      if (name == "wifi://changed") ++n;
    }
    return n;
  }
  // Bodies are kept as text in the order they were posted, so equal entries mean the gateway got
  // exactly the same voucher again.
  std::vector<std::string> results_for(const std::string& ref) {
    std::vector<std::string> out;
    for (const auto& r : gateway.results()) {
      if (r.order_ref == ref) out.push_back(r.body.dump());
    }
    return out;
  }
  // One order taken to the checkout.
  void to_checkout(const std::string& ref) {
    // One cycle takes a listed pending order all the way: the row is opened, the cloud creates the
    // checkout, and its address is posted to the gateway.
    gateway.set_orders(nlohmann::json::array({order(ref, "pending")}), "http://portal.lan/");
    cycle();
    ASSERT_EQ(text("SELECT status FROM wifi_online_orders WHERE order_ref = '" + ref + "'"), "checkout");
  }

  FakeGateway gateway;
  FakeCloud cloud;
  testing_support::TempDir tmp;
  app::AppContext ctx;
  platform::RecordingHost host;
  // Declared before runtime, so whatever TearDown moves into these is destroyed after it; members
  // go in reverse order of declaration.
  std::unique_ptr<wifi::WifiDb> kept_db;
  std::unique_ptr<portal::PortalState> kept_portal;
  std::unique_ptr<account::AccountState> kept_account;
  rt::Runtime runtime{2, 4};
  AppState app{ctx, Paths{tmp.path(), std::nullopt}, runtime, host};
  Dispatcher d;
  online::SalesLoop loop;
  std::string plan_id;
};

TEST_F(OnlineLoop, APaidOrderBecomesExactlyOneOnlineVoucherHandedToTheGatewayAndAcknowledged) {
  const std::string ref = ref_of(0xabc);
  to_checkout(ref);
  auto checkout = cloud.log_of(k_cloud + "checkout");
  ASSERT_EQ(checkout.size(), 1u);
  EXPECT_EQ(checkout[0].body, R"({"amount_minor":15,"currency":"JPY","order_ref":")" + ref +
                                  R"(","plan_name":"Hour","portal_url":"http://portal.lan/"})");
  ASSERT_EQ(gateway.checkouts().size(), 1u);
  EXPECT_EQ(gateway.checkouts()[0].body.dump(), R"({"url":"https://pay.example.com/c/)" + ref + "\"}");
  EXPECT_EQ(text("SELECT amount_minor || '|' || charge_id FROM wifi_online_orders"), "1500|1001");

  // Still pending at the provider: nothing happens.
  cycle();
  EXPECT_EQ(text("SELECT status FROM wifi_online_orders"), "checkout");
  EXPECT_TRUE(gateway.results().empty());

  cloud.set_charge(ref, "succeeded");
  // Clears the mark left by the earlier steps, so the check at the end can only see what the
  // settling cycle set.
  static_cast<void>(app.wifi_db->take_portal_dirty());
  const auto before = changes();
  cycle();
  EXPECT_EQ(count("SELECT COUNT(*) FROM tickets WHERE payment_method = 'online' AND status = 'active'"), 1);
  EXPECT_EQ(text("SELECT COUNT(*) || '|' || SUM(amount_minor) FROM wifi_ledger WHERE kind = 'sale'"), "1|1500");
  const std::string ticket = text("SELECT ticket_id FROM wifi_online_orders");
  auto results = gateway.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].body["ok"], true);
  EXPECT_EQ(results[0].body["voucher"]["ticket_id"], ticket);
  EXPECT_TRUE(results[0].body["voucher"]["code_hash"].is_string());
  // One acknowledgement naming one charge. It is sent after the gateway has taken the voucher, as
  // the next test shows by letting the gateway fail.
  EXPECT_EQ(cloud.acks(), (std::vector<std::vector<std::int64_t>>{{1001}}));
  EXPECT_EQ(text("SELECT status || '|' || admitted || '|' || COALESCE(error, '-') FROM wifi_online_orders"), "done|1|-");
  EXPECT_EQ(changes(), before + 1);
  EXPECT_TRUE(app.wifi_db->portal_dirty());
}

TEST_F(OnlineLoop, AnInterruptedSettlementRepostsTheSameVoucherAndSellsOnce) {
  const std::string ref = ref_of(7);
  to_checkout(ref);
  cloud.set_charge(ref, "succeeded");
  // The failure comes after the sale is stored. The row stays at sold and the cloud gets no
  // acknowledgement, so the charge can be picked up again.
  gateway.set_order_result_answer(500, "{}");
  cycle();  // sold, the gateway failed: not acknowledged
  EXPECT_EQ(text("SELECT status FROM wifi_online_orders"), "sold");
  EXPECT_TRUE(cloud.acks().empty());

  gateway.set_order_result_answer(200, R"({"admitted":true})");
  gateway.set_orders(nlohmann::json::array({order(ref, "checkout")}));
  cloud.set_answer(k_cloud + "ack", FakeCloud::Answer(500, "{}"));
  cycle();  // told, the acknowledgement failed
  // Status and admitted joined: sold, followed by 1 for the gateway's admission. Admission alone
  // does not make the order done; the acknowledgement has to succeed too.
  EXPECT_EQ(text("SELECT status || admitted FROM wifi_online_orders"), "sold1");
  cloud.clear_answer(k_cloud + "ack");

  // The settled poll (a minute later) reports the charge again.
  online::Timing soon;
  // An interval of 0 makes the settled poll due at once, so the test need not wait the minute.
  soon.settled_every = std::chrono::seconds(0);
  loop = online::SalesLoop(soon);
  cycle();
  EXPECT_EQ(text("SELECT status FROM wifi_online_orders"), "done");
  const auto posted = results_for(ref);
  // Three cycles give three posts, all with the same text. A second sale would have made another
  // ticket and a different body.
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0], posted[1]);
  EXPECT_EQ(posted[1], posted[2]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tickets WHERE payment_method = 'online'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM wifi_ledger"), 1);
}

TEST_F(OnlineLoop, TheSameChargeInStatusAndSettledInOneCycleGivesOneVoucher) {
  const std::string ref = ref_of(8);
  to_checkout(ref);
  cloud.set_charge(ref, "succeeded");
  // The settled list names charge 1001, the same one the status answer reports, so one cycle meets
  // it twice.
  cloud.set_guest_body("settled", R"({"charges":[{"order_ref":")" + ref + R"(","charge_id":1001}]})");
  loop = online::SalesLoop();
  const auto before = changes();
  cycle();
  EXPECT_EQ(count("SELECT COUNT(*) FROM tickets WHERE payment_method = 'online'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM wifi_ledger"), 1);
  // Both passes post the voucher and acknowledge, but the second finds the order sold: one ticket,
  // one ledger entry, one change event.
  EXPECT_EQ(results_for(ref).size(), 2u);
  EXPECT_EQ(cloud.acks().size(), 2u);
  EXPECT_EQ(changes(), before + 1);
}

TEST_F(OnlineLoop, RefusedOrdersTellTheGatewayOnlyUnavailable) {
  struct Case {
    const char* reason;
    std::function<void()> arrange;
    // Tells whether the refusal comes after the order was recorded. The checks before opening
    // leave no row; a failed checkout leaves one marked failed with the reason.
    bool row;
    std::int64_t price = 1500;
  };
  std::vector<Case> cases{
      {"off", [&] { exec(R"(UPDATE kv SET value = json_set(value, '$.online_sale_enabled', json('false')) WHERE key = 'settings')"); }, false},
      {"currency_missing", [&] { exec(R"(UPDATE kv SET value = json_set(value, '$.online_currency', '') WHERE key = 'settings')"); }, false},
      {"not_loaded", [&] { cloud.set_answer(k_cloud + "config", FakeCloud::Answer(200, R"({"account":{"ready":true}})")); }, false},
      {"account_not_ready", [&] {
         // Domains without an account read as an account that is not ready; the case before, an
         // account without domains, reads as not loaded.
         cloud.set_answer(k_cloud + "config", FakeCloud::Answer(200, R"({"payment_domains":["pay.example.com"]})"));
       }, false},
      {"plan_not_offered", [&] { exec("UPDATE wifi_plans SET online = 0"); }, false},
      {"price_changed", [] {}, false, 1400},
      {"price_not_convertible", [&] { exec("UPDATE wifi_plans SET price_minor = 1550"); }, false, 1550},
      {"guest_sales_unavailable", [&] {
         // A code in the cloud's error body becomes the reason. The next case has plain text for a
         // body, so its reason is made from the status, http_500.
         cloud.set_answer(k_cloud + "checkout", FakeCloud::Answer(403, R"({"error":"guest_sales_unavailable"})"));
       }, true},
      {"http_500", [&] { cloud.set_answer(k_cloud + "checkout", FakeCloud::Answer(500, "oops", "text/plain")); }, true},
      {"bad_answer", [&] { cloud.set_answer(k_cloud + "checkout", FakeCloud::Answer(200, R"({"checkout_url":5})")); }, true},
      {"bad_answer", [&] {
         // The cloud answers 200, but the address is outside the payment domains, so it is
         // recorded as a bad answer and is not passed on to the gateway. The plain http address on
         // the right domain below ends the same way.
         cloud.set_answer(k_cloud + "checkout", FakeCloud::Answer(200, R"({"checkout_url":"https://evil.example/pay"})"));
       }, true},
      {"bad_answer", [&] {
         cloud.set_answer(k_cloud + "checkout", FakeCloud::Answer(200, R"({"checkout_url":"http://pay.example.com/c"})"));
       }, true},
  };
  int n = 100;
  for (auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string ref = ref_of(++n);
    exec("UPDATE wifi_plans SET online = 1, price_minor = 1500");
    exec(R"(UPDATE kv SET value = json_set(value, '$.online_sale_enabled', json('true'), '$.online_currency', 'JPY') WHERE key = 'settings')");
    cloud.clear_answer(k_cloud + "checkout");
    cloud.clear_answer(k_cloud + "config");
    // A new loop fetches the configuration in its first cycle. With the old one, the cases that
    // change the cloud's config answer might go unseen.
    loop = online::SalesLoop();
    c.arrange();
    gateway.set_orders(nlohmann::json::array({order(ref, "pending", c.price)}));
    cycle();
    EXPECT_EQ(results_for(ref), std::vector<std::string>{R"({"error":"unavailable","ok":false})"});
    EXPECT_TRUE(gateway.checkouts().empty() || gateway.checkouts().back().order_ref != ref);
    // The second SELECT supplies none when the order has no row, so one query covers both
    // expectations.
    EXPECT_EQ(text("SELECT COALESCE(status || '|' || error, 'none') FROM wifi_online_orders WHERE order_ref = '" + ref +
                   "' UNION ALL SELECT 'none' WHERE NOT EXISTS (SELECT 1 FROM wifi_online_orders WHERE order_ref = '" +
                   ref + "')"),
              c.row ? "failed|" + std::string(c.reason) : "none");
  }
}

TEST_F(OnlineLoop, APaidOrderListedAgainGetsItsVoucherWhateverWouldRefuseANewOrder) {
  // The gateway lists an order as waiting again after it was paid and sold. The refusals are for orders still to
  // be sold: this one is handed the same voucher and never marked 'failed' or answered "unavailable".
  struct Case {
    const char* why;
    std::function<void()> arrange;
    bool first_ack_fails = false;
    // The row's state when it is listed again, set over the settled row (which keeps its voucher).
    const char* marked = nullptr;
  };
  const auto sale_off = [&] {
    exec(R"(UPDATE kv SET value = json_set(value, '$.online_sale_enabled', json('false')) WHERE key = 'settings')");
  };
  std::vector<Case> cases{
      {"online sale switched off",
       [&] { exec(R"(UPDATE kv SET value = json_set(value, '$.online_sale_enabled', json('false')) WHERE key = 'settings')"); }},
      {"the configuration not loaded",
       [&] { cloud.set_answer(k_cloud + "config", FakeCloud::Answer(403, R"({"error":"guest_sales_unavailable"})")); }},
      {"sold but not acknowledged, sale switched off",
       [&] { exec(R"(UPDATE kv SET value = json_set(value, '$.online_sale_enabled', json('false')) WHERE key = 'settings')"); },
       true},
      {"nothing in the way", [] {}},
      {"marked paid but unsold, sale switched off", sale_off, false, "paid_unsold"},
      {"marked failed while holding its voucher, sale switched off", sale_off, false, "failed"},
  };
  int n = 300;
  for (auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string ref = ref_of(++n);
    exec(R"(UPDATE kv SET value = json_set(value, '$.online_sale_enabled', json('true')) WHERE key = 'settings')");
    cloud.clear_answer(k_cloud + "config");
    cloud.clear_answer(k_cloud + "ack");
    loop = online::SalesLoop();
    to_checkout(ref);
    cloud.set_charge(ref, "succeeded");
    // Set after the checkout and before the cycle that settles, so the gateway has the voucher and
    // the cloud's acknowledgement is the one step missing.
    if (c.first_ack_fails) cloud.set_answer(k_cloud + "ack", FakeCloud::Answer(500, "{}"));
    cycle();
    const std::string sold = c.first_ack_fails ? "sold" : "done";
    ASSERT_EQ(text("SELECT status FROM wifi_online_orders WHERE order_ref = '" + ref + "'"), sold);
    cloud.clear_answer(k_cloud + "ack");
    if (c.marked) {
      // The error text lets the later checks tell an error left alone from one written anew: the
      // marked rows must end as done|earlier, the others as done|-.
      exec("UPDATE wifi_online_orders SET status = '" + std::string(c.marked) + "', error = 'earlier' WHERE order_ref = '" +
           ref + "'");
    }
    const std::string row = "FROM wifi_online_orders WHERE order_ref = '" + ref + "'";
    const std::string voucher = text("SELECT ticket_id " + row);
    const std::string error_before = text("SELECT COALESCE(error, '-') " + row);
    // These totals include the cases before this one, so they are compared before and after
    // instead of with fixed numbers.
    const auto checkouts = cloud_calls("checkout");
    const auto vouchers = count("SELECT COUNT(*) FROM tickets WHERE payment_method = 'online'");
    const auto ledger = text("SELECT COUNT(*) || '|' || SUM(amount_minor) FROM wifi_ledger");

    c.arrange();
    loop = online::SalesLoop();
    gateway.set_orders(nlohmann::json::array({order(ref, "pending")}));
    cycle();
    // Settled and acknowledged again, and no refusal written over the row.
    EXPECT_EQ(text("SELECT status || '|' || COALESCE(error, '-') " + row), "done|" + error_before);
    EXPECT_EQ(text("SELECT ticket_id " + row), voucher);
    const auto posted = results_for(ref);
    // The sale posted once and the repeat posted once, with the same text.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1], posted[0]);
    EXPECT_EQ(nlohmann::json::parse(posted[1])["ok"], true);
    EXPECT_EQ(nlohmann::json::parse(posted[1])["voucher"]["ticket_id"], voucher);
    EXPECT_EQ(cloud_calls("checkout"), checkouts);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tickets WHERE payment_method = 'online'"), vouchers);
    EXPECT_EQ(text("SELECT COUNT(*) || '|' || SUM(amount_minor) FROM wifi_ledger"), ledger);
  }
  // Six cases, one sale each, although every order was listed twice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM wifi_ledger"), 6);
}

TEST_F(OnlineLoop, APaidOrderWhoseSaleFailedIsSoldOnceWhenListedAgainWithSaleOff) {
  // Paid at the provider, but the sale failed here (the row holds no voucher yet). Listed again, it is sold now,
  // once, even though a new order would be refused.
  const std::string ref = ref_of(0x350);
  to_checkout(ref);
  cloud.set_charge(ref, "succeeded");
  // The row is marked by hand before any cycle sees the succeeded charge, so there is no ticket or
  // ledger entry yet. The online sale is then switched off, which would refuse a new order.
  exec("UPDATE wifi_online_orders SET status = 'paid_unsold', error = 'wifi_plan.not_found' WHERE order_ref = '" + ref +
       "'");
  exec(R"(UPDATE kv SET value = json_set(value, '$.online_sale_enabled', json('false')) WHERE key = 'settings')");
  const auto checkouts = cloud_calls("checkout");

  loop = online::SalesLoop();
  gateway.set_orders(nlohmann::json::array({order(ref, "pending")}));
  cycle();
  const std::string row = "FROM wifi_online_orders WHERE order_ref = '" + ref + "'";
  EXPECT_EQ(text("SELECT status " + row), "done");
  const std::string voucher = text("SELECT ticket_id " + row);
  const auto posted = results_for(ref);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(posted[0])["voucher"]["ticket_id"], voucher);
  EXPECT_EQ(cloud_calls("checkout"), checkouts);
  EXPECT_EQ(text("SELECT COUNT(*) || '|' || SUM(amount_minor) FROM wifi_ledger"), "1|1500");

  // And listed once more: the same voucher, nothing new.
  loop = online::SalesLoop();
  gateway.set_orders(nlohmann::json::array({order(ref, "pending")}));
  cycle();
  // Counted over both cycles: the repeat posts the voucher a second time and sells nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tickets WHERE payment_method = 'online'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM wifi_ledger"), 1);
  const auto again = results_for(ref);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1], again[0]);
}

TEST_F(OnlineLoop, APaymentThatEndsWithoutMoneyFailsTheOrder) {
  int n = 200;
  // The three end states are treated alike. Unlike the refusals above, the gateway is told the
  // real reason, payment_failed, and the row records the same word.
  for (const char* state : {"expired", "refunded", "disputed"}) {
    SCOPED_TRACE(state);
    const std::string ref = ref_of(++n);
    to_checkout(ref);
    cloud.set_charge(ref, state);
    cycle();
    EXPECT_EQ(text("SELECT status || '|' || error FROM wifi_online_orders WHERE order_ref = '" + ref + "'"),
              "failed|payment_failed");
    EXPECT_EQ(results_for(ref), std::vector<std::string>{R"({"error":"payment_failed","ok":false})"});
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM tickets WHERE sold_at IS NOT NULL"), 0);
}

TEST_F(OnlineLoop, WaitingOrdersAreAskedAboutFiftyAtATimeAndAFailedPieceEndsThePoll) {
  nlohmann::json orders = nlohmann::json::array();
  nlohmann::json charges = nlohmann::json::array();
  for (int i = 0; i < 120; ++i) {
    orders.push_back(order(ref_of(1000 + i), "checkout"));
    charges.push_back({{"order_ref", ref_of(1000 + i)}, {"charge_id", i}, {"status", "pending"}});
  }
  // Upper-case and short references are never asked about.
  orders.push_back(order("0123456789ABCDEF0123456789ABCDEF", "checkout"));
  orders.push_back(order("abc", "pending"));
  gateway.set_orders(orders);
  // The fake gives this same full list to each request, whatever references it asked for; all
  // charges are pending, so no result is posted.
  cloud.set_guest_body("status", nlohmann::json{{"charges", charges}}.dump());
  cycle();
  auto asked = cloud.log_of(k_cloud + "status");
  ASSERT_EQ(asked.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& a : asked) {
    ASSERT_EQ(a.query.rfind("order_refs=", 0), 0u);
    // References are joined by commas, so a piece holds one more than its commas: 49 commas for 50
    // references. The two malformed references would have made the last piece 22.
    sizes.push_back(static_cast<std::size_t>(std::count(a.query.begin(), a.query.end(), ',')) + 1);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
  EXPECT_NE(asked[0].query.find(ref_of(1000) + "," + ref_of(1001)), std::string::npos);
  EXPECT_TRUE(gateway.results().empty());

  cloud.clear_log();
  FakeCloud::Answer ok(200, nlohmann::json{{"charges", charges}}.dump());
  // Each answer is used once and the queued one follows it: the first piece gets 200, the second
  // 500.
  ok.times = 1;
  FakeCloud::Answer broken(500, "{}");
  broken.times = 1;
  cloud.set_answer(k_cloud + "status", ok);
  cloud.queue_answer(k_cloud + "status", broken);
  cycle();
  // Two requests, not three: the piece of 20 is not asked about once the second has failed.
  EXPECT_EQ(cloud.log_of(k_cloud + "status").size(), 2u);
  EXPECT_TRUE(gateway.results().empty());
}

TEST_F(OnlineLoop, ARaisedWakeStartsACycleAtOnce) {
  app.portal->online_watch.report_started();
  runtime.spawn(online::online_sales_task(app), "online sales");
  ASSERT_TRUE(app.portal->online_watch.wait_idle(clocks::offset_secs(), 0, 20000));
  const auto listed = gateway.log_of("/api/portal/orders").size();
  EXPECT_EQ(listed, 1u);
  // raise() gives a number for this wake, and the wait takes it so that being idle after the first
  // cycle does not count.
  const auto wake = app.portal->online_sales_wake.raise();
  ASSERT_TRUE(app.portal->online_watch.wait_idle(clocks::offset_secs(), wake, 20000));
  // Each cycle lists the orders once, so one more request means one more cycle.
  EXPECT_EQ(gateway.log_of("/api/portal/orders").size(), listed + 1);
  // The first cycle fetched the configuration and, with one cached, polled the settled charges; the second did
  // neither again.
  EXPECT_EQ(cloud_calls("config"), 1u);
  EXPECT_EQ(cloud_calls("settled"), 1u);
}

}  // namespace

