// Cashier roles: the start-up migration that gives older cashiers tables their role column and inserts the
// built-in roles.
#include "roles.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "wifi/db.hpp"

namespace roles {

Status migrate(sql::Db& db) {
  // A cashier from before roles becomes an administrator through the column default. Only an existing column is
  // tolerated here: any other failure means the cashiers table is not what the program expects.
  {
    std::optional<Error> failure;
    auto st = db.prepare("ALTER TABLE cashiers ADD COLUMN role_id TEXT NOT NULL DEFAULT 'admin'");
    if (!st) {
      failure = st.error();
    } else if (auto done = st->run(); !done) {
      failure = done.error();
    }
    if (failure && failure->key.find("duplicate column name") == std::string::npos) return *failure;
  }

  const std::int64_t at = db::now();
  for (const char* id : {"admin", "technical", "staff"}) {
    auto st = db.prepare(
        "INSERT OR IGNORE INTO cashier_roles (id, name, preset, permissions, created_at) VALUES (?1, NULL, ?1, '', ?2)");
    if (!st) return st.error();
    st->bind(1, id).bind(2, at);
    if (auto done = st->run(); !done) return done.error();
  }
  return {};
}

}  // namespace roles
