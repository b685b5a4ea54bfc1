import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { connectionsPath, type ConnectionRecord } from './connections';
import {
  checkSearch,
  detailSections,
  detailSummary,
  isAmbiguous,
  isBeyondRetention,
  matchesExactly,
  parseRequestTime,
  searchResults,
  utcOffsetText,
  widerTolerance,
  ZONE_CHOICES,
  zonedTimeText,
  type DetailTexts,
} from './lookup';

// The computer's zone is one with daylight saving, so "local" readings and the ambiguity warning are exercised.
beforeAll(() => {
  vi.stubEnv('TZ', 'Europe/Berlin');
});
afterAll(() => {
  vi.unstubAllEnvs();
});

const utc = (y: number, mo: number, d: number, h: number, mi: number, s = 0) => Date.UTC(y, mo - 1, d, h, mi, s) / 1000;

describe('offset texts and zone choices', () => {
  it.each([
    [0, 'UTC+00:00'],
    [330, 'UTC+05:30'],
    [-210, 'UTC-03:30'],
    [-720, 'UTC-12:00'],
    [845, 'UTC+14:05'],
  ])('%i minutes', (minutes, text) => {
    expect(utcOffsetText(minutes)).toBe(text);
  });

  it('offers local, UTC and 39 fixed offsets from -12:00 to +14:00 without zero', () => {
    expect(ZONE_CHOICES.slice(0, 2)).toEqual(['local', '0']);
    expect(ZONE_CHOICES).toHaveLength(41);
    expect(ZONE_CHOICES.slice(2).includes('0')).toBe(false);
    expect([ZONE_CHOICES[2], ZONE_CHOICES[40]]).toEqual(['-720', '840']);
  });
});

describe('reading the requested time', () => {
  it.each<[string, number | null, number | null]>([
    ['2024-03-05 10:00', 0, utc(2024, 3, 5, 10, 0)],
    ['2024-03-05T10:00:00', 0, utc(2024, 3, 5, 10, 0)],
    ['  2024-03-05T10:00:59  ', 0, utc(2024, 3, 5, 10, 0, 59)],
    ['2024-03-05 12:00', 180, utc(2024, 3, 5, 9, 0)],
    ['2024-03-05 01:00', 330, utc(2024, 3, 4, 19, 30)],
    ['2024-03-05 12:00', -210, utc(2024, 3, 5, 15, 30)],
    ['2024-02-29 10:00', 0, utc(2024, 2, 29, 10, 0)],
    // Local: this computer's zone (Berlin: winter +01:00, summer +02:00).
    ['2024-01-10 12:00', null, utc(2024, 1, 10, 11, 0)],
    ['2024-07-10 12:00', null, utc(2024, 7, 10, 10, 0)],
    // Not in the calendar or the clock, or not in the form.
    ['2024-02-30 10:00', 0, null],
    ['2023-02-29 10:00', 0, null],
    ['2024-03-05 24:00', 0, null],
    ['2024-03-05 10:60', 0, null],
    ['2024-03-05 10:00:60', 0, null],
    ['2024-13-05 10:00', 0, null],
    ['2024-3-5 10:00', 0, null],
    ['2024-03-05', 0, null],
    ['2024-03-05 10:00 UTC', 0, null],
    ['', null, null],
  ])('%j at %s', (text, offset, expected) => {
    expect(parseRequestTime(text, offset)).toBe(expected);
  });

  it('reads years before 100 as written, not as 19xx', () => {
    expect(parseRequestTime('0099-01-01 00:00', 0)).toBe(new Date('0099-01-01T00:00:00Z').getTime() / 1000);
  });
});

