import { describe, expect, it } from 'vitest';
import type { Permission } from '../access/session';
import { GatewayApiError } from '../gateway/api';
import { canSaveCredentials, credentialsErrorText, parseLogLine, shownLogLines, shownTab, visibleTabs } from './logic';

const granting = (...granted: Permission[]) => (p: Permission) => granted.includes(p);

describe('settings tabs', () => {
  it.each([
    { who: 'a cashier with none of the rights', can: granting(), admin: false, tabs: ['general', 'about'] },
    { who: 'settings only', can: granting('settings'), admin: false, tabs: ['general', 'account', 'till', 'about'] },
    { who: 'network viewer', can: granting('network_view'), admin: false, tabs: ['general', 'serviceLog', 'about'] },
    {
      who: 'an administrator',
      can: granting('settings', 'network_manage', 'network_view'),
      admin: true,
      tabs: ['general', 'account', 'till', 'cashiers', 'install', 'serviceLog', 'about'],
    },
  ])('$who sees $tabs', ({ can, admin, tabs }) => {
    expect(visibleTabs(can, admin)).toEqual(tabs);
  });

  it('shows the install tab while an installation runs, else the remembered tab when visible, else general', () => {
    const all = visibleTabs(granting('settings', 'network_manage', 'network_view'), true);
    expect(shownTab('about', all, true)).toBe('install');
    expect(shownTab('about', all, false)).toBe('about');
    const few = visibleTabs(granting(), false);
    expect(shownTab('account', few, true)).toBe('general');
  });
});

describe('service log lines', () => {
  it('reads time, level, source and message; any other line is only a message', () => {
    const line = parseLogLine('2026-03-01T10:20:30.5Z  WARN gatewayd::wan: link down on wan1');
    expect(line).toEqual({ time: Date.UTC(2026, 2, 1, 10, 20, 30, 500) / 1000, level: 'WARN', source: 'gatewayd::wan', message: 'link down on wan1' });
    expect(parseLogLine('2026-03-01T10:20:30Z INFO x:no-blank').message).toBe('no-blank');
    expect(parseLogLine('panic at the disco')).toEqual({ time: null, level: null, source: null, message: 'panic at the disco' });
    expect(parseLogLine('2026-03-01T10:20:30Z NOTICE x: y').level).toBeNull();
    // a time that matches the form but is not a date keeps the line with no time
    expect(parseLogLine('2026-13-45T99:99:99Z INFO x: y')).toMatchObject({ time: null, level: 'INFO', message: 'y' });
  });

  it('never shows the diagnostics source and filters on source and message', () => {
    const lines = [
      '2026-03-01T10:00:00Z INFO gatewayd::diagnostics: secret bundle',
      '2026-03-01T10:00:01Z INFO gatewayd::dhcp: lease for Kitchen',
      '2026-03-01T10:00:02Z ERROR gatewayd::wan: down',
      'plain line about DHCP',
    ].map(parseLogLine);
    expect(shownLogLines(lines, '').map((l) => l.message)).toEqual(['lease for Kitchen', 'down', 'plain line about DHCP']);
    // a word that is only in a source finds the line
    expect(shownLogLines(lines, '  WAN ').map((l) => l.message)).toEqual(['down']);
    expect(shownLogLines(lines, 'dhcp').length).toBe(2);
    expect(shownLogLines(lines, 'diagnostics')).toEqual([]);
  });
});

describe('change-credentials form', () => {
  const form = { current: 'old', username: ' admin ', password: 'x', repeat: 'x' };
  it.each([
    [form, true],
    [{ ...form, current: '' }, false],
    [{ ...form, username: '   ' }, false],
    [{ ...form, password: '', repeat: '' }, false],
    [{ ...form, repeat: 'y' }, false],
  ])('%o can be saved: %s', (f, ok) => {
    expect(canSaveCredentials(f)).toBe(ok);
  });

  it.each([
    [new Error('boom'), 'genericError', undefined],
    [new GatewayApiError(0, 'offline', null), 'offline', undefined],
    [new GatewayApiError(403, 'invalid_credentials', null), 'currentPasswordWrong', undefined],
    [new GatewayApiError(400, 'password_too_short', { error: 'password_too_short', minimum_length: 12 }), 'passwordTooShort', { count: 12 }],
    [new GatewayApiError(400, 'password_too_short', { error: 'password_too_short' }), 'passwordTooShort', { count: 1 }],
    [new GatewayApiError(400, 'password_is_the_published_default', null), 'passwordIsDefault', undefined],
    [new GatewayApiError(400, 'username_required', null), 'usernameRequired', undefined],
    [new GatewayApiError(500, null, null), 'genericError', undefined],
  ])('%s gives %s', (error, key, params) => {
    expect(credentialsErrorText(error)).toEqual(params ? { key, params } : { key });
  });
});
