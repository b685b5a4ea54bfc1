// The account commands through the dispatcher against the fake cloud: the guard, the sign-in with and without a
// one-time code, what is stored, the event, and the sign-out (also with the cloud gone or the database broken).
#include "account/commands.hpp"
#include "access/access.hpp"
#include "account_support.hpp"
#include "app/app_state.hpp"
#include "platform/host_name.hpp"

namespace {

using account::Session;
using account::Token;

// Commands run through Dispatcher d on app, which takes over the account state that the base
// fixture built. After SetUp, state is moved from, so the tests look at the outcome through call,
// kv, the fake's log and the host's events. ctx is declared before app because members are
// initialised in declaration order and app's initialiser uses it.
class AccountCommands : public account_support::CloudTest {
 protected:
  // start() has to come before the move, since it fills state. The cashier is given the settings
  // permission because account_login and account_logout refuse without it; tests of the guard
  // replace that cashier.
  void SetUp() override {
    CloudTest::SetUp();
    access::reset_for_tests();
    start();
    app.account = std::move(state);
    account::register_commands(d);
    sign_in_cashier({records::Permission::settings});
  }
  // The cashier session belongs to the process, not to the fixture, so without this reset it would
  // carry over into the next test.
  void TearDown() override {
    access::reset_for_tests();
  }

  // Replaces the current cashier with one holding exactly the listed permissions; nothing is kept
  // from the previous session.
  void sign_in_cashier(std::initializer_list<records::Permission> permissions) {
    records::CashierSession s;
    s.id = "c1";
    s.name = "Desk";
    s.role_id = "custom";
    for (auto p : permissions) s.permissions.add(p);
    access::set_session(s);
  }

  // Folds success and failure into one string, so a single comparison checks both. An error is its
  // key after "!", which cannot begin a JSON text, so the two never look alike.
  std::string call(const std::string& name, Json args = Json::object()) {
    auto r = d.call(app, name, std::move(args));
    return r ? json::dump(*r) : "!" + r.error().key;
  }
  Json login_args(const std::string& email = account_support::k_email,
                  const std::string& password = account_support::k_password) {
    return Json{{"email", email}, {"password", password}, {"totp", nullptr}};
  }
  std::vector<Json> changes() {
    std::vector<Json> out;
    for (auto& e : host.events()) {
      if (e.first == "account://changed") out.push_back(e.second);
    }
    return out;
  }

  app::AppContext ctx;
  AppState app{ctx, Paths{}, runtime, host};
  Dispatcher d;
};

// Compared as a whole text, so the order of the members and the explicit nulls are part of what is
// checked.
const std::string k_signed_out =
    R"({"signed_in":false,"lost":false,"email":null,"name":null,"last_sync_at":null,"last_error":null})";

TEST_F(AccountCommands, StatusNeedsNoCashierAndSignInAndOutNeedTheSettingsPermission) {
  // Undoes the sign-in made by SetUp. With no cashier the guard answers access.signed_out; a
  // cashier without the right permission gets access.denied further down.
  access::sign_out();
  EXPECT_EQ(call("account_status"), k_signed_out);
  EXPECT_EQ(call("account_login", login_args()), "!access.signed_out");
  EXPECT_EQ(call("account_logout"), "!access.signed_out");
  sign_in_cashier({records::Permission::wifi_sell});
  EXPECT_EQ(call("account_login", login_args()), "!access.denied");
  EXPECT_EQ(call("account_logout"), "!access.denied");
  // The refusals must come before any effect: no request reached the cloud and no event was
  // emitted.
  EXPECT_TRUE(fake.log().empty());
  EXPECT_TRUE(host.events().empty());
}

TEST_F(AccountCommands, SignInStoresTheSessionAndTheEncipheredTokenAndTellsTheFrontEnd) {
  // The email is typed with spaces around it and must be sent and stored without them. The totp
  // member is left out altogether here, where login_args passes it as null.
  const std::string reply = call("account_login", Json{{"email", "  owner@venue.example "},
                                                       {"password", account_support::k_password}});
  const std::string expected =
      R"({"signed_in":true,"lost":false,"email":"owner@venue.example","name":"Venue Owner","last_sync_at":null,"last_error":null})";
  EXPECT_EQ(reply, expected);
  ASSERT_EQ(changes().size(), 1u);
  EXPECT_EQ(json::dump(changes()[0]), expected);
  auto sent = fake.log_of("/v1/lumivane/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, json::dump(Json{{"email", "owner@venue.example"},
                                          {"password", account_support::k_password},
                                          {"device_name", account::device_name()}}));
  // The reply, the event payload, the stored record and the later status are held to the same
  // text, so a change to the session's form has to reach all four.
  EXPECT_EQ(kv("account_session"), expected);
  const auto live = fake.live_tokens();
  ASSERT_EQ(live.size(), 1u);
  // The stored text must not contain the live token, yet reading it back through secrets must give
  // that same token.
  EXPECT_EQ(kv("account_token_enc")->find(live[0]), std::string::npos);
  EXPECT_EQ(Token::from_text(*secrets::read(peek, "account_token_enc"))->token, live[0]);
  EXPECT_EQ(call("account_status"), expected);
}

