// The manifest's two forms and the records that carry it to the front end.
#include <gtest/gtest.h>

#include "backup/manifest.hpp"

namespace {

using backup::BackupKind;
using backup::Manifest;

// The tests build on this record: written as text and read back, edited as a JSON tree, or carried
// inside an entry and a preview. `format` is left unset, so the 1 in the expected text comes from
// Manifest's own default.
Manifest sample() {
  Manifest m;
  m.app_version = "1.0.0";
  m.schema_version = 1;
  m.kind = BackupKind::before_update;
  m.created_at = 1765875600;
  m.database_bytes = 4096;
  m.database_sha256 = std::string(64, 'a');
  // The negative last count shows that the ledger total keeps its sign through writing and
  // reading.
  m.counts = {2, 3, 4, -5};
  m.currency_symbol = "\u20BA";
  m.fraction_digits = 2;
  return m;
}

TEST(Manifest, PrettyTextIsTheDocumentedLayoutByteForByte) {
  const std::string expected =
      "{\n"
      "  \"format\": 1,\n"
      "  \"app_version\": \"1.0.0\",\n"
      "  \"schema_version\": 1,\n"
      "  \"kind\": \"before_update\",\n"
      "  \"created_at\": 1765875600,\n"
      "  \"database_bytes\": 4096,\n"
      "  \"database_sha256\": \"" + std::string(64, 'a') + "\",\n"
      "  \"counts\": {\n"
      "    \"members\": 2,\n"
      "    \"vouchers\": 3,\n"
      "    \"ledger_rows\": 4,\n"
      "    \"ledger_total_minor\": -5\n"
      "  },\n"
      "  \"currency_symbol\": \"\u20BA\",\n"
      "  \"fraction_digits\": 2\n"
      "}";
  EXPECT_EQ(sample().to_pretty(), expected);
  auto back = Manifest::from_text(expected);
  ASSERT_TRUE(back) << back.error().key;
  EXPECT_EQ(*back, sample());
}

TEST(Manifest, ReaderAppliesDefaultsAndRefusesWhatTheRecordForbids) {
  Json base = sample().to_json();
  struct Case {
    std::string what;
    std::function<void(Json&)> change;
    std::string complaint;  // empty: reads
  };
  // Complaints are compared whole, so rewording a reader message breaks these cases. The sign
  // matters by field: -1 fails for the unsigned database_bytes, while -3 reads as a
  // schema_version. Counts may also come as an array, but then needs all four values.
  const std::vector<Case> cases = {
      {"without the money fields", [](Json& j) { j.erase("currency_symbol"); j.erase("fraction_digits"); }, ""},
      {"without counts", [](Json& j) { j.erase("counts"); }, "missing field `counts`"},
      {"kind with a hyphen", [](Json& j) { j["kind"] = "before-update"; },
       "unknown variant `before-update`, expected one of `daily`, `manual`, `before_restore` or `before_update`"},
      {"negative database_bytes", [](Json& j) { j["database_bytes"] = -1; }, "invalid value: integer `-1`, expected u64"},
      {"negative schema_version", [](Json& j) { j["schema_version"] = -3; }, ""},
      {"unknown member", [](Json& j) { j["extra"] = true; }, ""},
      {"counts with three fields", [](Json& j) { j["counts"] = Json::array({1, 2, 3}); },
       "invalid length 3, expected struct Counts with 4 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case changes its own copy, so a member erased by one is still there for the next.
    Json j = base;
    c.change(j);
    auto m = Manifest::from_json(j);
    if (c.complaint.empty()) {
      EXPECT_TRUE(m) << m.error().key;
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().key, c.complaint);
    }
  }
  Json lean = base;
  lean.erase("currency_symbol");
  lean.erase("fraction_digits");
  auto m = Manifest::from_json(lean);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->currency_symbol, "");
  EXPECT_EQ(m->fraction_digits, 0);
  // The array form needs the first eight fields.
  Json eight = Json::array();
  // The array form has no names, so this relies on items() giving the members in record order,
  // from format to counts. Without the two money fields exactly eight values remain.
  for (const auto& [k, v] : lean.items()) eight.push_back(v);
  EXPECT_TRUE(Manifest::from_json(eight));
  // Drops index 7, the counts, which has no default; seven values must therefore fail.
  eight.erase(eight.size() - 1);
  EXPECT_FALSE(Manifest::from_json(eight));
  // A repeated member is refused by the text reader.
  EXPECT_FALSE(Manifest::from_text(R"({"format":1,"format":1})"));
}

TEST(BackupRecords, EntryAndPreviewCarryTheManifestInlineAndTheOverviewStartsEmpty) {
  backup::BackupEntry e{"lumivane-manual-20261216-120000.qxgm", 1234, sample()};
  const std::string entry = json::dump(e.to_json());
  // rfind with position 0 can match only at the very start, so this checks the prefix and the
  // member order: name and bytes first, then the manifest's fields.
  EXPECT_EQ(entry.rfind(R"({"name":"lumivane-manual-20261216-120000.qxgm","bytes":1234,"format":1,"app_version")", 0), 0u)
      << entry;
  EXPECT_EQ(entry.find("manifest"), std::string::npos);
  EXPECT_NE(entry.find(R"("counts":{"members":2,"vouchers":3,"ledger_rows":4,"ledger_total_minor":-5})"),
            std::string::npos);

  backup::RestorePreview p{"id-1", false, sample()};
  EXPECT_EQ(json::dump(p.to_json()).rfind(R"({"id":"id-1","replaces_data":false,"format":1,)", 0), 0u);

  // Unset optional members are written as null, not left out.
  EXPECT_EQ(json::dump(backup::BackupOverview{}.to_json()), R"({"backups":[],"second_dir":null,"second_error":null})");
}

}  // namespace
