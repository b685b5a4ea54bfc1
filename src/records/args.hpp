// Reading command arguments by name from the invoke payload, with the bridge's wording for complaints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace records {

class Args {
 public:
  Args(std::string command, Json payload) : command_(std::move(command)), payload_(std::move(payload)) {}

  const std::string& command() const { return command_; }
  const Json& payload() const { return payload_; }
  // The value under key, or nullptr when absent.
  const Json* find(std::string_view key) const;

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> opt_boolean(std::string_view key) const;
  Result<std::int64_t> i64(std::string_view key) const;
  Result<std::optional<std::int64_t>> opt_i64(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::optional<std::uint32_t>> opt_u32(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  Result<Json> any(std::string_view key) const;  // missing reads as null

  // Reads a record argument with R::from_json(const Json&) -> Result<R>, whose error is the reader's complaint.
  template <class R>
  Result<R> record(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr) return missing(key);
    auto r = R::from_json(*v);
    if (!r) return invalid(key, r.error().key);
    return r;
  }

  // "invalid args `key` for command `name`: complaint"
  Error invalid(std::string_view key, std::string_view complaint) const;
  Error missing(std::string_view key) const;

 private:
  std::string command_;
  Json payload_;
};

}  // namespace records
