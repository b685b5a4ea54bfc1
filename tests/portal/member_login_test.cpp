// Member-login answers against the fake gateway and a real store.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "access/login_limit.hpp"
#include "fakes/fake_gateway.hpp"
#include "portal/member_login.hpp"
#include "support/store_fixture.hpp"
#include "wifi/member_sales.hpp"
#include "wifi/members.hpp"

namespace {

using fakes::FakeGateway;

// The name is trimmed and lower-cased, and so is the device address, which gives the lockout one
// counter per name and one per device. A blank address, whether empty or just spaces and tabs,
// adds no device key, so clients that send none do not share a counter.
TEST(LimiterKeys, FoldTheNameAndLowerOnlyAsciiInTheMac) {
  using V = std::vector<std::string>;
  EXPECT_EQ(portal_events::limiter_keys(" Ayse ", "AA-BB-CC-0D-0E-0F "), (V{"member:ayse", "device:aa-bb-cc-0d-0e-0f"}));
  EXPECT_EQ(portal_events::limiter_keys("ayse", ""), (V{"member:ayse"}));
  EXPECT_EQ(portal_events::limiter_keys("ayse", " \t "), (V{"member:ayse"}));
  EXPECT_EQ(portal_events::limiter_keys("A", "AA:BB:CC:DD:EE:FF"), portal_events::limiter_keys("a", "aa:bb:cc:dd:ee:ff"));
  // Separators stay as sent: the same address written with dashes and with colons gives two
  // different device keys.
  EXPECT_NE(portal_events::limiter_keys("a", "AA-BB-CC-DD-EE-FF"), portal_events::limiter_keys("a", "AA:BB:CC:DD:EE:FF"));
}

TEST(LoginSlots, EightPermitsGivenBackWhenTheyEnd) {
  portal_events::LoginSlots slots(8);
  std::vector<portal_events::LoginSlots::Permit> held;
  for (int i = 0; i < 8; ++i) {
    auto p = slots.try_acquire();
    ASSERT_TRUE(p);
    held.push_back(std::move(*p));
  }
  EXPECT_FALSE(slots.try_acquire());
  // A permit gives its slot back when it is destroyed, so dropping one of eight makes the next
  // attempt succeed.
  held.pop_back();
  EXPECT_TRUE(slots.try_acquire());
  // The permit taken in the check above was a temporary and ended with that statement. Seven are
  // still held, and 8 - 7 leaves 1.
  EXPECT_EQ(slots.available(), 1);
}

// A login here runs in three steps: pending() scripts the gateway's routes, answer() runs the
// login task to its end, and the posted result is read back from the fake's log. Each login needs
// its own id, since the log is looked up by that id.
class MemberLogin : public testing_support::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // The lockout is reached through a function and outlives a single test, so failures counted by
    // an earlier test would otherwise add to this one's.
    login_limit::member_lockout().reset_for_tests();
    ASSERT_TRUE(fake.start());
    // A second connection to the same store: db_ stays with the test, this one is moved into
    // WifiDb.
    auto second = db::open(tmp_.path());
    ASSERT_TRUE(second);
    wifi = std::make_unique<wifi::WifiDb>(std::move(*second), runtime.blocking());
    auto source = []() { return std::optional<std::string>("gateway-secret"); };
    gw = gateway::Gateway::make(runtime, fake.address(), "admin", fake.fingerprint(), source);
    plan = add_plan(testing_support::PlanSpec("Day").minutes(1440));
  }

  std::string add_member(const std::string& name, const std::string& password, bool active, bool with_package) {
    records::Member m;
    m.username = name;
    m.password = password;
    // Saved as active whatever was asked for and switched off by SQL at the end, so the package is
    // sold while the member is still active. Bora thus holds a package and is refused for being
    // inactive alone.
    m.active = true;
    auto id = members::save(db_, m);
    EXPECT_TRUE(id) << id.error().key;
    if (with_package) {
      auto sold = db::sell_to_member(db_, plan, *id, "cash", std::nullopt);
      EXPECT_TRUE(sold) << sold.error().key;
    }
    if (!active) exec("UPDATE members SET active = 0 WHERE id = '" + *id + "'");
    return *id;
  }

  // The gateway holds a pending login `id` with these details (a JSON value, or a status without details).
  void pending(const std::string& id, const Json& details, int status = 200) {
    fake.route("GET", "/api/portal/member-requests/" + id, [details, status](const httplib::Request&, httplib::Response& res) {
      FakeGateway::reply_json(res, status, json::dump(details));
    });
    fake.route("POST", "/api/portal/member-requests/" + id + "/result", [](const httplib::Request&, httplib::Response& res) {
      FakeGateway::reply_json(res, 200, "{}");
    });
  }

  // Runs one answer to its end and gives what was posted (null when nothing was).
  Json answer(const std::string& id) {
    auto permit = portal_events::member_login_slots().try_acquire();
    EXPECT_TRUE(permit);
    runtime.block_on(portal_events::member_login_task(id, std::move(*permit), gw, *wifi));
    auto posted = fake.log_of("/api/portal/member-requests/" + id + "/result");
    if (posted.empty()) return Json(nullptr);
    // A body that is not JSON comes back as a JSON string, so it differs from the null that means
    // unanswered.
    auto parsed = json::parse(posted.back().body);
    return parsed ? *parsed : Json(posted.back().body);
  }

  Json login(const std::string& id, const std::string& name, const std::string& password, const std::string& mac = "") {
    pending(id, {{"username", name}, {"password", password}, {"mac", mac}});
    return answer(id);
  }

  // Members are destroyed in reverse order, so the gateway and the store wrapper go before the
  // runtime they were given.
  rt::Runtime runtime{2, 2};
  FakeGateway fake;
  std::unique_ptr<wifi::WifiDb> wifi;
  std::shared_ptr<gateway::Gateway> gw;
  std::string plan;
};

