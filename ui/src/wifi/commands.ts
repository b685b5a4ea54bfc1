// The Wi-Fi sales commands, one typed wrapper each, and the text of their failure keys.
import { errorKey, invoke } from '../bridge';
import { errorTextKey } from '../i18n/error_texts';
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


/** The dictionary key for a failure key; unknown keys give the generic text. */
export function wifiErrorKey(error: unknown): string {
  return errorTextKey(errorKey(error)) ?? 'genericError';
}

/** The translated text of a failed Wi-Fi command; never fails. */
export function wifiErrorText(error: unknown): string {
  const key = wifiErrorKey(error);
  return t(key, key === 'members.error.passwordTooShort' ? { min: 4 } : undefined);
}
