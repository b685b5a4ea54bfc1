// The English dictionary against the code that reads it.
import { describe, expect, it } from 'vitest';
import english from '../../locales/en.json';
import { BUILT_IN_ROLES, PERMISSIONS } from '../access/session';
import { NAV_ITEMS } from '../shell/nav';

const dict = english as Record<string, unknown>;

// Every source file of the front end, as text.
const sources = import.meta.glob(['../**/*.{ts,tsx}', '!../**/*.test.{ts,tsx}'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

describe('the English dictionary', () => {
  it('holds only texts', () => {
    const notText = Object.entries(dict).filter(([, v]) => typeof v !== 'string');
    expect(notText).toEqual([]);
  });

  it('has every key that the code asks for by name', () => {
    const used = new Set<string>();
    for (const text of Object.values(sources)) {
      for (const m of text.matchAll(/\bt\(\s*'([A-Za-z0-9_.]+)'/g)) if (!m[1]!.endsWith('.')) used.add(m[1]!);
      for (const m of text.matchAll(/\b(?:notify|cashierErrorText|text:)\s*\(?\s*'([A-Za-z][A-Za-z0-9_.]+)'/g)) {
        if (m[1]!.includes('.') || /[A-Z]/.test(m[1]!)) used.add(m[1]!);
      }
    }
    expect(used.size).toBeGreaterThan(50);
    expect([...used].filter((k) => !(k in dict))).toEqual([]);
  });

  it('has every key that is composed at run time', () => {
    const composed = [
      ...['pending', 'active', 'inUse', 'used', 'inactive', 'cancelled', 'expired'].map((s) => 'wifiSales.status.' + s),
      ...['list', 'card', 'icon'].map((v) => 'wifiSales.devicesView.' + v),
      ...['currency_missing', 'not_loaded', 'account_not_ready', 'off'].map((r) => 'wifiSales.online.blocked.' + r),
      ...['not_started', 'pending', 'complete', 'rejected'].map((s) => 'wifiSales.online.accountStatus.' + s),
      ...NAV_ITEMS.map((i) => i.label),
      ...BUILT_IN_ROLES.map((r) => r.label),
      ...PERMISSIONS.map((p) => 'roles.perm.' + p),
      ...['restartService', 'restartPc', 'stopService', 'shutdownPc'].flatMap((a) =>
        ['', 'Title', 'Body', 'Confirm'].map((end) => 'power.' + a + end),
      ),
      ...['active', 'cancelled', 'expired', 'finished', 'inUse', 'inactive', 'pending', 'unused', 'used'].map(
        (s) => 'wifiSales.status.' + s,
      ),
      ...['accountErrorInvalidCredentials', 'accountErrorInvalidWithCode', 'accountBannerSessionLost', 'accountErrorTemporary'],
    ];
    expect(composed.filter((k) => !(k in dict))).toEqual([]);
  });

  it('writes every plural block with braces that close and an "other" option', () => {
    const bad: string[] = [];
    for (const [key, value] of Object.entries(dict)) {
      const text = String(value);
      let depth = 0;
      for (const ch of text) {
        if (ch === '{') depth++;
        if (ch === '}') depth--;
        if (depth < 0) break;
      }
      if (depth !== 0) bad.push(key);
      for (const m of text.matchAll(/\{(\w+),\s*plural,/g)) {
        if (!/\bother\s*\{/.test(text.slice(m.index))) bad.push(key);
      }
    }
    expect(bad).toEqual([]);
  });
});