TEST_F(AccountCommands, BlankInputIsRefusedWithoutACallAndCloudKeysPassThroughUnchanged) {
  // Whitespace alone counts as a blank email, and an empty password is refused as well. The empty
  // log shows that neither attempt left the machine.
  EXPECT_EQ(call("account_login", login_args(" \t", "pw")), "!invalid_request");
  EXPECT_EQ(call("account_login", login_args("a@b.c", "")), "!invalid_request");
  EXPECT_TRUE(fake.log().empty());
  // The two accounts differ in their flags: the fifth value being true leads to account_disabled,
  // the sixth to email_not_verified.
  fake.add_account({"off@venue.example", "pw", "", std::nullopt, true, false, false});
  fake.add_account({"new@venue.example", "pw", "", std::nullopt, false, true, false});
  EXPECT_EQ(call("account_login", login_args("off@venue.example", "pw")), "!account_disabled");
  EXPECT_EQ(call("account_login", login_args("new@venue.example", "pw")), "!email_not_verified");
  EXPECT_EQ(call("account_login", login_args(account_support::k_email, "wrong")), "!invalid_credentials");
  // With a limit of 0 even the correct password is turned away, so the key can only come from the
  // limit.
  fake.set_login_limit(0);
  EXPECT_EQ(call("account_login", login_args()), "!rate_limited");
  EXPECT_EQ(call("account_status"), k_signed_out);
  EXPECT_FALSE(kv("account_token_enc"));
  EXPECT_TRUE(changes().empty());
}

TEST_F(AccountCommands, AnAccountWithAOneTimeCodeAsksForItAndTheCodeIsSentTrimmed) {
  fake.add_account({"totp@venue.example", "pw", "T", std::string("123456"), false, false, false});
  // A code of spaces counts as no code: the request goes out without a totp member, as the check
  // on sent[0] shows, and the cloud asks for one.
  EXPECT_EQ(call("account_login", Json{{"email", "totp@venue.example"}, {"password", "pw"}, {"totp", "   "}}),
            "!totp_required");
  EXPECT_EQ(call("account_login", Json{{"email", "totp@venue.example"}, {"password", "pw"}, {"totp", "654321"}}),
            "!invalid_credentials");
  auto ok = call("account_login", Json{{"email", "totp@venue.example"}, {"password", "pw"}, {"totp", " 123456 "}});
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the rest
  // of the reply open.
  EXPECT_EQ(ok.rfind(R"({"signed_in":true)", 0), 0u) << ok;
  auto sent = fake.log_of("/v1/lumivane/auth/login");
  // The three attempts each reached the cloud, so index 0 is the blank code, 1 the wrong one and 2
  // the code typed with spaces, which must arrive as 123456.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(Json::parse(sent[0].body).contains("totp"));
  EXPECT_EQ(Json::parse(sent[2].body)["totp"], "123456");
}

