// Online guest sales from outside: the real program under --serve against the fake gateway and the fake cloud, the
// loop driven by the `online_tick` hook (which answers once the loop sleeps again).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/sql.hpp"
#include "fakes/fake_cloud.hpp"
#include "fakes/fake_gateway.hpp"
#include "support/event_stream.hpp"
#include "support/process.hpp"
#include "support/files.hpp"

namespace {

using fakes::FakeCloud;
using fakes::FakeGateway;
using testing_support::EventStream;
using testing_support::ServedApp;
using testing_support::TempDir;

// The common path prefix on the fake cloud. Tests append the endpoint, such as "checkout" or
// "ack", to read its request log or replace its answer.
const std::string k_cloud = "/v1/lumivane/guest-sales/";
const std::string k_ref = "0123456789abcdef0123456789abcdef";
const std::string k_ref2 = "fedcba9876543210fedcba9876543210";

using testing_support::read_file;

// Moves on by one character after a hit, so overlapping matches count separately: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The program runs between two fakes: the gateway supplies guest orders and receives results, the
// cloud creates checkouts and reports paid charges. SetUp() starts only the fakes. A test then
// calls start() for a program that is just signed in, or open_shop() for one ready to sell, and
// drives it with online_tick(). Since start() keeps the folders, it also serves to restart after a
// crash.
class OnlineSales : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gateway.start());
    ASSERT_TRUE(cloud.start());
    // The address and password must match those sent by "account_login" in the tests.
    cloud.add_account({"owner@venue.example", "cloud-pass", "Owner", std::nullopt, false, false, false});
  }

  // Starts (or restarts) the program on the same folders, signed in at the desk and pointed at the fake cloud.
  void start() {
    // The old program has to be gone before a new one opens the same folders. Assigning directly
    // would construct the second while the first was still running.
    app.reset();
    app = std::make_unique<ServedApp>(tmp.path());
    ASSERT_TRUE(app->ok()) << app->line();
    // Repeated on each start and ahead of other commands, so that nothing goes to the cloud before
    // the program knows the fake's address and certificate authority.
    auto peers = app->hook("peers", Json{{"cloud", cloud.url()}, {"cloud_ca", cloud.ca_pem()}});
    ASSERT_EQ(peers.status, 200) << json::dump(peers.body);
    // An empty id marks the first start. Later starts find the administrator already in the
    // folders and log in with the remembered id.
    if (admin_id.empty()) {
      auto admin = app->call("cashier_setup_admin", Json{{"name", "Boss"}, {"password", "boss-pass-1"}});
      ASSERT_EQ(admin.status, 200) << json::dump(admin.body);
      admin_id = admin.body.value("id", "");
    } else {
      auto login = app->call("cashier_login", Json{{"id", admin_id}, {"password", "boss-pass-1"}});
      ASSERT_EQ(login.status, 200) << json::dump(login.body);
    }
  }
  // Everything an online sale needs: the cloud account, the gateway owned, JPY on a desk of 2 digits, a plan.
  void open_shop() {
    start();
    auto signed_in = app->call("account_login", Json{{"email", "owner@venue.example"}, {"password", "cloud-pass"},
                                                     {"totp", nullptr}});
    ASSERT_EQ(signed_in.status, 200) << json::dump(signed_in.body);
    auto connected = app->call("connect", Json{{"address", gateway.address()}, {"fingerprint", gateway.fingerprint()},
                                               {"username", "admin"}, {"password", "gateway-secret"}});
    ASSERT_EQ(connected.status, 200) << json::dump(connected.body);
    settings(true, "JPY");
    // Comes after the sign-in and the currency, because a missing one of either would leave a
    // reason in "unavailable" or fail the refresh.
    auto refreshed = app->call("wifi_online_refresh");
    ASSERT_EQ(refreshed.status, 200) << json::dump(refreshed.body);
    ASSERT_TRUE(refreshed.body["unavailable"].is_null()) << json::dump(refreshed.body);
    auto plan = app->call("wifi_plan_save", Json{{"plan", Json{{"id", nullptr}, {"name", "Hour"},
                                                               {"duration_minutes", 60}, {"max_devices", 1},
                                                               {"price_minor", 1500}, {"expires_in_hours", 24},
                                                               {"active", true}}}});
    ASSERT_EQ(plan.status, 200) << json::dump(plan.body);
    plan_id = plan.body.get<std::string>();
    // Gives the portal sync a turn on the newly connected gateway, so that the portal has an owner
    // before the first order is sold.
    tick(0);
  }
  void settings(bool enabled, const std::string& currency) {
    auto current = app->call("wifi_settings_get");
    ASSERT_EQ(current.status, 200) << json::dump(current.body);
    // Changes two fields in the settings just read and sends the whole object back, so the others
    // keep their values.
    Json s = current.body;
    s["online_sale_enabled"] = enabled;
    s["online_currency"] = currency;
    auto saved = app->call("wifi_settings_save", Json{{"settings", s}});
    ASSERT_EQ(saved.status, 200) << json::dump(saved.body);
  }
  void tick(std::int64_t secs) {
    auto r = app->hook("tick", Json{{"secs", secs}});
    ASSERT_EQ(r.status, 200) << json::dump(r.body);
  }
  // With the default of 0 the clock stands still and the loop runs one more cycle. A test passes
  // 60 when the next settled poll has to fall due.
  void online_tick(std::int64_t secs = 0) {
    auto r = app->hook("online_tick", Json{{"secs", secs}});
    ASSERT_EQ(r.status, 200) << json::dump(r.body);
  }
  // Uses plan_id, so open_shop() must have run first. The price repeats the plan's 1500.
  nlohmann::json order(const std::string& ref, const std::string& state) {
    return {{"id", ref}, {"plan", {{"id", plan_id}, {"price_minor", 1500}}}, {"status", {{"state", state}}}};
  }
  std::string query(const std::string& q) {
    auto db = sql::Db::open(app->data_dir() / "wifi.sqlite");
    if (!db) return "<unopened>";
    auto v = sql::query_text(*db, q);
    return v && *v ? **v : "<none>";
  }
  // Keeps the order in which the gateway received the results, so element 0 is the first post for
  // that order.
  std::vector<nlohmann::json> results_for(const std::string& ref) {
    std::vector<nlohmann::json> out;
    for (const auto& r : gateway.results()) {
      if (r.order_ref == ref) out.push_back(r.body);
    }
    return out;
  }
  // Matches the complete event text, name and null payload together.
  static std::size_t changed(const std::vector<std::string>& events) {
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), "wifi://changed=null"));
  }
  // Reads the file afresh on each call, so lines written since the last look are included.
  std::string log() { return read_file(app->log_dir() / "lumivane.log"); }

  // The folder and both fakes are declared before the program and are therefore destroyed after
  // it. The program never outlives what it talks to.
  TempDir tmp;
  FakeGateway gateway;
  FakeCloud cloud;
  std::unique_ptr<ServedApp> app;
  std::string admin_id;
  std::string plan_id;
};

