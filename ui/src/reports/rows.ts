// The columns of the report's rows, shared by the screen, the print view and the CSV file.
import { translate as t } from '../i18n/language';
import { DASH, formatDateTime, formatMoney } from '../wifi/display';
import type { LedgerEntry, LedgerReport, ReportGroup, Settings } from '../wifi/types';

export const HEADER_KEYS = ['reports.columns.date', 'reports.columns.kind', 'wifiSales.columns.package', 'members.fullNameLabel', 'paymentMethod', 'wifiSales.columns.price'];

/** The name of a row's payment method: its group's label, else the group's key, else the id; "-" without one. */
export function methodName(row: Pick<LedgerEntry, 'payment_method_id'>, groups: readonly ReportGroup[]): string {
  const id = row.payment_method_id;
  if (id === null || id === undefined) return DASH;
  const group = groups.find((g) => g.key === id);
  return group ? (group.label ?? group.key) : id;
}

/** The cells of one row, as shown in print and written to the file. */
export function rowCells(row: LedgerEntry, report: LedgerReport, settings: Settings): string[] {
  return [
    formatDateTime(row.created_at),
    t(row.kind === 'refund' ? 'reports.kindRefund' : 'reports.kindSale'),
    row.plan_name ?? DASH,
    row.member_name ?? DASH,
    methodName(row, report.by_payment_method),
    formatMoney(row.amount_minor, settings),
  ];
}

