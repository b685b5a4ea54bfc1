// Access records: permissions, roles, cashiers and the signed-in session, with their JSON forms. Writers give
// compact-ready Json with members in table order; readers accept the object and the array form and complain in
// serde's words.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "records/args.hpp"

namespace records {

// Declaration order is the wire order of every permission list.
enum class Permission : std::uint8_t {
  wifi_sell = 0,
  wifi_refund = 1,
  members = 2,
  reports = 3,
  network_view = 4,
  network_manage = 5,
  settings = 6,
  power = 7,
};

inline constexpr std::array<Permission, 8> k_all_permissions = {
    Permission::wifi_sell,    Permission::wifi_refund,    Permission::members,  Permission::reports,
    Permission::network_view, Permission::network_manage, Permission::settings, Permission::power};
// The words, in declaration order; also the list a refusal names.
inline constexpr std::array<std::string_view, 8> k_permission_words = {
    "wifi_sell", "wifi_refund", "members", "reports", "network_view", "network_manage", "settings", "power"};

std::string_view permission_word(Permission p);
// The permission whose word is exactly `word` (case-sensitive), or nothing.
std::optional<Permission> parse_permission(std::string_view word);

// A set of permissions: each at most once, listed in declaration order whatever order they were added in.
class PermissionSet {
 public:
  PermissionSet() = default;
  static PermissionSet all();
  PermissionSet& add(Permission p);
  bool has(Permission p) const;
  bool empty() const { return bits_ == 0; }
  std::vector<Permission> list() const;
  bool operator==(const PermissionSet&) const = default;

 private:
  static std::uint8_t bit(Permission p) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(p)); }
  std::uint8_t bits_ = 0;
};

// ["wifi_sell", ...] in declaration order.
Json to_json(const PermissionSet& set);

// The signed-in cashier as the front end sees it.
struct CashierSession {
  std::string id;
  std::string name;
  std::string role_id;
  std::string role_name;  // empty for the built-in roles and for a role that no longer exists
  PermissionSet permissions;

  Json to_json() const;
  bool operator==(const CashierSession&) const = default;
};

// One row of the cashier list; never carries the password hash.
struct Cashier {
  std::string id;
  std::string name;
  std::string role_id;
  bool active = true;
  std::int64_t created_at = 0;

  Json to_json() const;
};
Json to_json(const std::vector<Cashier>& list);

// The `cashier` argument of cashier_save. Array form: [id or null, name, password or null, role_id, active].
struct CashierInput {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> password;
  std::string role_id;
  bool active = true;

  static Result<CashierInput> from_json(const Json& v);
  // The argument "cashier", with the bridge's failure text.
  static Result<CashierInput> from_command(const Args& args);
};

// One role as listed.
struct Role {
  std::string id;
  std::string name;  // empty for the built-in roles
  bool built_in = false;
  PermissionSet permissions;
  std::int64_t cashiers = 0;

  Json to_json() const;
};
Json to_json(const std::vector<Role>& list);

// The `role` argument of role_save. Array form: [id or null, name, permissions]. Repeats in `permissions` are
// kept here; the role store collapses them.
struct RoleInput {
  std::optional<std::string> id;
  std::string name;
  std::vector<Permission> permissions;

  static Result<RoleInput> from_json(const Json& v);
  // The argument "role", with the bridge's failure text.
  static Result<RoleInput> from_command(const Args& args);
};

// The sign-in state: the reply of access_state.
struct AccessState {
  bool first_run = false;
  std::optional<CashierSession> session;

  Json to_json() const;
};

}  // namespace records
