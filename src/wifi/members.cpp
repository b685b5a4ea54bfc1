// Guest members: folding user names for matching, trimming Unicode white space, the password rules and hashing,
// the member rows, the portal login's lookup and check, and the voucher a logged-in member uses.
#include "wifi/members.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "base/password.hpp"
#include "base/uuid.hpp"
#include "wifi/db.hpp"
#include "wifi/member_sales.hpp"
#include "wifi/tickets.hpp"

namespace members {

namespace {

constexpr UChar32 k_replacement = 0xFFFD;
constexpr std::size_t k_max_utf8 = 4;

// Decodes the code point at `pos`, looking at no more than one sequence's worth of bytes so that inputs of any
// length work with ICU's 32-bit indexes. An ill-formed sequence gives a negative value; `len` is then the length
// of its maximal ill-formed part (at least one byte), so decoding always advances.
UChar32 decode_at(std::string_view text, std::size_t pos, std::size_t& len) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + pos);
  const auto window = static_cast<std::int32_t>(std::min(k_max_utf8, text.size() - pos));
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(s, i, window, c);
  len = static_cast<std::size_t>(i);
  return c;
}

// Decodes the code point that ends at `end` (exclusive), not looking before `begin`.
UChar32 decode_before(std::string_view text, std::size_t begin, std::size_t end, std::size_t& len) {
  const std::size_t start = end - std::min(k_max_utf8, end - begin);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + start);
  auto i = static_cast<std::int32_t>(end - start);
  UChar32 c = 0;
  U8_PREV(s, 0, i, c);
  len = end - start - static_cast<std::size_t>(i);
  return c;
}

void append_utf8(std::string& out, UChar32 c) {
  std::uint8_t buf[k_max_utf8];
  std::int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string fold_username(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    std::size_t len = 0;
    UChar32 c = decode_at(name, pos, len);
    pos += len;
    // Names arrive as valid UTF-8; should one not, each ill-formed part folds to U+FFFD, the same way every time.
    if (c < 0) c = k_replacement;

    // One code point at a time, so no context applies: a capital sigma is always σ, never the final ς. The root
    // locale gives the full default mapping (U+0130 becomes "i" + U+0307), never the Turkish or Lithuanian one.
    UChar src[2];
    std::int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, c);
    UChar lower[8];
    UErrorCode err = U_ZERO_ERROR;
    std::int32_t lower_len = u_strToLower(lower, 8, src, src_len, "", &err);
    if (U_FAILURE(err)) {
      lower_len = src_len;
      std::copy(src, src + src_len, lower);
    }

    for (std::int32_t i = 0; i < lower_len;) {
      UChar32 m = 0;
      U16_NEXT(lower, i, lower_len, m);
      // The dotted and dotless i of Turkish names match the plain i.
      if (m == 0x0307) continue;
      if (m == 0x0131) m = 0x0069;
      append_utf8(out, m);
    }
  }
  return out;
}

std::string trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t len = 0;
    if (!is_white_space(decode_before(text, begin, end, len))) break;
    end -= len;
  }
  // The bytes between stay as they were, ill-formed ones included.
  return std::string(text.substr(begin, end - begin));
}

namespace {

constexpr std::size_t k_min_password_chars = 4;

// Every read of whole members selects these columns, in this order.
constexpr const char* k_member_columns =
    "SELECT id, username, full_name, phone, email, note, active, created_at FROM members";

records::Member member_from_row(const sql::Stmt& row) {
  records::Member m;
  m.id = row.text(0);
  m.username = row.text(1);
  m.full_name = row.text(2);
  m.phone = row.opt_text(3);
  m.email = row.opt_text(4);
  m.note = row.opt_text(5);
  m.active = row.i64(6) != 0;
  m.created_at = row.i64(7);
  return m;
}

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = 0;
    (void)decode_at(text, pos, len);
    pos += len;
    ++n;
  }
  return n;
}

// The typed password, or failing that the typed password without surrounding white space (a trailing blank from
// a phone keyboard), matches the stored hash.
bool password_matches(const std::string& stored_hash, std::string_view typed) {
  if (password::verify(stored_hash, typed)) return true;
  const std::string trimmed = trim_unicode(typed);
  return !trimmed.empty() && trimmed.size() < typed.size() && password::verify(stored_hash, trimmed);
}

}  // namespace

Status check_password(std::string_view password) {
  if (password.empty()) return fail("member.password_required");
  if (code_points(password) < k_min_password_chars) return fail("member.password_too_short");
  return {};
}

