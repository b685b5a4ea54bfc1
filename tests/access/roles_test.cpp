// Permissions and roles: implied permissions, the stored permission text, and the role store's rules.
#include <gtest/gtest.h>

#include "access_support.hpp"
#include "access/roles.hpp"

namespace {

using access_support::StoreTest;
using records::Permission;
using records::PermissionSet;
using records::RoleInput;

// Covers the role rules in two layers: first the functions that complete a permission set and turn
// it into text and back, then save, list, remove and permissions_of on the database that StoreTest
// provides. Expected sets are built with set_of, where the order of the arguments doesn't matter.
// After a save the tests read the row directly through stored(), so a mistake in roles::list can't
// hide one in roles::save. Refusals are told apart by their error key.
PermissionSet set_of(std::initializer_list<Permission> ps) {
  PermissionSet s;
  for (auto p : ps) s.add(p);
  return s;
}

TEST(Permissions, ImpliedPermissionsAreAddedAndNothingIsRemoved) {
  struct Case {
    PermissionSet in;
    PermissionSet out;
  };
  // The implication runs one way: network_manage brings network_view and wifi_refund brings
  // wifi_sell, but network_view alone stays alone.
  const std::vector<Case> cases = {
      {set_of({Permission::network_manage}), set_of({Permission::network_view, Permission::network_manage})},
      {set_of({Permission::wifi_refund}), set_of({Permission::wifi_sell, Permission::wifi_refund})},
      {set_of({Permission::network_view}), set_of({Permission::network_view})},
      {set_of({Permission::wifi_sell, Permission::power}), set_of({Permission::wifi_sell, Permission::power})},
      {PermissionSet(), PermissionSet()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(roles::permission_text(c.in));
    EXPECT_EQ(roles::add_implied(c.in), c.out);
  }
}

TEST(Permissions, StoredTextIsReadLeniently) {
  // The text is split at commas and each piece is trimmed. Empty pieces and unknown words are
  // dropped without an error, so " reports ,,bogus,members" leaves two permissions.
  EXPECT_EQ(roles::parse_permission_text(" reports ,,bogus,members"), set_of({Permission::members, Permission::reports}));
  // Implied permissions are added on reading as well, so a row that holds only network_manage
  // still grants network_view.
  EXPECT_EQ(roles::parse_permission_text("network_manage"),
            set_of({Permission::network_view, Permission::network_manage}));
  // Trimming covers the no-break space U+00A0 and the tab, not just the plain space.
  EXPECT_EQ(roles::parse_permission_text("\u00a0settings\t"), set_of({Permission::settings}));
  EXPECT_EQ(roles::parse_permission_text("Settings"), PermissionSet());
  EXPECT_EQ(roles::parse_permission_text(""), PermissionSet());
  // Written in declaration order, whatever order the set was built in.
  EXPECT_EQ(roles::permission_text(set_of({Permission::reports, Permission::wifi_refund, Permission::wifi_sell})),
            "wifi_sell,wifi_refund,reports");
}

class RoleStore : public StoreTest {
 protected:
  // A failed save is reported but doesn't stop the test; the empty id it returns then matches no
  // role a test saved.
  std::string save_ok(RoleInput in) {
    auto id = roles::save(db, in);
    EXPECT_TRUE(id) << (id ? "" : id.error().key);
    return id ? *id : std::string();
  }
  std::string stored(const std::string& column, const std::string& id) {
    auto st = db.prepare("SELECT " + column + " FROM cashier_roles WHERE id = ?1");
    if (!st) return "<error>";
    st->bind(1, id);
    auto row = st->step();
    return row && *row ? st->opt_text(0).value_or("<null>") : "<none>";
  }
};

TEST_F(RoleStore, AFreshDatabaseListsTheThreeBuiltInRolesInTheirOrder) {
  auto list = roles::list(db);
  ASSERT_TRUE(list);
  // The built-in roles carry an empty name, and the list gives them as admin, technical, staff,
  // which is not alphabetical.
  EXPECT_EQ(json::dump(records::to_json(*list)),
            R"([{"id":"admin","name":"","built_in":true,"permissions":["wifi_sell","wifi_refund","members","reports",)"
            R"("network_view","network_manage","settings","power"],"cashiers":0},)"
            R"({"id":"technical","name":"","built_in":true,"permissions":["network_view","network_manage"],"cashiers":0},)"
            R"({"id":"staff","name":"","built_in":true,"permissions":["wifi_sell","members"],"cashiers":0}])");
}

TEST_F(RoleStore, SavingStoresTheTrimmedNameAndTheCompletedSetInOrder) {
  // Two permissions go in and four are stored: network_manage adds network_view, and wifi_refund
  // adds wifi_sell.
  const std::string id = save_ok({std::nullopt, "  Night shift \t", {Permission::network_manage, Permission::wifi_refund}});
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(stored("name", id), "Night shift");
  EXPECT_EQ(stored("permissions", id), "wifi_sell,wifi_refund,network_view,network_manage");
  // A custom role has NULL in preset.
  EXPECT_EQ(stored("preset", id), "<null>");

  // Repeats collapse; an edit answers the id that was sent.
  EXPECT_EQ(save_ok({id, "Night", {Permission::reports, Permission::reports}}), id);
  EXPECT_EQ(stored("permissions", id), "reports");
  EXPECT_EQ(stored("name", id), "Night");
}

TEST_F(RoleStore, CustomRolesAreListedAfterTheBuiltInOnesByNameIgnoringCaseWithTheirCashiers) {
  // "bar" is saved before "Alpha", so finding Alpha first below shows that the order comes from
  // the name and not from the time of saving.
  const std::string b = save_ok({std::nullopt, "bar", {Permission::members}});
  const std::string a = save_ok({std::nullopt, "Alpha", {Permission::power}});
  add_cashier("One", b, false);
  add_cashier("Two", b);
  add_cashier("Three", "staff");
  auto list = roles::list(db);
  ASSERT_TRUE(list);
  // Three built-in roles and two custom ones. An ASSERT, because the lines below index up to 4.
  ASSERT_EQ(list->size(), 5u);
  EXPECT_EQ((*list)[2].id, "staff");
  EXPECT_EQ((*list)[2].cashiers, 1);
  EXPECT_EQ((*list)[3].id, a);
  EXPECT_EQ((*list)[4].id, b);
  EXPECT_EQ((*list)[4].name, "bar");
  EXPECT_FALSE((*list)[4].built_in);
  EXPECT_EQ((*list)[4].cashiers, 2);  // inactive cashiers count too
}

TEST_F(RoleStore, RefusalsComeInTheirOrderAndChangeNothing) {
  const std::string night = save_ok({std::nullopt, "Night", {Permission::members}});
  // A snapshot of the role rows, compared after the loop: a refused save must leave the table as
  // it was.
  const auto before = access_support::role_rows(db);
  struct Case {
    RoleInput in;
    const char* key;
  };
  // The first case lacks both a name and permissions and gets the name key, so the name is checked
  // first. Its name holds only white space, including the wide space U+3000, and is empty once
  // trimmed. An unknown id is refused too; it doesn't create a role under that id.
  const std::vector<Case> cases = {
      {{std::nullopt, " \u3000 ", {}}, "role.name_required"},
      {{std::nullopt, "Day", {}}, "role.no_permission"},
      {{std::nullopt, "NIGHT", {Permission::reports}}, "role.name_taken"},
      {{std::string("staff"), "Staff", {Permission::reports}}, "role.built_in"},
      {{std::string("admin"), "Admin", {Permission::reports}}, "role.built_in"},
      {{std::string("no-such-role"), "Day", {Permission::reports}}, "role.not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = roles::save(db, c.in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, c.key);
  }
  EXPECT_EQ(access_support::role_rows(db), before);

  // Renaming another role to a name that differs only in case is refused too.
  const std::string day = save_ok({std::nullopt, "Day", {Permission::reports}});
  // "night " matches "Night" only after trimming and ignoring case, so both happen before the
  // comparison.
  auto clash = roles::save(db, {day, "night ", {Permission::reports}});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().key, "role.name_taken");
  EXPECT_EQ(stored("name", day), "Day");
  // A custom role may be called Admin: the built-in rows have no name.
  save_ok({std::nullopt, "Admin", {Permission::settings}});
  EXPECT_EQ(night.size(), 36u);
}

TEST_F(RoleStore, DeletingRefusesBuiltInRolesRolesInUseAndUnknownIds) {
  const std::string used = save_ok({std::nullopt, "Used", {Permission::members}});
  const std::string unused = save_ok({std::nullopt, "Unused", {Permission::members}});
  // The role's only cashier is inactive, which is still enough to refuse the delete with
  // role.in_use.
  add_cashier("Gone home", used, /*active=*/false);

  struct Case {
    std::string id;
    const char* key;
  };
  for (const Case& c : std::vector<Case>{{"staff", "role.built_in"}, {"admin", "role.built_in"},
                                          {used, "role.in_use"}, {"nope", "role.not_found"}}) {
    SCOPED_TRACE(c.id);
    auto r = roles::remove(db, c.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, c.key);
  }
  EXPECT_EQ(stored("name", used), "Used");
  ASSERT_TRUE(roles::remove(db, unused));
  EXPECT_EQ(stored("name", unused), "<none>");
}

TEST_F(RoleStore, PermissionsOfAnswersBuiltInSetsWithoutTheTableAndNothingForUnknownRoles) {
  const std::string custom = add_role("Tech", "network_manage");
  // Two levels of result: the outer one says whether the read worked, the inner optional whether
  // the role is known. A failed read is reported here, so nullopt below stands for an unknown
  // role.
  auto of = [&](const std::string& id) {
    auto r = roles::permissions_of(db, id);
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  };
  EXPECT_EQ(of(custom), set_of({Permission::network_view, Permission::network_manage}));
  // Ids are compared with letter case, so "Staff" is not the built-in "staff".
  EXPECT_EQ(of("Staff"), std::nullopt);
  EXPECT_EQ(of("nope"), std::nullopt);
  // With the three rows gone, the answers below can't come from cashier_roles.
  ASSERT_TRUE(db.exec("DELETE FROM cashier_roles WHERE id IN ('admin', 'technical', 'staff')"));
  EXPECT_EQ(of("admin"), PermissionSet::all());
  EXPECT_EQ(of("staff"), set_of({Permission::wifi_sell, Permission::members}));
}

// A role row planted by hand with a value of the wrong storage class fails the read naming the column.
TEST_F(RoleStore, ARowWithAValueOfTheWrongStorageClassFailsTheReadNamingTheColumn) {
  const std::string id = save_ok({std::nullopt, "Night desk", {Permission::wifi_sell}});
  struct Case {
    const char* value;
    const char* key;
  };
  // x'00' is a blob literal. The second value has the text storage class, but the byte FF never
  // occurs in valid UTF-8, so it gets past the class check and fails on its content.
  const Case cases[] = {
      {"x'00'", "column `permissions` holds a blob where a text is expected"},
      {"CAST(x'FF' AS TEXT)", "column `permissions` holds a text that is not UTF-8 where a text is expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The value is joined in as an SQL expression; bound as a string it would be stored as
    // ordinary text.
    ASSERT_TRUE(db.exec(std::string("UPDATE cashier_roles SET permissions = ") + c.value + " WHERE id = '" + id + "'"));
    // A single bad row fails the whole list; it is not skipped.
    auto all = roles::list(db);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().key, c.key);
    auto one = roles::permissions_of(db, id);
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().key, c.key);
  }
}

}  // namespace
