import { describe, expect, it } from 'vitest';
import {
  addressClass,
  canonicalIPv4,
  broadcastOf,
  cidrContains,
  cidrHostIsUsable,
  cidrsOverlap,
  ipv4Number,
  ipv4Text,
  isCidr,
  isIPv4,
  isInterfaceName,
  isolate,
  networkBase,
  parseIPv4,
  parsePortSpec,
  portSpecText,
  rate,
  safeGatewayText,
} from './netvalues';

describe('IPv4 and CIDR checks', () => {
  it.each([
    ['192.168.1.1', true],
    [' 10.0.0.254 ', true],
    ['255.255.255.255', true],
    ['256.1.1.1', false],
    ['1.2.3', false],
    ['1.2.3.4.5', false],
    ['1.2.3.0004', false],
    ['1..3.4', false],
    ['a.b.c.d', false],
    ['', false],
  ])('isIPv4(%j) is %s', (text, expected) => {
    expect(isIPv4(text)).toBe(expected);
  });

  it('reads the octets and the 32-bit number, first octet highest', () => {
    expect(parseIPv4('10.1.2.3')).toEqual([10, 1, 2, 3]);
    expect(ipv4Number('255.255.255.255')).toBe(4294967295);
    expect(ipv4Number('1.0.0.0')).toBe(16777216);
    expect(ipv4Number('nope')).toBeNull();
  });

  it('turns numbers back into text and finds a block\'s first and last address, across the sign bit', () => {
    expect(ipv4Text(4294967295)).toBe('255.255.255.255');
    expect(ipv4Text(ipv4Number('192.168.10.7')!)).toBe('192.168.10.7');
    const n = ipv4Number('192.168.10.7')!;
    expect(ipv4Text(networkBase(n, 24))).toBe('192.168.10.0');
    expect(ipv4Text(broadcastOf(n, 22))).toBe('192.168.11.255');
    expect(ipv4Text(networkBase(n, 0))).toBe('0.0.0.0');
    expect(ipv4Text(broadcastOf(n, 32))).toBe('192.168.10.7');
  });

  it.each([
    ['192.168.1.0/24', true],
    ['10.0.0.1/32', true],
    ['10.0.0.1/33', false],
    ['10.0.0.1/', false],
    ['10.0.0.1/024', false],
    ['10.0.0.1', false],
    ['10.0.0.1/8/8', false],
  ])('isCidr(%j) is %s', (text, expected) => {
    expect(isCidr(text)).toBe(expected);
  });

  it.each([
    ['192.168.1.0/24', '192.168.1.255', true],
    ['192.168.1.77/24', '192.168.1.3', true],
    ['192.168.1.0/24', '192.168.2.0', false],
    ['0.0.0.0/0', '203.0.113.9', true],
    ['10.0.0.5/32', '10.0.0.5', true],
    ['10.0.0.5/32', '10.0.0.6', false],
  ])('cidrContains(%s, %s) is %s', (cidr, address, expected) => {
    expect(cidrContains(cidr, address)).toBe(expected);
  });

  it.each([
    ['192.168.1.0/24', false],
    ['192.168.1.255/24', false],
    ['192.168.1.1/24', true],
    ['10.0.0.0/31', true],
    ['10.0.0.0/32', true],
  ])('cidrHostIsUsable(%s) is %s', (cidr, expected) => {
    expect(cidrHostIsUsable(cidr)).toBe(expected);
  });

  it('finds overlapping blocks either way round', () => {
    expect(cidrsOverlap('10.0.0.0/8', '10.20.0.1/16')).toBe(true);
    expect(cidrsOverlap('10.20.0.1/16', '10.0.0.0/8')).toBe(true);
    expect(cidrsOverlap('192.168.1.0/24', '192.168.2.0/24')).toBe(false);
  });

  it('accepts interface names of 1 to 15 safe characters', () => {
    expect(isInterfaceName('wan2')).toBe(true);
    expect(isInterfaceName('eth0.100:a-b_c')).toBe(true);
    expect(isInterfaceName('')).toBe(false);
    expect(isInterfaceName('a'.repeat(16))).toBe(false);
    expect(isInterfaceName('wan 2')).toBe(false);
  });
});

