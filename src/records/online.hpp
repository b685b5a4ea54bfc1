// Online guest sales records: the gateway's orders answer with its orders and their plans, the cloud's guest-sales
// configuration with the payment-provider account, the online-sales status reply, and the entry of one plan in
// the portal's online-sale offer. Readers take the object form or the array form (by position) and refuse a
// member given twice, a wrong JSON type, a missing required field and a wrong element count; members they do not
// know are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "records/catalogue.hpp"

namespace records {

// The plan of one order: the application's plan id and the price the portal offered (0 when absent).
struct GatewayPlan {
  std::string id;
  std::int64_t price_minor = 0;

  // Array form: 1 or 2 elements.
  static Result<GatewayPlan> from_json(const Json& v);
  bool operator==(const GatewayPlan&) const = default;
};

// One order at the gateway. `status` is kept as the generic value it was (null included); the orders loop acts
// only on an object whose text member `state` is "pending" or "checkout" (state_word()).
struct GatewayOrder {
  std::string id;
  GatewayPlan plan;
  Json status;

  // Array form: exactly 3 elements.
  static Result<GatewayOrder> from_json(const Json& v);
  // The text member `state` of an object status; none for any other shape.
  std::optional<std::string> state_word() const;
  // True for a reference the orders loop handles: exactly 32 lower-case hexadecimal characters.
  bool has_valid_reference() const;
};

// The gateway's answer to GET "/api/portal/orders". One unreadable order makes the whole answer unreadable.
struct OrdersAnswer {
  std::vector<GatewayOrder> orders;       // absent: none; null is refused
  std::optional<std::string> portal_url;  // absent or null: none

  // Array form: 0 to 2 elements.
  static Result<OrdersAnswer> from_json(const Json& v);
};

// The venue's account at the payment provider. Every field defaults (empty texts, false flags).
struct AccountView {
  std::string provider;
  std::string status;
  bool charges_enabled = false;
  bool payments_enabled = false;
  bool ready = false;

  Json to_json() const;
  // Array form: 0 to 5 elements.
  static Result<AccountView> from_json(const Json& v);
  bool operator==(const AccountView&) const = default;
};

// The cloud's guest-sales configuration of the signed-in venue. Every field defaults; null is refused for both.
struct GuestConfig {
  AccountView account;
  std::vector<std::string> payment_domains;

  static Result<GuestConfig> from_json(const Json& v);
  bool operator==(const GuestConfig&) const = default;
};

// The reply of wifi_online_status and wifi_online_refresh.
struct OnlineStatus {
  bool enabled = false;
  std::string currency;
  std::optional<std::string> unavailable;  // the first reason online sales cannot run, or none
  std::optional<AccountView> account;      // none while no configuration has been loaded
  std::optional<std::string> last_error;

  Json to_json() const;
};

// The first reason why online sales cannot run, tested in this order: "off" (not enabled), "currency_missing"
// (the currency is not exactly 3 characters), "not_loaded" (no configuration loaded), "account_not_ready",
// "not_loaded" (no payment domains); none when they can run.
std::optional<std::string> online_unavailable(bool enabled, const std::string& currency,
                                              const std::optional<GuestConfig>& loaded);

// The status reply from the settings' two values, the loaded configuration and the last error key.
OnlineStatus online_status(bool enabled, const std::string& currency, const std::optional<GuestConfig>& loaded,
                           std::optional<std::string> last_error);

// The entry of one plan in the portal's online-sale offer, with its limits brought into the ranges the portal
// accepts; its members sort by name. None for a plan without an id, which is left out of the offer.
std::optional<SortedJson> online_sale_plan_entry(const Plan& plan);

}  // namespace records
