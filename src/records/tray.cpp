// The TrayTexts reader.
#include "records/tray.hpp"

#include <array>

namespace records {

namespace {
constexpr std::array<std::string_view, 5> k_fields = {"tooltip", "open", "switch_cashier", "status", "quit"};
}

Result<TrayTexts> read_tray_texts(const Json& value) {
  json::RecordReader r(value, "TrayTexts", k_fields, k_fields.size());
  if (r.shape_error()) return fail(*r.shape_error());
  TrayTexts t;
  std::array<std::string*, 5> out = {&t.tooltip, &t.open, &t.switch_cashier, &t.status, &t.quit};
  // A value of the wrong type is reported at once; a missing member only after every present one was read.
  std::optional<std::size_t> missing;
  for (std::size_t i = 0; i < k_fields.size(); ++i) {
    const Json* v = r.get(i);
    if (v == nullptr) {
      if (!missing) missing = i;
      continue;
    }
    auto text = json::read_text(*v);
    if (!text) return text.error();
    *out[i] = std::move(*text);
  }
  if (missing) return fail(r.missing(*missing));
  return t;
}

}  // namespace records
