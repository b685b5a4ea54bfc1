// The payment methods store: the ways of paying at the desk, kept in payment_methods. The built-in online method
// (method_type "online") is hidden from everything here: never listed, changed, switched, deleted or accepted for
// a desk sale. All functions expect the WifiDb lock held by the caller and run on a blocking worker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/sql.hpp"
#include "records/catalogue.hpp"

namespace payment_methods {

// The visible methods by sort_order; inactive ones only when asked for.
Result<std::vector<records::PaymentMethod>> list(sql::Db& db, bool include_inactive);

// Inserts (no id; placed after every row, the online row included) or updates name, type and active flag (id;
// the stored order stays). The record's sort_order is never used. Gives the method's id. Errors, in order:
// "payment_method.name_required", "payment_method.type_invalid", "payment_method.name_taken" (insert constraint),
// "payment_method.not_found" (update of an unknown id or of the online method), or a database error's text.
Result<std::string> save(sql::Db& db, const records::PaymentMethod& method);

// Switches a visible method on or off; gives the number of rows changed (0 for an unknown id or the online
// method, 1 otherwise, also when the state does not change).
Result<std::int64_t> set_active(sql::Db& db, const std::string& id, bool active);

// Deletes a visible method that no ticket and no ledger row names ("payment_method.in_use"); an unknown id or
// the online method gives "payment_method.not_found".
Status remove(sql::Db& db, const std::string& id);

// Gives each listed id its 0-based position, in one transaction; unknown ids are skipped.
Status reorder(sql::Db& db, const std::vector<std::string>& ids);

// The check every desk sale runs under the same lock hold as the sale: an active, visible method whose id equals
// `id` ignoring ASCII case. Gives the id as stored, which is what the sale must record, so that one method never
// shows up under two spellings. "invalidPaymentMethod" when there is none.
Result<std::string> ensure_active(sql::Db& db, const std::string& id);

}  // namespace payment_methods