describe('addressClass', () => {
  it.each([
    ['100.64.0.1', 'cgnat'],
    ['100.127.255.255', 'cgnat'],
    ['100.128.0.1', 'public'],
    ['172.32.0.1', 'public'],
    ['172.16.0.1', 'private'],
    ['172.31.255.1', 'private'],
    ['10.9.9.9', 'private'],
    ['192.168.0.1', 'private'],
    ['169.254.1.1', 'unknown'],
    ['127.0.0.1', 'unknown'],
    ['0.1.2.3', 'unknown'],
    ['8.8.8.8', 'public'],
    ['FE80::1', 'private'],
    ['fd12::1', 'private'],
    ['::1', 'unknown'],
    ['::', 'unknown'],
    ['2001:db8::1', 'public'],
    ['', 'unknown'],
    [null, 'unknown'],
    ['garbage', 'unknown'],
  ])('%s is %s', (text, expected) => {
    expect(addressClass(text)).toBe(expected);
  });
});

describe('rate', () => {
  it.each([
    [125_000, { value: 1, unit: 'mbps', fractionDigits: 1 }],
    [1_250_000, { value: 10, unit: 'mbps', fractionDigits: 0 }],
    [125_000_000, { value: 1, unit: 'gbps', fractionDigits: 2 }],
  ])('%s bytes per second', (bps, expected) => {
    expect(rate(bps)).toEqual(expected);
  });
});

describe('texts from the gateway', () => {
  it('wraps names in direction isolates', () => {
    expect(isolate('10.0.0.1')).toBe('\u206810.0.0.1\u2069');
  });

  it('collapses white space and trims', () => {
    expect(safeGatewayText('  line   down \n now ')).toBe('line down now');
  });

  it.each([
    ['not a text', 42],
    ['empty after cleaning', '   '],
    ['longer than 240 characters', 'x'.repeat(241)],
    ['markup', 'a <script> b'],
    ['a closing angle', 'a > b'],
    ['an escaped character', 'bad _x0041_ text'],
    ['a control character', 'bell\u0007'],
  ])('refuses %s', (_why, value) => {
    expect(safeGatewayText(value)).toBeNull();
  });

  it('keeps a text of exactly 240 characters and allows tabs and line feeds as received', () => {
    expect(safeGatewayText('y'.repeat(240))).toBe('y'.repeat(240));
    expect(safeGatewayText('a\tb\r\nc')).toBe('a b c');
  });
});

describe('canonical addresses', () => {
  it.each([
    ['192.168.10.050', '192.168.10.50'],
    [' 010.001.000.007 ', '10.1.0.7'],
    ['192.168.10.50', '192.168.10.50'],
    ['0.0.0.0', '0.0.0.0'],
    ['192.168.10.256', null],
    ['192.168.10.0050', null],
    ['', null],
  ])('%j is written %j', (text, expected) => {
    expect(canonicalIPv4(text)).toBe(expected);
  });
});

describe('port and range texts', () => {
  it.each([
    ['80', { kind: 'single', value: 80 }],
    [' 65535 ', { kind: 'single', value: 65535 }],
    ['0', null],
    ['65536', null],
    ['000080', null],
    ['27000 - 27500', { kind: 'range', value: [27000, 27500] }],
    ['27000:27500', { kind: 'range', value: [27000, 27500] }],
    ['27500:27000', null],
    ['5-5', { kind: 'range', value: [5, 5] }],
    ['0-10', null],
    ['1-65536', null],
    ['1--2', null],
    ['1,2', null],
    ['', null],
    ['http', null],
  ])('parsePortSpec(%j)', (text, expected) => {
    expect(parsePortSpec(text)).toEqual(expected);
  });

  it('writes single ports and ranges with the separator asked for', () => {
    expect(portSpecText({ kind: 'single', value: 443 }, '-')).toBe('443');
    expect(portSpecText({ kind: 'range', value: [10, 20] }, ':')).toBe('10:20');
    expect(portSpecText(null, '-')).toBe('');
    expect(portSpecText({ kind: 'range', value: 'x' }, '-')).toBe('');
  });
});
