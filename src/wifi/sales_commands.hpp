// The desk's sales commands: single vouchers, printed packages, selling, cancelling, deleting and listing tickets,
// the sales figures, the ledger report and the report presets. Each reads its arguments, runs its guard (and, for
// the commands that create, sell, cancel or delete vouchers, the portal-owner check), holds the sales lock shared
// where it sells or refunds, does its store work on a blocking worker under the WifiDb lock, flags the portal for a
// push after a successful sale, cancellation or deletion, and answers.
#pragma once

class Dispatcher;

namespace sales {

// wifi_voucher_create, wifi_voucher_sell_new, wifi_ticket_sell, wifi_ticket_cancel, wifi_ticket_delete,
// wifi_tickets_list, wifi_package_create, wifi_package_tickets, wifi_package_printed, wifi_kpis,
// wifi_ledger_report, wifi_report_range; all asynchronous.
void register_commands(Dispatcher& d);

}  // namespace sales
