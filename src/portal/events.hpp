// The usage events pull: the gateway numbers what happens on its portal (a voucher's first use, the data it used
// so far, a voucher that ran out); the pull fetches the events after the last acknowledged number, applies them to
// the tickets in one transaction, acknowledges them and remembers the number per gateway in kv
// "events_ack_seq:<gateway identity>". Applying an event twice does no harm: the first use keeps the earliest
// time and never moves the last use back (a batch fetched again after a failed acknowledgement replays its first
// use after its end), the byte total only grows, and "ended" only changes active or inactive tickets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "base/sql.hpp"
#include "gateway/client.hpp"

struct AppState;

namespace portal {

inline constexpr const char* k_ack_seq_prefix = "events_ack_seq:";

struct PortalEvent {
  std::uint64_t seq = 0;
  std::string kind;
  std::optional<std::string> ticket_id;
  std::int64_t at = 0;
  std::optional<std::int64_t> used_bytes_total;
  std::optional<std::string> reason;
};

// One event, from its object form or its array form (2 to 6 elements by position, "seq" and "kind" required);
// members it does not know are skipped. The complaint names what is wrong.
Result<PortalEvent> read_event(const Json& value);
// The answer {"events": [...]} or [[...]] (0 or 1 element); a missing "events" is an empty list, null is refused,
// and one unreadable event makes the whole answer unreadable.
Result<std::vector<PortalEvent>> read_events_answer(const Json& body);
// The events of an answer; none when the answer is unreadable.
std::vector<PortalEvent> read_events(const Json& body);

// The stored number: 0 for a missing key, a text that is not an unsigned decimal (a leading "+" allowed), or an
// error.
std::uint64_t read_ack_seq(sql::Db& db, const std::string& key);
Status store_ack_seq(sql::Db& db, const std::string& key, std::uint64_t seq);

struct Applied {
  std::uint64_t last = 0;
  bool changed = false;
};
// Applies the events (sorted by seq) in one transaction; the walk stops at the first failing UPDATE and what was
// done before it is committed. A failed begin or commit gives (after, not changed).
Applied apply_events(sql::Db& db, const std::vector<PortalEvent>& sorted, std::uint64_t after);

// One pull from the gateway `gw` whose identity is `gateway_id`. Gives whether a ticket changed, or an error.
rt::Task<Result<bool>> pull_events(AppState& app, std::shared_ptr<gateway::Gateway> gw, std::string gateway_id);

}  // namespace portal
