// The Wi-Fi sales settings, kept as one JSON text under the kv key "settings", and the rescaling of every stored
// amount of money when the number of fraction digits changes. All functions expect the WifiDb lock held by the
// caller and run on a blocking worker.
#pragma once

#include <cstdint>

#include "base/result.hpp"
#include "base/sql.hpp"
#include "records/catalogue.hpp"

namespace db {

// The stored settings, or the defaults when there is no row, the row does not read as Settings, or the read fails.
records::Settings load_settings(sql::Db& db);

// The normalised copy of `s` that a save stores: code letters clamped to 2..6, fraction digits to at most 3, the
// start hour to at most 23, the online currency trimmed and upper-cased. Fails with "wifi_online.currency_invalid"
// when the currency is then neither empty nor three letters A to Z.
Result<records::Settings> normalise_settings(const records::Settings& s);

// Normalises and stores the settings in one transaction, rescaling every amount first when the fraction digits
// change. Errors: "wifi_online.currency_invalid" (nothing touched), "settings.unreadable" (the stored row is not
// JSON or its fraction digits are not 0..255), "fractionDigitsChangeWouldRound", "fractionDigitsChangeTooLarge",
// or a database error's text; on every error nothing has changed.
Status save_settings(sql::Db& db, const records::Settings& s);

}  // namespace db

namespace code {

// 10 to the power n as a signed 64-bit integer; "fractionDigitsChangeTooLarge" when it does not fit (n >= 19).
Result<std::int64_t> pow10(unsigned n);

// Rescales the four money columns (wifi_plans.price_minor, tickets.price_minor, wifi_ledger.amount_minor,
// wifi_online_orders.amount_minor) from `from` to `to` fraction digits, inside the caller's transaction. Every
// column is checked before any is changed: fewer digits need every amount to be a multiple of the factor
// ("fractionDigitsChangeWouldRound"); more digits need every amount times the factor to fit a signed 64-bit
// integer ("fractionDigitsChangeTooLarge"). On an error nothing has been written.
Status rescale_money(sql::Db& db, std::uint8_t from, std::uint8_t to);

}  // namespace code
