// The gateway's event stream (server-sent events): the record reader, fed the body in pieces as they arrive, and
// the reading of one record's event name and data. A record ends at two LF bytes in a row; at most 65536 bytes
// of an unfinished record are kept, one more breaks the connection.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portal_events {

inline constexpr std::size_t k_max_unfinished = 65536;

class RecordReader {
 public:
  struct Taken {
    std::vector<std::string> records;  // the complete records in arrival order, each with its "\n\n"
    bool too_large = false;            // more than 65536 bytes of an unfinished record remain
  };

  // Appends a piece and takes out every complete record. A record that is not valid UTF-8 is dropped. The search
  // for a record's end starts where the last one stopped, so however the bytes are split the work stays linear.
  Taken feed(std::string_view piece);
  // Empties the buffer (a new connection).
  void clear();
  // Bytes kept of the unfinished record.
  std::size_t buffered() const { return buf_.size() - start_; }

 private:
  std::string buf_;
  std::size_t start_ = 0;    // where the unfinished record begins
  std::size_t scanned_ = 0;  // every position before this one was searched for "\n\n" without a hit
};

// The rest of the first line beginning "event:", trimmed of Unicode white space; none without such a line. Lines
// split at LF, a CR at a line's end removed; a last line without LF counts.
std::optional<std::string> event_name(std::string_view record);
// The rest of every line beginning "data:", each trimmed at both ends, in order.
std::vector<std::string> data_lines(std::string_view record);
// The data lines joined with LF; none when that is empty.
std::optional<std::string> event_data(std::string_view record);

// 1 to 64 characters, each an ASCII letter, digit or "-": safe in request paths and log lines as it is.
bool valid_request_id(std::string_view id);

// The request id of a "portal_member_login" record's data (a JSON object or a one-element array); none when the
// data is not such a record.
std::optional<std::string> member_login_request_id(std::string_view data);

}  // namespace portal_events
