// The JSON forms of the member records, the members overview, the online-sales records and the online-sale plan
// entry.
#include "records/members.hpp"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "records/online.hpp"

namespace {

using records::Member;

// A syntax error and a record that cannot be read come back the same way, as the error of the
// result, so the tests can compare the key of either.
Result<Member> read(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  return Member::from_json(*parsed);
}

// A record that was read gives "<read>", so a case that should have been refused fails with a
// clear difference.
std::string error_of(const Result<Member>& r) { return r ? std::string("<read>") : r.error().key; }

// The exact text is compared, so the order of the keys is part of what is fixed. Unset optional
// fields such as `email` and `note` are written as null and not left out.
TEST(MemberRecord, IsWrittenWithEightMembersAndNeverAPassword) {
  Member m;
  m.id = "m1";
  m.username = "ayse";
  m.password = "secret-pass";
  m.full_name = "Ayşe Y";
  m.phone = "555";
  m.active = false;
  m.created_at = 42;
  EXPECT_EQ(json::dump(m.to_json()),
            R"({"id":"m1","username":"ayse","full_name":"Ayşe Y","phone":"555","email":null,"note":null,)"
            R"("active":false,"created_at":42})");
  // Written and read back, the same member without its password.
  auto back = Member::from_json(m.to_json());
  ASSERT_TRUE(back) << back.error().key;
  // The password is the one field that does not survive the round trip, so it is cleared in the
  // copy before the two are compared.
  Member expected = m;
  expected.password.reset();
  EXPECT_EQ(*back, expected);
}

// Absence and null are different things here. Optional fields take either as "no value", while
// `full_name` is empty when absent but refused when null.
TEST(MemberRecord, ReadsDefaultsForAbsentMembersAndRefusesNullWhereNoneIsAllowed) {
  // An unknown key is skipped whatever its value is, here an array.
  auto minimal = read(R"({"username":"bob","active":true,"unknown":[1,2]})");
  ASSERT_TRUE(minimal) << minimal.error().key;
  EXPECT_FALSE(minimal->id);
  EXPECT_FALSE(minimal->password);
  EXPECT_EQ(minimal->full_name, "");
  EXPECT_FALSE(minimal->phone);
  EXPECT_EQ(minimal->created_at, 0);
  // Null for `id` and `phone` must give the very same record as leaving them out, hence the
  // comparison with `minimal`.
  auto with_nulls = read(R"({"id":null,"username":"bob","phone":null,"active":true})");
  ASSERT_TRUE(with_nulls);
  EXPECT_EQ(*with_nulls, *minimal);

  // Each pair holds an input and its complete error text. No value is converted to fit: 1 is not a
  // boolean, and 1.0 is refused for `created_at` although it is a whole number. A repeated key is
  // refused as well, so neither of its two values wins silently.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"active":true})", "missing field `username`"},
      {R"({"username":"bob"})", "missing field `active`"},
      {R"({"username":"bob","active":true,"full_name":null})", "invalid type: null, expected a string"},
      {R"({"username":5,"active":true})", "invalid type: integer `5`, expected a string"},
      {R"({"username":"bob","active":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"username":"bob","active":true,"created_at":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"("bob")", "invalid type: string \"bob\", expected struct Member"},
      {R"({"username":"a","username":"b","active":true})", "duplicate field `username`"},
  };
  for (const auto& [text, complaint] : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_of(read(text)), complaint);
  }
}

// The positions are id, username, password, full_name, phone, email, note, active and created_at.
// The password has a place in this form although it is never written, so the positions after it
// differ from the written key order.
TEST(MemberRecord, TheArrayFormTakesEightOrNineElementsWithThePasswordThird) {
  auto nine = read(R"([null,"bob","pass-word","Bob",null,"b@x",null,true,7])");
  ASSERT_TRUE(nine) << nine.error().key;
  EXPECT_EQ(nine->password, "pass-word");
  EXPECT_EQ(nine->email, "b@x");
  EXPECT_EQ(nine->created_at, 7);
  // Only the last element, `created_at`, may be left out, and it then reads as 0.
  auto eight = read(R"([null,"bob",null,"Bob",null,null,null,true])");
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->created_at, 0);
  // Seven elements lack `active`, which has no default. The message names 9 elements even though 8
  // are accepted.
  EXPECT_EQ(error_of(read(R"([null,"bob",null,"Bob",null,null,null])")),
            "invalid length 7, expected struct Member with 9 elements");
  EXPECT_EQ(error_of(read(R"([null,"bob",null,"Bob",null,null,null,true,1,2])")),
            "invalid length 10, expected struct Member with 9 elements");
}