TEST_F(MemberLogin, AnswersEachOutcome) {
  add_member("Ayse", "pass-ayse-1", true, true);
  add_member("Bora", "pass-bora-1", false, true);
  add_member("Cem", "pass-cem-1", true, false);

  auto ok = login("abc-1", "  ayse ", "pass-ayse-1", "AA:BB:CC:DD:EE:01");
  ASSERT_EQ(ok.value("ok", false), true) << json::dump(ok);
  const Json& voucher = ok["voucher"];
  EXPECT_TRUE(voucher["code_hash"].is_null());
  EXPECT_EQ(voucher["code_login_allowed"], false);
  EXPECT_EQ(voucher["duration_minutes"], 1440);
  EXPECT_EQ(json::dump(ok).rfind("{\"ok\":true,\"voucher\":{", 0), 0u) << "members in name order";
  EXPECT_EQ(fake.log_of("/api/portal/member-requests/abc-1").size(), 1u);

  const Json inactive = {{"error", "inactive"}, {"ok", false}};
  const Json no_package = {{"error", "no_package"}, {"ok", false}};
  const Json invalid = {{"error", "invalid_credentials"}, {"ok", false}};
  EXPECT_EQ(login("b-1", "Bora", "pass-bora-1"), inactive);
  // The inactive answer needs the right password; a wrong one gets the same answer as an unknown
  // name.
  EXPECT_EQ(login("b-2", "Bora", "wrong"), invalid);
  EXPECT_EQ(login("c-1", "CEM", "pass-cem-1"), no_package);
  EXPECT_EQ(login("u-1", "nobody", "whatever", "AA:BB:CC:DD:EE:02"), invalid);
  // The unknown name counted on both keys; the inactive member's right password on none.
  auto counts = login_limit::member_lockout().with_even_poisoned([](login_limit::LoginLimiter& l) {
    // operator[] would insert an empty entry for a missing key, so a missing count for Bora would
    // read as 0 failures.
    return std::make_tuple(l.entries().count("member:nobody"), l.entries().count("device:aa:bb:cc:dd:ee:02"),
                           l.entries()["member:bora"].failures.size());
  });
  EXPECT_EQ(std::get<0>(counts), 1u);
  EXPECT_EQ(std::get<1>(counts), 1u);
  EXPECT_EQ(std::get<2>(counts), 1u);  // only the wrong password
}

