// The store side of the portal sync: last_contact and the server marker, the push counter, and applying usage
// events to the tickets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "portal/config.hpp"
#include "portal/events.hpp"
#include "portal/sync.hpp"
#include "support/store_fixture.hpp"
#include "wifi/db.hpp"
#include "wifi/settings.hpp"
#include "wifi/tickets.hpp"

namespace {

using portal::PortalEvent;
using portal::Verdict;
using wifi::PortalOwner;

// Ends the per-gateway keys portal_server_seen: and events_ack_seq: that the tests read back, so
// it must be the same value that is passed to the portal functions.
const std::string k_gw = std::string(64, 'f');

class PortalStore : public testing_support::StoreFixture {
 protected:
  void kv(const std::string& key, const std::string& value) { ASSERT_TRUE(db::kv_set(db_, key, value)); }
  // A failed read and a missing key both give the placeholder, while a stored empty value gives an
  // empty string.
  std::string kv_of(const std::string& key) {
    auto v = db::kv_get(db_, key);
    return v && *v ? **v : "<none>";
  }
  // A sold ticket with its use columns.
  void ticket(const std::string& id, const std::string& status, std::optional<std::int64_t> used_at = std::nullopt,
              std::int64_t used_bytes = 0) {
    // ?1 fills both id and code. last_used_at and use_count are not listed, so they keep the
    // column defaults, which row() shows as - and 0.
    auto st = db_.prepare(
        "INSERT INTO tickets (id, code, plan_id, status, created_at, sold_at, used_at, used_bytes) "
        "VALUES (?1, ?1, 'p', ?2, 1, 1, ?3, ?4)");
    ASSERT_TRUE(st);
    st->bind(1, id).bind(2, status).bind(3, used_at).bind(4, used_bytes);
    ASSERT_TRUE(st->run());
  }
  // The order is status, first use, last use, use count, used bytes. IFNULL is needed because
  // joining a NULL with || makes the whole text NULL. The id is pasted into the SQL, so it must
  // hold no quote.
  std::string row(const std::string& id) {
    return text("SELECT status || '|' || IFNULL(used_at, '-') || '|' || IFNULL(last_used_at, '-') || '|' || use_count "
                "|| '|' || used_bytes FROM tickets WHERE id = '" + id + "'");
  }
  static PortalEvent ev(std::uint64_t seq, std::string kind, std::optional<std::string> ticket, std::int64_t at = 0,
                        std::optional<std::int64_t> bytes = std::nullopt,
                        std::optional<std::string> reason = std::nullopt) {
    return PortalEvent{seq, std::move(kind), std::move(ticket), at, bytes, std::move(reason)};
  }
};

TEST_F(PortalStore, LastContactReadsASignedDecimalAndEverythingElseAsZero) {
  auto read = [&] { return *portal::read_last_contact(db_); };
  EXPECT_EQ(read(), 0);
  // The whole text must be a number: 12x gives 0, not 12. One past INT64_MAX also gives 0 and is
  // not clamped, while both ends of the range are kept.
  for (const auto& [text, value] : std::vector<std::pair<std::string, std::int64_t>>{
           {"1700000000", 1700000000}, {"+5", 5}, {"-5", -5}, {"", 0}, {"abc", 0}, {"12x", 0},
           {"9223372036854775807", INT64_MAX}, {"9223372036854775808", 0}, {"-9223372036854775808", INT64_MIN}}) {
    kv("last_contact", text);
    EXPECT_EQ(read(), value) << text;
  }
}

TEST_F(PortalStore, TheServerMarkerWinsAndAMovedLastContactLeavesTheOwnerAlone) {
  const std::string key = "portal_server_seen:" + k_gw;
  // contact is the last_contact value the caller read before its check. The result is the owner,
  // or nothing when the check settles nothing.
  auto note = [&](Verdict v, std::int64_t contact) { return *portal::note_portal_server_seen(db_, k_gw, v, contact); };
  // No last_contact is stored yet and it reads as 0, so the 0 passed here matches. A claim makes
  // the app the owner without writing a marker.
  EXPECT_EQ(note(Verdict::claim, 0), PortalOwner::app);
  EXPECT_EQ(note(Verdict::undecided, 0), std::nullopt);
  EXPECT_EQ(kv_of(key), "<none>");

  // A take-over between the two reads: last_contact moved, so the check gives way.
  kv("last_contact", "100");
  EXPECT_EQ(note(Verdict::claim, 0), std::nullopt);
  EXPECT_EQ(note(Verdict::server, 0), std::nullopt);
  EXPECT_EQ(kv_of(key), "<none>");

  EXPECT_EQ(note(Verdict::server, 100), PortalOwner::server);
  EXPECT_EQ(kv_of(key), "1");
  // The marker holds whatever a later check says, until the desk takes over.
  EXPECT_EQ(note(Verdict::claim, 100), PortalOwner::server);
  // now is 50, behind the stored 100, so last_contact becomes 101, and the marker is set to 0 and
  // not deleted.
  ASSERT_TRUE(portal::mark_portal_server_seen(db_, k_gw, 50));
  EXPECT_EQ(kv_of(key), "0");
  EXPECT_EQ(kv_of("last_contact"), "101");  // a stored value in the future still grows by one
  // The marker 0 no longer holds the server as owner, and 101 is the contact the take-over left,
  // so a claim counts again.
  EXPECT_EQ(note(Verdict::claim, 101), PortalOwner::app);
}

TEST_F(PortalStore, TakeOverRaisesLastContactToNowOrByOne) {
  // The new value is the larger of now and the stored value plus one: 999 gives 1000, 1000 gives
  // 1001 and 5000 gives 5001. It therefore changes on each take-over, which is how a check begun
  // earlier is noticed.
  for (const auto& [stored, now, expected] : std::vector<std::tuple<std::string, std::int64_t, std::string>>{
           {"", 1000, "1000"}, {"junk", 1000, "1000"}, {"999", 1000, "1000"}, {"1000", 1000, "1001"},
           {"5000", 1000, "5001"}}) {
    if (stored.empty()) {
      ASSERT_TRUE(db::kv_delete(db_, "last_contact"));
    } else {
      kv("last_contact", stored);
    }
    ASSERT_TRUE(portal::mark_portal_server_seen(db_, k_gw, now));
    EXPECT_EQ(kv_of("last_contact"), expected) << stored;
  }
}

TEST_F(PortalStore, EveryPushTakesTheNextNumberAndStoresItFirst) {
  // A sign or a letter makes the stored text count as 0, so the next number is 1. That includes
  // +3, although the acknowledged number accepts a leading plus.
  for (const auto& [stored, next] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {std::nullopt, "1"}, {"abc", "1"}, {"-5", "1"}, {"+3", "1"}, {"41", "42"}}) {
    if (stored) {
      kv("sync_version", *stored);
    } else {
      ASSERT_TRUE(db::kv_delete(db_, "sync_version"));
    }
    auto data = portal::load_push_data(db_);
    ASSERT_TRUE(data) << data.error().key;
    // The number in the data is already the stored one when the call returns, so a push that fails
    // later still uses it up.
    EXPECT_EQ(std::to_string(data->version), next);
    EXPECT_EQ(kv_of("sync_version"), next);
  }
  // Two pushes in a row advance it by two whatever became of them.
  ASSERT_TRUE(portal::load_push_data(db_));
  ASSERT_TRUE(portal::load_push_data(db_));
  EXPECT_EQ(kv_of("sync_version"), "44");
}

