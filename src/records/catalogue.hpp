// The sales desk's catalogue records: Plan, PaymentMethod, Settings and PaperWidth, with their one JSON form.
// Writers give every field in table order (absent optional values as null); readers take the object form or the
// array form and complain in serde's words. Readers test JSON types and integer ranges only; the stores apply
// every further rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "records/args.hpp"

namespace records {

struct Plan {
  std::optional<std::string> id;  // absent: a plan not saved yet
  std::string name;
  std::optional<std::int64_t> duration_minutes;
  std::optional<std::int64_t> data_mb;
  std::int64_t max_devices = 1;
  std::optional<std::int64_t> down_kbps;
  std::optional<std::int64_t> up_kbps;
  std::int64_t price_minor = 0;
  std::optional<std::int64_t> expires_in_hours;
  std::int64_t sort_order = 0;
  bool active = true;
  bool online = true;

  Json to_json() const;
  // Object or array form (11 or 12 elements); `sort_order` defaults to 0 and `online` to true.
  static Result<Plan> from_json(const Json& v);
  // The argument "plan" of wifi_plan_save, with the bridge's failure text.
  static Result<Plan> from_command(const Args& args) { return args.record<Plan>("plan"); }
  bool operator==(const Plan&) const = default;
};

struct PaymentMethod {
  std::optional<std::string> id;  // absent: a method not saved yet
  std::string name;
  std::string method_type;  // "cash" or "card"; "online" only for the hidden built-in row
  bool active = true;
  std::int64_t sort_order = 0;

  Json to_json() const;
  // Object or array form (4 or 5 elements); `sort_order` defaults to 0.
  static Result<PaymentMethod> from_json(const Json& v);
  // The argument "method" of wifi_payment_method_save.
  static Result<PaymentMethod> from_command(const Args& args) { return args.record<PaymentMethod>("method"); }
  bool operator==(const PaymentMethod&) const = default;
};

enum class PaperWidth : std::uint8_t { mm58 = 0, mm80 = 1 };

std::string_view to_word(PaperWidth w);
Result<PaperWidth> paper_width_from_json(const Json& v);

// Every field has a default: an absent member or a left-off trailing array element takes it.
struct Settings {
  std::string venue_name;
  std::string accent = "cyan";
  std::string default_lang = "en";
  std::uint8_t code_letters = 3;
  std::string network_name;
  std::string currency_symbol = "\u20BA";
  std::uint8_t fraction_digits = 2;
  std::uint8_t business_day_start_hour = 5;
  PaperWidth slip_paper_width = PaperWidth::mm58;
  bool print_on_create = false;
  bool print_on_sell = false;
  bool online_sale_enabled = false;
  std::string online_currency;

  static Settings defaults() { return Settings{}; }
  Json to_json() const;
  static Result<Settings> from_json(const Json& v);
  // The argument "settings" of wifi_settings_save.
  static Result<Settings> from_command(const Args& args) { return args.record<Settings>("settings"); }
  // Stored text: the same rules after parsing; a failure is an error, never the defaults.
  static Result<Settings> from_text(std::string_view text);
  bool operator==(const Settings&) const = default;
};

Json to_json(const std::vector<Plan>& plans);
Json to_json(const std::vector<PaymentMethod>& methods);

}  // namespace records
