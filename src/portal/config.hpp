// The portal configuration that a push sends to the gateway: the vouchers, the branding, the guest-portal texts
// and languages, and the online-sale offer when there is one. Every object is a generic value written with its
// members in ascending byte order of their names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "portal/mapped_buffer.hpp"
#include "records/catalogue.hpp"
#include "records/tickets.hpp"
#include "wifi/tickets.hpp"

namespace portal {

// The "accent" and "accent_light" colours of an accent name (exact match; anything unknown is cyan).
std::pair<std::string_view, std::string_view> accent_colours(std::string_view accent);

// One {"code", "name"} per language of the table, in the table's order.
SortedJson languages_json(const SortedJson& table);

// `default_lang` when the table has exactly that code, else "en".
std::string default_language(const SortedJson& table, const std::string& wanted);

// The body of a push.
SortedJson build_config(const records::Settings& settings, const std::vector<records::PortalTicket>& vouchers,
                        std::uint64_t version, const std::optional<SortedJson>& online_sale);
// The same body as compact JSON text, byte for byte what json::dump(build_config(...)) gives, written straight
// into one string: a push carries every sold voucher, and the generic document costs many times what reading
// the vouchers does. The languages and texts, which never change, are written once per run.
std::string config_text(const records::Settings& settings, const std::vector<records::PortalTicket>& vouchers,
                        std::uint64_t version, const std::optional<SortedJson>& online_sale);

// The sold vouchers of a push as read under the database lock, codes still in clear, packed one after another in
// a mapped buffer: one growing block instead of a record and two texts a voucher, given back whole when it goes.
class SoldRows {
 public:
  Status add(const db::PortalRowView& row);
  std::size_t size() const { return count_; }
  // Each row in the order added; the views point into this buffer. An error of `fn` ends the walk and is given.
  template <class F>
  Status each(F&& fn) const {
    std::size_t at = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      db::PortalRowView row;
      at = unpack(at, row);
      if (auto ok = fn(static_cast<const db::PortalRowView&>(row)); !ok) return ok;
    }
    return {};
  }
  // The packed bytes, for the size of the body to come.
  std::size_t bytes() const { return packed_.size(); }

 private:
  std::size_t unpack(std::size_t at, db::PortalRowView& row) const;
  MappedBuffer packed_;
  std::size_t count_ = 0;
};

// The body of a push written from the rows into a mapped buffer of its own, every code hashed on the way: the same
// bytes as config_text gives for the rows' vouchers. Fails with the hash's error ("code.hash_failed").
Result<MappedBuffer> body_of(const records::Settings& settings, const SoldRows& sold, std::uint64_t version,
                             const std::optional<SortedJson>& online_sale);

}  // namespace portal