Result<std::string> hash_password(std::string_view password) { return password::hash(password); }

const std::string& dummy_password_hash() { return password::dummy_hash(); }

Result<std::optional<LoginRecord>> find_login(sql::Db& db, std::string_view typed_name) {
  auto st = db.prepare(
      "SELECT id, active, password_hash FROM members WHERE username_fold = ?1 ORDER BY created_at, id LIMIT 1");
  if (!st) return st.error();
  st->bind(1, fold_username(trim_unicode(typed_name)));
  auto row = st->step();
  if (!row) return row.error();
  if (!*row) return std::optional<LoginRecord>{};
  LoginRecord record{st->text(0), st->i64(1) != 0, st->text(2)};
  if (auto ok = st->row_status(); !ok) return ok.error();
  return std::optional<LoginRecord>(std::move(record));
}

LoginVerdict verify_password(const std::optional<LoginRecord>& record, std::string_view password) {
  if (!record) {
    // The same hashing work as a wrong password, so that a name's existence does not show in the time taken: a
    // password typed with blanks around it is checked twice there, so it is here too.
    (void)password_matches(dummy_password_hash(), password);
    return {};
  }
  if (!password_matches(record->password_hash, password)) return {};
  if (!record->active) return {Verdict::inactive, std::nullopt};
  return {Verdict::accepted, record->id};
}

Result<std::optional<records::Member>> get(sql::Db& db, const std::string& id) {
  auto st = db.prepare(std::string(k_member_columns) + " WHERE id = ?1");
  if (!st) return st.error();
  st->bind(1, id);
  auto row = st->step();
  if (!row) return row.error();
  if (!*row) return std::optional<records::Member>{};
  auto member = member_from_row(*st);
  if (auto ok = st->row_status(); !ok) return ok.error();
  return std::optional<records::Member>(std::move(member));
}

Result<std::vector<records::Member>> list(sql::Db& db, const std::optional<std::string>& query, bool include_inactive) {
  const std::string term = query ? trim_unicode(*query) : std::string();
  const bool search = !term.empty();
  // The four statements the conditions can make, each written out in full.
  const char* sql = nullptr;
  if (!include_inactive && search) {
    sql = "SELECT id, username, full_name, phone, email, note, active, created_at FROM members WHERE active = 1 AND "
          "(username LIKE ?1 OR full_name LIKE ?1 OR phone LIKE ?1 OR email LIKE ?1) "
          "ORDER BY full_name COLLATE NOCASE, username COLLATE NOCASE";
  } else if (!include_inactive) {
    sql = "SELECT id, username, full_name, phone, email, note, active, created_at FROM members WHERE active = 1 "
          "ORDER BY full_name COLLATE NOCASE, username COLLATE NOCASE";
  } else if (search) {
    sql = "SELECT id, username, full_name, phone, email, note, active, created_at FROM members WHERE "
          "(username LIKE ?1 OR full_name LIKE ?1 OR phone LIKE ?1 OR email LIKE ?1) "
          "ORDER BY full_name COLLATE NOCASE, username COLLATE NOCASE";
  } else {
    sql = "SELECT id, username, full_name, phone, email, note, active, created_at FROM members "
          "ORDER BY full_name COLLATE NOCASE, username COLLATE NOCASE";
  }
  auto st = db.prepare(sql);
  if (!st) return st.error();
  if (search) st->bind(1, "%" + term + "%");
  std::vector<records::Member> out;
  for (;;) {
    auto more = st->step();
    if (!more) return more.error();
    if (!*more) break;
    out.push_back(member_from_row(*st));
  }
  return out;
}

