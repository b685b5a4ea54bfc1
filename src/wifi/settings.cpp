// Settings store and money rescaling.
#include "wifi/settings.hpp"

#include <array>
#include <limits>
#include <optional>
#include <string>

#include "wifi/db.hpp"
#include "wifi/members.hpp"

namespace db {

namespace {

constexpr std::uint8_t k_default_fraction_digits = 2;

bool is_three_capitals(const std::string& s) {
  if (s.size() != 3) return false;
  for (char c : s) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// The fraction digits the stored row says, read inside the save's transaction. Only that one member is looked
// at: the rest of a stored text may be anything, since the save replaces it.
Result<std::uint8_t> stored_fraction_digits(sql::Db& db) {
  auto row = kv_get(db, "settings");
  if (!row) return row.error();
  if (!*row) return k_default_fraction_digits;
  auto parsed = json::parse(**row);
  if (!parsed) return fail("settings.unreadable");
  if (!parsed->is_object()) return k_default_fraction_digits;
  auto it = parsed->find("fraction_digits");
  if (it == parsed->end()) return k_default_fraction_digits;
  auto digits = json::read_u8(*it);
  if (!digits) return fail("settings.unreadable");
  return *digits;
}

}  // namespace

records::Settings load_settings(sql::Db& db) {
  auto row = kv_get(db, "settings");
  if (!row || !*row) return records::Settings::defaults();
  auto s = records::Settings::from_text(**row);
  if (!s) return records::Settings::defaults();
  return std::move(*s);
}

Result<records::Settings> normalise_settings(const records::Settings& in) {
  records::Settings s = in;
  if (s.code_letters < 2) s.code_letters = 2;
  if (s.code_letters > 6) s.code_letters = 6;
  if (s.fraction_digits > 3) s.fraction_digits = 3;
  if (s.business_day_start_hour > 23) s.business_day_start_hour = 23;
  std::string currency = members::trim_unicode(s.online_currency);
  for (char& c : currency) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (!currency.empty() && !is_three_capitals(currency)) return fail("wifi_online.currency_invalid");
  s.online_currency = std::move(currency);
  return s;
}

Status save_settings(sql::Db& db, const records::Settings& in) {
  auto s = normalise_settings(in);
  if (!s) return s.error();
  auto tx = sql::Tx::begin(db);
  if (!tx) return tx.error();
  auto old_digits = stored_fraction_digits(db);
  if (!old_digits) return old_digits.error();
  if (*old_digits != s->fraction_digits) {
    if (auto ok = code::rescale_money(db, *old_digits, s->fraction_digits); !ok) return ok;
  }
  if (auto put = kv_set(db, "settings", json::dump(s->to_json())); !put) return put.error();
  return tx->commit();
}

}  // namespace db

namespace code {

namespace {

// The money columns, in the order they are checked and rewritten. Each statement is literal; the factor and
// the bounds travel as parameters.
struct MoneyColumn {
  const char* would_round;  // ?1 factor: a row whose amount is not a multiple of it
  const char* would_overflow;  // ?1 lowest, ?2 highest amount that can be multiplied by the factor
  const char* divide;  // ?1 factor
  const char* multiply;  // ?1 factor
};

constexpr std::array<MoneyColumn, 4> k_money = {{
    {"SELECT 1 FROM wifi_plans WHERE price_minor % ?1 != 0 LIMIT 1",
     "SELECT 1 FROM wifi_plans WHERE price_minor < ?1 OR price_minor > ?2 LIMIT 1",
     "UPDATE wifi_plans SET price_minor = price_minor / ?1",
     "UPDATE wifi_plans SET price_minor = price_minor * ?1"},
    {"SELECT 1 FROM tickets WHERE price_minor % ?1 != 0 LIMIT 1",
     "SELECT 1 FROM tickets WHERE price_minor < ?1 OR price_minor > ?2 LIMIT 1",
     "UPDATE tickets SET price_minor = price_minor / ?1",
     "UPDATE tickets SET price_minor = price_minor * ?1"},
    {"SELECT 1 FROM wifi_ledger WHERE amount_minor % ?1 != 0 LIMIT 1",
     "SELECT 1 FROM wifi_ledger WHERE amount_minor < ?1 OR amount_minor > ?2 LIMIT 1",
     "UPDATE wifi_ledger SET amount_minor = amount_minor / ?1",
     "UPDATE wifi_ledger SET amount_minor = amount_minor * ?1"},
    {"SELECT 1 FROM wifi_online_orders WHERE amount_minor % ?1 != 0 LIMIT 1",
     "SELECT 1 FROM wifi_online_orders WHERE amount_minor < ?1 OR amount_minor > ?2 LIMIT 1",
     "UPDATE wifi_online_orders SET amount_minor = amount_minor / ?1",
     "UPDATE wifi_online_orders SET amount_minor = amount_minor * ?1"},
}};

// True when the query finds a row.
Result<bool> any_row(sql::Db& db, const char* query, std::int64_t p1, std::optional<std::int64_t> p2 = {}) {
  auto st = db.prepare(query);
  if (!st) return st.error();
  st->bind(1, p1);
  if (p2) st->bind(2, *p2);
  return st->step();
}

Status update_all(sql::Db& db, const char* MoneyColumn::*statement, std::int64_t factor) {
  for (const auto& column : k_money) {
    auto st = db.prepare(column.*statement);
    if (!st) return st.error();
    st->bind(1, factor);
    if (auto done = st->run(); !done) return done.error();
  }
  return {};
}

}  // namespace

Result<std::int64_t> pow10(unsigned n) {
  std::int64_t p = 1;
  for (unsigned i = 0; i < n; ++i) {
    if (p > std::numeric_limits<std::int64_t>::max() / 10) return fail("fractionDigitsChangeTooLarge");
    p *= 10;
  }
  return p;
}

Status rescale_money(sql::Db& db, std::uint8_t from, std::uint8_t to) {
  if (from == to) return {};
  if (to < from) {
    auto factor = pow10(static_cast<unsigned>(from - to));
    if (!factor) return factor.error();
    for (const auto& column : k_money) {
      auto found = any_row(db, column.would_round, *factor);
      if (!found) return found.error();
      if (*found) return fail("fractionDigitsChangeWouldRound");
    }
    return update_all(db, &MoneyColumn::divide, *factor);
  }
  auto factor = pow10(static_cast<unsigned>(to - from));
  if (!factor) return factor.error();
  // SQLite turns an integer product that overflows into a REAL and stores it as such: an amount would silently
  // lose its exact value. Refuse the change unless every product fits.
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min() / *factor;
  const std::int64_t highest = std::numeric_limits<std::int64_t>::max() / *factor;
  for (const auto& column : k_money) {
    auto found = any_row(db, column.would_overflow, lowest, highest);
    if (!found) return found.error();
    if (*found) return fail("fractionDigitsChangeTooLarge");
  }
  return update_all(db, &MoneyColumn::multiply, *factor);
}

}  // namespace code
