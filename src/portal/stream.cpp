// The event stream's record reader.
#include "portal/stream.hpp"

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "gateway/client.hpp"
#include "records/member_login.hpp"

namespace portal_events {

namespace {

// Calls fn(line) for every line of the record, without its LF and without one CR at its end.
template <class F>
void for_each_line(std::string_view record, F&& fn) {
  while (!record.empty()) {
    const std::size_t lf = record.find('\n');
    std::string_view line = record.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!fn(line)) return;
    if (lf == std::string_view::npos) return;
    record.remove_prefix(lf + 1);
  }
}

// A plain loop for the few bytes of a small piece: cheaper than a library search's set-up.
bool has_line_feed(std::string_view piece) {
  if (piece.size() > 16) return piece.find('\n') != std::string_view::npos;
  bool found = false;
  for (char c : piece) found |= c == '\n';
  return found;
}

}  // namespace

RecordReader::Taken RecordReader::feed(std::string_view piece) {
  Taken taken;
  if (!has_line_feed(piece)) {
    // Without a line feed the piece cannot end a record: keep it and leave the search where it stopped. A stream
    // that arrives a few bytes at a time costs an append per piece, not a search.
    buf_.append(piece);
    taken.too_large = buffered() > k_max_unfinished;
    return taken;
  }
  buf_.append(piece);
  // A "\n" at the end of what was searched may pair with one at the start of the piece.
  std::size_t from = scanned_ > start_ ? scanned_ - 1 : start_;
  for (;;) {
    const std::size_t end = buf_.find("\n\n", from);
    if (end == std::string::npos) break;
    const std::string_view record(buf_.data() + start_, end + 2 - start_);
    if (utf8::valid(record)) taken.records.emplace_back(record);
    start_ = end + 2;
    from = start_;
  }
  scanned_ = buf_.size();
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = scanned_ = 0;
  } else if (start_ > 0 && start_ >= buf_.size() / 2) {
    // Moving the unfinished rest costs no more than the records just taken out.
    buf_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  taken.too_large = buffered() > k_max_unfinished;
  return taken;
}

void RecordReader::clear() {
  buf_.clear();
  buf_.shrink_to_fit();
  start_ = scanned_ = 0;
}

std::optional<std::string> event_name(std::string_view record) {
  std::optional<std::string> name;
  for_each_line(record, [&](std::string_view line) {
    if (line.starts_with("event:")) {
      name = std::string(gateway::trim_white_space(line.substr(6)));
      return false;
    }
    return true;
  });
  return name;
}

std::vector<std::string> data_lines(std::string_view record) {
  std::vector<std::string> out;
  for_each_line(record, [&](std::string_view line) {
    if (line.starts_with("data:")) out.emplace_back(gateway::trim_white_space(line.substr(5)));
    return true;
  });
  return out;
}

std::optional<std::string> event_data(std::string_view record) {
  std::string joined;
  bool first = true;
  bool any_text = false;
  for (const auto& line : data_lines(record)) {
    if (!first) joined += '\n';
    joined += line;
    first = false;
    any_text = any_text || !line.empty();
  }
  // No data lines, or only empty ones: no data.
  if (!any_text) return std::nullopt;
  return joined;
}

bool valid_request_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> member_login_request_id(std::string_view data) {
  auto parsed = json::parse(data);
  if (!parsed) return std::nullopt;
  auto event = records::MemberLoginEventData::from_json(*parsed);
  if (!event) return std::nullopt;
  return std::move(event->request_id);
}

}  // namespace portal_events
