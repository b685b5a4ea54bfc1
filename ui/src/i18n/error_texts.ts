// The text of each error key that the application answers with and that no screen words in its own way: the
// dictionary key to show for it. Screens with texts of their own for a key (sign-in, backups, updates, the
// gateway's installation) keep them; the others fall back to this table, and to the generic text after it.

const ERROR_TEXTS: Readonly<Record<string, string>> = {
  fractionDigitsChangeWouldRound: 'settings.fractionDigitsRescaleFailed',
  fractionDigitsChangeTooLarge: 'settings.fractionDigitsRescaleFailed',
  'wifi_plan.name_required': 'wifiSales.plan.error.nameRequired',
  'wifi_plan.name_taken': 'wifiSales.plan.error.nameTaken',
  'wifi_plan.quota_required': 'wifiSales.plan.error.quotaRequired',
  'wifi_plan.devices_invalid': 'wifiSales.plan.error.devicesInvalid',
  'wifi_plan.speed_invalid': 'wifiSales.plan.error.speedInvalid',
  'wifi_online.currency_invalid': 'wifiSales.online.currencyInvalid',
  'wifi_online.country_invalid': 'wifiSales.online.countryInvalid',
  invalid_country: 'wifiSales.online.countryInvalid',
  provider_unavailable: 'wifiSales.online.providerUnavailable',
  'wifi_plan.price_invalid': 'wifiSales.plan.error.priceInvalid',
  'wifi_plan.not_found': 'wifiSales.plan.error.notFound',
  'wifi_plan.has_tickets': 'wifiSales.plan.deleteBlocked',
  'ticket.not_pending': 'tickets.error_not_pending',
  'ticket.quantity_invalid': 'tickets.error_quantity_invalid',
  'ticket.cannot_delete': 'wifiSales.error.cannotDeleteVoucher',
  'ticket.not_found': 'tickets.error_not_found',
  'ticket.code_exhausted': 'tickets.error_code_exhausted',
  'ticket.validity_invalid': 'tickets.error_validity_invalid',
  'code.hash_failed': 'tickets.error_code_hash_failed',
  'code.random_unavailable': 'tickets.error_code_random_unavailable',
  'wifi.server_managed': 'wifiServerManaged',
  'wifi.owner_unknown': 'wifiOwnerUnknown',
  'member.username_required': 'members.error.usernameRequired',
  'member.password_required': 'members.error.passwordRequired',
  'member.username_taken': 'members.error.usernameTaken',
  'member.not_found': 'members.error.notFound',
  'member.inactive': 'members.error.inactive',
  'payment_method.name_required': 'wifiSales.paymentMethod.error.nameRequired',
  'payment_method.type_invalid': 'wifiSales.paymentMethod.error.typeInvalid',
  'payment_method.not_found': 'wifiSales.paymentMethod.error.notFound',
  'payment_method.name_taken': 'wifiSales.paymentMethod.error.nameTaken',
  'payment_method.in_use': 'wifiSales.paymentMethod.error.inUse',
  invalidPaymentMethod: 'wifiSales.error.invalidPaymentMethod',
  'member.has_open_vouchers': 'members.error.hasOpenVouchers',
  'member.password_too_short': 'members.error.passwordTooShort',
  'settings.unreadable': 'settings.error.unreadable',
  'access.denied': 'accessDenied',
  'access.signed_out': 'accessSignedOut',
  guest_sales_unavailable: 'accountErrorTemporary',
  autostart_failed: 'background.autostartFailed',
  tray_unavailable: 'background.trayUnavailable',
};

/** The dictionary key for an application error key, or null when the table has none. */
export function errorTextKey(key: string): string | null {
  return Object.prototype.hasOwnProperty.call(ERROR_TEXTS, key) ? ERROR_TEXTS[key]! : null;
}
