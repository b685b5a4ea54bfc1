// Cashier roles: the built-in roles and the operator's own (the migration step for now).
#pragma once

#include "base/sql.hpp"

namespace roles {

// Adds `role_id` to older cashiers tables and inserts the built-in roles "admin", "technical", "staff".
Status migrate(sql::Db& db);

}  // namespace roles
