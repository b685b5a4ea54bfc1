// connection.json and the stored gateway password.
#include "gateway/connection.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/json.hpp"
#include "platform/atomic_file.hpp"
#include "gateway/secrets.hpp"
#include "wifi/db.hpp"

namespace connection {

namespace {
// A connection is three short texts; a file far larger than that is not one of ours.
constexpr std::uintmax_t k_max_file = 1 << 20;
}  // namespace

std::optional<Connection> load(const std::filesystem::path& folder) {
  const auto path = folder / k_file_name;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // The size is checked before anything is read, so an oversized file never reaches memory;
  // exactly 1048576 bytes still passes. A missing file ends here too, through `ec`.
  if (ec || size > k_max_file) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto c = Connection::from_text(text);
  if (!c || c->address.empty()) return std::nullopt;
  return std::move(*c);
}

std::string to_file_text(const Connection& c) { return json::dump_pretty(c.to_json()); }

Status save(const std::filesystem::path& folder, const Connection& c) {
  // The folder has to exist first, since the temporary file is created inside it; keeping both
  // names in one folder lets the rename stay on one file system.
  if (auto ok = platform::ensure_private_dir(folder); !ok) return ok;
  return platform::replace_file(folder / k_file_name, folder / k_temp_name, to_file_text(c));
}

void remove(const std::filesystem::path& folder) {
  std::error_code ec;
  // The `error_code` overload reports a failure through `ec` instead of throwing.
  std::filesystem::remove(folder / k_file_name, ec);
}

Status store_password(sql::Db& db, std::string_view password) {
  if (auto ok = secrets::write(db, k_password_key, password); !ok) {
    // The prefix tells callers which step failed: "machine_id_unavailable" becomes
    // "gateway_password_store: machine_id_unavailable".
    return fail("gateway_password_store: " + ok.error().key);
  }
  return {};
}

void delete_password(sql::Db& db) { (void)db::kv_delete(db, k_password_key); }

PasswordSource password_source(wifi::WifiDb& db) {
  // Captures the address, so copies of the source all read the same database.
  return [db = &db]() -> std::optional<std::string> {
    auto read = [](sql::Db& conn) -> Result<std::optional<std::string>> {
      return secrets::read(conn, k_password_key);
    };
    auto password = db->with_lock<Result<std::optional<std::string>>>(read);
    if (!password) return std::nullopt;
    // May still be empty: a successful read that found no entry.
    return std::move(*password);
  };
}

}  // namespace connection
