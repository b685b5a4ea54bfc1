// JSON forms of the access records: the writers' member order and the readers' object and array forms.
#include <gtest/gtest.h>

#include "records/access.hpp"

namespace {

using namespace records;

// Fixes the JSON of the access records in both directions. Written records are compared as whole
// dumped texts, so member order, nulls and empty lists count as much as the values. The readers
// get their input through parse() and are checked by their exact complaint, first on bare records
// and then on a command's arguments, where a prefix naming the argument and the command is added.
// A broken text in a test is reported by parse(), which then goes on with a default Json instead
// of reading an empty result.
Json parse(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

TEST(AccessRecords, ASessionListsItsPermissionsInDeclarationOrderWhateverOrderTheyWereAdded) {
  // power is added first and again last. The set keeps membership only, so it is written once, in
  // its declared place after wifi_sell and members.
  CashierSession s{"c1", "Ayla", "r1", "Night shift",
                   PermissionSet().add(Permission::power).add(Permission::wifi_sell).add(Permission::members).add(
                       Permission::power)};
  EXPECT_EQ(json::dump(s.to_json()),
            R"({"id":"c1","name":"Ayla","role_id":"r1","role_name":"Night shift","permissions":["wifi_sell","members","power"]})");
}

TEST(AccessRecords, TheWrittenRecordsKeepTheirMemberOrder) {
  Role technical{"technical", "", true, PermissionSet().add(Permission::network_manage).add(Permission::network_view), 2};
  EXPECT_EQ(json::dump(technical.to_json()),
            R"({"id":"technical","name":"","built_in":true,"permissions":["network_view","network_manage"],"cashiers":2})");

  Cashier c{"c1", "Ayla", "staff", false, 1700000000};
  EXPECT_EQ(json::dump(to_json(std::vector<Cashier>{c})),
            R"([{"id":"c1","name":"Ayla","role_id":"staff","active":false,"created_at":1700000000}])");
  // An empty list is written as [], not as null.
  EXPECT_EQ(json::dump(to_json(std::vector<Role>{})), "[]");

  // A missing session is written as null; the member is not left out.
  EXPECT_EQ(json::dump(AccessState{true, std::nullopt}.to_json()), R"({"first_run":true,"session":null})");
  AccessState signed_in{false, CashierSession{"c1", "Ayla", "admin", "", PermissionSet::all()}};
  // An empty role_name is still written, and all() spells out its eight words one by one.
  EXPECT_EQ(json::dump(signed_in.to_json()),
            R"({"first_run":false,"session":{"id":"c1","name":"Ayla","role_id":"admin","role_name":"",)"
            R"("permissions":["wifi_sell","wifi_refund","members","reports","network_view","network_manage","settings","power"]}})");
}

TEST(AccessRecords, PermissionWordsMatchExactly) {
  EXPECT_EQ(parse_permission("network_manage"), Permission::network_manage);
  // No case folding and no trimming here, unlike roles::parse_permission_text, which trims each
  // piece.
  EXPECT_EQ(parse_permission("Network_manage"), std::nullopt);
  EXPECT_EQ(parse_permission(" reports"), std::nullopt);
  // A round trip over the whole list, so a permission whose word is not read back to the same
  // value fails here.
  for (auto p : k_all_permissions) EXPECT_EQ(parse_permission(permission_word(p)), p);
}

// The role reader's table further down uses this type too; there each row has a complaint.
struct CashierCase {
  const char* input;
  const char* complaint;  // empty: read successfully
};

TEST(CashierInputReader, AcceptsBothFormsAndRefusesWhatTheTableRefuses) {
  // The array form is positional: id, name, password, role_id, active. With four elements "staff"
  // is taken as the password and true lands on role_id, hence a type complaint and not a length
  // one. For short arrays the number is the index of the first required field that is missing: []
  // gives 1 because id may be absent, and two elements give 3 because password may be too. For
  // long arrays it is the real length.
  const std::vector<CashierCase> cases = {
      {R"({"name":"Ayla","role_id":"staff","active":true})", ""},
      {R"({"id":null,"name":"Ayla","password":null,"role_id":"staff","active":true,"extra":[1]})", ""},
      {R"({"name":"Ayla","role_id":"staff"})", "missing field `active`"},
      {R"({"id":"x","role_id":"staff","active":true})", "missing field `name`"},
      {R"({"name":"Ayla","role_id":"staff","active":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"name":"Ayla","role_id":"staff","active":true,"password":5})", "invalid type: integer `5`, expected a string"},
      {R"([null,"Ayla","pw","staff",true])", ""},
      {R"([null,"Ayla","staff",true])", "invalid type: boolean `true`, expected a string"},
      {R"(["x","Ayla"])", "invalid length 3, expected struct CashierInput with 5 elements"},
      {R"([])", "invalid length 1, expected struct CashierInput with 5 elements"},
      {R"([null,"Ayla",null,"staff",true,1])", "invalid length 6, expected struct CashierInput with 5 elements"},
      {"null", "invalid type: null, expected struct CashierInput"},
      {R"("Ayla")", R"(invalid type: string "Ayla", expected struct CashierInput)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = CashierInput::from_json(parse(c.input));
    if (*c.complaint == '\0') {
      // The streamed error is evaluated only when the check fails, so a good result is never asked
      // for its error.
      EXPECT_TRUE(r) << r.error().key;
    } else {
      // Must be an ASSERT, since the next line reads error(), which needs a failed result. It ends
      // the whole test, not just this case.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().key, c.complaint);
    }
  }
}

TEST(CashierInputReader, TheArrayFormPutsThePasswordThird) {
  // Each position has a different value, so two swapped fields would show up below.
  auto r = CashierInput::from_json(parse(R"(["id-1","  Ayla ","  pw ","staff",false])"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "id-1");
  EXPECT_EQ(r->name, "  Ayla ");  // the reader trims nothing
  EXPECT_EQ(r->password, "  pw ");
  EXPECT_EQ(r->role_id, "staff");
  EXPECT_FALSE(r->active);

  auto bare = CashierInput::from_json(parse(R"({"name":"Ayla","role_id":"staff","active":true})"));
  ASSERT_TRUE(bare);
  // Absent members become nullopt, not an empty string, so "no password sent" stays distinct from
  // an empty one.
  EXPECT_EQ(bare->id, std::nullopt);
  EXPECT_EQ(bare->password, std::nullopt);
}

TEST(CashierInputReader, TheCommandArgumentFailsWithTheBridgeWording) {
  Args missing("cashier_save", Json::object());
  auto r = CashierInput::from_command(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "invalid args `cashier` for command `cashier_save`: command cashier_save missing required key cashier");

  // The key is there this time, so the reader's own complaint follows the same prefix.
  Args short_record("cashier_save", parse(R"({"cashier":{"name":"Ayla","role_id":"staff"}})"));
  auto s = CashierInput::from_command(short_record);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().key, "invalid args `cashier` for command `cashier_save`: missing field `active`");
}

TEST(RoleInputReader, ReadsPermissionWordsInOrderKeepingRepeats) {
  // A word may also come as an object with that word as its key and null as its value. The result
  // is a list, not a set: order and repeats survive until roles::save collapses them.
  auto r = RoleInput::from_json(parse(R"({"name":"Night","permissions":["wifi_sell",{"reports":null},"wifi_sell"]})"));
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(r->id, std::nullopt);
  EXPECT_EQ(r->permissions, (std::vector<Permission>{Permission::wifi_sell, Permission::reports, Permission::wifi_sell}));

  auto a = RoleInput::from_json(parse(R"(["r1","Night",[]])"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id, "r1");
  EXPECT_TRUE(a->permissions.empty());  // the store refuses it, not the reader
}

TEST(RoleInputReader, RefusesUnknownWordsAndWrongShapes) {
  auto capital = RoleInput::from_json(parse(R"({"name":"Night","permissions":["Wifi_sell"]})"));
  ASSERT_FALSE(capital);
  const std::string& text = capital.error().key;
  // rfind with position 0 can match only at the very start, so this is a "starts with" check. The
  // end of the list is left to the search for `power` below.
  EXPECT_EQ(text.rfind("unknown variant `Wifi_sell`, expected one of `wifi_sell`, `wifi_refund`, `members`, `reports`, "
                       "`network_view`, `network_manage`, `settings`",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("`power`"), std::string::npos);

  const std::vector<CashierCase> cases = {
      {R"({"name":"Night"})", "missing field `permissions`"},
      {R"({"permissions":[]})", "missing field `name`"},
      {R"({"name":"Night","permissions":"reports"})", R"(invalid type: string "reports", expected a sequence)"},
      {R"(["r1","Night"])", "invalid length 2, expected struct RoleInput with 3 elements"},
      {R"(["r1","Night",[],4])", "invalid length 4, expected struct RoleInput with 3 elements"},
      {R"({"id":7,"name":"Night","permissions":[]})", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = RoleInput::from_json(parse(c.input));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, c.complaint);
  }
  // Only the refusal is fixed here, not its wording.
  auto number = RoleInput::from_json(parse(R"({"name":"Night","permissions":[3]})"));
  EXPECT_FALSE(number);
}

}  // namespace
