// The session store, its guards, and the command access_state.
#include "access/access.hpp"

#include <mutex>
#include <shared_mutex>

#include "access/cashiers.hpp"
#include "app/app_state.hpp"
#include "access/roles.hpp"

namespace {

using records::AccessState;
using records::CashierSession;

// Created on first use and never destroyed.
struct Store {
  // The guards and `snapshot` share this lock, so they do not hold each other up; writers take it
  // alone.
  std::shared_mutex m;
  bool poisoned = false;  // written under the exclusive lock only
  AccessState state;
};

Store& store() {
  // The language makes this initialisation happen once, even when several threads make the first
  // call together.
  static Store s;
  return s;
}

// Runs fn on the state under the exclusive lock; does nothing when the lock is poisoned, and poisons it when fn
// fails by an exception.
template <class F>
void write_state(F&& fn) {
  Store& s = store();
  std::unique_lock lock(s.m);
  if (s.poisoned) return;
  try {
    fn(s.state);
  } catch (...) {
    // `fn` may have changed part of the state before it threw, so the state can no longer be
    // relied on. The flag makes later readers refuse it, and the exception still reaches the
    // caller.
    s.poisoned = true;
    throw;
  }
}

}  // namespace

Status access::require_signed_in() {
  Store& s = store();
  std::shared_lock lock(s.m);
  if (s.poisoned) return fail("access.denied");
  if (!s.state.session) return fail("access.signed_out");
  return {};
}

Status access::require_admin() {
  Store& s = store();
  std::shared_lock lock(s.m);
  if (s.poisoned) return fail("access.denied");
  if (!s.state.session) return fail("access.signed_out");
  if (s.state.session->role_id != "admin") return fail("access.denied");
  return {};
}

Status access::require_permission(Permission p) {
  Store& s = store();
  std::shared_lock lock(s.m);
  if (s.poisoned) return fail("access.denied");
  if (!s.state.session) return fail("access.signed_out");
  if (!s.state.session->permissions.has(p)) return fail("access.denied");
  return {};
}

// Builds the session from three reads: the cashier's row, the role's permissions, then the role's
// name. It leaves the store alone; `refresh` and `cashiers::start_session` decide whether the
// result goes in.
Result<std::optional<CashierSession>> access::load_session(sql::Db& db, std::string_view id) {
  CashierSession session;
  session.id = std::string(id);
  {
    auto st = db.prepare("SELECT name, role_id FROM cashiers WHERE id = ?1 AND active = 1");
    if (!st) return st.error();
    st->bind(1, id);
    auto row = st->step();
    if (!row) return row.error();
    // No row is a normal answer, not an error: an inactive cashier looks the same here as one that
    // does not exist.
    if (!*row) return std::optional<CashierSession>{};
    session.name = st->text(0);
    session.role_id = st->text(1);
    if (auto ok = st->row_status(); !ok) return ok.error();
  }
  auto perms = roles::permissions_of(db, session.role_id);
  if (!perms) return perms.error();
  if (*perms) session.permissions = **perms;
  {
    // A NULL name becomes an empty string, and a role without a row leaves `role_name` empty as
    // well, so neither case fails.
    auto st = db.prepare("SELECT COALESCE(name, '') FROM cashier_roles WHERE id = ?1");
    if (!st) return st.error();
    st->bind(1, session.role_id);
    auto row = st->step();
    if (!row) return row.error();
    if (*row) session.role_name = st->text(0);
    if (auto ok = st->row_status(); !ok) return ok.error();
  }
  return std::optional<CashierSession>(std::move(session));
}

Status access::refresh(sql::Db& db) {
  auto any_active = cashiers::any_active(db);
  if (!any_active) return any_active.error();

  // Only the id is copied out, and the shared lock is released before the database is read, so a
  // slow query holds up no guard or writer.
  std::optional<std::string> seen_id;
  {
    Store& s = store();
    std::shared_lock lock(s.m);
    if (!s.poisoned && s.state.session) seen_id = s.state.session->id;
  }

  // Stays empty when nobody is signed in, and also when the cashier is gone or inactive. In the
  // second case, moving it into the state below is what ends the session.
  std::optional<CashierSession> fresh;
  if (seen_id) {
    auto loaded = load_session(db, *seen_id);
    if (!loaded) return loaded.error();
    fresh = std::move(*loaded);
  }

  write_state([&](AccessState& state) {
    state.first_run = !*any_active;
    // With no active cashier left, no session can be valid, so it is dropped whichever id it
    // holds, even one signed in since the read above.
    if (!*any_active) {
      state.session.reset();
    } else if (state.session && seen_id && state.session->id == *seen_id) {
      // Only the session that was read is renewed; one signed in or out meanwhile stands.
      state.session = std::move(fresh);
    }
  });
  return {};
}

void access::set_session(CashierSession session) {
  write_state([&](AccessState& state) { state.session = std::move(session); });
}

void access::sign_out() {
  write_state([](AccessState& state) { state.session.reset(); });
}

// The copy is made under the lock, so the caller can read it afterwards without holding anything.
AccessState access::snapshot() {
  Store& s = store();
  std::shared_lock lock(s.m);
  if (s.poisoned) return AccessState{};
  return s.state;
}

void access::reset_for_tests() {
  Store& s = store();
  std::unique_lock lock(s.m);
  s.poisoned = false;
  s.state = AccessState{};
}

void access::poison_for_tests() {
  Store& s = store();
  std::unique_lock lock(s.m);
  s.poisoned = true;
}

namespace {

// Refreshes first, so the answer reflects the table even before any sign-in.
rt::Task<Reply> access_state(AppState& app, const Args&) {
  auto refreshed = co_await app.wifi_db->run([](sql::Db& db) { return access::refresh(db); });
  // After a failed refresh the stored state may be out of date, so the error is answered instead
  // of the snapshot.
  if (!refreshed) co_return refreshed.error();
  co_return access::snapshot().to_json();
}

}  // namespace

void access::register_commands(Dispatcher& d) { d.add_async("access_state", access_state); }
