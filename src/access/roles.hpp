// Cashier roles: the three built-in roles with their sets fixed in the program, the operator's own roles in the
// `cashier_roles` table, the rule of implied permissions, and the administrator commands roles_list, role_save and
// role_delete. Store functions run on a blocking worker while the caller holds the WifiDb mutex; they return
// error keys ("role.*") or the database's message text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sql.hpp"
#include "records/access.hpp"

class Dispatcher;

namespace roles {

using records::Permission;
using records::PermissionSet;

// Adds `role_id` to older cashiers tables and inserts the built-in roles "admin", "technical", "staff".
Status migrate(sql::Db& db);

// "admin", "technical" or "staff", compared byte for byte.
bool is_built_in(std::string_view role_id);
// network_manage brings network_view, wifi_refund brings wifi_sell; nothing is removed.
PermissionSet add_implied(PermissionSet set);
// The stored text of a custom role: its words in declaration order joined by "," without blanks.
std::string permission_text(const PermissionSet& set);
// Reads a stored text: pieces split at ",", trimmed of Unicode white space, unknown and empty pieces dropped,
// implied permissions added.
PermissionSet parse_permission_text(std::string_view text);

// The role's permission set (implied ones added), or nothing when no role has the id. Built-in ids need no query.
Result<std::optional<PermissionSet>> permissions_of(sql::Db& db, std::string_view role_id);
// Built-in roles first ("admin", "technical", "staff"), then custom roles by name ignoring case, each with the
// number of cashiers (active or not) that have it.
Result<std::vector<records::Role>> list(sql::Db& db);
// Creates (no id) or changes (id given) a custom role; gives its id. Errors: "role.name_required",
// "role.no_permission", "role.built_in", "role.name_taken", "role.not_found", or the database's text.
Result<std::string> save(sql::Db& db, const records::RoleInput& input);
// Deletes a custom role that no cashier uses. Errors: "role.built_in", "role.in_use", "role.not_found", or the
// database's text. (Named `remove` because `delete` is a keyword.)
Status remove(sql::Db& db, std::string_view role_id);
// A constraint failure (a second role with the same name ignoring case) gives "role.name_taken"; any other
// failure keeps its text.
Error map_save_error(const Error& e);

// roles_list, role_save, role_delete: asynchronous, administrator only.
void register_commands(Dispatcher& d);

}  // namespace roles
