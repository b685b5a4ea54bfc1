// Cashier roles: the start-up migration that gives older cashiers tables their role column and inserts the
// built-in roles; the role store; the role commands.
#include "access/roles.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "access/access.hpp"
#include "base/uuid.hpp"
#include "app/app_state.hpp"
#include "wifi/db.hpp"
#include "wifi/members.hpp"

namespace roles {

// Safe to run again on a migrated database: the column that already exists is tolerated and rows
// already present are skipped.
Status migrate(sql::Db& db) {
  // A cashier from before roles becomes an administrator through the column default. Only an existing column is
  // tolerated here: any other failure means the cashiers table is not what the program expects.
  {
    // Collects a failure from either prepare or run, so that both pass through the one test below.
    // The enclosing block also ends the ALTER statement before the inserts begin.
    std::optional<Error> failure;
    auto st = db.prepare("ALTER TABLE cashiers ADD COLUMN role_id TEXT NOT NULL DEFAULT 'admin'");
    if (!st) {
      failure = st.error();
    } else if (auto done = st->run(); !done) {
      failure = done.error();
    }
    // Recognises the harmless case by SQLite's message text, so this test depends on that wording.
    if (failure && failure->key.find("duplicate column name") == std::string::npos) return *failure;
  }

  const std::int64_t at = db::now();
  for (const char* id : {"admin", "technical", "staff"}) {
    // The id doubles as the preset, which marks the row as built-in. The name stays NULL and the
    // permissions empty because the set of a built-in role comes from built_in_set. OR IGNORE
    // leaves an existing row untouched, its created_at included.
    auto st = db.prepare(
        "INSERT OR IGNORE INTO cashier_roles (id, name, preset, permissions, created_at) VALUES (?1, NULL, ?1, '', ?2)");
    if (!st) return st.error();
    st->bind(1, id).bind(2, at);
    if (auto done = st->run(); !done) return done.error();
  }
  return {};
}

namespace {

// The one place that decides which ids are built-in and what they may do. These sets skip
// add_implied on their way out, so an implied permission must be written here by hand, as
// network_view is beside network_manage.
std::optional<PermissionSet> built_in_set(std::string_view role_id) {
  if (role_id == "admin") return PermissionSet::all();
  if (role_id == "technical") return PermissionSet().add(Permission::network_view).add(Permission::network_manage);
  if (role_id == "staff") return PermissionSet().add(Permission::wifi_sell).add(Permission::members);
  return std::nullopt;
}

}  // namespace

bool is_built_in(std::string_view role_id) { return built_in_set(role_id).has_value(); }

// One pass is enough, because neither permission added here implies a further one. A new rule that
// chains onto another would have to be placed after it.
PermissionSet add_implied(PermissionSet set) {
  if (set.has(Permission::network_manage)) set.add(Permission::network_view);
  if (set.has(Permission::wifi_refund)) set.add(Permission::wifi_sell);
  return set;
}

std::string permission_text(const PermissionSet& set) {
  std::string out;
  for (auto p : set.list()) {
    if (!out.empty()) out += ',';
    out += records::permission_word(p);
  }
  return out;
}

// For "x,,y" start moves through 0, 2 and 3 and gives the pieces "x", "" and "y". An empty text or
// a trailing comma gives one last empty piece, which is dropped.
PermissionSet parse_permission_text(std::string_view text) {
  PermissionSet set;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (auto p = records::parse_permission(members::trim_unicode(piece))) set.add(*p);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Applied on reading as well as on saving, so a stored text that lacks an implied word still
  // yields the full set.
  return add_implied(set);
}

Result<std::optional<PermissionSet>> permissions_of(sql::Db& db, std::string_view role_id) {
  if (auto fixed = built_in_set(role_id)) return fixed;
  auto st = db.prepare("SELECT permissions FROM cashier_roles WHERE id = ?1");
  if (!st) return st.error();
  st->bind(1, role_id);
  auto row = st->step();
  if (!row) return row.error();
  // An unknown role is a successful result holding nothing, which callers can tell apart from a
  // database error.
  if (!*row) return std::optional<PermissionSet>{};
  const std::string text = st->text(0);
  if (auto ok = st->row_status(); !ok) return ok.error();
  return std::optional<PermissionSet>(parse_permission_text(text));
}

Result<std::vector<records::Role>> list(sql::Db& db) {
  // The first sort key is 0 for rows with a preset and 1 for custom ones. Custom roles all get 2
  // from the CASE, so among them the name decides. COALESCE turns the NULL name of a built-in role
  // into an empty text.
  auto st = db.prepare(
      "SELECT r.id, COALESCE(r.name, ''), r.permissions,\n"
      "       (SELECT COUNT(*) FROM cashiers c WHERE c.role_id = r.id)\n"
      "       FROM cashier_roles r\n"
      "       ORDER BY r.preset IS NULL, CASE r.id WHEN 'admin' THEN 0 WHEN 'technical' THEN 1 ELSE 2 END,\n"
      "       r.name COLLATE NOCASE");
  if (!st) return st.error();
  std::vector<records::Role> out;
  for (;;) {
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) break;
    records::Role role;
    role.id = st->text(0);
    role.name = st->text(1);
    // One lookup decides both the flag and the source of the set, so the permissions text in a
    // built-in row has no effect.
    auto fixed = built_in_set(role.id);
    role.built_in = fixed.has_value();
    role.permissions = fixed ? *fixed : parse_permission_text(st->text(2));
    role.cashiers = st->i64(3);
    out.push_back(std::move(role));
  }
  return out;
}

