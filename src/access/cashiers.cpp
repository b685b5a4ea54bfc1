// The cashier store, the sign-in check and the cashier commands.
#include "access/cashiers.hpp"

#include "access/access.hpp"
#include "base/password.hpp"
#include "base/uuid.hpp"
#include "app/app_state.hpp"
#include "access/roles.hpp"
#include "wifi/db.hpp"
#include "wifi/members.hpp"

namespace cashiers {

namespace {

// Blank means empty once Unicode white space is trimmed from both ends.
bool is_blank(std::string_view text) { return members::trim_unicode(text).empty(); }

// Any constraint failure of the insert or update is, in this table, the unique name.
Error map_name_taken(const Error& e) {
  // The commands pass this key on as their answer; other database errors go through unchanged.
  if (sql::is_constraint(e)) return fail("cashier.name_taken");
  return e;
}

// Expects a query that yields one integer. A missing value counts as false, while a database error
// stays an error and is not mistaken for "no".
Result<bool> exists(sql::Db& db, std::string_view query) {
  auto v = sql::query_i64(db, query);
  if (!v) return v.error();
  return v->value_or(0) != 0;
}

}  // namespace

// Inactive cashiers do not count. `access::refresh` derives first_run from this answer, and
// `setup_first_admin` uses it to decide whether set-up is still open.
Result<bool> any_active(sql::Db& db) { return exists(db, "SELECT EXISTS(SELECT 1 FROM cashiers WHERE active = 1)"); }

Result<std::vector<Cashier>> list(sql::Db& db) {
  // The password hash is left out of the columns, so it cannot reach the list's answer. NOCASE
  // ignores the case of ASCII letters, so "ali" sorts before "Berk" although capitals come first
  // in byte order.
  auto st = db.prepare("SELECT id, name, role_id, active, created_at FROM cashiers ORDER BY name COLLATE NOCASE");
  if (!st) return st.error();
  std::vector<Cashier> out;
  for (;;) {
    auto row = st->step();
    // A step has three outcomes: an error, the end of the rows, or a row to read. The error is
    // tested first because the result holds no value then.
    if (!row) return row.error();
    if (!*row) break;
    Cashier c;
    c.id = st->text(0);
    c.name = st->text(1);
    c.role_id = st->text(2);
    c.active = st->i64(3) != 0;
    c.created_at = st->i64(4);
    out.push_back(std::move(c));
  }
  return out;
}

// An unknown id and an inactive cashier both give an empty optional, which `verify_login` takes as
// the sign to run the dummy check.
Result<std::optional<std::string>> password_hash(sql::Db& db, std::string_view id) {
  auto st = db.prepare("SELECT password_hash FROM cashiers WHERE id = ?1 AND active = 1");
  if (!st) return st.error();
  st->bind(1, id);
  auto row = st->step();
  if (!row) return row.error();
  if (!*row) return std::optional<std::string>{};
  std::string hash = st->text(0);
  if (auto ok = st->row_status(); !ok) return ok.error();
  return std::optional<std::string>(std::move(hash));
}

// Meant to run after the write and before the commit, so that it sees the table as it would
// become. For example, deactivating the only administrator changes one row, then this query yields
// 0, and the caller returns "cashier.admin_required" without committing.
Status ensure_admin_remains(sql::Db& db) {
  auto st = db.prepare("SELECT EXISTS(SELECT 1 FROM cashiers WHERE active = 1 AND role_id = ?1)");
  if (!st) return st.error();
  st->bind(1, "admin");
  auto row = st->step();
  if (!row) return row.error();
  if (!*row || st->i64(0) == 0) return fail("cashier.admin_required");
  return {};
}

// Updates when the input has an id and inserts when it has none, and returns the id in both cases.
// The role check, the write and the administrator check share one transaction, so nothing is
// committed unless all of them pass.
Result<std::string> save(sql::Db& db, const CashierInput& input) {
  auto tx = sql::Tx::begin(db);
  if (!tx) return tx.error();

  // The trimmed name is what gets stored, so " Ayse " and "Ayse" are the same name to the unique
  // constraint.
  const std::string name = members::trim_unicode(input.name);
  if (name.empty()) return fail("cashier.name_required");

  // Only the role's existence matters here; the permissions are read again when a session is
  // built.
  auto role = roles::permissions_of(db, input.role_id);
  if (!role) return role.error();
  if (!*role) return fail("cashier.role_not_found");

  // A blank password counts as none: an update then keeps the old hash, and an insert is refused.
  // Trimming serves this test only. The password is hashed as typed, outer spaces included, and
  // `verify_login` does not trim either.
  const bool has_password = input.password && !is_blank(*input.password);
  std::string id;
  if (input.id) {
    id = *input.id;
    std::int64_t changed = 0;
    if (has_password) {
      auto hashed = password::hash(*input.password);
      if (!hashed) return hashed.error();
      auto st = db.prepare(
          "UPDATE cashiers SET name = ?2, active = ?3, role_id = ?4, password_hash = ?5 WHERE id = ?1");
      if (!st) return st.error();
      st->bind(1, id).bind(2, name).bind(3, input.active).bind(4, input.role_id).bind(5, *hashed);
      auto done = st->run();
      if (!done) return map_name_taken(done.error());
      changed = *done;
    } else {
      // This statement leaves out password_hash, so editing a name or role does not disturb the
      // cashier's password.
      auto st = db.prepare("UPDATE cashiers SET name = ?2, active = ?3, role_id = ?4 WHERE id = ?1");
      if (!st) return st.error();
      st->bind(1, id).bind(2, name).bind(3, input.active).bind(4, input.role_id);
      auto done = st->run();
      if (!done) return map_name_taken(done.error());
      changed = *done;
    }
    // SQLite counts the rows that match, even when the new values equal the old ones, so 0 can
    // only mean that no cashier has this id.
    if (changed == 0) return fail("cashier.not_found");
  } else {
    if (!has_password) return fail("cashier.password_required");
    auto hashed = password::hash(*input.password);
    if (!hashed) return hashed.error();
    id = uuid::v4();
    auto st = db.prepare(
        "INSERT INTO cashiers (id, name, password_hash, active, created_at, role_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!st) return st.error();
    st->bind(1, id).bind(2, name).bind(3, *hashed).bind(4, input.active).bind(5, db::now()).bind(6, input.role_id);
    if (auto done = st->run(); !done) return map_name_taken(done.error());
  }

  // This holds for inserts too: in an empty table, a first cashier with any role but "admin" is
  // refused, and so is an inactive administrator.
  if (auto ok = ensure_admin_remains(db); !ok) return ok.error();
  if (auto ok = tx->commit(); !ok) return ok.error();
  return id;
}

// The administrator check runs when switching on as well as off. Activating a cashier with another
// role therefore fails while no administrator is active.
Status set_active(sql::Db& db, std::string_view id, bool active) {
  auto tx = sql::Tx::begin(db);
  if (!tx) return tx.error();
  auto st = db.prepare("UPDATE cashiers SET active = ?2 WHERE id = ?1");
  if (!st) return st.error();
  st->bind(1, id).bind(2, active);
  auto changed = st->run();
  if (!changed) return changed.error();
  if (*changed == 0) return fail("cashier.not_found");
  if (auto ok = ensure_admin_remains(db); !ok) return ok;
  return tx->commit();
}

// The row is really deleted, so the name becomes free for another cashier. `set_active` is the way
// to shut someone out and keep the row.
Status remove(sql::Db& db, std::string_view id) {
  auto tx = sql::Tx::begin(db);
  if (!tx) return tx.error();
  auto st = db.prepare("DELETE FROM cashiers WHERE id = ?1");
  if (!st) return st.error();
  st->bind(1, id);
  auto changed = st->run();
  if (!changed) return changed.error();
  if (*changed == 0) return fail("cashier.not_found");
  if (auto ok = ensure_admin_remains(db); !ok) return ok;
  return tx->commit();
}

// Open only while no cashier is active. Inactive rows do not block it, but they still hold their
// names, so reusing one gives "cashier.name_taken". The check comes before the transaction in
// `save`, so callers need to hold the connection across the whole call, as `cashier_setup_admin`
// does.
Result<std::string> setup_first_admin(sql::Db& db, std::string_view name, std::string_view password) {
  auto active = any_active(db);
  if (!active) return active.error();
  if (*active) return fail("cashier.already_set_up");
  CashierInput input;
  input.name = std::string(name);
  input.password = std::string(password);
  input.role_id = "admin";
  input.active = true;
  return save(db, input);
}

// The role is fixed to "admin" in the second bind; callers cannot choose another.
Result<bool> is_active_with_role(sql::Db& db, std::string_view id) {
  auto st = db.prepare("SELECT EXISTS(SELECT 1 FROM cashiers WHERE id = ?1 AND active = 1 AND role_id = ?2)");
  if (!st) return st.error();
  st->bind(1, id).bind(2, "admin");
  auto row = st->step();
  if (!row) return row.error();
  return *row && st->i64(0) != 0;
}

// The cheap checks come before the hashing, so a refused call costs little. One UPDATE that
// touches neither role nor active flag cannot remove the last administrator, so there is no
// explicit transaction and no call to `ensure_admin_remains`. The session store is not touched.
Status reset_admin_password(sql::Db& db, std::string_view id, std::string_view new_password) {
  if (is_blank(new_password)) return fail("cashier.password_required");
  auto admin = is_active_with_role(db, id);
  if (!admin) return admin.error();
  if (!*admin) return fail("cashier.not_an_admin");
  auto hashed = password::hash(new_password);
  if (!hashed) return hashed.error();
  auto st = db.prepare("UPDATE cashiers SET password_hash = ?2 WHERE id = ?1");
  if (!st) return st.error();
  st->bind(1, id).bind(2, *hashed);
  if (auto done = st->run(); !done) return done.error();
  return {};
}

// Called once the password has been accepted or the first administrator created. The refresh comes
// first because `set_session` leaves first_run alone; without it, the state would still say first
// run after set-up.
Result<CashierSession> start_session(sql::Db& db, std::string_view id) {
  if (auto ok = access::refresh(db); !ok) return ok.error();
  auto session = access::load_session(db, id);
  if (!session) return session.error();
  // Reached when the cashier was deactivated or deleted after the password hash was read.
  if (!*session) return fail("cashier.invalid_credentials");
  // The store gets a copy here and the original is moved out on the next line, so the two lines
  // cannot change places.
  access::set_session(**session);
  return std::move(**session);
}

// Takes the lockout's mutex for short steps before and after the password check, and succeeds only
// on a match. An error from any lockout step refuses the sign-in, even with the right password.
Status verify_login(std::string_view id, std::string_view password, const std::optional<std::string>& stored,
                    clocks::MonoTime now) {
  // An empty field is a slip, not a guess: it is neither checked nor counted.
  if (password.empty()) return fail("cashier.invalid_credentials");

  // Asked before the password is checked, so while an id is locked even the right password is
  // refused, and no hashing time is spent on it.
  auto locked = with_lockout([&](login_limit::LoginLimiter& l) { return login_limit::is_locked(l, id, now); });
  if (!locked) return locked.error();
  if (*locked) return fail("cashier.locked");

  // The lockout's mutex is not held here: the check takes tens of milliseconds.
  bool match = false;
  // Without a stored hash the dummy check does comparable work, so both cases take about as long.
  // Its result is not used: `match` stays false and the failure is counted under the given id like
  // any other.
  if (stored) {
    match = password::verify(*stored, password);
  } else {
    password::verify_dummy(password);
  }

  if (match) {
    // A success wipes the earlier failures, so only failures since the last good sign-in add up.
    auto cleared = with_lockout([&](login_limit::LoginLimiter& l) { login_limit::reset(l, id); });
    if (!cleared) return cleared.error();
    return {};
  }
  // The answer tells whether the id is locked now, so the very attempt that brings on the lock
  // already gets "cashier.locked" instead of "cashier.invalid_credentials".
  auto now_locked = with_lockout([&](login_limit::LoginLimiter& l) { return login_limit::record_failure(l, id, now); });
  if (!now_locked) return now_locked.error();
  if (*now_locked) return fail("cashier.locked");
  return fail("cashier.invalid_credentials");
}

// Commands: arguments first, then the guard (management commands only), then the store work on a blocking worker
// under the WifiDb mutex, then the answer. No command here logs, emits an event or marks the portal dirty.
namespace {

rt::Task<Reply> cashier_setup_admin(AppState& app, const Args& args) {
  auto name = args.text("name");
  if (!name) co_return name.error();
  auto password = args.text("password");
  if (!password) co_return password.error();
  // Both steps run in one job on the connection, so no other database command can slip in between
  // creating the administrator and signing them in.
  auto session = co_await app.wifi_db->run([&](sql::Db& db) -> Result<CashierSession> {
    auto id = setup_first_admin(db, *name, *password);
    if (!id) return id.error();
    return start_session(db, *id);
  });
  if (!session) co_return session.error();
  co_return session->to_json();
}

// Works in three stages: read the hash under the WifiDb mutex, check the password on the hashing
// pool, then take the mutex again to start the session. `start_session` looks the cashier up
// afresh because the row may have changed in between.
rt::Task<Reply> cashier_login(AppState& app, const Args& args) {
  auto id = args.text("id");
  if (!id) co_return id.error();
  auto password = args.text("password");
  if (!password) co_return password.error();

  auto stored = co_await app.wifi_db->run([&](sql::Db& db) { return password_hash(db, *id); });
  if (!stored) co_return stored.error();

  // The costly check runs without the WifiDb mutex, so other database work goes on meanwhile.
  const clocks::MonoTime now = clocks::mono_now();
  // `now` is read before the job is queued, so a wait for a free hashing worker does not shift the
  // time used for the lockout. The captured references stay valid because the coroutine keeps its
  // locals while it is suspended.
  auto checked = co_await rt::run_on(app.runtime.hashing(),
                                     [&]() -> Status { return verify_login(*id, *password, *stored, now); });
  if (!checked) co_return checked.error();

  auto session = co_await app.wifi_db->run([&](sql::Db& db) { return start_session(db, *id); });
  if (!session) co_return session.error();
  co_return session->to_json();
}

// Needs no database, only the session store, so it can be synchronous. It answers null whether or
// not anyone was signed in.
Reply cashier_logout(AppState&, const Args&) {
  access::sign_out();
  return Json(nullptr);
}

rt::Task<Reply> cashiers_required(AppState& app, const Args&) {
  auto any = co_await app.wifi_db->run([](sql::Db& db) { return any_active(db); });
  if (!any) co_return any.error();
  co_return Json(*any);
}

rt::Task<Reply> cashiers_list(AppState& app, const Args&) {
  auto rows = co_await app.wifi_db->run([](sql::Db& db) { return list(db); });
  if (!rows) co_return rows.error();
  co_return records::to_json(*rows);
}

rt::Task<Reply> cashier_save(AppState& app, const Args& args) {
  auto input = CashierInput::from_command(args);
  if (!input) co_return input.error();
  if (auto ok = access::require_admin(); !ok) co_return ok.error();
  // The refresh follows in the same job, so a change to the signed-in cashier takes effect at
  // once. If an administrator gives up the role while another one remains, the save passes, the
  // session is re-read with the new role, and the next `require_admin` answers "access.denied".
  auto id = co_await app.wifi_db->run([&](sql::Db& db) -> Result<std::string> {
    auto saved = save(db, *input);
    if (!saved) return saved;
    if (auto refreshed = access::refresh(db); !refreshed) return refreshed.error();
    return saved;
  });
  if (!id) co_return id.error();
  co_return Json(*id);
}

rt::Task<Reply> cashier_set_active(AppState& app, const Args& args) {
  auto id = args.text("id");
  if (!id) co_return id.error();
  auto active = args.boolean("active");
  if (!active) co_return active.error();
  if (auto ok = access::require_admin(); !ok) co_return ok.error();
  // If cashiers deactivate themselves, the refresh finds no active row for the session's id and
  // signs them out.
  auto done = co_await app.wifi_db->run([&](sql::Db& db) -> Status {
    if (auto changed = set_active(db, *id, *active); !changed) return changed;
    return access::refresh(db);
  });
  if (!done) co_return done.error();
  co_return Json(nullptr);
}

rt::Task<Reply> cashier_delete(AppState& app, const Args& args) {
  auto id = args.text("id");
  if (!id) co_return id.error();
  if (auto ok = access::require_admin(); !ok) co_return ok.error();
  // As with deactivation, deleting the signed-in cashier ends the session through the refresh. A
  // refused removal returns before it, leaving the session as it was.
  auto done = co_await app.wifi_db->run([&](sql::Db& db) -> Status {
    if (auto removed = remove(db, *id); !removed) return removed;
    return access::refresh(db);
  });
  if (!done) co_return done.error();
  co_return Json(nullptr);
}

}  // namespace

void register_commands(Dispatcher& d) {
  d.add_async("cashier_setup_admin", cashier_setup_admin);
  d.add_async("cashier_login", cashier_login);
  d.add_sync("cashier_logout", cashier_logout);
  d.add_async("cashiers_required", cashiers_required);
  d.add_async("cashiers_list", cashiers_list);
  d.add_async("cashier_save", cashier_save);
  d.add_async("cashier_set_active", cashier_set_active);
  d.add_async("cashier_delete", cashier_delete);
}

}  // namespace cashiers
