// Archive names, the snapshot's stripping and description, the zip writer and the manifest reader.
#include "backup/archive.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>

#include <openssl/evp.h>
#include <zip.h>

#include "backup/backup.hpp"
#include "backup/deflate.hpp"
#include "base/utf8.hpp"
#include "platform/durable.hpp"
#include "wifi/db.hpp"
#include "wifi/settings.hpp"

namespace backup {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 12> k_machine_local_keys = {
    "sync_version",         "last_contact",       "account_session",       "account_token_enc",
    "gateway_password_enc", "app_close_to_tray",  "app_background_told",   "app_show_after_update",
    "app_autostart_defaulted", "app_update_channel", "backup_second_dir",  "backup_last_daily"};
constexpr std::string_view k_seen_prefix = "portal_server_seen:";

constexpr std::string_view k_extension = ".qxgm";
constexpr std::uint16_t k_dos_date_1980 = 0x21;  // 1 January 1980
constexpr int k_deflate_level = 6;

Error failed() { return fail("backup.failed"); }
Error unreadable() { return fail("backup.unreadable"); }

// Existence as the clash rule means it: the file's metadata can be read.
bool name_taken(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

// Adds one Deflate entry dated 1980-01-01; false on any failure (the source is freed either way).
bool add_entry(zip_t* z, const char* name, zip_source_t* source) {
  if (source == nullptr) return false;
  const zip_int64_t index = zip_file_add(z, name, source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return false;
  }
  const auto i = static_cast<zip_uint64_t>(index);
  return zip_set_file_compression(z, i, ZIP_CM_DEFLATE, k_deflate_level) == 0 &&
         zip_file_set_dostime(z, i, 0, k_dos_date_1980, 0) == 0;
}

// A file of raw Deflate data made by deflate_file, removed when the archive is written or given up.
struct DeflatedFile {
  fs::path path;
  Deflated info;
  std::FILE* reading = nullptr;
  ~DeflatedFile() {
    if (reading != nullptr) std::fclose(reading);
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

// The zip writer's view of a DeflatedFile: a source whose data is already deflated, with its sizes and CRC known
// before it is read, so that the writer copies it as it is.
zip_int64_t deflated_source(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* f = static_cast<DeflatedFile*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      f->reading = std::fopen(f->path.c_str(), "rb");
      return f->reading != nullptr ? 0 : -1;
    case ZIP_SOURCE_READ: {
      if (f->reading == nullptr) return -1;
      const std::size_t n = std::fread(data, 1, static_cast<std::size_t>(len), f->reading);
      if (n < len && std::ferror(f->reading)) return -1;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      if (f->reading != nullptr) std::fclose(f->reading);
      f->reading = nullptr;
      return 0;
    case ZIP_SOURCE_STAT: {
      if (len < sizeof(zip_stat_t)) return -1;
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = f->info.size;
      st->comp_size = f->info.compressed_size;
      st->comp_method = ZIP_CM_DEFLATE;
      st->crc = f->info.crc32;
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(nullptr, data, len);
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

// The entry keeps the writer's default method, which takes the source's own (Deflate) without recompressing.
bool add_deflated_entry(zip_t* z, const char* name, DeflatedFile& file) {
  zip_source_t* source = zip_source_function(z, deflated_source, &file);
  if (source == nullptr) return false;
  const zip_int64_t index = zip_file_add(z, name, source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return false;
  }
  return zip_file_set_dostime(z, static_cast<zip_uint64_t>(index), 0, k_dos_date_1980, 0) == 0;
}

std::size_t retention(BackupKind kind) {
  switch (kind) {
    case BackupKind::daily:
      return 13;
    case BackupKind::manual:
      return 9;
    default:
      return 2;
  }
}

}  // namespace

std::string file_name(BackupKind kind, std::int64_t created_at, business_day::Zone zone) {
  std::string stamp;
  // Instants whose year cannot be written in four digits (with a day's margin for the zone) keep the seconds.
  constexpr std::int64_t k_first = -62135596800 + 86400;  // 0001-01-02
  constexpr std::int64_t k_last = 253402300799 - 86400;   // 9999-12-30
  try {
    const date::sys_seconds instant{std::chrono::seconds(created_at)};
    if (created_at >= k_first && created_at <= k_last) {
      if (zone != nullptr) {
        stamp = date::format("%Y%m%d-%H%M%S", date::make_zoned(zone, instant).get_local_time());
      } else {
        stamp = date::format("%Y%m%d-%H%M%S", instant);
      }
    }
  } catch (...) {
    stamp.clear();
  }
  if (stamp.empty()) stamp = std::to_string(created_at);
  return "lumivane-" + std::string(kind_file_tag(kind)) + "-" + stamp + std::string(k_extension);
}

std::string unique_name(const fs::path& folder, const std::string& base) {
  if (!name_taken(folder / base)) return base;
  const std::string stem = base.substr(0, base.size() - k_extension.size());
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = stem + "-" + std::to_string(n) + std::string(k_extension);
    if (!name_taken(folder / candidate)) return candidate;
  }
}

bool is_machine_local_key(std::string_view key) {
  if (key.substr(0, k_seen_prefix.size()) == k_seen_prefix) return true;
  return std::find(k_machine_local_keys.begin(), k_machine_local_keys.end(), key) != k_machine_local_keys.end();
}

Result<std::vector<std::string>> kv_keys(sql::Db& db) {
  auto st = db.prepare("SELECT key FROM kv");
  if (!st) return st.error();
  std::vector<std::string> keys;
  for (;;) {
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) break;
    keys.push_back(st->text(0));
  }
  return keys;
}

Status vacuum_into(sql::Db& db, const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  auto st = db.prepare("VACUUM INTO ?1");
  if (!st) return failed();
  st->bind(1, path.string());
  // VACUUM INTO flushes its output as the source connection's synchronous setting says. The snapshot needs no
  // flush (a crash throws it away; the finished archive is flushed), and every sale waits while this runs: so
  // the copy runs unflushed, and the live connection is set back to FULL at once.
  if (!db.exec("PRAGMA synchronous=OFF;")) return failed();
  const bool copied = static_cast<bool>(st->run());
  const bool restored = static_cast<bool>(db.exec("PRAGMA synchronous=FULL;"));
  if (!copied || !restored) return failed();
  return {};
}

Status strip_snapshot(const fs::path& snapshot) {
  // sql::Db::open sets trusted_schema off, foreign keys on and synchronous FULL, as on every connection.
  auto db = sql::Db::open(snapshot);
  if (!db) return failed();
  // No rollback journal: the snapshot is thrown away on any failure, and VACUUM then writes the file once
  // instead of twice. Closing leaves no companion file behind.
  if (!db->exec("PRAGMA journal_mode=OFF;")) return failed();
  auto keys = kv_keys(*db);
  if (!keys) return failed();
  for (const auto& key : *keys) {
    if (!is_machine_local_key(key)) continue;
    if (!db::kv_delete(*db, key)) return failed();
  }
  // The deleted values would otherwise survive in free pages.
  if (!db->exec("VACUUM;")) return failed();
  return {};
}

Result<Manifest> describe_snapshot(const fs::path& snapshot, BackupKind kind, const std::string& app_version,
                                   std::int64_t created_at) {
  Manifest m;
  m.created_at = created_at;
  {
    auto db = sql::Db::open_read_only(snapshot);
    if (!db) return failed();
    auto version = sql::query_i64(*db, "PRAGMA user_version");
    if (!version) return failed();
    m.schema_version = version->value_or(0);
    auto counts = read_counts(*db);
    if (!counts) return failed();
    m.counts = *counts;
    const auto settings = db::load_settings(*db);
    m.currency_symbol = settings.currency_symbol;
    m.fraction_digits = settings.fraction_digits;
  }
  m.app_version = app_version;
  std::error_code ec;
  const auto size = fs::file_size(snapshot, ec);
  if (ec) return failed();
  m.database_bytes = size;
  auto sha = archive_sha256(snapshot);
  if (!sha) return failed();
  m.database_sha256 = std::move(*sha);
  m.format = 1;
  m.kind = kind;
  return m;
}

Status write_zip(const fs::path& snapshot, const Manifest& manifest, const fs::path& archive) {
  // The database is compressed first, on two threads, into a file beside the archive; the zip writer then copies
  // those bytes as the entry's already deflated data. Named after the snapshot, so that start-up removes it
  // after a crash.
  DeflatedFile deflated;
  deflated.path = fs::path(snapshot.string() + ".deflate");
  auto packed = deflate_file(snapshot, deflated.path, k_deflate_level, 2);
  if (!packed) return failed();
  deflated.info = *packed;

  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (z == nullptr) return failed();
  // The manifest's bytes are read at zip_close, so they live until then.
  const std::string text = manifest.to_pretty();
  bool ok = add_entry(z, "manifest.json", zip_source_buffer(z, text.data(), text.size(), 0));
  ok = ok && add_deflated_entry(z, "wifi.sqlite", deflated);
  if (!ok) {
    zip_discard(z);
    return failed();
  }
  if (zip_close(z) != 0) {
    zip_discard(z);
    return failed();
  }
  if (!platform::sync_file(archive)) return failed();
  return {};
}

Result<std::string> archive_sha256(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return failed();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return failed();
  bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  std::vector<char> buf(1 << 16);
  while (ok && in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = in.gcount();
    if (n > 0) ok = EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(n)) == 1;
  }
  if (in.bad()) ok = false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, digest, &len) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return failed();
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(k_hex[digest[i] >> 4]);
    out.push_back(k_hex[digest[i] & 0x0f]);
  }
  return out;
}

Archive::~Archive() {
  if (z_ != nullptr) zip_discard(z_);
}

Archive& Archive::operator=(Archive&& other) noexcept {
  if (this != &other) {
    if (z_ != nullptr) zip_discard(z_);
    z_ = other.z_;
    other.z_ = nullptr;
  }
  return *this;
}

Result<Archive> open_archive(const fs::path& path) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (z == nullptr) return unreadable();
  return Archive(z);
}

