// The commands of the sales desk's catalogue: Wi-Fi settings, plans and payment methods. All run as tasks on the
// runtime; their store work runs on a blocking worker under the WifiDb lock.
#pragma once

class Dispatcher;

namespace catalogue {

// wifi_settings_get, wifi_settings_save, wifi_plans_list, wifi_plan_save, wifi_plan_delete, wifi_plans_reorder,
// wifi_payment_methods_list, wifi_payment_method_save, wifi_payment_method_set_active,
// wifi_payment_method_delete, wifi_payment_methods_reorder.
void register_commands(Dispatcher& d);

}  // namespace catalogue