TEST_F(OnlineSales, APendingOrderIsPaidAndSettledIntoOneVoucherBookedAsAnOnlineSale) {
  open_shop();
  // The second argument is the portal's address, which has to turn up again as "portal_url" in the
  // checkout request.
  gateway.set_orders(nlohmann::json::array({order(k_ref, "pending")}), "http://10.0.0.1/portal");
  online_tick();

  auto checkout = cloud.log_of(k_cloud + "checkout");
  ASSERT_EQ(checkout.size(), 1u);
  // The desk keeps two digits, so 1500 means 15.00. The yen has no minor unit, so the cloud is
  // asked for 15; sending 1500 would charge a hundred times too much.
  EXPECT_EQ(checkout[0].body, R"({"amount_minor":15,"currency":"JPY","order_ref":")" + k_ref +
                                  R"(","plan_name":"Hour","portal_url":"http://10.0.0.1/portal"})");
  ASSERT_EQ(gateway.checkouts().size(), 1u);
  EXPECT_EQ(gateway.checkouts()[0].body["url"], "https://pay.example.com/c/" + k_ref);
  // The desk's own record keeps 1500, the same unit as the plan price and the ledger. Only the
  // request to the cloud is converted.
  EXPECT_EQ(query("SELECT status || '|' || amount_minor || '|' || currency FROM wifi_online_orders"),
            "checkout|1500|JPY");

  cloud.set_charge(k_ref, "succeeded");
  // Opened after the checkout cycle, so that the count further down covers the settlement alone.
  EventStream events(*app);
  online_tick();
  EXPECT_EQ(query("SELECT COUNT(*) || '|' || payment_method || '|' || price_minor FROM tickets WHERE sold_at IS NOT NULL"),
            "1|online|1500");
  EXPECT_EQ(query("SELECT COUNT(*) || '|' || SUM(amount_minor) FROM wifi_ledger WHERE kind = 'sale'"), "1|1500");
  const std::string ticket = query("SELECT ticket_id FROM wifi_online_orders");
  auto posted = results_for(k_ref);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["ok"], true);
  EXPECT_EQ(posted[0]["voucher"]["ticket_id"], ticket);
  EXPECT_EQ(cloud.log_of(k_cloud + "ack").at(0).body, R"({"charge_ids":[1001]})");
  // "done" is reached only once the gateway has the result and the cloud has the acknowledgement.
  // The 1 records that the gateway admitted the guest.
  EXPECT_EQ(query("SELECT status || '|' || admitted FROM wifi_online_orders"), "done|1");
  // One settlement gives one change event, although it touches the ticket, the ledger and the
  // order.
  EXPECT_EQ(changed(events.settled()), 1u);

  // The voucher's code is a credential: the log names the ticket, never the code.
  const std::string code = query("SELECT code FROM tickets WHERE id = '" + ticket + "'");
  EXPECT_EQ(log().find(code), std::string::npos);

  // A paid charge for an order this desk never saw: one warning, nothing sent.
  const std::string stranger = "00000000000000000000000000000bad";
  // Replaces the cloud's settled report with one naming an order that has no row in the local
  // table.
  cloud.set_guest_body("settled", R"({"charges":[{"order_ref":")" + stranger + R"(","charge_id":77}]})");
  // The totals are taken before the cycle and compared afterwards, since the real order has
  // already added to both lists.
  const auto acks = cloud.log_of(k_cloud + "ack").size();
  const auto results = gateway.results().size();
  online_tick(60);
  EXPECT_EQ(occurrences(log(), "WARN wifi online: paid order " + stranger + " is not known here; left for the desk"),
            1u);
  EXPECT_EQ(cloud.log_of(k_cloud + "ack").size(), acks);
  EXPECT_EQ(gateway.results().size(), results);
}

