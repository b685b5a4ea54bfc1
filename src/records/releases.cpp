// JSON forms of the release records.
#include "records/releases.hpp"

#include <array>
#include <utility>

namespace records {

namespace {

// Reads the release manifest from JSON and writes the release and update replies back as JSON.
// Each record reader hands a field table to json::RecordReader and then fetches members by index,
// so the order of a table fixes both the indices used below and the positions of the array form.
// Manifest::from_json reads its platforms through PlatformEntry::from_json and passes the first
// error up unchanged. The writers keep a member whose value is absent and write it as null.
constexpr std::array<std::string_view, 3> k_entry_fields = {"url", "sha256", "file_size_bytes"};
constexpr std::array<std::string_view, 3> k_manifest_fields = {"version", "notes", "platforms"};

using json::opt;

}  // namespace

Result<PlatformEntry> PlatformEntry::from_json(const Json& v) {
  json::RecordReader r(v, "PlatformEntry", k_entry_fields, 3);
  if (r.shape_error()) return fail(*r.shape_error());
  PlatformEntry e;
  // Presence is tested for all three before a value is read, so a missing sha256 is reported ahead
  // of a wrongly typed url.
  for (std::size_t i = 0; i < 3; ++i) {
    if (r.get(i) == nullptr) return fail(r.missing(i));
  }
  auto url = json::read_text(*r.get(0));
  if (!url) return url.error();
  auto sha = json::read_text(*r.get(1));
  if (!sha) return sha.error();
  auto size = json::read_u64(*r.get(2));
  if (!size) return size.error();
  e.url = std::move(*url);
  e.sha256 = std::move(*sha);
  e.file_size_bytes = *size;
  return e;
}

Result<Manifest> Manifest::from_json(const Json& v) {
  json::RecordReader r(v, "Manifest", k_manifest_fields, 3);
  if (r.shape_error()) return fail(*r.shape_error());
  Manifest m;
  if (r.get(0) == nullptr) return fail(r.missing(0));
  auto version = json::read_text(*r.get(0));
  if (!version) return version.error();
  m.version = std::move(*version);
  // Notes may be missing, but when present they must be text: null is refused here, not taken as
  // absent.
  if (const Json* notes = r.get(1)) {
    auto text = json::read_text(*notes);
    if (!text) return text.error();
    m.notes = std::move(*text);
  }
  const Json* platforms = r.get(2);
  if (platforms == nullptr) return fail(r.missing(2));
  // The platform names are data and not a fixed list, so there is no array form. An empty object
  // passes and gives an empty map.
  if (!platforms->is_object()) return fail("invalid type: " + json::describe(*platforms) + ", expected a map");
  for (const auto& [name, value] : platforms->items()) {
    auto entry = PlatformEntry::from_json(value);
    if (!entry) return entry.error();
    m.platforms[name] = std::move(*entry);
  }
  return m;
}

Json GatewayReleaseInfo::to_json() const {
  Json j = Json::object();
  j["version"] = version;
  j["notes"] = notes;
  j["size_bytes"] = size_bytes;
  j["path"] = opt(path);
  j["installable"] = installable;
  return j;
}

Json LocalConnectResult::to_json() const {
  Json j = Json::object();
  j["connected"] = connected;
  j["kept_existing"] = kept_existing;
  j["must_change_password"] = must_change_password;
  j["error"] = opt(error);
  return j;
}

std::string_view channel_word(Channel c) { return c == Channel::beta ? "beta" : "stable"; }

Result<Channel> channel_from_json(const Json& v) {
  static constexpr std::array<std::string_view, 2> k_words = {"stable", "beta"};
  auto word = json::read_word(v, k_words);
  if (!word) return word.error();
  // read_word has already refused other words, so what is not "beta" here is "stable".
  return *word == "beta" ? Channel::beta : Channel::stable;
}

// Unlike channel_from_json this cannot fail: a stored "Beta" or a missing value gives stable
// instead of an error.
Channel channel_from_stored(const std::optional<std::string>& stored) {
  return stored && *stored == "beta" ? Channel::beta : Channel::stable;
}

Json UpdateInfo::to_json() const {
  Json j = Json::object();
  j["version"] = version;
  j["notes"] = opt(notes);
  j["date"] = opt(date);
  j["required"] = required;
  return j;
}

Json DownloadProgress::to_json() const {
  Json j = Json::object();
  j["downloaded"] = downloaded;
  // Null means that no length was announced; an announced length of 0 is still written as 0.
  j["total"] = total ? Json(*total) : Json(nullptr);
  return j;
}

Json UpdateState::to_json() const {
  Json j = Json::object();
  j["current"] = current;
  // Written as the word that channel_from_json accepts, not as the enum's number.
  j["channel"] = std::string(channel_word(channel));
  j["checking"] = checking;
  j["installing"] = installing;
  j["available"] = available ? available->to_json() : Json(nullptr);
  j["last_checked"] = last_checked ? Json(*last_checked) : Json(nullptr);
  j["error"] = opt(error);
  return j;
}

}  // namespace records
