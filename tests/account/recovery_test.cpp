// cashier_recover: the order of its checks, the pause for another owner, and a reset that signs the administrator
// in, lifts the lockout and leaves the cloud account as it was.
#include <future>

#include "access/access.hpp"
#include "access/access_support.hpp"
#include "access/cashiers.hpp"
#include "account/commands.hpp"
#include "account/recovery.hpp"
#include "account_support.hpp"
#include "app/app_state.hpp"

namespace {

using account::Session;
using account::Token;

// The command works on the app's own database, where the cashiers are, while peek adds rows and
// reads them back from outside the command. One active administrator, Ada, exists in each test,
// with the password "old-pass"; no cloud account is signed in until owner_signed_in() is called.
class Recovery : public account_support::CloudTest {
 protected:
  // start() is not used here: the database moves into app first, and the account state is then
  // built on it, so cashiers and account share one database. The lockout and the cashier session
  // are process-wide and are cleared before and after each test.
  void SetUp() override {
    CloudTest::SetUp();
    access::reset_for_tests();
    login_limit::cashier_lockout().reset_for_tests();
    app.wifi_db = std::move(db);
    db = nullptr;
    auto& s = *(state = account::init(runtime, host, *app.wifi_db, config(), quiet()));
    static_cast<void>(s);
    app.account = std::move(state);
    account::register_commands(d);
    admin = add_cashier("Ada", "admin", true);
  }
  void TearDown() override {
    access::reset_for_tests();
    login_limit::cashier_lockout().reset_for_tests();
  }

  // The id is derived from the name, so "Ada" becomes "Ada-id", which the expected reply further
  // down spells out. Two cashiers of one test therefore need different names.
  std::string add_cashier(const std::string& name, const std::string& role, bool active) {
    const std::string id = name + "-id";
    auto st = peek.prepare(
        "INSERT INTO cashiers (id, name, password_hash, active, created_at, role_id) VALUES (?1, ?2, ?3, ?4, 1, ?5)");
    EXPECT_TRUE(st);
    st->bind(1, id).bind(2, name).bind(3, access_support::cheap_hash("old-pass")).bind(4, active).bind(5, role);
    EXPECT_TRUE(st->run());
    return id;
  }
  // The owner's address is stored in mixed case on purpose, so that the tests typing it
  // differently depend on the comparison ignoring case. The token is a fixed text, easy to
  // recognise if a recovery were to replace it.
  void owner_signed_in(bool lost = false) {
    auto& s = *app.account;
    ASSERT_TRUE(run(account::persist_token(s, Token{"installation-token", 1}, std::nullopt)));
    account::apply_login(s, "Owner@Venue.example", "Owner");
    s.with_session([lost](Session& r) { r.lost = lost; });
  }
  Json args(const std::string& email, const std::string& password, const std::string& id,
            const std::string& new_password, Json totp = nullptr) {
    return Json{{"email", email}, {"password", password}, {"totp", totp}, {"id", id}, {"newPassword", new_password}};
  }
  std::string call(Json a) {
    auto r = d.call(app, "cashier_recover", std::move(a));
    return r ? json::dump(*r) : "!" + r.error().key;
  }
  // Expects the row to exist. The hash is compared before and after to show whether the password
  // was touched.
  std::string hash_of(const std::string& id) {
    auto st = peek.prepare("SELECT password_hash FROM cashiers WHERE id = ?1");
    st->bind(1, id);
    EXPECT_TRUE(*st->step());
    return st->text(0);
  }