Result<Manifest> read_manifest(Archive& archive) {
  zip_t* z = archive.handle();
  const zip_int64_t index = zip_name_locate(z, "manifest.json", ZIP_FL_ENC_RAW);
  if (index < 0) return unreadable();
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, static_cast<zip_uint64_t>(index), 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
    return unreadable();
  }
  if (st.size > k_manifest_limit) return unreadable();
  zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
  if (f == nullptr) return unreadable();
  std::string text(k_manifest_limit + 1, '\0');
  std::size_t got = 0;
  bool ok = true;
  while (got < text.size()) {
    const zip_int64_t n = zip_fread(f, text.data() + got, text.size() - got);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  zip_fclose(f);
  // More bytes than the entry declares means the entry lies about its size.
  if (!ok || got > st.size) return unreadable();
  text.resize(got);
  auto m = Manifest::from_text(text);
  if (!m || m->format != 1) return unreadable();
  return m;
}

std::optional<BackupEntry> read_entry(const fs::path& file, std::uint64_t bytes) {
  auto archive = open_archive(file);
  if (!archive) return std::nullopt;
  auto m = read_manifest(*archive);
  if (!m) return std::nullopt;
  BackupEntry e;
  e.name = utf8::lossy(file.filename().string());
  e.bytes = bytes;
  e.manifest = std::move(*m);
  return e;
}

std::vector<BackupEntry> list_backups(const fs::path& folder) {
  std::vector<BackupEntry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || name.compare(dot, std::string::npos, k_extension) != 0) continue;
    std::error_code size_ec;
    const auto bytes = it->file_size(size_ec);
    if (size_ec) continue;
    if (auto entry = read_entry(it->path(), bytes)) out.push_back(std::move(*entry));
  }
  std::sort(out.begin(), out.end(), [](const BackupEntry& a, const BackupEntry& b) {
    if (a.manifest.created_at != b.manifest.created_at) return a.manifest.created_at > b.manifest.created_at;
    return a.name > b.name;
  });
  return out;
}

void prune(const fs::path& folder, BackupKind kind, const std::string& new_name) {
  std::size_t kept = 0;
  const std::size_t keep = retention(kind);
  for (const auto& e : list_backups(folder)) {
    if (e.manifest.kind != kind || e.name == new_name) continue;
    if (kept < keep) {
      ++kept;
      continue;
    }
    std::error_code ec;
    fs::remove(folder / e.name, ec);
  }
}

void remove_database_file(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    fs::remove(fs::path(file.string() + suffix), ec);
  }
}

}  // namespace backup