TEST_F(AccountCommands, AnAnswerWithABlankEmailRecordsTheTypedOne) {
  // The answer's email is two spaces and its name is empty. The session then takes the typed
  // address with its capitals kept, and the empty name becomes null.
  fake.set_answer("/v1/lumivane/auth/login",
                  {200, R"({"token":"t-1","expires_at":99999999999,"account":{"email":"  ","name":""}})"});
  auto reply = call("account_login", login_args("Typed@Venue.example", "pw"));
  EXPECT_EQ(reply,
            R"({"signed_in":true,"lost":false,"email":"Typed@Venue.example","name":null,"last_sync_at":null,"last_error":null})");
}

TEST_F(AccountCommands, SignOutAnswersAtOnceWithoutTheCloudAndEndsTheSessionThereWhenItCan) {
  ASSERT_EQ(call("account_login", login_args()).rfind(R"({"signed_in":true)", 0), 0u);
  // Taken before the sign-out, because afterwards there is no stored token left to ask the fake
  // about.
  const auto token = fake.live_tokens().at(0);
  EXPECT_EQ(call("account_logout"), k_signed_out);
  EXPECT_FALSE(kv("account_token_enc"));
  EXPECT_EQ(kv("account_session"), k_signed_out);
  // Polled, because the command answers without waiting for the cloud: the token may still be
  // valid there for a moment after the reply.
  ASSERT_TRUE(eventually([&] { return !fake.token_valid(token); }));
  ASSERT_EQ(changes().size(), 2u);
  EXPECT_EQ(json::dump(changes()[1]), k_signed_out);

  // Signed in again, then the cloud goes away: the sign-out is local and immediate.
  ASSERT_EQ(call("account_login", login_args()).rfind(R"({"signed_in":true)", 0), 0u);
  fake.stop();
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(call("account_logout"), k_signed_out);
  // The bound is loose enough for a slow machine but fails if the command waits on the stopped
  // cloud for long.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  // Already signed out: success, no cloud call, still an event.
  EXPECT_EQ(call("account_logout"), k_signed_out);
  // Two events from the first sign-in and sign-out, a third from the second sign-in, and one for
  // each of the two sign-outs after it: five.
  EXPECT_EQ(changes().size(), 5u);
}

TEST_F(AccountCommands, ASignOutWhoseTokenRemovalFailsChangesNothing) {
  const std::string signed_in = call("account_login", login_args());
  ASSERT_EQ(signed_in.rfind(R"({"signed_in":true)", 0), 0u);
  // Counted after the sign-in and before the database is broken, so the comparison below sees only
  // what the failed sign-out emitted.
  const auto events = host.events().size();
  poison_db();
  EXPECT_EQ(call("account_logout"), "!database unavailable");
  // The removal has to succeed before anything else changes: the session in memory is still signed
  // in, no event goes out, and the token stays live in the cloud.
  EXPECT_EQ(call("account_status"), signed_in);
  EXPECT_EQ(host.events().size(), events);
  EXPECT_EQ(fake.live_tokens().size(), 1u);
}

TEST(DeviceName, NamesTheHostOrNothing) {
  // The host name is trimmed, line break included, before it goes into the brackets. A name with
  // nothing left after trimming drops the brackets too.
  EXPECT_EQ(account::device_name_for(" desk-1\n"), "Wi-Fi Manager (desk-1)");
  EXPECT_EQ(account::device_name_for(""), "Wi-Fi Manager");
  EXPECT_EQ(account::device_name_for(" \t"), "Wi-Fi Manager");
  EXPECT_EQ(account::device_name(), account::device_name_for(platform::host_name()));
}

}  // namespace
