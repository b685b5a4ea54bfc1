import { describe, expect, it } from 'vitest';
import type { ConfigChange } from '../gateway/config_transaction';
import {
  blockDestination,
  blockDevice,
  connectionKey,
  connLogSettings,
  displayOrder,
  exportRows,
  olderCursor,
  outcomeError,
  readRetention,
  retentionCount,
  setRecording,
  setRetention,
} from './connlog';
import type { ConnectionRecord } from './connections';

// Runs a change on a copy; the edited copy, or null when the change sends nothing.
function edit(doc: Record<string, unknown>, change: ConfigChange): Record<string, unknown> | null {
  const copy = structuredClone(doc);
  return change(copy) === false ? null : copy;
}

describe('record identity and order', () => {
  it('keys by protocol, local address, start and destination, with the blanks of absent fields', () => {
    expect(connectionKey({ protocol: 'tcp', ip: '10.0.0.2', lan_port: 5000, started_at: 7, dst_ip: '1.1.1.1', dst_port: 443 })).toBe(
      'tcp-10.0.0.2:5000-7-1.1.1.1:443',
    );
    expect(connectionKey({ protocol: 'icmp', ip: '10.0.0.2', started_at: 7 })).toBe('icmp-10.0.0.2:-7-:0');
  });

  it('shows newest start first; equal starts: open first, then latest end', () => {
    const records: ConnectionRecord[] = [
      { started_at: 10, ended_at: 20, domain: 'a' },
      { started_at: 30, ended_at: 31, domain: 'b' },
      { started_at: 10, ended_at: null, domain: 'c' },
      { started_at: 10, ended_at: 25, domain: 'd' },
      { started_at: 10, domain: 'e' },
    ];
    expect(displayOrder(records).map((r) => r.domain)).toEqual(['b', 'c', 'e', 'd', 'a']);
    expect(records[0]!.domain).toBe('a');
  });

  it('the older-page cursor is one past the end, else the start, of the last record received', () => {
    expect(olderCursor([{ started_at: 1, ended_at: 50 }, { started_at: 40, ended_at: 41 }])).toBe(42);
    expect(olderCursor([{ started_at: 40, ended_at: null }])).toBe(41);
    expect(olderCursor([])).toBeNull();
  });
});

describe('retention field', () => {
  it.each<[string | null, number | null, number | null]>([
    ['0', 90, 1],
    ['-5', 90, 1],
    ['731', 90, 730],
    ['12.6', 90, 13],
    [' 30 ', 90, 30],
    // A cleared field or a word keeps what the gateway holds: it must never become one day and delete older records.
    ['', 90, 90],
    ['  ', 90, 90],
    ['ninety', 90, 90],
    ['12,5', 45, 45],
    ['Infinity', 45, 45],
    [null, 60, 60],
    // Not read from the gateway: nothing is written, whatever the field holds.
    ['', null, null],
    ['ninety', null, null],
    ['14', null, null],
  ])('%j with %s stored writes %s', (text, stored, written) => {
    expect(readRetention(text, stored)).toBe(written);
  });

  it('counts the days shown beside the field, 0 for a text that is not a number', () => {
    expect([retentionCount('7'), retentionCount('word'), retentionCount('')]).toEqual([7, 0, 0]);
  });
});

describe('recording and retention changes', () => {
  it('fills in the defaults and sends nothing when the value is already held', () => {
    expect(connLogSettings({})).toEqual({ enabled: true, retention_days: 90 });
    expect(edit({}, setRecording(true))).toBeNull();
    expect(edit({}, setRetention(90))).toBeNull();
    expect(edit({ connection_log: { enabled: true, retention_days: 30 } }, setRetention(14))).toMatchObject({
      connection_log: { enabled: true, retention_days: 14 },
    });
    expect(edit({ other: 1 }, setRecording(false))).toEqual({
      other: 1,
      devices: [],
      connection_log: { enabled: false, retention_days: 90 },
      firewall: { block_list: [] },
    });
  });
});

