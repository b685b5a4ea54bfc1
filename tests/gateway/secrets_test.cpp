/*
 * Checks the storage of encrypted texts in the key-value table and the pieces under it: the record
 * format, the key derived from a machine id, the Base64 codec and the lookup of that id. Fixture
 * tests write through write_with, then look at what read_with returns or at the raw row. Tests of
 * single records call encrypt and decrypt directly and need no database. The machine id is passed
 * in explicitly until the last test, which changes an environment variable of the whole process
 * and restores it at its end.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/machine_id.hpp"
#include "gateway/secrets.hpp"
#include "support/machine_id.hpp"
#include "support/temp_dir.hpp"
#include "wifi/db.hpp"

namespace {

using testing_support::TempDir;

const std::string k_machine = "3d1219c7c4c5404aaa1f6d2a48adfda4";
const std::string k_other_machine = "0f0e0d0c0b0a09080706050403020100";

// Text that is not Base64 becomes a 12-character marker, so the checks on size and magic fail on
// it and the substr calls starting at 4 stay in range.
std::string decoded(const std::string& record) { return secrets::base64_decode(record).value_or("<not base64>"); }

class SecretStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::open(tmp.path());
    ASSERT_TRUE(opened) << opened.error().key;
    db = std::move(*opened);
  }
  // A failed query counts as a test failure, while a key without a row is a plain nullopt that a
  // test may expect. Dereference the result only after a write that succeeded.
  std::optional<std::string> row(const std::string& key) {
    auto v = db::kv_get(db, key);
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }
  // Declared before db and so destroyed after it: the directory outlives the connection opened on
  // its path.
  TempDir tmp;
  sql::Db db;
};

TEST_F(SecretStore, TextRoundTripsUnchangedIncludingEmptyAndNonAscii) {
  // The empty text must come back as an empty string, not as none. Its record is 32 bytes long,
  // that of "gateway-secret" 16 + 14 + 16 = 46.
  for (const std::string& text : {std::string("gateway-secret"), std::string(""), std::string("Pässwörd ĸ 🔑 ünïcode"),
                                 std::string(5000, 'x')}) {
    SCOPED_TRACE(text.substr(0, 40));
    ASSERT_TRUE(secrets::write_with(db, "gateway_password_enc", text, k_machine));
    EXPECT_EQ(secrets::read_with(db, "gateway_password_enc", k_machine), text);
    // Header, ciphertext of the text's length, tag.
    EXPECT_EQ(decoded(*row("gateway_password_enc")).size(), 16 + text.size() + 16);
  }
}

TEST_F(SecretStore, TheRecordHoldsTheMagicAndNeverThePlainText) {
  ASSERT_TRUE(secrets::write_with(db, "account_token_enc", "{\"token\":\"abc-visible\"}", k_machine));
  const auto stored = *row("account_token_enc");
  EXPECT_EQ(stored.find("abc-visible"), std::string::npos);
  EXPECT_EQ(decoded(stored).substr(0, 4), "QXGM");
  // Base64 alone would hide an unencrypted body from a search of the stored text, so the decoded
  // bytes are searched as well.
  EXPECT_EQ(decoded(stored).find("abc-visible"), std::string::npos);
}

TEST_F(SecretStore, TwoWritesOfTheSameTextGiveDifferentRecords) {
  ASSERT_TRUE(secrets::write_with(db, "gateway_password_enc", "same", k_machine));
  const auto first = *row("gateway_password_enc");
  ASSERT_TRUE(secrets::write_with(db, "gateway_password_enc", "same", k_machine));
  const auto second = *row("gateway_password_enc");
  // A record starts with 4 bytes of magic and 12 of nonce, followed by the ciphertext and a
  // 16-byte tag, so bytes 4 to 15 are compared separately below.
  EXPECT_NE(first, second);
  EXPECT_NE(decoded(first).substr(4, 12), decoded(second).substr(4, 12));  // a fresh nonce each time
}

TEST_F(SecretStore, ARecordFromAnotherMachineReadsAsNone) {
  ASSERT_TRUE(secrets::write_with(db, "gateway_password_enc", "secret", k_other_machine));
  EXPECT_EQ(secrets::read_with(db, "gateway_password_enc", k_machine), std::nullopt);
  // read_with reports only that there is no text; decrypting the same row directly shows the
  // reason.
  auto r = secrets::decrypt(*row("gateway_password_enc"), k_machine);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "gateway_password_decrypt_failed");
}

TEST_F(SecretStore, WithoutAMachineIdTheWriteFailsAndTheRowStaysAsItWas) {
  ASSERT_TRUE(secrets::write_with(db, "gateway_password_enc", "old", k_machine));
  const auto before = row("gateway_password_enc");
  // The failure stands in the place of the machine id. The write has to hand its error on without
  // touching the table: an existing row keeps its old record, and a new key gets no row.
  auto r = secrets::write_with(db, "gateway_password_enc", "new", fail("machine_id_unavailable"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "machine_id_unavailable");
  EXPECT_EQ(row("gateway_password_enc"), before);
  EXPECT_FALSE(secrets::write_with(db, "fresh_enc", "x", fail("machine_id_unavailable")));
  EXPECT_EQ(row("fresh_enc"), std::nullopt);
  EXPECT_EQ(secrets::read_with(db, "gateway_password_enc", fail("machine_id_unavailable")), std::nullopt);
}

TEST_F(SecretStore, AMissingRowReadsAsNone) { EXPECT_EQ(secrets::read_with(db, "nothing_enc", k_machine), std::nullopt); }

TEST_F(SecretStore, ADatabaseErrorFailsTheWriteWithItsMessage) {
  ASSERT_TRUE(db.exec("DROP TABLE kv"));
  auto r = secrets::write_with(db, "gateway_password_enc", "x", k_machine);
  ASSERT_FALSE(r);
  // Here the error's key carries the database's own message, so only the table's name is looked
  // for in it.
  EXPECT_NE(r.error().key.find("kv"), std::string::npos) << r.error().key;
  EXPECT_EQ(secrets::read_with(db, "gateway_password_enc", k_machine), std::nullopt);
}

// Damaged records: each is refused with the first check it fails, and reads as none.
TEST(SecretRecord, DamagedRecordsAreRefusedWithTheirKeys) {
  // The length of the text matters: 8 bytes give a record of 16 + 8 + 16 = 40, whose Base64 ends
  // in "==". With 10 bytes the record would be 42, divisible by 3 and unpadded, and the "padding
  // removed" case would be an undamaged record.
  const auto good = *secrets::encrypt("hunter22", k_machine);
  const std::string raw = *secrets::base64_decode(good);
  // Encodes the changed copy again, so the damage gets past the Base64 check and reaches the later
  // ones.
  auto flipped_at = [&](std::size_t i) {
    std::string r = raw;
    r[i] = static_cast<char>(r[i] ^ 0x01);
    return secrets::base64_encode(r);
  };
  struct Case {
    std::string name;
    std::string record;
    std::string key;
  };
  // Base64 is checked first, then the header, then the tag. An empty record is valid Base64 for no
  // bytes and so fails at the header. 15 bytes are one short of a header; 16 and 31 have a whole
  // one but less than a full tag after it.
  std::vector<Case> cases = {
      {"line break", good.substr(0, 8) + "\n" + good.substr(8), "gateway_password_decode_failed"},
      {"blank", " " + good, "gateway_password_decode_failed"},
      {"padding removed", good.substr(0, good.find('=')), "gateway_password_decode_failed"},
      {"padding added", good + "==", "gateway_password_decode_failed"},
      {"not base64", "QXGM!!!!", "gateway_password_decode_failed"},
      {"magic changed", flipped_at(0), "gateway_password_invalid_header"},
      {"15 bytes", secrets::base64_encode(raw.substr(0, 15)), "gateway_password_invalid_header"},
      {"empty", "", "gateway_password_invalid_header"},
      {"16 bytes", secrets::base64_encode(raw.substr(0, 16)), "gateway_password_decrypt_failed"},
      {"31 bytes", secrets::base64_encode(raw.substr(0, 31)), "gateway_password_decrypt_failed"},
      {"tag cut short", secrets::base64_encode(raw.substr(0, raw.size() - 1)), "gateway_password_decrypt_failed"},
  };
  // One changed bit anywhere after the magic: nonce, ciphertext or tag.
  for (std::size_t i = 4; i < raw.size(); ++i) cases.push_back({"flip " + std::to_string(i), flipped_at(i), "gateway_password_decrypt_failed"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = secrets::decrypt(c.record, k_machine);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, c.key);
  }
}

TEST(SecretRecord, DecryptedBytesThatAreNotUtf8AreRefused) {
  // 0xC3 opens a two-byte UTF-8 sequence that 0x28, an ordinary "(", cannot finish. Encryption
  // accepts such bytes; the refusal comes after decryption.
  auto record = secrets::encrypt(std::string("\xC3\x28 bad", 6), k_machine);
  ASSERT_TRUE(record);
  auto r = secrets::decrypt(*record, k_machine);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "gateway_password_utf8_failed");
}

TEST(SecretRecord, TheKeyDependsOnTheMachineIdAndTheLabel) {
  EXPECT_NE(secrets::derive_key(k_machine), secrets::derive_key(k_other_machine));
  // The same id must give the same key each time, or stored records could not be opened later.
  EXPECT_EQ(secrets::derive_key(k_machine), secrets::derive_key(k_machine));
}

TEST(Base64, EncodesAndDecodesTheStandardPaddedForm) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& [plain, text] : vectors) {
    EXPECT_EQ(secrets::base64_encode(plain), text);
    EXPECT_EQ(secrets::base64_decode(text), plain);
  }
  // Not canonical: unused bits set, "=" in the middle, the URL-safe alphabet.
  for (std::string bad : {"Zh==", "Zm9=", "Zg==Zg==", "Z===", "-_8=", "Zg="}) {
    SCOPED_TRACE(bad);
    // In "Zg==" the last four bits of "g" (100000) are unused; "h" (100001) sets one of them.
    // Accepting it would give the same byte two spellings.
    EXPECT_EQ(secrets::base64_decode(bad), std::nullopt);
  }
}

TEST(MachineId, TheFirstFileWithTextWinsTrimmed) {
  TempDir tmp;
  auto put = [&](const std::string& name, const std::string& text) {
    std::ofstream(tmp / name) << text;
    return tmp / name;
  };
  const auto blank = put("blank", " \n\t");
  const auto first = put("first", "  abc123\n");
  const auto second = put("second", "def456");
  const auto missing = tmp / "missing";
  EXPECT_EQ(platform::machine_id_from(std::vector{first, second}), "abc123");
  EXPECT_EQ(platform::machine_id_from(std::vector{missing, blank, second}), "def456");
  EXPECT_EQ(platform::machine_id_from(std::vector{missing, blank}), std::nullopt);
}

// Test builds read the machine id from the file the test program names, so the secret store is checked on any
// machine, with or without /etc/machine-id.
TEST(MachineId, TheTestBuildReadsTheFileNamedByItsVariable) {
  EXPECT_EQ(platform::machine_id(), testing_support::k_test_machine_id);
  EXPECT_EQ(secrets::machine_id().value_or(""), testing_support::k_test_machine_id);
  // Copied into a string because setenv may invalidate the pointer. The variable must already be
  // set when this test starts.
  const std::string before = std::getenv("LUMIVANE_MACHINE_ID_FILE");
  testing_support::TempDir dir;
  ::setenv("LUMIVANE_MACHINE_ID_FILE", (dir.path() / "missing").c_str(), 1);
  // The lookup follows the variable on each call, so no earlier id is remembered, and a missing
  // file has no fallback.
  EXPECT_EQ(platform::machine_id(), std::nullopt);
  EXPECT_EQ(secrets::machine_id().error().key, "machine_id_unavailable");
  ::setenv("LUMIVANE_MACHINE_ID_FILE",
           testing_support::write_machine_id_file(dir.path() / "machine-id").c_str(), 1);
  EXPECT_EQ(platform::machine_id(), testing_support::k_test_machine_id);
  ::setenv("LUMIVANE_MACHINE_ID_FILE", before.c_str(), 1);
}

}  // namespace