describe('warnings while typing', () => {
  it.each([
    ['within an hour after the spring change', '2024-03-31 03:30', true],
    ['within an hour before the autumn change', '2024-10-27 02:30', true],
    ['half an hour before the spring change', '2024-03-31 01:30', true],
    ['far from a change', '2024-03-05 12:00', false],
  ])('local time %s', (_name, text, ambiguous) => {
    expect(isAmbiguous(parseRequestTime(text, null)!)).toBe(ambiguous);
  });

  it('beyond retention: before UTC midnight of the oldest kept day, widened by the tolerance', () => {
    const now = Date.UTC(2024, 2, 10, 15, 0);
    const midnight = utc(2024, 3, 3, 0, 0); // 7 days before, at UTC midnight
    expect(isBeyondRetention(midnight - 61, 60, 7, now)).toBe(true);
    expect(isBeyondRetention(midnight - 60, 60, 7, now)).toBe(false);
    expect(isBeyondRetention(midnight - 10_000, 60, 0, now)).toBe(false);
  });
});

describe('search fields', () => {
  const fields = { ip: '', port: '443', time: '2024-03-05 12:00', zone: '180' };

  it('sends limit 51, the public address, port, moment and tolerance in that order', () => {
    const check = checkSearch({ ...fields, ip: ' 203.0.113.7 ' }, 300);
    expect(connectionsPath(check.query!)).toBe(
      `/api/connections?limit=51&wan_ip=203.0.113.7&wan_port=443&at=${utc(2024, 3, 5, 9, 0)}&tolerance=300`,
    );
    expect(connectionsPath(checkSearch(fields, 60).query!)).toBe(
      `/api/connections?limit=51&wan_port=443&at=${utc(2024, 3, 5, 9, 0)}&tolerance=60`,
    );
  });

  it.each<[string, Partial<typeof fields>, [string | null, string | null, string | null]]>([
    ['leading zero', { ip: '010.1.1.1' }, ['connLogInvalidIp', null, null]],
    ['octet over 255', { ip: '1.1.1.256' }, ['connLogInvalidIp', null, null]],
    ['three parts', { ip: '1.1.1' }, ['connLogInvalidIp', null, null]],
    ['zero octets are fine', { ip: '0.0.0.0' }, [null, null, null]],
    ['port 0', { port: '0' }, [null, 'connLogInvalidPort', null]],
    ['port 65536', { port: '65536' }, [null, 'connLogInvalidPort', null]],
    ['port with a fraction', { port: '80.5' }, [null, 'connLogInvalidPort', null]],
    ['empty port', { port: '' }, [null, 'connLogInvalidPort', null]],
    ['all three at once', { ip: 'x', port: '', time: 'soon' }, ['connLogInvalidIp', 'connLogInvalidPort', 'connLogMissingTime']],
  ])('%s', (_name, change, errors) => {
    const check = checkSearch({ ...fields, ...change }, 60);
    expect([check.ipError, check.portError, check.timeError]).toEqual(errors);
    expect(check.query === null).toBe(errors.some((e) => e !== null));
  });

  it('keeps 50 results of 51 and says it was truncated', () => {
    const many = Array.from({ length: 51 }, (_, i) => ({ started_at: i }));
    expect(searchResults(many).results).toHaveLength(50);
    expect(searchResults(many).truncated).toBe(true);
    expect(searchResults(many.slice(0, 50)).truncated).toBe(false);
  });

  it('widens one tolerance at a time and not past one hour', () => {
    expect(widerTolerance('60')?.key).toBe('300');
    expect(widerTolerance('900')?.key).toBe('3600');
    expect(widerTolerance('3600')).toBeNull();
  });
});

describe('zoned time text', () => {
  it('shows the wall time at the offset with the offset', () => {
    expect(zonedTimeText(utc(2024, 3, 5, 9, 0), 180, 'en')).toBe('3/5/24, 12:00:00 PM (UTC+03:00)');
    expect(zonedTimeText(utc(2024, 7, 10, 10, 0), null, 'de')).toBe('10.07.24, 12:00:00 (UTC+02:00)');
  });
});