// An absent argument and a null one fail differently: the first is reported with the key and the
// command, the second as a value that is not a member.
TEST(MemberRecord, TheSaveArgumentNamesTheKeyAndTheCommandWhenMalformed) {
  records::Args missing("wifi_member_save", Json::object());
  auto r = Member::from_command(missing);
  ASSERT_FALSE(r);
  // `rfind` with position 0 matches only at the start, so this is a prefix test that leaves the
  // rest of the message open.
  EXPECT_EQ(r.error().key.rfind("invalid args `member` for command `wifi_member_save`", 0), 0u) << r.error().key;
  records::Args null_arg("wifi_member_save", Json{{"member", nullptr}});
  auto n = Member::from_command(null_arg);
  ASSERT_FALSE(n);
  // Only a part of the message is looked for, so its surrounding words can change without breaking
  // the test.
  EXPECT_NE(n.error().key.find("expected struct Member"), std::string::npos) << n.error().key;
}

// Without members, `extras` has to be an empty object and not null or an array, and the session
// state starts as "ok".
TEST(MembersOverviewRecord, IsWrittenInTableOrderWithAnObjectKeyedByMemberId) {
  records::MembersOverview empty;
  EXPECT_EQ(json::dump(empty.to_json()),
            R"({"counts":{"active":0,"inactive":0,"online":0,"new_this_month":0,"with_package":0},)"
            R"("extras":{},"sessions":"ok"})");

  records::MembersOverview o;
  o.counts.active = 2;
  o.counts.with_package = 1;
  o.extras["m1"] = records::MemberActivity{};
  // This entry has a package without a time limit, so `remaining_secs` is null while `package` is
  // not. The entry for m1 shows the other case, a member with no package at all.
  o.extras["m2"] = records::MemberActivity{true, 1700, records::PackageRemaining{std::nullopt, 1}};
  o.sessions = records::SessionsState::unreachable;
  const Json j = o.to_json();
  EXPECT_EQ(json::dump(j["extras"]["m1"]), R"({"online":false,"last_used_at":null,"package":null})");
  EXPECT_EQ(json::dump(j["extras"]["m2"]),
            R"({"online":true,"last_used_at":1700,"package":{"remaining_secs":null,"more":1}})");
  EXPECT_EQ(j["sessions"], "unreachable");
  EXPECT_EQ(json::dump(j["counts"]), R"({"active":2,"inactive":0,"online":0,"new_this_month":0,"with_package":1})");
}

// The two collections are filled in opposite order and through different calls, `add_new` and the
// index operator, and must still be equal.
TEST(MembersOverviewRecord, EntriesAreFoundByIdAndCompareWithoutRegardToOrder) {
  records::MemberActivities a;
  a.add_new("m1", records::MemberActivity{true, 5, std::nullopt});
  a.add_new("m2", records::MemberActivity{});
  records::MemberActivities b;
  b["m2"] = records::MemberActivity{};
  b["m1"] = records::MemberActivity{true, 5, std::nullopt};
  EXPECT_EQ(a, b);
  EXPECT_EQ(b.size(), 2u);
  b["m1"].online = false;  // an existing id is changed in place, not added again
  EXPECT_EQ(b.size(), 2u);
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.at("m1").last_used_at, 5);
  // Unlike the index operator, `at` does not add a missing id but throws. The cast to void
  // discards the result on purpose.
  EXPECT_THROW((void)a.at("m3"), std::out_of_range);
}

// --- online sales ----------------------------------------------------------------------------------------------

Result<records::OrdersAnswer> orders(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  return records::OrdersAnswer::from_json(*parsed);
}