describe('block this address', () => {
  const entry = (id: string, value: string, enabled = true) => ({
    id,
    enabled,
    target: { kind: 'ip', value },
    ports: null,
    protocol: 'any',
    note: '',
  });

  it('adds an entry with the smallest free id', () => {
    const doc = { firewall: { block_list: [entry('block-1', '1.1.1.1'), entry('block-3', '3.3.3.3')] } };
    const out = edit(doc, blockDestination('9.9.9.9'));
    expect((out!.firewall as { block_list: unknown[] }).block_list[2]).toEqual(entry('block-2', '9.9.9.9'));
  });

  it('creates the block list when the document has none', () => {
    expect(edit({ firewall: {} }, blockDestination('9.9.9.9'))).toMatchObject({
      firewall: { block_list: [entry('block-1', '9.9.9.9')] },
    });
  });

  it('sends nothing when an enabled entry already blocks the address', () => {
    expect(edit({ firewall: { block_list: [entry('block-1', '9.9.9.9')] } }, blockDestination('9.9.9.9'))).toBeNull();
  });

  it('switches on an entry for the address that is switched off, adding no second one', () => {
    const doc = { firewall: { block_list: [entry('block-4', '9.9.9.9', false), entry('block-1', '1.1.1.1', false)] } };
    const out = edit(doc, blockDestination('9.9.9.9'));
    expect((out!.firewall as { block_list: unknown[] }).block_list).toEqual([
      entry('block-4', '9.9.9.9', true),
      entry('block-1', '1.1.1.1', false),
    ]);
  });

  it('an entry of another kind with the same text does not count', () => {
    const doc = { firewall: { block_list: [{ ...entry('block-1', '9.9.9.9'), target: { kind: 'domain', value: '9.9.9.9' } }] } };
    expect((edit(doc, blockDestination('9.9.9.9'))!.firewall as { block_list: unknown[] }).block_list).toHaveLength(2);
  });
});

describe('block this device', () => {
  it('blocks the entry whose MAC matches ignoring case, keeping its other fields', () => {
    const doc = { devices: [{ mac: 'AA:BB:CC:00:00:01', name: 'Till', fixed_ip: '10.0.0.5', note: 'x' }] };
    expect(edit(doc, blockDevice('aa:bb:cc:00:00:01'))).toEqual({
      devices: [{ mac: 'AA:BB:CC:00:00:01', name: 'Till', fixed_ip: '10.0.0.5', note: 'x', blocked: true }],
      connection_log: { enabled: true, retention_days: 90 },
      firewall: { block_list: [] },
    });
  });

  it('adds a lower-case entry for an unknown device and sends nothing for a blocked one', () => {
    expect(edit({}, blockDevice('AA:BB:CC:00:00:02'))!.devices).toEqual([
      { mac: 'aa:bb:cc:00:00:02', name: '', fixed_ip: null, blocked: true },
    ]);
    expect(edit({ devices: [{ mac: 'aa:bb:cc:00:00:02', blocked: true }] }, blockDevice('AA:BB:CC:00:00:02'))).toBeNull();
  });
});

describe('change outcomes', () => {
  const t = (k: string) => `[${k}]`;
  it.each<[Parameters<typeof outcomeError>[0], string | null]>([
    [{ outcome: 'applied' }, null],
    [{ outcome: 'awaitingConfirm', revision: 3, seconds: 60 }, null],
    [{ outcome: 'invalid', problems: [{ message: 'Too long.' }, { message: 'Other.' }] }, 'Too long.'],
    [{ outcome: 'invalid', problems: [] }, '[devicesRejected]'],
    [{ outcome: 'conflict' }, '[setupFailed]'],
    [{ outcome: 'failed', offline: true }, '[setupFailed]'],
  ])('%j', (outcome, text) => {
    expect(outcomeError(outcome, t)).toBe(text);
  });
});

describe('export rows', () => {
  it('writes the records in the order shown with empty cells for what is unknown', () => {
    const records: ConnectionRecord[] = [
      { protocol: 'udp', ip: '10.0.0.9', started_at: 100, ended_at: null },
      {
        protocol: 'tcp', ip: '10.0.0.5', mac: 'AA:00:00:00:00:01', started_at: 200, ended_at: 260, dst_ip: '1.1.1.1',
        dst_port: 443, domain: 'example.com', up_bytes: 0, down_bytes: 2048,
      },
    ];
    const rows = exportRows(
      records,
      [{ mac: 'aa:00:00:00:00:01', ip: '10.0.0.5', name: 'Till' }],
      { t: (k) => `[${k}]`, startedAt: (s) => `at ${s}`, duration: (s) => `${s}s` },
      (p) => (p ?? '').toUpperCase(),
    );
    expect(rows).toEqual([
      ['at 200', 'Till', 'AA:00:00:00:00:01', '10.0.0.5', '1.1.1.1', 'example.com', 443, 'TCP', '60s', 0, 2048],
      ['at 100', '[connLogUnknownDevice]', '', '10.0.0.9', '', '', '', 'UDP', '-', '', ''],
    ]);
  });
});