TEST_F(PortalStore, PushDataHoldsTheSoldActiveAndInactiveVouchersAfterTheExpirySweep) {
  ticket("active", "active");
  ticket("inactive", "inactive");
  ticket("pending", "pending");
  ticket("used", "used");
  ticket("overdue", "active");
  exec("UPDATE tickets SET expires_at = 10 WHERE id = 'overdue'");
  auto data = portal::load_push_data(db_);
  ASSERT_TRUE(data) << data.error().key;
  std::vector<std::string> ids;
  ASSERT_TRUE(data->sold.each([&ids](const db::PortalRowView& row) -> Status {
    ids.emplace_back(row.id);
    return {};
  }));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"active", "inactive"}));
  EXPECT_EQ(text("SELECT status FROM tickets WHERE id = 'overdue'"), "expired");
}

// The body the push writes from the packed rows, against the generic document made from the store's vouchers as
// every other reader gets them: the bytes the gateway receives. The rows hold what the columns can hold, in and
// out of range, and texts that need escaping.
TEST_F(PortalStore, ThePushBodyIsTheGenericDocumentsTextByteForByte) {
  // The values sit on the edges: 4294967295 is the largest unsigned 32-bit number and 4294967296
  // one past it, and the signed 64-bit limits appear too. char() builds the control characters
  // inside the SQL.
  exec("INSERT INTO tickets (id, code, plan_id, status, created_at, sold_at, duration_minutes, data_mb, max_devices, "
       "down_kbps, up_kbps, expires_at, used_at, member_sale) VALUES "
       "('2b0c8a9e-7d4f-4c1a-9a53-1f2e3d4c5b6a', 'ACD-1234', 'p', 'active', 1, 1, 60, 500, 2, 4096, 1024, "
       "4000000000, 1700000000, 0), "
       "('member', 'ZZZ 9999', 'p', 'inactive', 1, 1, 1440, NULL, 1, NULL, NULL, NULL, NULL, 1), "
       "('lower case code', ' acd 1234 ', 'p', 'active', 1, 1, 0, 0, 0, 0, 0, 4000000000, 0, 0), "
       "('out of range', 'QQQ0000', 'p', 'active', 1, 1, -5, -7, 1000, 99999999999, -1, -9223372036854775808, "
       "9223372036854775807, 0), "
       "('largest', 'QQQ0001', 'p', 'active', 1, 1, 4294967296, 9223372036854775807, -3, 4294967295, "
       "4294967296, 4000000000, NULL, 0), "
       "('quote\"back\\slash', 'C1', 'p', 'active', 1, 1, 1, NULL, 1, NULL, NULL, 4000000000, NULL, 0), "
       "('line' || char(10) || 'feed' || char(9) || char(1) || char(31) || char(127), 'C2', 'p', 'active', 1, 1, "
       "1, NULL, 1, NULL, NULL, 4000000000, NULL, 0), "
       "('café €', 'ÇÖDE', 'p', 'active', 1, 1, 1, NULL, 1, NULL, NULL, 4000000000, NULL, 0), "
       "('', '', 'p', 'active', 1, 1, 1, NULL, 1, NULL, NULL, 4000000000, NULL, 0), "
       "('unsold', 'C3', 'p', 'active', 1, NULL, 1, NULL, 1, NULL, NULL, 4000000000, NULL, 0), "
       "('used', 'C4', 'p', 'used', 1, 1, 1, NULL, 1, NULL, NULL, NULL, NULL, 0)");
  for (const bool many : {false, true}) {
    SCOPED_TRACE(many ? "3000 more vouchers" : "the odd ones");
    if (many) {
      // i runs from 0 to 2999. Every tenth voucher is inactive and every twentieth a member sale;
      // an odd i gets a NULL data_mb because the CASE has no ELSE. So i = 20 gives t20,
      // ACD1000020, inactive, 500 and a member sale, and i = 21 an active one without data_mb.
      exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 3000) "
           "INSERT INTO tickets (id, code, plan_id, status, created_at, sold_at, duration_minutes, data_mb, "
           "max_devices, expires_at, member_sale) SELECT 't' || i, 'ACD' || (1000000 + i), 'p', "
           "CASE WHEN i % 10 = 0 THEN 'inactive' ELSE 'active' END, 1, 1, 60, CASE WHEN i % 2 = 0 THEN 500 END, 2, "
           "4000000000, i % 20 = 0 FROM n");
    }
    records::Settings settings = records::Settings::defaults();
    // Holds a two-byte UTF-8 letter, quotes, a backslash, a line feed and DEL, so the settings
    // part of the body goes through the escaping as well.
    settings.venue_name = "Caf\xc3\xa9 \"Nine\"\\\n\x7f";
    settings.accent = "crimson";
    settings.default_lang = "tr";
    ASSERT_TRUE(db::save_settings(db_, settings));
    auto data = portal::load_push_data(db_);
    ASSERT_TRUE(data) << data.error().key;
    auto body = portal::push_body(*data);
    ASSERT_TRUE(body) << body.error().key;
    auto vouchers = db::portal_tickets(db_);
    ASSERT_TRUE(vouchers) << vouchers.error().key;
    ASSERT_EQ(vouchers->size(), many ? 3009u : 9u);
    // Settings, version and online sale come from the same data as the body, so a mismatch points
    // at the writing or at the voucher rows, not at differing inputs.
    const std::string want =
        json::dump(portal::build_config(data->settings, *vouchers, data->version, data->online_sale));
    EXPECT_EQ(body->view(), want);
  }
}