// Orders may come as objects or as arrays, also mixed in one answer, and each keeps its place in
// the list.
TEST(OnlineRecords, AnOrdersAnswerReadsItsOrdersOrRefusesThemAll) {
  // Both the empty object and the empty array are an answer without orders and without a portal
  // address.
  for (const char* empty : {"{}", "[]"}) {
    auto a = orders(empty);
    ASSERT_TRUE(a) << a.error().key;
    EXPECT_TRUE(a->orders.empty());
    EXPECT_FALSE(a->portal_url);
  }
  // The key may be absent, but a null in its place is refused.
  EXPECT_FALSE(orders(R"({"orders":null})"));

  // 32 lower-case hexadecimal digits. The second order below has the same length with capitals and
  // is not accepted as a reference, though it is still read.
  const std::string ref = "0123456789abcdef0123456789abcdef";
  auto a = orders(R"({"orders":[{"id":")" + ref + R"(","plan":{"id":"p1"},"status":{"state":"pending"}},)" +
                  R"(["ABCDEF0123456789abcdef0123456789",["p2",450],"pending"],)" +
                  R"({"id":"x","plan":{"id":"p3"},"status":null}],"portal_url":"https://portal"})");
  ASSERT_TRUE(a) << a.error().key;
  ASSERT_EQ(a->orders.size(), 3u);
  // A plan without a price reads as 0, so a missing amount does not make the order unreadable.
  EXPECT_EQ(a->orders[0].plan.price_minor, 0);
  EXPECT_EQ(a->orders[0].state_word(), "pending");
  EXPECT_TRUE(a->orders[0].has_valid_reference());
  EXPECT_EQ(a->orders[1].plan, (records::GatewayPlan{"p2", 450}));
  EXPECT_FALSE(a->orders[1].state_word());  // a status that is text has no state
  EXPECT_FALSE(a->orders[1].has_valid_reference());
  // A null status counts as present and is kept as null. Only an absent `status` is refused, as
  // the next answer shows.
  EXPECT_TRUE(a->orders[2].status.is_null());
  EXPECT_FALSE(a->orders[2].state_word());
  EXPECT_EQ(a->portal_url, "https://portal");

  // One unreadable order makes the whole answer unreadable.
  auto bad =
      orders(R"({"orders":[{"id":")" + ref + R"(","plan":{"id":"p1"},"status":{}},{"id":"y","plan":{"id":"p"}}]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().key, "missing field `status`");
  // An order in array form needs all three elements; a status left off the end has no default.
  EXPECT_EQ(orders(R"({"orders":[["a",["p"]]]})").error().key,
            "invalid length 2, expected struct GatewayOrder with 3 elements");
}

// An absent field takes its default, and a null one is an error for `account` and for
// `payment_domains` alike.
TEST(OnlineRecords, AGuestConfigDefaultsEveryFieldButRefusesNull) {
  auto parsed = json::parse("{}");
  auto c = records::GuestConfig::from_json(*parsed);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->account, records::AccountView{});
  EXPECT_TRUE(c->payment_domains.empty());
  EXPECT_FALSE(records::GuestConfig::from_json(Json{{"account", nullptr}}));
  EXPECT_FALSE(records::GuestConfig::from_json(Json{{"payment_domains", nullptr}}));
  // The account is given in array form, with its five elements in the order in which it is
  // written: provider, status, charges_enabled, payments_enabled, ready.
  auto full = records::GuestConfig::from_json(
      Json{{"account", Json::array({"stripe", "enabled", true, true, true})}, {"payment_domains", {"pay.example"}}});
  ASSERT_TRUE(full) << full.error().key;
  EXPECT_TRUE(full->account.ready);
  EXPECT_EQ(full->account.provider, "stripe");
}

// The checks run in a fixed order: switched on, currency, configuration loaded, account ready,
// payment domains. The first that fails gives the reason, and no reason means that sales can run.
TEST(OnlineRecords, TheStatusGivesTheFirstReasonOnlineSalesCannotRun) {
  records::GuestConfig ready;
  ready.account.ready = true;
  ready.payment_domains = {"pay.example"};
  records::GuestConfig not_ready = ready;
  not_ready.account.ready = false;
  records::GuestConfig no_domains = ready;
  no_domains.payment_domains.clear();
  // The first case has everything in order except the switch, and the third lacks both currency
  // and configuration but names the currency. A configuration without payment domains gives
  // "not_loaded", the same word as none at all.
  struct Case {
    bool enabled;
    std::string currency;
    std::optional<records::GuestConfig> loaded;
    std::optional<std::string> reason;
  } cases[] = {
      {false, "EUR", ready, "off"},
      {true, "EU", ready, "currency_missing"},
      {true, "", std::nullopt, "currency_missing"},
      {true, "EUR", std::nullopt, "not_loaded"},
      {true, "EUR", not_ready, "account_not_ready"},
      {true, "EUR", no_domains, "not_loaded"},
      {true, "EUR", ready, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.currency + (c.loaded ? " loaded" : " not loaded"));
    EXPECT_EQ(records::online_unavailable(c.enabled, c.currency, c.loaded), c.reason);
  }
  // Without a configuration there is no account to show, so the whole field is null.
  EXPECT_EQ(json::dump(records::online_status(true, "EUR", std::nullopt, std::nullopt).to_json()),
            R"({"enabled":true,"currency":"EUR","unavailable":"not_loaded","account":null,"last_error":null})");
  // `last_error` does not influence `unavailable`: a loaded, ready configuration stays usable
  // although an error is recorded beside it.
  EXPECT_EQ(json::dump(records::online_status(true, "EUR", ready, "bad_answer").to_json()),
            R"({"enabled":true,"currency":"EUR","unavailable":null,"account":{"provider":"","status":"",)"
            R"("charges_enabled":false,"payments_enabled":false,"ready":true},"last_error":"bad_answer"})");
}

// Keys come out alphabetically here, unlike the member records, which keep their own order.
// `up_kbps` was never set and is written as null.
TEST(OnlineSalePlanEntry, BringsThePlanLimitsIntoThePortalsRangesWithSortedMembers) {
  records::Plan p;
  p.id = "p1";
  p.name = "Hour";
  p.duration_minutes = 60;
  p.data_mb = 500;
  p.max_devices = 2;
  p.down_kbps = 2048;
  p.price_minor = 1500;
  auto e = records::online_sale_plan_entry(p);
  ASSERT_TRUE(e);
  EXPECT_EQ(json::dump(*e), R"({"data_mb":500,"down_kbps":2048,"duration_minutes":60,"id":"p1","max_devices":2,)"
                            R"("name":"Hour","price_minor":1500,"up_kbps":null})");

  // The limits treat zero and below differently. A missing or negative duration becomes 0, and a
  // duration above 4294967295 becomes that number. Data and speed turn into null at 0 or less.
  // Devices stay within 1 to 255, so 0 gives 1 and 300 gives 255. A null pointer in the expected
  // values stands for JSON null.
  struct Case {
    std::optional<std::int64_t> duration, data, down;
    std::int64_t devices;
    SortedJson want_duration, want_data, want_down, want_devices;
  } cases[] = {
      {std::nullopt, 0, 0, 0, 0, nullptr, nullptr, 1},
      {-5, -1, 4294967296LL, 300, 0, nullptr, 4294967295LL, 255},
      {4294967296LL * 10, std::nullopt, -3, 1, 4294967295LL, nullptr, nullptr, 1},
  };
  for (const auto& c : cases) {
    // Each case changes a fresh copy, so no limit carries over from the case before.
    records::Plan q = p;
    q.duration_minutes = c.duration;
    q.data_mb = c.data;
    q.down_kbps = c.down;
    q.max_devices = c.devices;
    auto entry = records::online_sale_plan_entry(q);
    ASSERT_TRUE(entry);
    SCOPED_TRACE(json::dump(*entry));
    EXPECT_EQ((*entry)["duration_minutes"], c.want_duration);
    EXPECT_EQ((*entry)["data_mb"], c.want_data);
    EXPECT_EQ((*entry)["down_kbps"], c.want_down);
    EXPECT_EQ((*entry)["max_devices"], c.want_devices);
  }
  // A plan without an id cannot be offered, so there is no entry rather than one with a null id.
  p.id.reset();
  EXPECT_FALSE(records::online_sale_plan_entry(p));
}

}  // namespace
