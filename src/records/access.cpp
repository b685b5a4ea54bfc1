// JSON forms of the access records.
#include "records/access.hpp"

namespace records {

namespace {

// serde's complaint for an array that stops before element `position`, which has no default.
std::string short_array(std::string_view record, std::size_t position, std::size_t fields) {
  // The position is that of the first required element not found: a RoleInput array holding just
  // an id gives "invalid length 1, expected struct RoleInput with 3 elements".
  return "invalid length " + std::to_string(position) + ", expected struct " + std::string(record) + " with " +
         std::to_string(fields) + " elements";
}

// A required field: its value, or the complaint for its absence in either form.
const Json* required(const json::RecordReader& r, std::size_t i, std::string_view record, std::size_t fields,
                     std::string& complaint) {
  // The complaint is written only when null is returned, so callers test the pointer first and
  // read the string only on failure.
  const Json* v = r.get(i);
  if (v == nullptr) complaint = r.is_array() ? short_array(record, i, fields) : r.missing(i);
  return v;
}

}  // namespace

// Indexes by the enum's number, so k_permission_words must stay in declaration order and a value
// cast from outside 0 to 7 would read past the array.
std::string_view permission_word(Permission p) { return k_permission_words[static_cast<std::size_t>(p)]; }

// Relies on the two tables being parallel: "reports" is found at index 3, and k_all_permissions[3]
// is Permission::reports. A permission inserted in just one of them would shift the words after it
// onto the wrong permissions.
std::optional<Permission> parse_permission(std::string_view word) {
  for (std::size_t i = 0; i < k_permission_words.size(); ++i) {
    if (k_permission_words[i] == word) return k_all_permissions[i];
  }
  return std::nullopt;
}

// Built from k_all_permissions, as list() is, so a permission left out of that table would be
// neither granted here nor ever listed.
PermissionSet PermissionSet::all() {
  PermissionSet s;
  for (auto p : k_all_permissions) s.add(p);
  return s;
}

PermissionSet& PermissionSet::add(Permission p) {
  // Setting a bit twice changes nothing, which keeps each permission at most once: wifi_sell (1)
  // and reports (8) give 9. The eight permissions fill the byte; a ninth needs a wider bits_,
  // since bit() would narrow 256 to 0.
  bits_ = static_cast<std::uint8_t>(bits_ | bit(p));
  return *this;
}

bool PermissionSet::has(Permission p) const { return (bits_ & bit(p)) != 0; }

std::vector<Permission> PermissionSet::list() const {
  std::vector<Permission> out;
  // Walking the table instead of the bits is what gives declaration order, whatever order add()
  // was called in.
  for (auto p : k_all_permissions) {
    if (has(p)) out.push_back(p);
  }
  return out;
}

Json to_json(const PermissionSet& set) {
  Json out = Json::array();
  for (auto p : set.list()) out.push_back(std::string(permission_word(p)));
  return out;
}

Json CashierSession::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["role_id"] = role_id;
  out["role_name"] = role_name;
  // The qualifier is needed: inside a member function the plain name finds the member to_json(),
  // which takes no argument and hides the free functions.
  out["permissions"] = records::to_json(permissions);
  return out;
}

Json Cashier::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["role_id"] = role_id;
  out["active"] = active;
  out["created_at"] = created_at;
  return out;
}

Json to_json(const std::vector<Cashier>& list) {
  Json out = Json::array();
  for (const auto& c : list) out.push_back(c.to_json());
  return out;
}

Json Role::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["built_in"] = built_in;
  out["permissions"] = records::to_json(permissions);
  out["cashiers"] = cashiers;
  return out;
}

Json to_json(const std::vector<Role>& list) {
  Json out = Json::array();
  for (const auto& r : list) out.push_back(r.to_json());
  return out;
}

Json AccessState::to_json() const {
  Json out = Json::object();
  out["first_run"] = first_run;
  // Signed out is written as null, so the member is present in either state.
  out["session"] = session ? session->to_json() : Json(nullptr);
  return out;
}

Result<CashierInput> CashierInput::from_json(const Json& v) {
  static constexpr std::array<std::string_view, 5> k_fields = {"id", "name", "password", "role_id", "active"};
  static constexpr std::string_view k_record = "CashierInput";
  // Every element may be checked by position; the shortest array is therefore checked field by field below.
  json::RecordReader r(v, std::string(k_record), k_fields, 0);
  if (r.shape_error()) return fail(*r.shape_error());
  std::string complaint;
  CashierInput out;

  // The numbers given to get() are positions in k_fields, and the same positions serve the object
  // and the array form. Fields are read in that order and the first failure returns, so input with
  // several faults reports only the earliest.
  auto id = json::read_opt_text(r.get(0));
  if (!id) return id.error();
  out.id = std::move(*id);

  const Json* name = required(r, 1, k_record, k_fields.size(), complaint);
  if (name == nullptr) return fail(complaint);
  auto name_text = json::read_text(*name);
  if (!name_text) return name_text.error();
  out.name = std::move(*name_text);

  // An absent password is no error, unlike name, role_id and active: the optional stays empty, and
  // whoever takes the record can tell that from a password that was given.
  auto pw = json::read_opt_text(r.get(2));
  if (!pw) return pw.error();
  out.password = std::move(*pw);

  const Json* role = required(r, 3, k_record, k_fields.size(), complaint);
  if (role == nullptr) return fail(complaint);
  auto role_text = json::read_text(*role);
  if (!role_text) return role_text.error();
  out.role_id = std::move(*role_text);

  // Required even though the struct defaults it to true; a caller that leaves it out gets a
  // complaint, not an active cashier.
  const Json* active = required(r, 4, k_record, k_fields.size(), complaint);
  if (active == nullptr) return fail(complaint);
  auto active_flag = json::read_bool(*active);
  if (!active_flag) return active_flag.error();
  out.active = *active_flag;
  return out;
}

Result<CashierInput> CashierInput::from_command(const Args& args) { return args.record<CashierInput>("cashier"); }

Result<RoleInput> RoleInput::from_json(const Json& v) {
  static constexpr std::array<std::string_view, 3> k_fields = {"id", "name", "permissions"};
  static constexpr std::string_view k_record = "RoleInput";
  json::RecordReader r(v, std::string(k_record), k_fields, 0);
  if (r.shape_error()) return fail(*r.shape_error());
  std::string complaint;
  RoleInput out;

  auto id = json::read_opt_text(r.get(0));
  if (!id) return id.error();
  out.id = std::move(*id);

  const Json* name = required(r, 1, k_record, k_fields.size(), complaint);
  if (name == nullptr) return fail(complaint);
  auto name_text = json::read_text(*name);
  if (!name_text) return name_text.error();
  out.name = std::move(*name_text);

  const Json* perms = required(r, 2, k_record, k_fields.size(), complaint);
  if (perms == nullptr) return fail(complaint);
  // Checked by hand because the loop below would also walk the members of an object.
  if (!perms->is_array()) return fail("invalid type: " + json::describe(*perms) + ", expected a sequence");
  for (const auto& element : *perms) {
    // Checks each element against the same word list that parse_permission searches, which is why
    // its result can be dereferenced below without a test. One unknown word refuses the whole
    // record.
    auto word = json::read_word(element, k_permission_words);
    if (!word) return word.error();
    out.permissions.push_back(*parse_permission(*word));
  }
  return out;
}

Result<RoleInput> RoleInput::from_command(const Args& args) { return args.record<RoleInput>("role"); }

}  // namespace records