// A row that cannot be read ends the push with the error that every reader of the vouchers gets.
TEST_F(PortalStore, APushOverAnUnreadableVoucherFailsAsTheVoucherListDoes) {
  ticket("fine", "active");
  // The id ends in the byte 0x80, which UTF-8 allows only after a lead byte, so it is not valid
  // text. The CAST stores the bytes as they are.
  exec("INSERT INTO tickets (id, code, plan_id, status, created_at, sold_at) VALUES "
       "(CAST(X'62616480' AS TEXT), 'C', 'p', 'active', 1, 1)");
  auto listed = db::portal_tickets(db_);
  ASSERT_FALSE(listed);
  auto data = portal::read_push_data(db_);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().key, listed.error().key);
  EXPECT_NE(data.error().key.find("`id`"), std::string::npos) << data.error().key;
}

TEST_F(PortalStore, EventsUpdateTheirTicketsByKind) {
  ticket("t", "active", 900, 800);
  ticket("gone", "cancelled");
  // The cases share their rows and run in order, so row is the state after all events so far.
  // Moving or adding a case can change the rows expected below it.
  struct Case {
    PortalEvent event;
    std::string ticket;
    std::string row;
    bool changed;
  };
  // Event 1 keeps 900 = min(900, 1000), sets the last use to 1000 and the use count to 1; event 2
  // leaves that count at 1. A total of 500 and a missing total leave the bytes alone, and only
  // 5000 replaces the 800.
  const std::vector<Case> cases = {
      // The earliest first use wins; the last use is the event's time.
      {ev(1, "first_use", "t", 1000), "t", "active|900|1000|1|800", true},
      // An earlier first use moves the first use back but never the last use (a replayed batch).
      {ev(2, "first_use", "t", 500), "t", "active|500|1000|1|800", true},
      // The byte total only grows, and a matched row counts as a change.
      {ev(3, "usage", "t", 0, 500), "t", "active|500|1000|1|800", true},
      {ev(4, "usage", "t", 0, 5000), "t", "active|500|1000|1|5000", true},
      {ev(5, "usage", "t", 0, std::nullopt), "t", "active|500|1000|1|5000", true},
      // Only the two reasons end a voucher, and only an active or inactive one.
      {ev(6, "ended", "t", 2000, std::nullopt, "kicked"), "t", "active|500|1000|1|5000", false},
      {ev(7, "ended", "gone", 2000, std::nullopt, "time_up"), "gone", "cancelled|-|-|0|0", false},
      {ev(8, "ended", "t", 2000, std::nullopt, "data_used"), "t", "used|500|2000|1|5000", true},
      // Unknown kinds, no ticket and unknown tickets touch nothing but are handled.
      {ev(9, "roaming", "t", 3000), "t", "used|500|2000|1|5000", false},
      {ev(10, "first_use", std::nullopt, 3000), "t", "used|500|2000|1|5000", false},
      {ev(11, "first_use", "nobody", 3000), "t", "used|500|2000|1|5000", false},
  };
  std::uint64_t after = 0;
  for (const auto& c : cases) {
    auto applied = portal::apply_events(db_, {c.event}, after);
    // Events 6, 7 and 9 to 11 alter no row yet still move last on; changed is the flag that tells
    // them apart.
    EXPECT_EQ(applied.last, c.event.seq) << c.event.seq;
    EXPECT_EQ(applied.changed, c.changed) << c.event.seq;
    EXPECT_EQ(row(c.ticket), c.row) << c.event.seq;
    after = applied.last;
  }
}