Result<std::string> save(sql::Db& db, const records::Member& member) {
  const std::string username = trim_unicode(member.username);
  if (username.empty()) return fail("member.username_required");
  const bool is_new = !member.id.has_value();
  const std::string password = member.password.value_or(std::string());
  if (is_new) {
    if (auto ok = check_password(password); !ok) return ok.error();
  }

  const std::string fold = fold_username(username);
  {
    auto st = db.prepare("SELECT EXISTS(SELECT 1 FROM members WHERE username_fold = ?1 AND id IS NOT ?2)");
    if (!st) return st.error();
    st->bind(1, fold).bind(2, member.id);
    auto row = st->step();
    if (!row) return row.error();
    if (*row && st->i64(0) != 0) return fail("member.username_taken");
  }

  const std::int64_t at = db::now();
  const std::string full_name = trim_unicode(member.full_name);
  if (is_new) {
    const std::string id = uuid::v4();
    auto hashed = hash_password(password);
    if (!hashed) return hashed.error();
    auto st = db.prepare(
        "INSERT INTO members (id, username, password_hash, full_name, phone, email, note, active, created_at, "
        "updated_at, username_fold) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9, ?10)");
    if (!st) return st.error();
    st->bind(1, id)
        .bind(2, username)
        .bind(3, *hashed)
        .bind(4, full_name)
        .bind(5, member.phone)
        .bind(6, member.email)
        .bind(7, member.note)
        .bind(8, member.active)
        .bind(9, at)
        .bind(10, fold);
    auto done = st->run();
    if (!done) return sql::is_constraint(done.error()) ? fail("member.username_taken") : done.error();
    return id;
  }

  auto st = db.prepare(
      "UPDATE members SET username = ?2, full_name = ?3, phone = ?4, email = ?5, note = ?6, active = ?7, "
      "updated_at = ?8, username_fold = ?9 WHERE id = ?1");
  if (!st) return st.error();
  st->bind(1, *member.id)
      .bind(2, username)
      .bind(3, full_name)
      .bind(4, member.phone)
      .bind(5, member.email)
      .bind(6, member.note)
      .bind(7, member.active)
      .bind(8, at)
      .bind(9, fold);
  auto changed = st->run();
  if (!changed) return sql::is_constraint(changed.error()) ? fail("member.username_taken") : changed.error();
  if (*changed == 0) return fail("member.not_found");
  return *member.id;
}

Result<std::int64_t> set_active(sql::Db& db, const std::string& id, bool active) {
  auto st = db.prepare("UPDATE members SET active = ?2, updated_at = ?3 WHERE id = ?1");
  if (!st) return st.error();
  st->bind(1, id).bind(2, active).bind(3, db::now());
  return st->run();
}

Status set_password(sql::Db& db, const std::string& id, std::string_view password) {
  if (auto ok = check_password(password); !ok) return ok;
  auto hashed = hash_password(password);
  if (!hashed) return hashed.error();
  auto st = db.prepare("UPDATE members SET password_hash = ?2, updated_at = ?3 WHERE id = ?1");
  if (!st) return st.error();
  st->bind(1, id).bind(2, *hashed).bind(3, db::now());
  auto changed = st->run();
  if (!changed) return changed.error();
  if (*changed == 0) return fail("member.not_found");
  return {};
}

Result<std::int64_t> remove(sql::Db& db, const std::string& id) {
  if (auto swept = db::expire_tickets(db); !swept) return swept.error();
  {
    auto st = db.prepare(
        "SELECT COUNT(*) FROM tickets WHERE member_id = ?1 AND sold_at IS NOT NULL "
        "AND status IN ('active', 'inactive') AND used_at IS NULL AND use_count = 0");
    if (!st) return st.error();
    st->bind(1, id);
    auto row = st->step();
    if (!row) return row.error();
    if (*row && st->i64(0) > 0) return fail("member.has_open_vouchers");
  }
  auto st = db.prepare("DELETE FROM members WHERE id = ?1");
  if (!st) return st.error();
  st->bind(1, id);
  return st->run();
}

std::int64_t runs_out_at(std::int64_t duration_minutes, const std::optional<std::int64_t>& used_at,
                         const std::optional<std::int64_t>& expires_at) {
  constexpr std::int64_t k_never = std::numeric_limits<std::int64_t>::max();
  if (used_at) {
    if (duration_minutes <= 0) return k_never;
    // Saturating: a stored duration near the integer limit must not wrap round into the past.
    std::int64_t secs = 0;
    std::int64_t end = 0;
    if (__builtin_mul_overflow(duration_minutes, std::int64_t{60}, &secs) ||
        __builtin_add_overflow(*used_at, secs, &end)) {
      return k_never;
    }
    return end;
  }
  return expires_at.value_or(k_never);
}

std::int64_t runs_out_at(const records::Ticket& t) { return runs_out_at(t.duration_minutes, t.used_at, t.expires_at); }

bool has_run_out(const records::Ticket& t, std::int64_t now) {
  if (t.used_at) return t.duration_minutes > 0 && now >= runs_out_at(t);
  return t.expires_at && now >= *t.expires_at;
}

Result<std::optional<records::Ticket>> current_ticket(sql::Db& db, const std::string& member_id, std::int64_t now) {
  auto open = db::member_tickets(db, member_id);
  if (!open) return open.error();
  for (auto& t : *open) {
    if (!has_run_out(t, now)) return std::optional<records::Ticket>(std::move(t));
  }
  return std::optional<records::Ticket>{};
}

}  // namespace members