// Looks at the kind of error, not at which constraint failed, so a further constraint on the table
// would also be reported as a taken name.
Error map_save_error(const Error& e) {
  if (sql::is_constraint(e)) return fail("role.name_taken");
  return e;
}

Result<std::string> save(sql::Db& db, const records::RoleInput& input) {
  // Trimming comes first, so a name of blanks alone is refused and the stored name has no outer
  // white space.
  const std::string name = members::trim_unicode(input.name);
  if (name.empty()) return fail("role.name_required");
  PermissionSet set;
  for (auto p : input.permissions) set.add(p);
  set = add_implied(set);
  if (set.empty()) return fail("role.no_permission");
  // Written after the implied permissions are added, so the row holds the complete set, and
  // duplicates in the input collapse in it.
  const std::string text = permission_text(set);

  if (!input.id) {
    std::string id = uuid::v4();
    auto st = db.prepare(
        "INSERT INTO cashier_roles (id, name, preset, permissions, created_at) VALUES (?1, ?2, NULL, ?3, ?4)");
    if (!st) return st.error();
    st->bind(1, id).bind(2, name).bind(3, text).bind(4, db::now());
    if (auto done = st->run(); !done) return map_save_error(done.error());
    return id;
  }

  if (is_built_in(*input.id)) return fail("role.built_in");
  // The preset condition is a second guard: a row with a preset that is_built_in does not know
  // stays unchanged and is answered as not found.
  auto st = db.prepare("UPDATE cashier_roles SET name = ?2, permissions = ?3 WHERE id = ?1 AND preset IS NULL");
  if (!st) return st.error();
  st->bind(1, *input.id).bind(2, name).bind(3, text);
  auto changed = st->run();
  if (!changed) return map_save_error(changed.error());
  // SQLite counts a matched row as changed even when its values stay the same, so zero means that
  // no custom role has the id.
  if (*changed == 0) return fail("role.not_found");
  return *input.id;
}

Status remove(sql::Db& db, std::string_view role_id) {
  if (is_built_in(role_id)) return fail("role.built_in");
  {
    // Inactive cashiers count too, since deleting their role would leave them pointing at a
    // missing row. The count and the delete are separate statements, so both must run under the
    // same hold of the mutex.
    auto st = db.prepare("SELECT COUNT(*) FROM cashiers WHERE role_id = ?1");
    if (!st) return st.error();
    st->bind(1, role_id);
    auto row = st->step();
    if (!row) return row.error();
    if (*row && st->i64(0) > 0) return fail("role.in_use");
  }
  auto st = db.prepare("DELETE FROM cashier_roles WHERE id = ?1");
  if (!st) return st.error();
  st->bind(1, role_id);
  auto changed = st->run();
  if (!changed) return changed.error();
  if (*changed == 0) return fail("role.not_found");
  return {};
}

// Commands. Each reads its arguments, then runs the administrator guard, then does its store work and the
// session refresh under one hold of the WifiDb mutex, so the signed-in cashier's session reflects the change
// before the answer.
namespace {

rt::Task<Reply> roles_list(AppState& app, const Args&) {
  if (auto ok = access::require_admin(); !ok) co_return ok.error();
  auto roles = co_await app.wifi_db->run([](sql::Db& db) { return roles::list(db); });
  if (!roles) co_return roles.error();
  co_return records::to_json(*roles);
}

rt::Task<Reply> role_save(AppState& app, const Args& args) {
  auto input = records::RoleInput::from_command(args);
  if (!input) co_return input.error();
  if (auto ok = access::require_admin(); !ok) co_return ok.error();
  // Capturing by reference works because input lives in the coroutine frame, which outlasts the
  // awaited call.
  auto id = co_await app.wifi_db->run([&](sql::Db& db) -> Result<std::string> {
    auto saved = roles::save(db, *input);
    if (!saved) return saved;
    if (auto refreshed = access::refresh(db); !refreshed) return refreshed.error();
    return saved;
  });
  if (!id) co_return id.error();
  co_return Json(*id);
}

rt::Task<Reply> role_delete(AppState& app, const Args& args) {
  auto id = args.text("id");
  if (!id) co_return id.error();
  if (auto ok = access::require_admin(); !ok) co_return ok.error();
  auto done = co_await app.wifi_db->run([&](sql::Db& db) -> Status {
    if (auto removed = roles::remove(db, *id); !removed) return removed;
    // The refresh runs after a successful delete, and its status becomes the result of the whole
    // step.
    return access::refresh(db);
  });
  if (!done) co_return done.error();
  co_return Json(nullptr);
}

}  // namespace

void register_commands(Dispatcher& d) {
  d.add_async("roles_list", roles_list);
  d.add_async("role_save", role_save);
  d.add_async("role_delete", role_delete);
}

}  // namespace roles
