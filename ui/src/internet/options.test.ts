import { describe, expect, it } from 'vitest';
import {
  readConnectionLog,
  readSniEnabledAt,
  retentionOf,
  setConnectionLog,
  setSni,
  sniElapsed,
  sniOn,
  writeSniEnabledAt,
  SNI_ENABLED_AT_KEY,
} from './options';

describe('SNI splitting', () => {
  it.each([
    [{}, false],
    [{ sni_split: { parts: 1, full: false } }, false],
    [{ sni_split: { parts: 2, full: false } }, true],
    [{ sni_split: { full: true } }, true],
    [{ sni_split: { full: 'true' } }, false],
  ])('%j is on: %s', (doc, on) => {
    expect(sniOn(doc)).toBe(on);
  });

  it('switching off writes one part and full false', () => {
    const doc: Record<string, unknown> = { sni_split: { parts: 2, full: false } };
    setSni(doc, false);
    expect(doc.sni_split).toEqual({ parts: 1, full: false });
    expect(sniOn(doc)).toBe(false);
  });

  it.each([
    [59 * 60_000, { unit: 'seconds', count: 3540 }],
    [61 * 60_000, { unit: 'hours', count: 1 }],
    [0, { unit: 'seconds', count: 1 }],
    [-5000, { unit: 'seconds', count: 1 }],
    [23 * 3600_000 + 59 * 60_000, { unit: 'hours', count: 23 }],
    [24 * 3600_000, null],
  ])('%i ms after the switch-on the warning reads %j', (elapsed, expected) => {
    expect(sniElapsed(1_000_000_000, 1_000_000_000 + elapsed)).toEqual(expected);
  });

  it('keeps the switch-on moment in storage and reads a bad or missing value as none', () => {
    const store = new Map<string, string>();
    const storage = {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
      removeItem: (k: string) => void store.delete(k),
    };
    writeSniEnabledAt(storage, 1_700_000_000_123);
    expect(store.get(SNI_ENABLED_AT_KEY)).toBe('1700000000123');
    expect(readSniEnabledAt(storage)).toBe(1_700_000_000_123);
    writeSniEnabledAt(storage, null);
    expect(readSniEnabledAt(storage)).toBeNull();
    store.set(SNI_ENABLED_AT_KEY, 'yesterday');
    expect(readSniEnabledAt(storage)).toBeNull();
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
      removeItem: () => {
        throw new Error('denied');
      },
    };
    expect(readSniEnabledAt(broken)).toBeNull();
    expect(() => writeSniEnabledAt(broken, 5)).not.toThrow();
  });
});

describe('connection log', () => {
  it('reads the defaults and sends nothing for the value it already has', () => {
    expect(readConnectionLog({})).toEqual({ enabled: true, retention_days: 90 });
    const doc: Record<string, unknown> = { connection_log: { enabled: true, retention_days: 30 } };
    expect(setConnectionLog(doc, 'enabled', true)).toBe(false);
    expect(setConnectionLog(doc, 'retention_days', 46)).toBe(true);
    expect(doc.connection_log).toEqual({ enabled: true, retention_days: 46 });
  });

  it.each([
    ['0', 90, 1],
    ['', 90, 1],
    ['1000', 90, 730],
    ['45.6', 90, 46],
    ['45.4', 90, 45],
    ['-3', 90, 1],
    ['ten', 90, 90],
    ['ten', null, 1],
    [' 30 ', 90, 30],
  ])('retention %j with %j stored is %i', (t, stored, days) => {
    expect(retentionOf(t, stored)).toBe(days);
  });
});
