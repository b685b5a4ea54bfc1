import { describe, expect, it } from 'vitest';
import type { LedgerEntry, LedgerReport, Settings } from '../wifi/types';
import { methodName, rowCells } from './rows';

const group = (key: string, label: string | null) => ({ key, label, sales_minor: 0, sales_count: 0, refunds_minor: 0, refunds_count: 0, net_minor: 0 });
const groups = [group('cash', 'Cash'), group('old', null)];

describe('payment method of a row', () => {
  it.each([
    [null, '-'],
    ['cash', 'Cash'],
    ['old', 'old'],
    ['gone', 'gone'],
  ])('%j is shown as %j', (id, name) => {
    expect(methodName({ payment_method_id: id }, groups)).toBe(name);
  });
});

describe('row cells', () => {
  const settings = { fraction_digits: 2, currency_symbol: '₺' } as Settings;
  const report = { by_payment_method: groups } as LedgerReport;
  const row = (over: Partial<LedgerEntry>): LedgerEntry => ({
    id: 'l1', kind: 'sale', plan_name: '1 hour', member_name: null, payment_method_id: 'cash', amount_minor: 1250, created_at: 0, ...over,
  });
  it('a refund keeps its positive amount; missing package and member are "-"', () => {
    const cells = rowCells(row({ kind: 'refund', plan_name: null }), report, settings);
    expect(cells.slice(1)).toEqual(['Refund', '-', '-', 'Cash', '12.50 ₺']);
    expect(rowCells(row({}), report, settings)[1]).toBe('Sale');
  });
});
