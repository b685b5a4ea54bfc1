// The Wi-Fi sales commands, one typed wrapper each, and the text of their failure keys.
import { errorKey, invoke } from '../bridge';
import { translate as t } from '../i18n/language';
import type { MembersOverview } from '../members/rules';
import type {
  Kpis,
  LedgerReport,
  MemberInput,
  Member,
  OnlineStatus,
  PackageCreated,
  PaymentMethod,
  Plan,
  PrintMode,
  Settings,
  Ticket,
  WifiSessions,
  WifiStatus,
} from './types';

type Call = <T>(name: string, args?: object) => Promise<T>;

/** The wrappers over any command caller (the bridge in the page, a fake in tests). */
export function wifiCommands(call: Call) {
  return {
    status: () => call<WifiStatus>('wifi_status', {}),
    takeOverPortal: () => call<null>('wifi_take_over_portal', {}),
    settingsGet: () => call<Settings>('wifi_settings_get', {}),
    onlineStatus: () => call<OnlineStatus>('wifi_online_status', {}),
    onlineRefresh: () => call<OnlineStatus>('wifi_online_refresh', {}),
    onlineOnboard: (country: string) => call<unknown>('wifi_online_onboard', { country }),
    settingsSave: (settings: Settings) => call<Settings>('wifi_settings_save', { settings }),
    plansList: (includeInactive: boolean) => call<Plan[]>('wifi_plans_list', { includeInactive }),
    planSave: (plan: Plan) => call<Plan>('wifi_plan_save', { plan }),
    planDelete: (id: string) => call<unknown>('wifi_plan_delete', { id }),
    plansReorder: (ids: string[]) => call<unknown>('wifi_plans_reorder', { ids }),
    voucherSellNew: (planId: string, paymentMethod: string, validityDays: number | null) =>
      call<Ticket>('wifi_voucher_sell_new', { planId, paymentMethod, validityDays }),
    packageCreate: (
      planId: string,
      quantity: number,
      validityDays: number | null,
      printMode: PrintMode,
      a4Layout: string | null,
    ) => call<PackageCreated>('wifi_package_create', { planId, quantity, validityDays, printMode, a4Layout }),
    ticketsList: (status: string | null) => call<Ticket[]>('wifi_tickets_list', { status, limit: 1000 }),
    ticketSell: (id: string, paymentMethod: string) => call<Ticket>('wifi_ticket_sell', { id, paymentMethod }),
    ticketCancel: (id: string) => call<number>('wifi_ticket_cancel', { id }),
    ticketDelete: (id: string) => call<number>('wifi_ticket_delete', { id }),
    packageTickets: (packageId: string) => call<Ticket[]>('wifi_package_tickets', { packageId }),
    packagePrinted: (packageId: string, layout: string) => call<unknown>('wifi_package_printed', { packageId, layout }),
    kpis: (todayStart: number, monthStart: number) => call<Kpis>('wifi_kpis', { todayStart, monthStart }),
    sessions: () => call<WifiSessions>('wifi_sessions', {}),
    membersList: (query: string | null, includeInactive: boolean) =>
      call<Member[]>('wifi_members_list', { query, includeInactive }),
    memberTicketsList: (memberId: string) => call<Ticket[]>('wifi_member_tickets_list', { memberId }),
    memberSaleCreate: (planId: string, memberId: string, paymentMethod: string, validityDays: number | null) =>
      call<Ticket>('wifi_member_sale_create', { planId, memberId, paymentMethod, validityDays }),
    membersOverview: () => call<MembersOverview>('wifi_members_overview', {}),
    memberSave: (member: MemberInput) => call<unknown>('wifi_member_save', { member }),
    memberSetActive: (id: string, active: boolean) => call<unknown>('wifi_member_set_active', { id, active }),
    memberDelete: (id: string) => call<unknown>('wifi_member_delete', { id }),
    memberChangePassword: (id: string, newPassword: string) =>
      call<unknown>('wifi_member_change_password', { id, newPassword }),
    ledgerReport: (from: number, to: number, rowLimit: number | null, rowOffset?: number) =>
      call<LedgerReport>('wifi_ledger_report', rowOffset === undefined ? { from, to, rowLimit } : { from, to, rowLimit, rowOffset }),
    reportRange: (preset: string) => call<[number, number] | null>('wifi_report_range', { preset }),
    paymentMethodsList: (includeInactive: boolean) =>
      call<PaymentMethod[]>('wifi_payment_methods_list', { includeInactive }),
    paymentMethodSave: (method: PaymentMethod) => call<PaymentMethod>('wifi_payment_method_save', { method }),
    paymentMethodDelete: (id: string) => call<unknown>('wifi_payment_method_delete', { id }),
    paymentMethodSetActive: (id: string, active: boolean) =>
      call<unknown>('wifi_payment_method_set_active', { id, active }),
    paymentMethodsReorder: (ids: string[]) => call<unknown>('wifi_payment_methods_reorder', { ids }),
  };
}

export type WifiCommands = ReturnType<typeof wifiCommands>;

/** The page's wrappers over the command bridge. */
export const wifi: WifiCommands = wifiCommands(invoke);

const ERROR_KEYS: Record<string, string> = {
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
};

/** The dictionary key for a failure key; unknown keys give the generic text. */
export function wifiErrorKey(error: unknown): string {
  return ERROR_KEYS[errorKey(error)] ?? 'genericError';
}

/** The translated text of a failed Wi-Fi command; never fails. */
export function wifiErrorText(error: unknown): string {
  const key = wifiErrorKey(error);
  return t(key, key === 'members.error.passwordTooShort' ? { min: 4 } : undefined);
}
