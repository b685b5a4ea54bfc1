// Update state, checks and channel.
#include "releases/updates.hpp"

#include <charconv>
#include <cstdio>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "base/clock.hpp"
#include "base/url.hpp"
#include "diag/log.hpp"
#include "releases/release_http.hpp"
#include "releases/semver.hpp"
#include "wifi/db.hpp"

namespace releases {

namespace {

// Fetches the JSON description of a channel's latest release, decides whether it is newer than the
// running version and publishes the outcome. The periodic loop, the check command and the channel
// command each take the store's update lock and then go through check_now. That marks the check as
// started, downloads and reads the description on the network pool, then fills the pending update
// for the install and the visible state for the front end. State edits go through
// UpdateStore::change, which pairs each edit with an event.
constexpr std::uint64_t k_check_timeout_secs = 30;
constexpr std::uint64_t k_description_limit = 1 << 20;
constexpr std::chrono::seconds k_first_check{30};
constexpr std::chrono::seconds k_check_period{21600};
constexpr std::string_view k_platform = "linux-x86_64";

// Strips one blank at a time from the front and stops at the first character that is not one;
// empty text counts as blank. read_description uses it to leave blank notes unset.
bool unicode_blank_only(std::string_view s) {
  static constexpr std::string_view k_wide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
                                                "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                                "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
                                                "\u3000"};
  while (!s.empty()) {
    if (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r')) {
      s.remove_prefix(1);
      continue;
    }
    bool matched = false;
    for (auto w : k_wide) {
      if (s.substr(0, w.size()) == w) {
        s.remove_prefix(w.size());
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

// Reads exactly n decimal digits starting at index at; a short text, a sign or a space gives
// nothing. digits("2024-05", 5, 2) gives 5.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

// Rebuilds the text from checked parts instead of passing the input on. For
// "2024-05-01t08:30:00.2500+00:00" the fixed fields end before index 19, the fraction 2500 loses
// its trailing zeros, the zero offset starts at index 24, and the result is
// "2024-05-01T08:30:00.25Z".
std::optional<std::string> rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  // The seconds end at index 18 and an offset must follow, so 20 characters are the minimum. This
  // also makes the separator positions and s[19] valid to read below.
  if (!year || !month || !day || !hour || !minute || !second || s.size() < 20) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::string fraction;
  if (s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
    fraction = std::string(s.substr(start, i - start));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  }
  std::string offset;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
    offset = "Z";
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    auto oh = digits(s, i + 1, 2), om = digits(s, i + 4, 2);
    // The offset must be six characters and end the text. s[i + 3] is read only once om was found,
    // which proves that the text reaches that far.
    if (!oh || !om || i + 6 != s.size() || s[i + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = (*oh == 0 && *om == 0) ? std::string("Z") : std::string(s.substr(i, 6));
  } else {
    return std::nullopt;
  }
  char head[32];
  std::snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02d", *year, *month, *day, *hour, *minute, *second);
  std::string out = head;
  if (!fraction.empty()) out += "." + fraction;
  return out + offset;
}

// The version is judged before the platform entry, so a missing platform, url or signature is a
// failure only for a newer release. Notes, pub_date and min_version are optional: one that is
// absent or not a string does not fail the check.
Result<std::optional<FoundUpdate>> read_description(std::string_view body, std::string_view running) {
  auto doc = json::parse(body);
  if (!doc) return fail("the release description is not JSON: " + doc.error().key);
  if (!doc->is_object()) return fail("the release description is not an object");
  auto version_it = doc->find("version");
  if (version_it == doc->end() || !version_it->is_string()) return fail("the release description has no version");
  const std::string version = version_it->get<std::string>();
  auto described = SemVer::parse(version);
  if (!described) return fail("the release description's version is not a semantic version");
  auto current = SemVer::parse(running);
  if (!current) return fail("the running version is not a semantic version");
  // An equal version is nothing to offer: with 1.4.0 running, a described 1.4.0 compares as 0 and
  // returns the empty optional, which is a success and not an error.
  if (compare_precedence(*described, *current) <= 0) return std::optional<FoundUpdate>();

  FoundUpdate f;
  f.info.version = version;
  if (auto n = doc->find("notes"); n != doc->end() && n->is_string()) {
    const std::string notes = n->get<std::string>();
    if (!unicode_blank_only(notes)) f.info.notes = notes;
  }
  if (auto d = doc->find("pub_date"); d != doc->end() && d->is_string()) f.info.date = rfc3339(d->get<std::string>());
  std::string min_version;
  if (auto m = doc->find("min_version"); m != doc->end() && m->is_string()) min_version = m->get<std::string>();
  f.info.required = below_minimum(running, min_version);
  auto platforms = doc->find("platforms");
  if (platforms == doc->end() || !platforms->is_object()) return fail("the release description has no platforms");
  auto entry = platforms->find(std::string(k_platform));
  if (entry == platforms->end() || !entry->is_object()) return fail("no update for platform linux-x86_64");
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string()) {
    return fail("the platform entry needs a url and a signature");
  }
  f.url = url->get<std::string>();
  f.signature = signature->get<std::string>();
  // Moved last, because url and signature are iterators into this document and their text has to
  // be copied out first.
  f.description = std::move(*doc);
  return std::optional<FoundUpdate>(std::move(f));
}

// Edits and copies under one hold of m_, so the event and the returned value show exactly this
// edit. emit comes after the unlock: a handler calling snapshot() on the same thread would
// otherwise lock a non-recursive mutex twice.
template <class F>
records::UpdateState UpdateStore::change(platform::Host& host, F apply) {
  records::UpdateState copy;
  {
    std::lock_guard lock(m_);
    apply(state_);
    copy = state_;
  }
  host.emit("app-update", copy.to_json());
  return copy;
}

records::UpdateState UpdateStore::begin_check(platform::Host& host) {
  return change(host, [](records::UpdateState& s) {
    s.checking = true;
    s.error.reset();
  });
}

records::UpdateState UpdateStore::set_available(platform::Host& host, std::optional<records::UpdateInfo> info) {
  return change(host, [&info](records::UpdateState& s) {
    s.checking = false;
    s.available = std::move(info);
    s.last_checked = clocks::wall_now_secs();
  });
}

// Leaves available and last_checked alone, so a failed check does not withdraw an update found
// earlier.
records::UpdateState UpdateStore::end_check(platform::Host& host, std::optional<std::string> error) {
  return change(host, [&error](records::UpdateState& s) {
    s.checking = false;
    s.error = std::move(error);
  });
}

records::UpdateState UpdateStore::set_installing(platform::Host& host) {
  return change(host, [](records::UpdateState& s) {
    s.installing = true;
    s.error.reset();
  });
}

records::UpdateState UpdateStore::set_install_failed(platform::Host& host, std::string error) {
  return change(host, [&error](records::UpdateState& s) {
    s.installing = false;
    s.error = std::move(error);
  });
}

records::UpdateState UpdateStore::set_channel(platform::Host& host, records::Channel channel) {
  return change(host, [channel](records::UpdateState& s) {
    s.channel = channel;
    s.available.reset();
    s.error.reset();
  });
}

namespace {

struct Checked {
  Result<std::optional<FoundUpdate>> found;
  bool reached = false;  // the description arrived
};

}  // namespace

// Each co_return passes end_check or set_available first, which clear the checking flag set by
// begin_check; a new early return has to do so too, or the state would go on showing a running
// check. The caller's lock must last across the suspension, since pending() is written after it.
rt::Task<Result<records::UpdateState>> check_now(AppState& app) {
  UpdateStore& store = *app.updates;
  const auto before = store.snapshot();
  store.begin_check(app.host);
  const Peers peers = app.releases->peers();
  const std::string address =
      peers.release_host + "/releases/" + std::string(records::channel_word(before.channel)) + "/lumivane/latest.json";
  if (!url::parse(address) || address.rfind("https://", 0) != 0) {
    store.end_check(app.host, std::string("update.check_failed"));
    co_return fail("update.check_failed");
  }
  HttpSettings settings;
  settings.ca_pem = peers.release_ca;
  settings.timeout_secs = k_check_timeout_secs;
  // fetch holds pointers to locals of this coroutine; they stay valid on the network pool because
  // the co_await below keeps the frame suspended until the result is back.
  const HttpSettings* s = &settings;
  const std::string* a = &address;
  const std::string* running = &before.current;
  auto fetch = [s, a, running]() -> Checked {
    Checked c;
    auto got = http_get_limited(*s, *a, k_description_limit, StatusRule::success_only);
    if (got.outcome != LimitedGet::Outcome::ok) {
      c.found = fail(got.outcome == LimitedGet::Outcome::bad_status ? "HTTP status " + std::to_string(got.status)
                                                                     : std::string("the release host did not answer"));
      return c;
    }
    c.reached = true;
    c.found = read_description(got.body, *running);
    return c;
  };
  Checked checked = co_await rt::run_on(app.runtime.network(), fetch);
  if (!checked.found) {
    diag::warn("update check failed: " + checked.found.error().key);
    store.end_check(app.host, std::string("update.check_failed"));
    co_return fail("update.check_failed");
  }
  // The info is copied before the move below gives the update away. An empty result is stored too,
  // so an older pending update vanishes together with its offer.
  std::optional<records::UpdateInfo> info;
  if (*checked.found) info = (*checked.found)->info;
  store.pending() = std::move(*checked.found);
  co_return store.set_available(app.host, std::move(info));
}

namespace {

// Waits until the program clock has moved `span` on (the clock test hook moves it without waiting).
rt::Task<void> sleep_on_program_clock(std::chrono::seconds span) {
  const auto until = clocks::mono_now() + span;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (clocks::mono_now() < until) {
    const auto left = until - clocks::mono_now();
    // Sleeps in slices of at most 500 ms, so a jump of the program clock is noticed soon. With 1.2
    // s left the waits are about 500, 500 and 200 ms.
    timer.expires_after(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(500)));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

rt::Task<void> update_check_loop(AppState& app) {
  co_await sleep_on_program_clock(k_first_check);
  for (;;) {
    rt::AsyncMutex& lock = app.updates->lock();
    if (lock.try_lock_now()) {
      // Takes over the lock gained by try_lock_now and frees it at the end of this block. Held
      // through the sleep below, it would shut out checks and channel changes for hours.
      rt::AsyncMutex::Guard held(&lock);
      try {
        static_cast<void>(co_await check_now(app));
      } catch (const std::exception& e) {
        diag::error(std::string("update check task: ") + e.what());
      }
    }
    co_await sleep_on_program_clock(k_check_period);
  }
}

records::Channel read_stored_channel(AppState& app) {
  if (!app.wifi_db) return records::Channel::stable;
  auto read = [](sql::Db& db) { return db::kv_get(db, k_channel_key); };
  auto stored = app.wifi_db->with_lock<Result<std::optional<std::string>>>(read);
  return records::channel_from_stored(stored ? *stored : std::nullopt);
}

namespace {

Reply app_update_state(AppState& app, const Args&) {
  if (!app.updates) return Json(nullptr);
  return app.updates->snapshot().to_json();
}

rt::Task<Reply> app_update_check(AppState& app, const Args&) {
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  rt::AsyncMutex& lock = app.updates->lock();
  if (!lock.try_lock_now()) co_return fail("update.busy");
  rt::AsyncMutex::Guard held(&lock);
  auto state = co_await check_now(app);
  if (!state) co_return state.error();
  co_return state->to_json();
}

// Waits for the lock where app_update_check gives up at once, so a running check finishes first.
// The database is written before memory, and a failed write leaves the state and the pending
// update untouched. If the closing check fails, the reply is an error although the new channel is
// already stored and in force.
rt::Task<Reply> app_update_set_channel(AppState& app, const Args& args) {
  auto value = args.any("channel");
  if (!value) co_return value.error();
  auto channel = records::channel_from_json(*value);
  if (!channel) co_return channel.error();
  if (auto ok = access::require_permission(access::Permission::settings); !ok) co_return ok.error();
  UpdateStore& store = *app.updates;
  auto held = co_await store.lock().lock();
  if (store.snapshot().installing) co_return fail("update.busy");
  const std::string word(records::channel_word(*channel));
  const std::string* w = &word;
  auto write = [w](sql::Db& db) -> Status {
    auto written = db::kv_set(db, k_channel_key, *w);
    if (!written) return written.error();
    return {};
  };
  Status stored = co_await app.wifi_db->run(write);
  if (!stored) co_return stored.error();
  // The pending package came from the old channel. set_channel has to precede check_now, which
  // takes the channel from the state.
  store.pending().reset();
  store.set_channel(app.host, *channel);
  auto state = co_await check_now(app);
  if (!state) co_return state.error();
  co_return state->to_json();
}

}  // namespace

void register_update_commands(Dispatcher& d) {
  d.add_sync("app_update_state", app_update_state);
  d.add_async("app_update_check", app_update_check);
  d.add_async("app_update_set_channel", app_update_set_channel);
}

}  // namespace releases