TEST_F(PortalStore, AFailingUpdateStopsTheWalkAndKeepsWhatWentBefore) {
  ticket("a", "active");
  ticket("b", "active");
  // Refuses any update that sets used_bytes on b, so event 6 fails in the database while event 5
  // on a goes through.
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF used_bytes ON tickets WHEN NEW.id = 'b' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto applied = portal::apply_events(
      db_, {ev(5, "first_use", "a", 100), ev(6, "usage", "b", 0, 10), ev(7, "first_use", "b", 100)}, 4);
  // The walk began after 4 and stops at 5, the last event before the failure, so 6 and 7 remain
  // above it. changed is still true because of event 5.
  EXPECT_EQ(applied.last, 5u);
  EXPECT_TRUE(applied.changed);
  EXPECT_EQ(row("a"), "active|100|100|1|0");
  EXPECT_EQ(row("b"), "active|-|-|0|0");
}

TEST_F(PortalStore, TheAcknowledgedNumberReadsAsZeroUnlessItIsAnUnsignedDecimal) {
  const std::string key = "events_ack_seq:" + k_gw;
  EXPECT_EQ(portal::read_ack_seq(db_, key), 0u);
  // Like last_contact but unsigned: -1 gives 0, +12 is accepted and the largest 64-bit value
  // survives.
  for (const auto& [text, value] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"12", 12}, {"+12", 12}, {"-1", 0}, {"", 0}, {"1e3", 0}, {"18446744073709551615", UINT64_MAX}}) {
    kv(key, text);
    EXPECT_EQ(portal::read_ack_seq(db_, key), value) << text;
  }
  // The stored number was the largest possible, so writing 77 over it shows that the value is
  // replaced as given, even by a lower one.
  ASSERT_TRUE(portal::store_ack_seq(db_, key, 77));
  EXPECT_EQ(kv_of(key), "77");
}