TEST_F(OnlineSales, AnInterruptedSettlementNeverSellsTwiceAndRepostsTheSameVoucher) {
  open_shop();
  gateway.set_orders(nlohmann::json::array({order(k_ref, "pending"), order(k_ref2, "pending")}));
  online_tick();
  ASSERT_EQ(gateway.checkouts().size(), 2u);

  // The gateway fails the result: sold, not acknowledged; the next report posts the same voucher again.
  gateway.set_order_result_answer(500, "{}");
  // Only the first order is paid here; the second stays open for the crash further down.
  cloud.set_charge(k_ref, "succeeded");
  online_tick();
  // "sold" is the resting point between the committed sale and the acknowledgement. From here a
  // later cycle can tell the gateway again without selling again.
  EXPECT_EQ(query("SELECT status FROM wifi_online_orders WHERE order_ref = '" + k_ref + "'"), "sold");
  EXPECT_TRUE(cloud.acks().empty());
  gateway.set_order_result_answer(200, R"({"admitted":true})");
  // Then the acknowledgement fails: told, still not acknowledged.
  cloud.set_answer(k_cloud + "ack", FakeCloud::Answer(500, "{}"));
  online_tick();
  // Status and admitted are joined without a separator, so "sold1" means sold and admitted, with
  // the acknowledgement still owed.
  EXPECT_EQ(query("SELECT status || admitted FROM wifi_online_orders WHERE order_ref = '" + k_ref + "'"), "sold1");
  cloud.clear_answer(k_cloud + "ack");
  // The settled poll a minute later reports it again.
  online_tick(60);
  EXPECT_EQ(query("SELECT status FROM wifi_online_orders WHERE order_ref = '" + k_ref + "'"), "done");
  // At least the three reports above (a busy cycle of its own may add one); every post carries the same voucher.
  auto posted = results_for(k_ref);
  ASSERT_GE(posted.size(), 3u);
  // Compares entire bodies, not just the ticket id, so any field that changed between attempts
  // would show up.
  for (const auto& p : posted) EXPECT_EQ(p, posted[0]);

  // The process dies right after the second order's sale was committed.
  ASSERT_EQ(app->hook("online_kill_after_sale").status, 200);
  cloud.set_charge(k_ref2, "succeeded");
  // The answer is discarded because the program dies while handling this request.
  static_cast<void>(app->hook("online_tick", Json{{"secs", 0}}));
  // An exit caused by a signal is reported the way shells do it, as 128 plus the signal number:
  // 128 + 9 = 137.
  ASSERT_EQ(app->program().wait_exit(), 128 + SIGKILL);
  EXPECT_TRUE(results_for(k_ref2).empty());
  // Signs in at the desk only. The cloud account and the gateway connection have to come back from
  // the folders for the settlement to finish.
  start();
  tick(0);
  online_tick();
  const std::string ticket = query("SELECT ticket_id FROM wifi_online_orders WHERE order_ref = '" + k_ref2 + "'");
  auto again = results_for(k_ref2);
  // One post in all: none before the crash, one after it.
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]["voucher"]["ticket_id"], ticket);
  EXPECT_EQ(query("SELECT status FROM wifi_online_orders WHERE order_ref = '" + k_ref2 + "'"), "done");
  EXPECT_EQ(query("SELECT CAST(COUNT(*) AS TEXT) FROM tickets WHERE payment_method = 'online'"), "2");
  // Two orders at 1500 each make 3000. A second sale after the crash or during the repeats would
  // show here as a third row.
  EXPECT_EQ(query("SELECT COUNT(*) || '|' || SUM(amount_minor) FROM wifi_ledger WHERE kind = 'sale'"), "2|3000");
}

