// The Wi-Fi sales records as the application sends them.

export interface Settings {
  venue_name: string;
  accent: string;
  default_lang: string;
  code_letters: number;
  network_name: string;
  currency_symbol: string;
  fraction_digits: number;
  business_day_start_hour: number;
  slip_paper_width: 'mm58' | 'mm80';
  print_on_create: boolean;
  print_on_sell: boolean;
  online_sale_enabled: boolean;
  online_currency: string;
}

export type MoneySettings = Pick<Settings, 'fraction_digits' | 'currency_symbol'>;

export interface Plan {
  id: string | null;
  name: string;
  duration_minutes: number | null;
  data_mb: number | null;
  max_devices: number;
  down_kbps: number | null;
  up_kbps: number | null;
  price_minor: number;
  expires_in_hours: number | null;
  sort_order: number;
  active: boolean;
  online?: boolean;
}

export interface PaymentMethod {
  id: string | null;
  name: string;
  method_type: string;
  active: boolean;
  sort_order: number;
}

export interface Ticket {
  id: string;
  code: string;
  plan_id: string | null;
  plan_name: string | null;
  package_id: string | null;
  status: string;
  duration_minutes: number | null;
  data_mb: number | null;
  max_devices: number;
  down_kbps: number | null;
  up_kbps: number | null;
  price_minor: number;
  expires_in_hours: number | null;
  created_at: number;
  sold_at: number | null;
  expires_at: number | null;
  used_at: number | null;
  use_count: number;
  used_bytes: number | null;
  payment_method: string | null;
  member_id: string | null;
  member_name: string | null;
  member_sale: boolean;
}

export interface Kpis {
  today_sold_count: number;
  today_revenue_minor: number;
  month_sold_count: number;
  month_revenue_minor: number;
  active_count: number;
  active_in_use_count: number;
  stock_count: number;
}

export type PortalOwner = 'checking' | 'unknown' | 'app' | 'server';

export interface WifiStatus {
  owner: PortalOwner;
  last_sync_at: number | null;
  last_error: string | null;
}

export interface LiveSession {
  kind?: string | null;
  mac: string;
  ip?: string | null;
  hostname?: string | null;
  code?: string | null;
  plan_name?: string | null;
  total_secs?: number | null;
  remaining_secs?: number | null;
  total_bytes?: number | null;
  remaining_bytes?: number | null;
  down_bytes?: number | null;
  up_bytes?: number | null;
  max_devices?: number | null;
  devices?: number | null;
  down_kbps?: number | null;
  up_kbps?: number | null;
  limit_down_kbps?: number | null;
  limit_up_kbps?: number | null;
  online_since?: number | null;
  last_seen?: number | null;
}

export interface WifiSessions {
  gateway: string;
  sessions: LiveSession[];
}

export interface PackageCreated {
  package_id: string;
  tickets?: Ticket[];
}

export interface Member {
  id: string;
  username: string;
  full_name: string;
  phone?: string | null;
  email?: string | null;
  note?: string | null;
  active: boolean;
}

export interface OnlineAccount {
  provider?: string;
  status: string;
  ready: boolean;
}

export interface OnlineStatus {
  enabled?: boolean;
  currency?: string | null;
  unavailable?: string | null;
  account?: OnlineAccount | null;
}

export type PrintMode = 'a4' | 'thermal' | 'none';
export type A4Layout = 'auto' | '2x5' | '2x8' | '3x8';

export interface MemberInput {
  id: string | null;
  username: string;
  password: string | null;
  full_name: string;
  phone: string | null;
  email: string | null;
  note: string | null;
  active: boolean;
  created_at: number;
}

export interface ReportTotals {
  sales_minor: number;
  sales_count: number;
  refunds_minor: number;
  refunds_count: number;
  net_minor: number;
}

export interface ReportGroup extends ReportTotals {
  key: string;
  label: string | null;
}

export interface ReportDay extends ReportTotals {
  day_start: number;
}

export interface LedgerEntry {
  id: string;
  kind: string;
  plan_name: string | null;
  member_name: string | null;
  payment_method_id: string | null;
  amount_minor: number;
  created_at: number;
}

export interface LedgerReport {
  totals: ReportTotals;
  by_payment_method: ReportGroup[];
  by_plan: ReportGroup[];
  by_day: ReportDay[];
  rows: LedgerEntry[];
  read_at?: number;
}