// The event and the answer read from their object form and from their array form (by position); anything the
// reading rules refuse makes the whole answer unreadable, so no event of it is used.
TEST(PortalEvents, EventsAndAnswersReadByNameOrByPositionAndOneBadEventSpoilsTheAnswer) {
  auto parsed = [](const std::string& text) {
    auto v = json::parse(text);
    return v ? *v : Json(text);
  };
  auto shown = [](const PortalEvent& e) {
    return std::to_string(e.seq) + "|" + e.kind + "|" + e.ticket_id.value_or("-") + "|" + std::to_string(e.at) + "|" +
           (e.used_bytes_total ? std::to_string(*e.used_bytes_total) : "-") + "|" + e.reason.value_or("-");
  };
  struct Case {
    std::string event;
    std::string want;  // the event as shown, or the complaint
  };
  // By name an unknown key is ignored, but by position a seventh element is refused. A null
  // ticket_id or used_bytes_total means absent, yet at refuses null and takes 0 only when it is
  // left out.
  const std::vector<Case> cases = {
      {R"({"seq":7,"kind":"ended","ticket_id":"t1","at":120,"used_bytes_total":null,"reason":"time_up"})",
       "7|ended|t1|120|-|time_up"},
      {R"([7,"ended","t1",120,null,"time_up"])", "7|ended|t1|120|-|time_up"},
      {R"({"seq":7,"kind":"usage"})", "7|usage|-|0|-|-"},
      {R"([7,"usage"])", "7|usage|-|0|-|-"},
      {R"([7,"usage",null,5,900])", "7|usage|-|5|900|-"},
      {R"({"seq":7,"kind":"usage","ticket_id":"t","used_bytes_total":5,"device":"x"})", "7|usage|t|0|5|-"},
      {R"({"seq":18446744073709551615,"kind":"usage"})", "18446744073709551615|usage|-|0|-|-"},
      {R"({"seq":7})", "missing field `kind`"},
      {R"({"kind":"usage"})", "missing field `seq`"},
      {R"([7])", "invalid length 1, expected struct PortalEvent with 6 elements"},
      {R"([7,"ended","t1",120,null,"time_up","x"])", "invalid length 7, expected struct PortalEvent with 6 elements"},
      {R"({"seq":-1,"kind":"usage"})", "invalid value: integer `-1`, expected u64"},
      {R"({"seq":1.5,"kind":"usage"})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"seq":"7","kind":"usage"})", R"(invalid type: string "7", expected u64)"},
      {R"({"seq":7,"kind":"usage","at":"now"})", R"(invalid type: string "now", expected i64)"},
      {R"({"seq":7,"kind":"usage","at":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"seq":7,"kind":"usage","at":null})", "invalid type: null, expected i64"},
      {R"({"seq":7,"kind":"usage","reason":5})", "invalid type: integer `5`, expected a string"},
      {R"("text")", R"(invalid type: string "text", expected struct PortalEvent)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    auto one = portal::read_event(parsed(c.event));
    EXPECT_EQ(one ? shown(*one) : one.error().key, c.want);
    // The same event in a batch after a good one, in both forms of the answer.
    const std::string good = R"({"seq":1,"kind":"first_use","ticket_id":"a","at":3})";
    // In the second form the outer array is the answer itself and its first element the list of
    // events.
    for (const std::string& answer : {R"({"events":[)" + good + "," + c.event + "]}", "[[" + good + "," + c.event + "]]"}) {
      SCOPED_TRACE(answer);
      auto batch = portal::read_events(parsed(answer));
      if (one) {
        ASSERT_EQ(batch.size(), 2u);
        EXPECT_EQ(shown(batch[0]), "1|first_use|a|3|-|-");
        EXPECT_EQ(shown(batch[1]), c.want);
      } else {
        // read_events hides the complaint and gives an empty batch, dropping the good event too;
        // read_events_answer returns the event's own message unchanged.
        EXPECT_TRUE(batch.empty());
        auto whole = portal::read_events_answer(parsed(answer));
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error().key, c.want);
      }
    }
  }
  // The answer itself: every field defaults, null is refused, at most one element by position.
  for (const auto& [answer, want] : std::vector<std::pair<std::string, std::string>>{
           {R"({"events":[]})", "0"},
           {R"({})", "0"},
           {R"([])", "0"},
           {R"([[]])", "0"},
           {R"({"events":[[7,"usage"]],"more":true})", "1"},
           {R"({"events":null})", "invalid type: null, expected a sequence"},
           {R"([null])", "invalid type: null, expected a sequence"},
           {R"([[],[]])", "invalid length 2, expected struct EventsResponse with 1 elements"},
           {R"("text")", R"(invalid type: string "text", expected struct EventsResponse)"},
       }) {
    SCOPED_TRACE(answer);
    // [] has no first element and [[]] has an empty one, so both give 0 events; [[],[]] is refused
    // for its second position, while the unknown key more is ignored.
    auto got = portal::read_events_answer(parsed(answer));
    EXPECT_EQ(got ? std::to_string(got->size()) : got.error().key, want);
  }
}

}  // namespace
