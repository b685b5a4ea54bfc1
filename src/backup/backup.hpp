// Backups. For now only what the diagnostics package reads of the live database: the row counts and the ledger
// total that a backup's manifest also carries.
#pragma once

#include <cstdint>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/sql.hpp"

namespace backup {

// Guest members, vouchers in every state, ledger rows, and the net ledger total in minor units (sales added,
// every other row kind subtracted).
struct Counts {
  std::int64_t members = 0;
  std::int64_t vouchers = 0;
  std::int64_t ledger_rows = 0;
  std::int64_t ledger_total_minor = 0;

  Json to_json() const;
};

// The four counts, read in that order; the first database error ends it. Reads only. The caller holds the
// connection's lock.
Result<Counts> read_counts(sql::Db& db);

}  // namespace backup
