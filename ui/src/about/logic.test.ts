import { describe, expect, it } from 'vitest';
import type { UpdateState } from '../shell/update_store';
import { detailsText, saveDiagnostics, siteUrl, stateLine, supportChatUrl, updateErrorText } from './logic';

const base: UpdateState = {
  current: '1.0.0',
  channel: 'stable',
  checking: false,
  installing: false,
  available: null,
  last_checked: null,
  error: null,
};
const available = { version: '1.2.0', notes: 'Better reports.', date: null, required: true };

describe('update state line', () => {
  it.each([
    ['installing without a total', { ...base, installing: true, available }, null, 'update.installing'],
    ['installing with a percent', { ...base, installing: true }, 50, 'update.installingPercent'],
    ['available beats an error and a check', { ...base, available, error: 'update.check_failed', checking: true }, null, 'update.available'],
    ['checking', { ...base, checking: true, error: 'update.check_failed' }, null, 'update.checking'],
    ['an error', { ...base, error: 'update.check_failed', last_checked: 5 }, null, 'update.checkFailed'],
    ['checked', { ...base, last_checked: 5 }, null, 'update.upToDate'],
    ['never checked', base, null, 'update.notChecked'],
  ])('%s', (_, state, percent, key) => {
    expect(stateLine(state as UpdateState, percent as number | null).key).toBe(key);
  });

  it('carries the version, the Required mark and the notes of an available update', () => {
    expect(stateLine({ ...base, available }, null)).toEqual({
      kind: 'available',
      key: 'update.available',
      params: { version: '1.2.0' },
      required: true,
      notes: 'Better reports.',
    });
  });

  it.each([
    ['update.busy', 'update.busy'],
    ['update.backup_failed', 'update.backupFailed'],
    ['update.install_failed', 'update.installFailed'],
    ['update.nothing_to_install', 'update.nothingToInstall'],
    ['access.denied', 'genericError'],
  ])('error %s reads %s', (key, text) => expect(updateErrorText(key)).toBe(text));
});

describe('maker pages', () => {
  it.each([
    ['contact', 'en', 'https://www.quorbitex.com/contact'],
    ['docs/', 'tr-TR', 'https://www.quorbitex.com/tr/docs/'],
    ['privacy', 'PT_br', 'https://www.quorbitex.com/pt/privacy'],
    ['eula', 'xx', 'https://www.quorbitex.com/eula'],
  ] as const)('%s in %s is %s', (page, lang, url) => expect(siteUrl(page, lang)).toBe(url));
});

describe('support chat', () => {
  it.each([
    [{ unseen_crash: false, support_chat_url: 'https://chat.example/905551112233' }, 'https://chat.example/905551112233'],
    [{ unseen_crash: false, support_chat_url: null }, null],
    [{ unseen_crash: false, support_chat_url: '' }, null],
    [{ unseen_crash: false }, null],
    [{ support_chat_url: 42 }, null],
    [null, null],
  ])('the diagnostics state %j offers the chat link %s', (state, url) => {
    expect(supportChatUrl(state)).toBe(url);
  });
});

describe('about details', () => {
  const t = (key: string) => ({ 'about.productName': 'P', 'about.appVersion': 'App', 'about.gatewayVersion': 'GW', 'about.notConnected': 'Not connected' })[key] ?? key;
  it('copies three lines, with "?" and the not-connected text for what is unknown', () => {
    expect(detailsText(t, '1.0.0', '9.9.9')).toBe('P\nApp: 1.0.0\nGW: 9.9.9');
    expect(detailsText(t, null, null)).toBe('P\nApp: ?\nGW: Not connected');
  });
});

describe('diagnostics package', () => {
  const run = async (opts: { statusFails?: boolean; canViewNetwork: boolean }) => {
    const sent: Record<string, unknown>[] = [];
    let logsRead = 0;
    const path = await saveDiagnostics({
      invoke: async <T,>(_: string, args?: object) => {
        sent.push(args as Record<string, unknown>);
        return '/tmp/diag.zip' as T;
      },
      status: async () => {
        if (opts.statusFails) throw new Error('offline');
        return { version: '9.9.9' };
      },
      logs: async () => {
        logsRead++;
        return { lines: ['a', 'b'] };
      },
      canViewNetwork: opts.canViewNetwork,
      appVersion: '1.0.0',
      language: 'de',
    });
    return { path, sent: sent[0]!, logsRead };
  };

  it('sends the gateway facts and its log to a cashier who may view the network', async () => {
    const r = await run({ canViewNetwork: true });
    expect(r.path).toBe('/tmp/diag.zip');
    expect(r.sent).toEqual({
      interface: { app_version: '1.0.0', gateway_reachable: true, gateway_version: '9.9.9', language: 'de' },
      gatewayLog: 'a\nb',
    });
  });

  it('carries no gateway log without network_view, and an unreachable gateway when the status fails', async () => {
    const r = await run({ canViewNetwork: false, statusFails: true });
    expect(r.logsRead).toBe(0);
    expect(r.sent).toEqual({
      interface: { app_version: '1.0.0', gateway_reachable: false, gateway_version: null, language: 'de' },
      gatewayLog: null,
    });
  });
});
