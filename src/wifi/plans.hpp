// The plans store: the wifi_plans rows in the operator's order, validated saves, soft deletion and reordering.
// All functions expect the WifiDb lock held by the caller and run on a blocking worker.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/sql.hpp"
#include "records/catalogue.hpp"

namespace db {

// The plan of a row of "SELECT * FROM wifi_plans ..." (the table's own column order). NULL gives an absent
// optional value; any non-zero `active` or `online` is true.
records::Plan plan_from_row(const sql::Stmt& row);

// The undeleted plans by sort_order, then creation time; inactive ones only when asked for.
Result<std::vector<records::Plan>> list_plans(sql::Db& db, bool include_inactive);

// The undeleted plan with that id, or nothing.
Result<std::optional<records::Plan>> load_plan(sql::Db& db, const std::string& id);

// Validates, then inserts (no id; placed after every undeleted plan, whatever `sort_order` says) or updates
// (id; `sort_order` as given). Gives the plan's id. Errors, in the order checked: "wifi_plan.name_required",
// "wifi_plan.quota_required", "wifi_plan.devices_invalid", "wifi_plan.speed_invalid", "wifi_plan.price_invalid";
// then "wifi_plan.not_found" (update of a missing or deleted plan), "wifi_plan.name_taken" (another undeleted
// plan has the name, ASCII case ignored), or a database error's text. Nothing is written on an error.
Result<std::string> save_plan(sql::Db& db, const records::Plan& plan);

// Marks the plan deleted; the row stays for the tickets and ledger rows that name it. "wifi_plan.has_tickets"
// while a pending, active or inactive ticket of the plan exists. An unknown or already deleted id succeeds.
Status delete_plan(sql::Db& db, const std::string& id);

// Gives each listed plan its 0-based position in the list, in one transaction: all or nothing.
Status reorder_plans(sql::Db& db, const std::vector<std::string>& ids);

}  // namespace db
