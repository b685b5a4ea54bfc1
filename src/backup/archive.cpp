// Archive names, the snapshot's stripping and description, the zip writer and the manifest reader.
#include "backup/archive.hpp"
#include "backup/archive_internal.hpp"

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

// Removes a file when the archive that needed it is written or given up.
struct TempFile {
  fs::path path;
  ~TempFile() {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

// The zip format's fields, little-endian. Every entry is in large-file form: its local header and its central
// directory record give both sizes as 0xFFFFFFFF and carry the real ones in a ZIP64 extra field, which readers
// of any age that know ZIP64 take, and the sizes are known before the entry is written (no data descriptor).
constexpr std::uint32_t k_local_signature = 0x04034b50;
constexpr std::uint32_t k_central_signature = 0x02014b50;
constexpr std::uint32_t k_end_signature = 0x06054b50;
constexpr std::uint32_t k_zip64_end_signature = 0x06064b50;
constexpr std::uint32_t k_zip64_locator_signature = 0x07064b50;
constexpr std::uint16_t k_zip64_extra_id = 0x0001;
constexpr std::uint16_t k_version_zip64 = 45;  // 4.5: the ZIP64 extensions
// Made on Unix by a writer of version 6.3, entries that are plain files readable and writable by all (before the
// reader's umask): what the archives of earlier versions, written with libzip, said.
constexpr std::uint16_t k_made_by = (3u << 8) | 63u;
constexpr std::uint32_t k_file_attributes = 0100666u << 16;
constexpr std::uint16_t k_method_deflate = 8;
constexpr std::uint32_t k_in_zip64 = 0xffffffffu;

void put16(std::string& out, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

namespace zip_layout {

std::string local_header(const ZipEntry& e) {
  std::string h;
  put32(h, k_local_signature);
  put16(h, k_version_zip64);
  put16(h, 0);  // flags: sizes known ahead, names in ASCII
  put16(h, k_method_deflate);
  put16(h, 0);  // 00:00:00
  put16(h, k_dos_date_1980);
  put32(h, e.info.crc32);
  put32(h, k_in_zip64);  // compressed size
  put32(h, k_in_zip64);  // uncompressed size
  put16(h, static_cast<std::uint16_t>(e.name.size()));
  put16(h, 20);
  h += e.name;
  // A local header's ZIP64 field holds both sizes, uncompressed first.
  put16(h, k_zip64_extra_id);
  put16(h, 16);
  put64(h, e.info.size);
  put64(h, e.info.compressed_size);
  return h;
}

std::string central_record(const ZipEntry& e) {
  // The central record's ZIP64 field holds only the values its 32-bit fields give up: both sizes always, the
  // local header's offset when it does not fit.
  const bool far = e.offset >= k_in_zip64;
  std::string h;
  put32(h, k_central_signature);
  put16(h, k_made_by);
  put16(h, k_version_zip64);
  put16(h, 0);
  put16(h, k_method_deflate);
  put16(h, 0);
  put16(h, k_dos_date_1980);
  put32(h, e.info.crc32);
  put32(h, k_in_zip64);
  put32(h, k_in_zip64);
  put16(h, static_cast<std::uint16_t>(e.name.size()));
  put16(h, far ? 28 : 20);
  put16(h, 0);  // no comment
  put16(h, 0);  // disk 0
  put16(h, 0);  // internal attributes
  put32(h, k_file_attributes);
  put32(h, far ? k_in_zip64 : static_cast<std::uint32_t>(e.offset));
  h += e.name;
  put16(h, k_zip64_extra_id);
  put16(h, far ? 24 : 16);
  put64(h, e.info.size);
  put64(h, e.info.compressed_size);
  if (far) put64(h, e.offset);
  return h;
}

// The end of the central directory, preceded by its ZIP64 form when the directory lies or reaches beyond 4 GiB.
std::string directory_end(std::uint16_t entries, std::uint64_t directory_offset, std::uint64_t directory_size) {
  std::string h;
  const bool far = directory_offset >= k_in_zip64 || directory_size >= k_in_zip64;
  if (far) {
    const std::uint64_t zip64_end_offset = directory_offset + directory_size;
    put32(h, k_zip64_end_signature);
    put64(h, 44);  // the record's size after this field
    put16(h, k_made_by);
    put16(h, k_version_zip64);
    put32(h, 0);  // this disk
    put32(h, 0);  // the directory's disk
    put64(h, entries);
    put64(h, entries);
    put64(h, directory_size);
    put64(h, directory_offset);
    put32(h, k_zip64_locator_signature);
    put32(h, 0);
    put64(h, zip64_end_offset);
    put32(h, 1);  // disks in all
  }
  put32(h, k_end_signature);
  put16(h, 0);
  put16(h, 0);
  put16(h, entries);
  put16(h, entries);
  put32(h, far ? k_in_zip64 : static_cast<std::uint32_t>(directory_size));
  put32(h, far ? k_in_zip64 : static_cast<std::uint32_t>(directory_offset));
  put16(h, 0);  // no comment
  return h;
}

}  // namespace zip_layout

namespace {

using zip_layout::ZipEntry;
using zip_layout::central_record;
using zip_layout::directory_end;
using zip_layout::local_header;

// Writes the whole archive to `out`: each local header followed by its deflated bytes (the manifest's in
// `manifest_data`, the database's read from `database_data`), then the central directory.
bool write_entries(std::FILE* out, ZipEntry& manifest, const std::string& manifest_data, ZipEntry& database,
                   const fs::path& database_data) {
  std::uint64_t at = 0;
  auto write = [&](const char* data, std::size_t n) {
    if (std::fwrite(data, 1, n, out) != n) return false;
    at += n;
    return true;
  };
  auto write_text = [&](const std::string& s) { return write(s.data(), s.size()); };

  manifest.offset = at;
  if (!write_text(local_header(manifest)) || !write_text(manifest_data)) return false;

  database.offset = at;
  if (!write_text(local_header(database))) return false;
  std::FILE* in = std::fopen(database_data.c_str(), "rb");
  if (in == nullptr) return false;
  std::vector<char> buf(1 << 20);
  std::uint64_t copied = 0;
  bool ok = true;
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), in);
    if (n > 0 && !write(buf.data(), n)) {
      ok = false;
      break;
    }
    copied += n;
    if (n < buf.size()) {
      ok = std::ferror(in) == 0;
      break;
    }
  }
  std::fclose(in);
  // The headers were written with the size the compression reported: the file must hold exactly that.
  if (!ok || copied != database.info.compressed_size) return false;

  const std::uint64_t directory_offset = at;
  if (!write_text(central_record(manifest)) || !write_text(central_record(database))) return false;
  return write_text(directory_end(2, directory_offset, at - directory_offset));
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
  // The database is compressed first, on two threads, into a file beside the archive, so that both headers
  // are written once with the sizes and CRC known. Named after the snapshot, so that start-up removes it after
  // a crash.
  TempFile deflated{fs::path(snapshot.string() + ".deflate")};
  auto packed = deflate_file(snapshot, deflated.path, k_deflate_level, 2);
  if (!packed) return failed();
  auto text = deflate_text(manifest.to_pretty(), k_deflate_level);
  if (!text) return failed();

  ZipEntry manifest_entry{"manifest.json", text->info, 0};
  ZipEntry database_entry{"wifi.sqlite", *packed, 0};
  std::FILE* out = std::fopen(archive.c_str(), "wb");
  if (out == nullptr) return failed();
  bool ok = write_entries(out, manifest_entry, text->bytes, database_entry, deflated.path);
  ok = std::fclose(out) == 0 && ok;
  ok = ok && platform::sync_file(archive);
  if (!ok) {
    std::error_code ec;
    fs::remove(archive, ec);
    return failed();
  }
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