describe('connection details', () => {
  const texts: DetailTexts = {
    t: (k, p) => (p ? `[${k} ${JSON.stringify(p)}]` : `[${k}]`),
    time: (s) => `t${s}`,
    duration: (s) => `${s}s`,
    bytes: (n) => `${n}B`,
    protocol: (p) => (p ?? '').toUpperCase(),
    category: (id) => `cat:${id}`,
  };
  const allowed: ConnectionRecord = {
    protocol: 'tcp', ip: '10.0.0.5', lan_port: 51000, mac: 'aa:00:00:00:00:01', started_at: 100, ended_at: 160,
    dst_ip: '93.184.216.34', dst_port: 443, domain: 'example.com', up_bytes: 10, down_bytes: null,
    wan_ip: '203.0.113.7', wan_port: 40000,
  };

  it('lists the rows of an allowed record, with the requested time from a search', () => {
    const sections = detailSections(allowed, { at: 130, tolerance: '±1 min', offset: 0 }, texts);
    expect(sections.map((s) => s.id)).toEqual(['device', 'destination', 'public', 'time']);
    expect(detailSummary('Till', sections, (k) => `[${k}]`)).toBe(
      [
        '[connLogSectionDevice]: Till',
        '[connLogMac]: aa:00:00:00:00:01',
        '[connLogLocalAddress]: 10.0.0.5:51000',
        '[connLogSite]: example.com',
        '[connLogAddress]: 93.184.216.34:443',
        '[connLogProtocol]: TCP',
        '[connLogPublicAddress]: 203.0.113.7:40000',
        '[connLogRequestedTime]: t130',
        '[connLogStart]: t100',
        '[connLogEnd]: t160',
        '[connLogDuration]: 60s',
        '[connLogUpload]: 10B',
        '[connLogDownload]: -',
      ].join('\n'),
    );
    expect(sections.flatMap((s) => s.rows).filter((r) => r.copyable).map((r) => r.label)).toEqual([
      'connLogMac',
      'connLogLocalAddress',
      'connLogSite',
      'connLogAddress',
      'connLogPublicAddress',
    ]);
  });

  it('a blocked open record: no traffic rows, the reason, category and attempts; dashes for what is missing', () => {
    const blocked: ConnectionRecord = {
      protocol: 'udp', ip: '10.0.0.6', lan_port: 53, started_at: 100, ended_at: null, action: 'blocked',
      block_reason: 'web_filter', category: 'gambling', attempts: 3,
    };
    const sections = detailSections(blocked, null, texts);
    expect(detailSummary('[connLogUnknownDevice]', sections, (k) => `[${k}]`).split('\n')).toEqual([
      '[connLogSectionDevice]: [connLogUnknownDevice]',
      '[connLogLocalAddress]: 10.0.0.6:53',
      '[connLogAddress]: -',
      '[connLogProtocol]: UDP',
      '[connLogPublicAddress]: -',
      '[connLogStart]: t100',
      '[connLogEnd]: [connLogStillOpen]',
      '[connLogDuration]: -',
      '[connLogReason]: [connLogReasonWebFilter]',
      '[connLogCategory]: cat:gambling',
      '[connLogAttempts {"count":3}]',
    ]);
    const unknownReason = detailSections({ ...blocked, block_reason: 'other', category: undefined, attempts: undefined }, null, texts);
    expect(unknownReason.at(-1)!.rows.map((r) => r.value)).toEqual(['-']);
  });

  it('an address without a port is shown alone', () => {
    const sections = detailSections({ started_at: 1, dst_ip: '1.1.1.1', protocol: 'icmp' }, null, texts);
    expect(sections[1]!.rows[0]).toMatchObject({ label: 'connLogAddress', value: '1.1.1.1', copyable: true });
  });

  it.each<[string, ConnectionRecord, number, string, boolean]>([
    ['inside a closed connection', { started_at: 100, ended_at: 200 }, 150, '±1 min', true],
    ['after its end', { started_at: 100, ended_at: 200 }, 230, '±1 min', false],
    ['an open one at its start', { started_at: 100, ended_at: null }, 100, '±1 min', true],
    ['an open one after its start', { started_at: 100, ended_at: null }, 130, '±1 min', false],
    ['no tolerance known', { started_at: 100, ended_at: 200 }, 400, '', true],
  ])('match badge: %s', (_name, record, at, tolerance, exact) => {
    expect(matchesExactly(record, { at, tolerance, offset: null })).toBe(exact);
  });
});
