// Online guest sales: a guest picks a plan on the gateway's portal and pays through the venue's payment account
// behind the cloud; the desk takes the order, opens a checkout at the cloud, hands its address to the gateway,
// watches the payment and settles a paid order into exactly one sold voucher, booked like a desk sale.
//
// The order's life is kept in `wifi_online_orders` (one row per gateway order the desk began a checkout for):
// 'opening' -> 'checkout' -> 'sold' -> 'done', or 'failed' (refused, or the payment ended without money), or
// 'paid_unsold' (paid but the sale failed). The sale itself happens at most once per order whatever is repeated
// (db::fulfil_online_order), so every step after the sale may be retried on the next report of the charge.
//
// Lock order of the settlement: SalesLock shared, then portal_lock, then the WifiDb lock inside each worker.
// Log lines begin with "wifi online: " and never carry a voucher code (the ticket id stands for it).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "base/sql.hpp"
#include "gateway/client.hpp"
#include "portal/state.hpp"
#include "records/catalogue.hpp"
#include "records/online.hpp"

struct AppState;
class Dispatcher;
class TestHooks;

namespace online {

// The payment provider's Connect onboarding address: an onboarding link must begin with it.
inline constexpr std::string_view k_onboarding_prefix = "https://connect.stripe.com/";
// At most this many order references go into one "status" request.
inline constexpr std::size_t k_status_batch = 50;
// The cloud receives at most this many characters (Unicode scalar values) of a plan's name.
inline constexpr std::size_t k_plan_name_chars = 120;

// --- amounts and the offer ---

struct ProviderAmount {
  bool convertible = false;
  std::int64_t amount = 0;  // in the provider's minor units of the currency
};

// A price in the desk's minor units (`fraction_digits` 0 to 3) in the provider's minor units of `currency` (an
// upper-case code of three letters; exponent 0 for JPY and the like, 3 for BHD and the like, else 2). Never
// rounds: a remainder, an overflow or a step the provider refuses (ISK and UGX: 100; the exponent-3 currencies:
// 10) makes it not convertible.
ProviderAmount provider_amount(std::int64_t amount, int fraction_digits, std::string_view currency);

// The portal configuration's "online_sale" member, or none when online sale is off, no configuration is cached,
// the account is not ready, the currency is not three characters or no payment domain is known. `plans` are the
// active, not deleted plans in list order; a plan is offered when it is online, costs more than 0 and converts.
std::optional<SortedJson> online_sale_offer(const records::Settings& settings, const std::vector<records::Plan>& plans,
                                            const std::optional<records::GuestConfig>& cached);

// The status reply from the settings and the cache.
records::OnlineStatus status(const records::Settings& settings, const portal::GuestConfigCache& cache);

// Whether the cloud's checkout address may go to the gateway: https, and its host one of the payment domains
// (compared without case). A guest is never sent to any other place.
bool checkout_url_allowed(std::string_view checkout_url, const std::vector<std::string>& payment_domains);

// --- the order rows (blocking; the caller holds the WifiDb lock) ---

struct OrderRow {
  std::string plan_id;
  std::int64_t amount_minor = 0;
  std::optional<std::int64_t> charge_id;
  std::optional<std::string> ticket_id;
  std::string status;
};

// Whether the order was paid: its voucher is sold ('sold', 'done', or any row with a ticket), or the sale of a
// paid order failed ('paid_unsold'). A paid order is never refused.
bool is_paid(const OrderRow& row);

// The row of an order; none when it has none or on a database error.
std::optional<OrderRow> find_order(sql::Db& db, const std::string& order_ref);

// What the intake may send to the cloud for an order: the amount in the provider's units.
struct OpenedOrder {
  std::string plan_name;
  std::int64_t amount_minor = 0;
  std::string currency;
};

// The intake's checks, and for a new order its row ('opening'). `paid` is set, before any check, when the order's
// row is paid: it is handed over, not sold again. `refusal` is set when the order may not be sold: "off",
// "currency_missing", "not_loaded", "account_not_ready", "plan_not_offered", "price_changed",
// "price_not_convertible", "currency_changed" or a database error's text.
struct OpenResult {
  std::optional<OpenedOrder> opened;
  bool paid = false;
  std::string refusal;
};
OpenResult open_order(sql::Db& db, const std::string& order_ref, const std::string& gateway_id,
                      const std::string& plan_id, std::int64_t gateway_price,
                      const std::optional<records::GuestConfig>& cached);

// The row statements. Each changes the row of that reference whatever its status, and nothing when it has none.
Status mark_checkout(sql::Db& db, const std::string& order_ref, std::optional<std::int64_t> charge_id);
// A given error replaces the row's, none keeps it.
Status set_order_status(sql::Db& db, const std::string& order_ref, std::string_view status,
                        const std::optional<std::string>& error);
Status set_admitted(sql::Db& db, const std::string& order_ref, bool admitted);
// admitted 0 and error 'gateway_gone', unless the device was already admitted.
Status mark_gateway_gone(sql::Db& db, const std::string& order_ref);

// --- the cloud's configuration ---

// Fetches the guest-sales configuration into the cache ("&refresh=true" when asked). A change of the cache sets
// portal_dirty; a change by a successful fetch also emits "wifi://changed". Errors: "guest_sales_unavailable"
// (no account state), "not_signed_in" and "guest_sales_unavailable" from the cloud (the cache emptied),
// "bad_answer" and every other cloud key (the cache kept).
rt::Task<Status> fetch_guest_config(AppState& app, bool refresh);

// --- orders at the gateway (coroutines on the runtime) ---

enum class Outcome { answered, rejected, failed };
struct OrderOutcome {
  Outcome outcome = Outcome::failed;
  Json body;  // the gateway's answer when answered
};

// POST "/api/portal/orders/<ref>/result": below 400 answered; 400, 404, 409, 422 rejected; anything else failed.
rt::Task<OrderOutcome> post_order_result(std::shared_ptr<gateway::Gateway> gw, std::string order_ref, Json body);

// Logs the refusal, marks an existing row 'failed' with the reason, and tells the gateway only "unavailable". A
// paid order is not refused: it goes to the settlement, which hands over its voucher.
rt::Task<void> refuse_order(AppState& app, std::shared_ptr<gateway::Gateway> gw, std::string order_ref,
                            std::string reason);

// The intake of one pending order: checks, row, cloud checkout, hand-over of the address to the gateway. An order
// listed again after it was paid goes to the settlement instead, whatever the settings and the configuration.
rt::Task<void> take_order(AppState& app, std::shared_ptr<gateway::Gateway> gw, records::GatewayOrder order,
                          std::optional<std::string> portal_url);

// The settlement of one paid order: one voucher sold (once per order), handed to the gateway, then the charge
// acknowledged to the cloud (`charge_id`, else the row's). Every failure before the acknowledgement leaves the
// charge to be reported again.
rt::Task<void> settle_paid_order(AppState& app, std::shared_ptr<gateway::Gateway> gw, std::string order_ref,
                                 std::optional<std::int64_t> charge_id);

// --- the loop ---

struct Timing {
  std::chrono::seconds idle{30};
  std::chrono::seconds busy{3};  // after a cycle in which the gateway listed any order
  std::chrono::seconds config_every{300};
  std::chrono::seconds settled_every{60};
};

// The loop's private state and one cycle of it; the task below waits between cycles.
class SalesLoop {
 public:
  explicit SalesLoop(Timing timing = {}) : timing_(timing), wait_(timing.idle) {}
  rt::Task<void> cycle(AppState& app);
  // The wait after the cycle just run; reading it sets the next one back to the idle interval.
  std::chrono::seconds take_wait();

 private:
  Timing timing_;
  std::chrono::seconds wait_;
  std::optional<clocks::MonoTime> last_config_;
  std::optional<clocks::MonoTime> last_settled_;
};

// Runs cycles until online_sales_wake is closed: at once, then after each wait (ended early by a raised wake).
rt::Task<void> online_sales_task(AppState& app, Timing timing = {});

// wifi_online_onboard, wifi_online_refresh, wifi_online_status.
void register_commands(Dispatcher& d);
// Test builds: "online_tick" {"secs": n} moves the clocks, wakes the loop and answers once it sleeps again;
// "online_kill_after_sale" makes the next settlement kill the process right after its sale was committed.
void register_test_hooks(TestHooks& hooks);

}  // namespace online