  app::AppContext ctx;
  AppState app{ctx, Paths{}, runtime, host};
  Dispatcher d;
  std::string admin;
};

TEST_F(Recovery, ChecksRunInTheirOrderAndNoneOfThemChangesAnything) {
  const std::string staff = add_cashier("Sam", "staff", true);
  const std::string former = add_cashier("Old", "admin", false);
  const std::string before = hash_of(admin);
  const auto pw = std::string(account_support::k_password);
  struct Case {
    std::string name;
    Json args;
    std::string expected;
  };
  // No cloud account yet.
  std::vector<Case> cases = {
      {"blank new password before the id", args("x", "y", "nobody", " \t"), "!cashier.password_required"},
      {"unknown id", args("x", "y", "nobody", "new pass"), "!cashier.not_an_admin"},
      {"another role", args("x", "y", staff, "new pass"), "!cashier.not_an_admin"},
      {"deactivated administrator", args("x", "y", former, "new pass"), "!cashier.not_an_admin"},
      {"no owner", args(account_support::k_email, pw, admin, "new pass"), "!account.no_owner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.args), c.expected);
  }
  owner_signed_in();
  fake.add_account({"owner@venue.example", "cloud-pw", "Owner", std::nullopt, false, false, false});
  fake.add_account({"code@venue.example", "cloud-pw", "", std::string("111111"), false, false, false});
  // The email matches the owner once trimmed and lower-cased, so the refusal is for the empty
  // password. It is given locally: the log is still empty.
  EXPECT_EQ(call(args(" OWNER@venue.example ", "", admin, "new pass")), "!invalid_credentials");
  EXPECT_TRUE(fake.log().empty());
  EXPECT_EQ(call(args("owner@venue.example", "wrong", admin, "new pass")), "!invalid_credentials");
  // The canned answer replaces the fake's own check of the account, to show that the cloud's key
  // is passed on unchanged.
  fake.set_answer("/v1/lumivane/auth/login", {401, R"({"error":"totp_required"})"});
  EXPECT_EQ(call(args("owner@venue.example", "cloud-pw", admin, "new pass")), "!totp_required");
  // After all the refusals the hash is the same and no cashier has been signed in.
  EXPECT_EQ(hash_of(admin), before);
  EXPECT_FALSE(access::snapshot().session);
}

TEST_F(Recovery, AnotherOwnersEmailIsAnsweredOnlyAfterAPause) {
  owner_signed_in();
  // Run on another thread because the call blocks for the length of the pause, and this thread has
  // to watch it and move the clock.
  auto pending = std::async(std::launch::async, [&] { return call(args("someone@else.example", "pw", admin, "new")); });
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
  // Moving the clock on spares the test from sitting out the pause; the five seconds below are
  // only an upper bound.
  clocks::shift(1);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(pending.get(), "!account.other_owner");
  // The foreign address is turned down locally, so its password is never sent to the cloud.
  EXPECT_TRUE(fake.log().empty());
}

TEST_F(Recovery, ProvingTheLostOwnersAccountResetsThePasswordSignsTheAdministratorInAndLiftsTheLockout) {
  owner_signed_in(/*lost=*/true);
  fake.add_account({"owner@venue.example", "cloud-pw", "Owner", std::string("123456"), false, false, false});
  const auto now = clocks::mono_now();
  // Five failures at the same instant are enough to lock the cashier. The check after the loop
  // proves it with the correct old password, which is answered with cashier.locked.
  for (int i = 0; i < 5; ++i) {
    static_cast<void>(login_limit::cashier_lockout().with(
        [&](login_limit::LoginLimiter& l) { return login_limit::record_failure(l, admin, now); }));
  }
  ASSERT_EQ(cashiers::verify_login(admin, "old-pass", hash_of(admin), now).error().key, "cashier.locked");
  const Session account_before = account::status(*app.account);
  // The cloud's sign-out failing does not stop the recovery.
  fake.set_answer("/v1/lumivane/auth/logout", {500, ""});

  // The email and the code are typed with stray spaces and must be sent trimmed, the email in
  // lower case too. The new password is taken literally: logging in below needs its spaces.
  const auto reply = call(args(" owner@VENUE.example", "cloud-pw", admin, " new admin pass ", Json(" 123456 ")));
  EXPECT_EQ(reply, R"({"id":"Ada-id","name":"Ada","role_id":"admin","role_name":"","permissions":["wifi_sell","wifi_refund","members","reports","network_view","network_manage","settings","power"]})");
  EXPECT_EQ(access::snapshot().session->id, admin);
  EXPECT_TRUE(cashiers::verify_login(admin, " new admin pass ", hash_of(admin), clocks::mono_now()));
  // The recovery signs in to the cloud only to prove ownership. The session, still lost, and the
  // installation's own token stay as they were, and the token gained by the proof is not stored.
  EXPECT_EQ(account::status(*app.account), account_before);
  EXPECT_EQ(app.account->with_token([](std::optional<Token>& t) { return t->token; }), "installation-token");
  auto login = fake.log_of("/v1/lumivane/auth/login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(Json::parse(login[0].body),
            (Json{{"email", "owner@venue.example"}, {"password", "cloud-pw"}, {"device_name", account::device_name()},
                  {"totp", "123456"}}));
  // The sign-in made for the proof is ended again with one logout request, and its failure with
  // 500 does not show in the reply.
  ASSERT_EQ(fake.log_of("/v1/lumivane/auth/logout").size(), 1u);
  EXPECT_TRUE(host.events().empty());
}

TEST(OwnerForm, TrimsAndLowerCasesTheWholeOfUnicode) {
  // The no-break space U+00A0 is trimmed like an ordinary one, and É is lower-cased in the domain
  // as well as in the name.
  EXPECT_EQ(account::owner_form("\u00a0 \u00c9LODIE@Caf\u00c9.example \n"), "\u00e9lodie@caf\u00e9.example");
  // Lower-casing can lengthen the text: U+0130 becomes "i" followed by the combining dot U+0307,
  // so in UTF-8 two bytes turn into three.
  EXPECT_EQ(account::owner_form("\u0130x"), "i\u0307x");
}

}  // namespace
