// The backup records' JSON forms.
#include "backup/manifest.hpp"

#include <array>

namespace backup {

namespace {

// Indexed by the value of BackupKind, so the order must follow the enum: before_restore is 2 and
// finds "before_restore" here and "before-restore" in the tags below.
constexpr std::array<std::string_view, 4> k_kind_words = {"daily", "manual", "before_restore", "before_update"};
constexpr std::array<std::string_view, 4> k_kind_tags = {"daily", "manual", "before-restore", "before-update"};

// Same order as the targets array in Counts::from_json, which stores field i through pointer i;
// reordering one alone would swap counts silently.
constexpr std::array<std::string_view, 4> k_counts_fields = {"members", "vouchers", "ledger_rows",
                                                             "ledger_total_minor"};
// The positions are the indexes that Manifest::from_json passes to r.get, and also the order of
// the array form. The two optional fields must stay last, since the first eight are the required
// ones.
constexpr std::array<std::string_view, 10> k_manifest_fields = {
    "format",     "app_version",     "schema_version", "kind",            "created_at",
    "database_bytes", "database_sha256", "counts",     "currency_symbol", "fraction_digits"};

// The manifest's members, appended to `j` in table order.
void put_manifest(Json& j, const Manifest& m) {
  // Adds to whatever the object already holds, which lets the replies put their own members first.
  // A reply member named like one of these would be overwritten.
  j["format"] = m.format;
  j["app_version"] = m.app_version;
  j["schema_version"] = m.schema_version;
  j["kind"] = kind_word(m.kind);
  j["created_at"] = m.created_at;
  j["database_bytes"] = m.database_bytes;
  j["database_sha256"] = m.database_sha256;
  j["counts"] = m.counts.to_json();
  j["currency_symbol"] = m.currency_symbol;
  j["fraction_digits"] = m.fraction_digits;
}

}  // namespace

// The remainder keeps the index inside the table for a value outside the enum: 5 would give index
// 1, "manual".
std::string_view kind_word(BackupKind k) { return k_kind_words[static_cast<std::size_t>(k) % 4]; }
std::string_view kind_file_tag(BackupKind k) { return k_kind_tags[static_cast<std::size_t>(k) % 4]; }

// The match is exact, so the hyphenated file tag "before-restore" gives nothing.
std::optional<BackupKind> kind_from_word(std::string_view word) {
  for (std::size_t i = 0; i < k_kind_words.size(); ++i) {
    if (k_kind_words[i] == word) return static_cast<BackupKind>(i);
  }
  return std::nullopt;
}

Json Counts::to_json() const {
  Json j = Json::object();
  j["members"] = members;
  j["vouchers"] = vouchers;
  j["ledger_rows"] = ledger_rows;
  j["ledger_total_minor"] = ledger_total_minor;
  return j;
}

Result<Counts> Counts::from_json(const Json& v) {
  // The last argument is the number of required fields, here all four.
  json::RecordReader r(v, "Counts", k_counts_fields, k_counts_fields.size());
  if (r.shape_error()) return fail(*r.shape_error());
  Counts c;
  std::int64_t* targets[] = {&c.members, &c.vouchers, &c.ledger_rows, &c.ledger_total_minor};
  for (std::size_t i = 0; i < k_counts_fields.size(); ++i) {
    const Json* field = r.get(i);
    if (field == nullptr) return fail(r.missing(i));
    auto n = json::read_i64(*field);
    if (!n) return n.error();
    *targets[i] = *n;
  }
  return c;
}

Json Manifest::to_json() const {
  Json j = Json::object();
  put_manifest(j, *this);
  return j;
}

std::string Manifest::to_pretty() const { return json::dump_pretty(to_json()); }

Result<Manifest> Manifest::from_json(const Json& v) {
  json::RecordReader r(v, "Manifest", k_manifest_fields, 8);
  if (r.shape_error()) return fail(*r.shape_error());
  Manifest m;
  // Every required field is checked first, so the dereferences of r.get(0) to r.get(7) below never
  // meet a null pointer.
  for (std::size_t i = 0; i < 8; ++i) {
    if (r.get(i) == nullptr) return fail(r.missing(i));
  }
  auto format = json::read_u32(*r.get(0));
  if (!format) return format.error();
  m.format = *format;
  auto version = json::read_text(*r.get(1));
  if (!version) return version.error();
  m.app_version = std::move(*version);
  auto schema = json::read_i64(*r.get(2));
  if (!schema) return schema.error();
  m.schema_version = *schema;
  // Only the underscore words are accepted. The kind is then looked up in the same table, which is
  // why the optional is dereferenced without a check.
  auto word = json::read_word(*r.get(3), k_kind_words);
  if (!word) return word.error();
  m.kind = *kind_from_word(*word);
  auto created = json::read_i64(*r.get(4));
  if (!created) return created.error();
  m.created_at = *created;
  auto bytes = json::read_u64(*r.get(5));
  if (!bytes) return bytes.error();
  m.database_bytes = *bytes;
  auto sha = json::read_text(*r.get(6));
  if (!sha) return sha.error();
  m.database_sha256 = std::move(*sha);
  // A complaint about the nested counts is passed on unchanged and fails the whole manifest.
  auto counts = Counts::from_json(*r.get(7));
  if (!counts) return counts.error();
  m.counts = *counts;
  // Absence and a wrong type differ: without the field the default empty symbol stays, while a
  // value that is not a text refuses the manifest. The digits below work the same way, with 0 as
  // the default.
  if (const Json* symbol = r.get(8)) {
    auto t = json::read_text(*symbol);
    if (!t) return t.error();
    m.currency_symbol = std::move(*t);
  }
  if (const Json* digits = r.get(9)) {
    auto d = json::read_u8(*digits);
    if (!d) return d.error();
    m.fraction_digits = *d;
  }
  return m;
}

// Text that does not parse gives the parser's error; the fields are looked at only after that.
Result<Manifest> Manifest::from_text(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  return from_json(*parsed);
}

Json BackupEntry::to_json() const {
  Json j = Json::object();
  j["name"] = name;
  j["bytes"] = bytes;
  // The manifest's members land beside name and bytes, not in a nested object.
  put_manifest(j, manifest);
  return j;
}

Json RestorePreview::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["replaces_data"] = replaces_data;
  put_manifest(j, manifest);
  return j;
}

Json BackupOverview::to_json() const {
  Json j = Json::object();
  Json list = Json::array();
  for (const auto& e : backups) list.push_back(e.to_json());
  j["backups"] = std::move(list);
  // Both members are present in every reply, as null when unset, so a reader need not tell a
  // missing member from an empty one.
  j["second_dir"] = second_dir ? Json(*second_dir) : Json(nullptr);
  j["second_error"] = second_error ? Json(*second_error) : Json(nullptr);
  return j;
}

}  // namespace backup