TEST_F(OnlineSales, RefusedOrdersTellTheGatewayOnlyUnavailable) {
  open_shop();
  // Switched off only after the shop was fully set up, so the switch is the one reason left for a
  // refusal.
  settings(false, "JPY");
  gateway.set_orders(nlohmann::json::array({order(k_ref, "pending")}));
  online_tick();
  ASSERT_EQ(results_for(k_ref).size(), 1u);
  // The complete body is compared: the guest's side learns nothing of the cause, which goes to the
  // log as "(off)".
  EXPECT_EQ(results_for(k_ref)[0].dump(), R"({"error":"unavailable","ok":false})");
  // An order refused before checkout leaves no row, unlike the failed one below.
  EXPECT_EQ(query("SELECT CAST(COUNT(*) AS TEXT) FROM wifi_online_orders"), "0");
  EXPECT_NE(log().find("WARN wifi online: order " + k_ref + " refused (off)"), std::string::npos);

  // A checkout page outside the payment domains never reaches the guest.
  settings(true, "JPY");
  // The answer is well formed and carries a charge id, so only the host of the page can be the
  // reason for rejecting it.
  cloud.set_guest_body("checkout", R"({"checkout_url":"https://evil.example/pay","charge_id":5})");
  gateway.set_orders(nlohmann::json::array({order(k_ref2, "pending")}));
  online_tick();
  EXPECT_TRUE(gateway.checkouts().empty());
  EXPECT_EQ(results_for(k_ref2).at(0).dump(), R"({"error":"unavailable","ok":false})");
  // This order got as far as asking for a checkout, so it is on record with its error. It is the
  // only row, as the first refusal wrote none.
  EXPECT_EQ(query("SELECT status || '|' || error FROM wifi_online_orders"), "failed|bad_answer");
}

TEST_F(OnlineSales, StatusFollowsItsReasonsAndOnboardingOpensTheProvidersPage) {
  // Uses start() without open_shop(), so there is no cloud sign-in, gateway or plan yet and each
  // missing piece can show up as its own reason.
  start();
  auto status = [&] {
    auto r = app->call("wifi_online_status");
    EXPECT_EQ(r.status, 200) << json::dump(r.body);
    return r.body;
  };
  EXPECT_EQ(json::dump(status()),
            R"({"enabled":false,"currency":"","unavailable":"off","account":null,"last_error":null})");
  // The reasons appear one at a time as causes are removed: first the switch, then the currency,
  // then the configuration that was never fetched.
  settings(true, "");
  EXPECT_EQ(status()["unavailable"], "currency_missing");
  settings(true, "EUR");
  EXPECT_EQ(status()["unavailable"], "not_loaded");
  EXPECT_EQ(app->call("wifi_online_refresh").body, "not_signed_in");

  auto signed_in = app->call("account_login", Json{{"email", "owner@venue.example"}, {"password", "cloud-pass"},
                                                   {"totp", nullptr}});
  ASSERT_EQ(signed_in.status, 200) << json::dump(signed_in.body);
  auto refreshed = app->call("wifi_online_refresh");
  ASSERT_EQ(refreshed.status, 200) << json::dump(refreshed.body);
  EXPECT_EQ(json::dump(refreshed.body),
            R"({"enabled":true,"currency":"EUR","unavailable":null,"account":{"provider":"stripe","status":"active",)"
            R"("charges_enabled":true,"payments_enabled":true,"ready":true},"last_error":null})");
  // An explicit refresh passes the wish on to the cloud as a query parameter.
  EXPECT_EQ(cloud.log_of(k_cloud + "config").back().query, "refresh=true");
  cloud.set_guest_body("config", R"({"account":{"ready":false,"status":"pending"},"payment_domains":["pay.example.com"]})");
  EXPECT_EQ(app->call("wifi_online_refresh").body["unavailable"], "account_not_ready");
  // A ready account is not enough. With an empty list of payment domains no checkout page could be
  // accepted, so the configuration counts as not loaded.
  cloud.set_guest_body("config", R"({"account":{"ready":true},"payment_domains":[]})");
  EXPECT_EQ(app->call("wifi_online_refresh").body["unavailable"], "not_loaded");
  // A failed refresh keeps what was cached.
  cloud.set_answer(k_cloud + "config", FakeCloud::Answer(503, "{}"));
  EXPECT_EQ(app->call("wifi_online_refresh").body, "http_503");
  EXPECT_EQ(status()["unavailable"], "not_loaded");
  // Both values come from the last good answer, a ready account without domains, and not from the
  // 503.
  EXPECT_EQ(status()["account"]["ready"], true);

  // Onboarding: a country of two letters, a page of the provider's, opened as given.
  for (const char* bad : {"d", "deu", "d1", ""}) {
    EXPECT_EQ(app->call("wifi_online_onboard", Json{{"country", bad}}).body, "wifi_online.country_invalid") << bad;
  }
  EXPECT_TRUE(cloud.log_of(k_cloud + "onboard").empty());
  // The ampersand and the space are there to show that the address is passed on unchanged, neither
  // cut nor encoded again.
  const std::string page = "https://connect.stripe.com/setup/e/acct_1?a=1&b=two words";
  cloud.set_guest_body("onboard", json::dump(Json{{"url", page}}));
  // The spaces are trimmed and the letters raised to upper case before sending: " de " goes out as
  // "DE".
  auto opened = app->call("wifi_online_onboard", Json{{"country", " de "}});
  ASSERT_EQ(opened.status, 200) << json::dump(opened.body);
  EXPECT_EQ(cloud.log_of(k_cloud + "onboard").at(0).body, R"({"country":"DE"})");
  EXPECT_EQ(app->hook("recorded").body["links"], Json::array({page}));
  // A look-alike host, a url that is not a string, a missing url, and the right host over plain
  // http.
  for (const char* other : {R"({"url":"https://connect.stripe.co/setup"})", R"({"url":5})", R"({})",
                            R"({"url":"http://connect.stripe.com/setup"})"}) {
    cloud.set_guest_body("onboard", other);
    EXPECT_EQ(app->call("wifi_online_onboard", Json{{"country", "DE"}}).body, "bad_answer") << other;
  }
  cloud.set_guest_body("onboard", R"({"url":"https://connect.stripe.com/"})");
  EXPECT_EQ(app->call("wifi_online_onboard", Json{{"country", "tr"}}).status, 200);
  // Only the two accepted pages were opened; none of the four rejected answers added a link.
  EXPECT_EQ(app->hook("recorded").body["links"].size(), 2u);
}

}  // namespace