// After five failures even the right password is refused, and in another letter case too, since
// both spellings fold to one key. The answer is the same invalid_credentials a wrong password
// gets, so the test has to tell the lock from a failed check by the time taken.
TEST_F(MemberLogin, FiveWrongPasswordsLockTheNameAndTheLockCostsNoArgon2) {
  add_member("ayse", "pass-ayse-1", true, true);
  std::vector<double> wrong_ms;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto a = login("w-" + std::to_string(i), "ayse", "wrong-" + std::to_string(i));
    wrong_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    EXPECT_EQ(a.value("error", ""), "invalid_credentials");
  }
  // Asked three times, the fastest counts: a locked name that was still checked would be slow every time,
  // while one slow answer on a loaded machine says nothing.
  double locked_ms = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 3; ++i) {
    const std::string id = "r-" + std::to_string(i);
    pending(id, {{"username", "AYSE"}, {"password", "pass-ayse-1"}, {"mac", ""}});
    const auto t0 = std::chrono::steady_clock::now();
    auto refused = answer(id);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(refused.value("error", ""), "invalid_credentials");
    locked_ms = std::min(locked_ms, ms);
  }
  // Both include the two requests to the fake; the locked one lacks the Argon2 check.
  const double fastest_wrong = *std::min_element(wrong_ms.begin(), wrong_ms.end());
  EXPECT_LT(locked_ms, fastest_wrong) << "locked " << locked_ms << " ms, wrong " << fastest_wrong << " ms";
}

TEST_F(MemberLogin, ARightPasswordClearsTheNameButNotTheDevice) {
  add_member("ayse", "pass-ayse-1", true, true);
  // Four failures stay one short of the five that lock, so the right password is still checked. It
  // removes the name's entry and leaves the device at 4, so a device cannot reset its count by
  // logging in with one account it knows.
  for (int i = 0; i < 4; ++i) login("w-" + std::to_string(i), "ayse", "wrong", "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(login("ok-1", "ayse", "pass-ayse-1", "AA:BB:CC:DD:EE:FF").value("ok", false), true);
  auto left = login_limit::member_lockout().with_even_poisoned([](login_limit::LoginLimiter& l) {
    return std::make_pair(l.entries().count("member:ayse"), l.entries()["device:aa:bb:cc:dd:ee:ff"].failures.size());
  });
  EXPECT_EQ(left.first, 0u);
  EXPECT_EQ(left.second, 4u);
}

TEST_F(MemberLogin, UnansweredWhenTheDetailsAreMissingOrMalformed) {
  pending("gone-1", Json{{"error", "not_found"}}, 404);
  EXPECT_TRUE(answer("gone-1").is_null());
  pending("bad-1", {{"username", "ayse"}, {"mac", ""}});
  EXPECT_TRUE(answer("bad-1").is_null());
  pending("bad-2", {{"username", "ayse"}, {"password", "x"}, {"mac", nullptr}});
  EXPECT_TRUE(answer("bad-2").is_null());
  // Nothing was recorded for them.
  auto keys = login_limit::member_lockout().with_even_poisoned([](login_limit::LoginLimiter& l) { return l.entries().size(); });
  EXPECT_EQ(keys, 0u);
  // A missing mac reads as the empty text: answered.
  pending("no-mac", {{"username", "nobody"}, {"password", "x"}});
  EXPECT_EQ(answer("no-mac").value("error", ""), "invalid_credentials");
}

TEST_F(MemberLogin, APoisonedDatabaseAnswersNoPackage) {
  add_member("ayse", "pass-ayse-1", true, true);
  // The exception thrown inside run() reaches the caller through block_on and leaves the database
  // poisoned. The login that follows has the right password and a package, yet is answered
  // no_package.
  auto boom = [](sql::Db&) -> Result<int> { throw std::runtime_error("store fault"); };
  EXPECT_THROW(runtime.block_on(wifi->run(boom)), std::runtime_error);
  EXPECT_EQ(login("p-1", "ayse", "pass-ayse-1").value("error", ""), "no_package");
}

TEST_F(MemberLogin, ThePermitGoesBackWhateverTheOutcome) {
  // Compared with the count at the start, as the pool is shared beyond this test. Two endings are
  // tried: details that cannot be fetched and a refused login.
  const int before = portal_events::member_login_slots().available();
  pending("gone-2", Json(nullptr), 500);
  answer("gone-2");
  login("x-1", "nobody", "x");
  EXPECT_EQ(portal_events::member_login_slots().available(), before);
}

}  // namespace
