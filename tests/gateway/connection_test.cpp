/*
 * Checks what is kept between runs: the connection record in connection.json and the gateway
 * password in an encrypted kv entry of the database. The file tests need only a temporary folder,
 * while the password tests share a fixture that opens a database and reaches it under its lock.
 * The two directions treat trouble differently: saving reports an error and keeps the previous
 * file, while loading turns whatever it cannot use into "no connection". No gateway is contacted.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "gateway/connection.hpp"
#include "gateway/secrets.hpp"
#include "support/machine_id.hpp"
#include "support/temp_dir.hpp"
#include "wifi/db.hpp"
#include "support/files.hpp"

namespace {

using connection::Connection;
using testing_support::TempDir;

using testing_support::read_file;
using testing_support::write_file;


// Gives 0 when stat fails, which no test expects, so a missing file fails the comparison. The mask
// drops the file type bits and keeps the nine permission bits.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

const Connection k_conn{"192.168.1.20", "admin", "ab12cd"};

// The folder is two levels below an existing one, so save has to create the parents too. The user
// name checks the escaping: the quotes get a backslash, while the umlaut stays as UTF-8.
TEST(ConnectionFile, SaveWritesThePrettyFormOwnerOnlyAndLeavesNoTemporaryFile) {
  TempDir tmp;
  const auto folder = tmp / "data" / "com.quorbitex.lumivane";
  ASSERT_TRUE(connection::save(folder, {"10.0.0.5:9443", "ädmin \"q\"", "ab12cd"}));
  EXPECT_EQ(read_file(folder / "connection.json"),
            "{\n  \"address\": \"10.0.0.5:9443\",\n  \"username\": \"ädmin \\\"q\\\"\",\n  \"fingerprint\": \"ab12cd\"\n}");
  EXPECT_FALSE(std::filesystem::exists(folder / "connection.json.tmp"));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "connection.json"), 0600u);
  EXPECT_EQ(connection::load(folder), (Connection{"10.0.0.5:9443", "ädmin \"q\"", "ab12cd"}));
}

// The leftover temporary file has other content and mode 0644. Neither may carry over to the final
// file, which must hold the new record with mode 0600.
TEST(ConnectionFile, SaveReplacesAnOlderFileAndAStaleTemporaryOne) {
  TempDir tmp;
  write_file(tmp / "connection.json", "{\"address\":\"old\",\"username\":\"u\",\"fingerprint\":\"f\"}");
  write_file(tmp / "connection.json.tmp", "half-written garbage");
  ::chmod((tmp / "connection.json.tmp").c_str(), 0644);
  ASSERT_TRUE(connection::save(tmp.path(), k_conn));
  EXPECT_EQ(connection::load(tmp.path()), k_conn);
  EXPECT_FALSE(std::filesystem::exists(tmp / "connection.json.tmp"));
  EXPECT_EQ(mode_of(tmp / "connection.json"), 0600u);
}

TEST(ConnectionFile, AFailedSaveReportsTheErrorAndLeavesThePreviousFileWhole) {
  TempDir tmp;
  ASSERT_TRUE(connection::save(tmp.path(), k_conn));
  const auto before = read_file(tmp / "connection.json");
  // A folder where the temporary file must go: it cannot be opened for writing, even by root.
  std::filesystem::create_directory(tmp / "connection.json.tmp");
  auto r = connection::save(tmp.path(), {"10.9.9.9", "x", "y"});
  ASSERT_FALSE(r);
  // The key is the system's own text for the error, with no prefix.
  EXPECT_EQ(r.error().key, "Is a directory");
  EXPECT_EQ(read_file(tmp / "connection.json"), before);
  EXPECT_EQ(connection::load(tmp.path()), k_conn);
}

// The parent is a regular file, so no folder can be made below it. Only the presence of a message
// is checked, not its wording.
TEST(ConnectionFile, AFolderThatCannotBeCreatedIsReported) {
  TempDir tmp;
  write_file(tmp / "blocker", "a file where the folder should be");
  auto r = connection::save(tmp / "blocker" / "app", k_conn);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().key.empty());
}

// A file counts as usable if it gives all three texts and a non-empty address. Unknown members are
// ignored and order is free, but a repeated member or text after the object spoils the whole file.
// An array is read by position as address, username, fingerprint.
TEST(ConnectionFile, LoadGivesNoneForEveryUnusableFileAndLeavesItInPlace) {
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    std::optional<Connection> expected;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, std::nullopt},
      {"empty file", "", std::nullopt},
      {"not JSON", "address=1.2.3.4", std::nullopt},
      {"no fingerprint", R"({"address":"a","username":"u"})", std::nullopt},
      {"number for a text", R"({"address":"a","username":"u","fingerprint":5})", std::nullopt},
      {"null for a text", R"({"address":"a","username":null,"fingerprint":"f"})", std::nullopt},
      {"empty address", R"({"address":"","username":"u","fingerprint":"f"})", std::nullopt},
      {"text after the object", R"({"address":"a","username":"u","fingerprint":"f"} x)", std::nullopt},
      {"a member twice", R"({"address":"a","address":"b","username":"u","fingerprint":"f"})", std::nullopt},
      {"a string", R"("a")", std::nullopt},
      {"extra member", R"({"address":"a","username":"u","fingerprint":"f","port":1})", Connection{"a", "u", "f"}},
      {"any order, blanks around", " \n{\"fingerprint\":\"f\",\"username\":\"u\",\"address\":\"a\"}\n ",
       Connection{"a", "u", "f"}},
      {"array form", R"(["a","u","f"])", Connection{"a", "u", "f"}},
      {"short array", R"(["a","u"])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so the file of one case cannot be found by the next.
    TempDir tmp;
    if (c.text) write_file(tmp / "connection.json", *c.text);
    EXPECT_EQ(connection::load(tmp.path()), c.expected);
    if (c.text) {
      // Loading must not delete or repair a bad file: the text on disk stays byte for byte.
      EXPECT_EQ(read_file(tmp / "connection.json"), *c.text);
    }
  }
}

// Unlike load, from_json says what is wrong: the wrong type with its value, the wrong length with
// the expected one, or the name of the missing field.
TEST(ConnectionFile, TheReaderNamesTheRecordInItsComplaints) {
  EXPECT_EQ(Connection::from_json(Json(5)).error().key, "invalid type: integer `5`, expected struct Connection");
  EXPECT_EQ(Connection::from_json(Json::array({"a"})).error().key,
            "invalid length 1, expected struct Connection with 3 elements");
  EXPECT_EQ(Connection::from_json(Json::object({{"address", "a"}, {"username", "u"}})).error().key,
            "missing field `fingerprint`");
}

// remove returns nothing, so the second call shows that an absent file is simply accepted.
TEST(ConnectionFile, RemoveDeletesTheFileAndIsSilentWithoutOne) {
  TempDir tmp;
  ASSERT_TRUE(connection::save(tmp.path(), k_conn));
  connection::remove(tmp.path());
  EXPECT_FALSE(std::filesystem::exists(tmp / "connection.json"));
  connection::remove(tmp.path());
  EXPECT_EQ(connection::load(tmp.path()), std::nullopt);
}

class StoredPassword : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::open(tmp.path());
    ASSERT_TRUE(opened) << opened.error().key;
    wifi_db = std::make_unique<wifi::WifiDb>(std::move(*opened), runtime.blocking());
  }
  // Runs fn under the database lock. The result type is worked out from calling fn with a Db
  // reference, so a lambda may return a Status or a Result without the test naming it.
  template <class F>
  auto with_db(F fn) {
    return wifi_db->with_lock<decltype(fn(std::declval<sql::Db&>()))>(fn);
  }
  // Destroyed last, after the database and the runtime, because the database was opened in this
  // folder.
  TempDir tmp;
  rt::Runtime runtime{1, 1};
  std::unique_ptr<wifi::WifiDb> wifi_db;
};

// The source is made once, before a password exists, and still follows each later store and
// delete. A gateway holding it therefore needs no rebuilding when the password changes.
TEST_F(StoredPassword, TheSourceReadsTheCurrentEntryAtEveryCall) {
  ASSERT_TRUE(secrets::machine_id());
  auto source = connection::password_source(*wifi_db);
  EXPECT_EQ(source(), std::nullopt);
  ASSERT_TRUE(with_db([](sql::Db& db) { return connection::store_password(db, "first"); }));
  EXPECT_EQ(source(), "first");
  ASSERT_TRUE(with_db([](sql::Db& db) { return connection::store_password(db, "sécond"); }));
  EXPECT_EQ(source(), "sécond");
  // The return type is spelled out because delete_password gives no result to pass on and a bare
  // {} has no type of its own.
  auto remove = [](sql::Db& db) -> Status {
    connection::delete_password(db);
    return {};
  };
  ASSERT_TRUE(with_db(remove));
  EXPECT_EQ(source(), std::nullopt);
  // Deleting an absent entry succeeds as well.
  ASSERT_TRUE(with_db(remove));
}

// The entry sits under the same key but is encrypted for a different machine id. It cannot be
// decrypted, and the source treats that like having no password.
TEST_F(StoredPassword, AnEntryWrittenOnAnotherMachineGivesNone) {
  ASSERT_TRUE(with_db([](sql::Db& db) {
    return secrets::write_with(db, "gateway_password_enc", "pw", std::string("another-machine"));
  }));
  EXPECT_EQ(connection::password_source(*wifi_db)(), std::nullopt);
}

// Two halves are needed: the password text must not appear in the record, and decrypting must give
// it back. The first alone would pass for a damaged record.
TEST_F(StoredPassword, TheStoredValueIsASecretRecordNotThePassword) {
  ASSERT_TRUE(secrets::machine_id());
  ASSERT_TRUE(with_db([](sql::Db& db) { return connection::store_password(db, "plain-visible"); }));
  auto stored = with_db([](sql::Db& db) { return db::kv_get(db, "gateway_password_enc"); });
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(stored->value().find("plain-visible"), std::string::npos);
  EXPECT_EQ(secrets::decrypt(**stored, *secrets::machine_id()).value_or(""), "plain-visible");
}

// Dropping the kv table makes the write fail. rfind with position 0 looks only at the start, so
// the check reads "begins with the prefix".
TEST_F(StoredPassword, AFailingStoreCarriesItsPrefix) {
  ASSERT_TRUE(with_db([](sql::Db& db) { return db.exec("DROP TABLE kv"); }));
  auto r = with_db([](sql::Db& db) { return connection::store_password(db, "pw"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key.rfind("gateway_password_store: ", 0), 0u) << r.error().key;
}

}  // namespace
