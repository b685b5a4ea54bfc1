// The start-up migration steps that bring any earlier wifi.sqlite up to date; each is idempotent.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/sql.hpp"

namespace migrations {

// Runs one statement; a failure whose text says the change is already there is success.
Status run_tolerant(sql::Db& db, std::string_view statement);
Status backfill_username_fold(sql::Db& db);
Status backfill_ledger(sql::Db& db);
Status seed_payment_methods(sql::Db& db);
Status ensure_online_method(sql::Db& db);
Result<std::int64_t> user_version(sql::Db& db);
// Every step after the schema script, in order, ending with the schema version.
Status run_all(sql::Db& db);

}  // namespace migrations
