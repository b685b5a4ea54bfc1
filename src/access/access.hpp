// The access session: which cashier is signed in, and the guards every command opens with. The session store is
// one process-wide record behind a reader-writer lock. The guards read only that record and never touch the
// database; `refresh` and `load_session` read the database through the WifiDb connection, which the caller has
// locked (lock order: WifiDb mutex, then the store's lock; nothing here takes the WifiDb mutex).
//
// Poisoned lock: when a writer fails by an exception while holding the store's lock exclusively, the lock stays
// marked for the life of the process. Guards then answer "access.denied", `snapshot` shows nobody signed in and
// not first run, and the writers change nothing.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "base/sql.hpp"
#include "records/access.hpp"

class Dispatcher;

// A struct of static functions rather than a namespace: POSIX declares a function `access` (<unistd.h>, which the
// runtime's headers bring in), and a namespace cannot share that name while a class can. Qualified calls such as
// `access::require_admin()` look only for classes and namespaces before `::`, so they read as with a namespace.
// Bring the permission type in with `using Permission = access::Permission;` (or `records::Permission`).
struct access {
  access() = delete;

  using AccessState = records::AccessState;
  using CashierSession = records::CashierSession;
  using Permission = records::Permission;

  // "access.signed_out" without a session; "access.denied" when the store's lock is poisoned.
  static Status require_signed_in();
  // Success only for a session whose role id is exactly "admin"; else "access.signed_out" / "access.denied".
  // A custom role that grants every permission is still not an administrator.
  static Status require_admin();
  // Success when the session's permission set holds `p`; else "access.signed_out" / "access.denied".
  static Status require_permission(Permission p);

  // The session of the active cashier `id` (role name empty for built-in roles, permissions empty for a role that
  // no longer exists), or nothing when no active cashier has the id; or the database error.
  static Result<std::optional<CashierSession>> load_session(sql::Db& db, std::string_view id);
  // Re-derives the state from the database: first_run when no active cashier exists, and the signed-in cashier's
  // session re-read (cleared when the cashier is gone or inactive). The database is read before the store is
  // locked; a sign-in or sign-out made meanwhile stands. On a database error the store is unchanged.
  static Status refresh(sql::Db& db);
  // Replaces the session; first_run is not touched.
  static void set_session(CashierSession session);
  // Clears the session; a no-op without one. Cannot fail.
  static void sign_out();
  // A copy of the state.
  static AccessState snapshot();

  // access_state: asynchronous, no guard.
  static void register_commands(Dispatcher& d);

  // Tests only: back to the state of a fresh process (no session, not first run, lock not poisoned); or mark the
  // lock poisoned as a failed writer would.
  static void reset_for_tests();
  static void poison_for_tests();
};
