import { describe, expect, it, vi } from 'vitest';
import { CommandError } from '../bridge';
import { GatewayApiError } from '../gateway/api';
import { GatewayInstallFlow } from './install_flow';
import { addressOf, connectErrorText, installBadge, installErrorText, offerErrorText, portValid, releaseCheckErrorText, scanPort, splitAddress, type InstallPanelFacts } from './rules';

describe('the address step', () => {
  it.each([
    ['8443', true],
    [' 1 ', true],
    ['65535', true],
    ['0', false],
    ['65536', false],
    ['8a', false],
    ['', false],
    ['-1', false],
    ['080000', false],
  ])('port %j is valid: %s', (port, valid) => {
    expect(portValid(port)).toBe(valid);
  });

  it('connects to the trimmed host with the default port when the port is blank', () => {
    expect(addressOf(' 192.168.1.1 ', ' ')).toBe('192.168.1.1:8443');
    expect(addressOf('gw.local', '9443')).toBe('gw.local:9443');
    expect(scanPort('8a')).toBe(8443);
    expect(scanPort('9443')).toBe(9443);
  });

  it('splits a found address at its last colon', () => {
    expect(splitAddress('10.0.0.5:9443')).toEqual({ host: '10.0.0.5', port: '9443' });
    expect(splitAddress('[fe80::1]:8443')).toEqual({ host: '[fe80::1]', port: '8443' });
  });
});

describe('failure texts', () => {
  it.each([
    ['login_rejected', 'signInFailed'],
    ['login_locked', 'signInLocked'],
    ['certificate_changed', 'welcomeCertificateMoved'],
    // the gateway answered; storing its password on this computer failed
    ['gateway_password_encrypt_failed', 'welcomeKeyringFailed'],
    ['machine_id_unavailable', 'welcomeKeyringFailed'],
    ['offline', 'welcomeNoAnswer'],
  ])('sign-in failure %s shows %s', (key, text) => {
    expect(connectErrorText(key)).toBe(text);
  });

  it.each<[string | null, 'download' | 'connect' | 'start', string | null]>([
    ['gateway_manifest_invalid', 'download', 'setupErrorUnreachable'],
    ['gateway_manifest_unsigned', 'download', 'setupErrorUnsigned'],
    ['gateway_start_timeout', 'start', 'setupErrorStartTimeout'],
    ['gateway_local_unverified', 'connect', 'setupErrorConnect'],
    ['gateway_local_unverified', 'start', 'setupErrorGeneric'],
    ['', 'start', null],
  ])('installation failure %j in step %s shows %s', (key, step, text) => {
    expect(installErrorText(key, step)).toBe(text);
  });

  it.each([
    ['gateway_manifest_unreachable', 'setupErrorReleaseList'],
    ['gateway_manifest_invalid', 'setupErrorReleaseList'],
    ['gateway_manifest_unsigned', 'setupErrorUnsigned'],
    ['gateway_platform_unsupported', 'setupErrorUnsupported'],
    ['something_else', 'setupErrorGeneric'],
  ])('a failed look for the latest release %s shows %s, not a failed download', (key, text) => {
    expect(releaseCheckErrorText(key)).toBe(text);
  });

  it.each<[string, Partial<InstallPanelFacts>, [string, string]]>([
    ['checking', { checking: true }, ['muted', 'setupStatusChecking']],
    ['the check failed', { checkFailed: true }, ['error', 'setupStatusFailed']],
    ['a release is known', { release: { path: null } }, ['info', 'setupStatusAvailable']],
    ['downloaded', { release: { path: '/tmp/x' } }, ['info', 'setupStatusReady']],
    ['a step failed', { active: true, stepFailed: true }, ['error', 'setupStatusFailed']],
    ['installing', { active: true }, ['info', 'setupStatusWorking']],
    ['installed', { finished: true, checkFailed: true }, ['ok', 'setupStatusInstalled']],
  ])('the badge while %s', (_name, over, badge) => {
    const facts: InstallPanelFacts = { finished: false, active: false, stepFailed: false, checking: false, checkFailed: false, release: null, ...over };
    expect(installBadge(facts)).toEqual(badge);
  });

  it.each<[unknown, { key: string; count?: number }]>([
    [new Error('x'), { key: 'genericError' }],
    [new GatewayApiError(0, 'offline', null), { key: 'offline' }],
    [new GatewayApiError(403, 'wrong_password', null), { key: 'currentPasswordWrong' }],
    [new GatewayApiError(429, null, null), { key: 'signInLocked' }],
    [new GatewayApiError(422, 'password_too_short', { error: 'password_too_short', minimum_length: 12 }), { key: 'passwordTooShort', count: 12 }],
    [new GatewayApiError(422, 'password_too_short', { error: 'password_too_short' }), { key: 'passwordTooShort', count: 1 }],
    [new GatewayApiError(422, 'password_is_the_published_default', null), { key: 'passwordIsDefault' }],
    [new GatewayApiError(422, 'username_required', null), { key: 'usernameRequired' }],
  ])('a refused credentials change %#', (error, text) => {
    expect(offerErrorText(error)).toEqual(text);
  });
});

describe('GatewayInstallFlow', () => {
  function flowWith(answers: Record<string, (() => unknown)[]>) {
    const calls: string[] = [];
    const invoke = vi.fn(async (name: string, args?: object) => {
      calls.push(args ? `${name} ${JSON.stringify(args)}` : name);
      const next = answers[name]?.shift();
      if (!next) throw new Error(`no answer for ${name}`);
      return next();
    });
    return { flow: new GatewayInstallFlow(invoke as unknown as <T>(name: string, args?: object) => Promise<T>), calls };
  }
  const fail = (key: string) => () => {
    throw new CommandError(key);
  };

  it('runs every step from the download, and a failed start wait keeps the earlier results for "Wait again"', async () => {
    const { flow, calls } = flowWith({
      gateway_latest_release: [() => ({ version: '2.0.0' })],
      gateway_download_installer: [() => ({ version: '2.0.0', path: '/data/gw.deb' })],
      gateway_install: [() => null],
      gateway_wait_local: [fail('gateway_start_timeout'), () => null],
      gateway_connect_local: [() => ({ connected: true, kept_existing: false, must_change_password: true, error: null })],
    });
    const started = flow.start(null);
    expect(flow.running()).toBe(true);
    await started;
    expect(flow.steps.value).toEqual({ download: 'done', permission_install: 'done', start: 'failed', connect: 'waiting' });
    expect(flow.failedStep()).toBe('start');
    expect([flow.active.value, flow.running()]).toEqual([true, false]);
    expect(flow.errorCode.value).toBe('gateway_start_timeout');
    await flow.waitAgain();
    expect(flow.steps.value).toEqual({ download: 'done', permission_install: 'done', start: 'done', connect: 'done' });
    expect([flow.finished.value, flow.outcome.value, flow.onDefaultPassword.value, flow.awaitingDecision.value]).toEqual([true, 'connected', true, true]);
    expect(flow.running()).toBe(true);
    flow.reset();
    expect(flow.running()).toBe(false);
    expect(calls).toEqual([
      'gateway_latest_release',
      'gateway_download_installer',
      'gateway_install {"path":"/data/gw.deb"}',
      'gateway_wait_local',
      'gateway_wait_local',
      'gateway_connect_local',
    ]);
  });

  it('starts at the install with a downloaded path; a connect answer with an error fails the connect step', async () => {
    const { flow, calls } = flowWith({
      gateway_install: [() => null],
      gateway_wait_local: [() => null],
      gateway_connect_local: [() => ({ connected: false, error: 'gateway_local_unverified' }), () => ({ connected: true, kept_existing: true })],
    });
    await flow.start('/data/ready.deb');
    expect(flow.failedStep()).toBe('connect');
    expect(flow.errorCode.value).toBe('gateway_local_unverified');
    expect(flow.finished.value).toBe(false);
    await flow.connectAgain();
    expect(flow.outcome.value).toBe('kept');
    expect(calls.filter((c) => c.startsWith('gateway_install'))).toEqual(['gateway_install {"path":"/data/ready.deb"}']);
  });

  it('fails the download when the answer has no path', async () => {
    const { flow } = flowWith({
      gateway_latest_release: [() => ({})],
      gateway_download_installer: [() => ({ version: '2.0.0', path: null })],
    });
    await flow.start(null);
    expect(flow.failedStep()).toBe('download');
    expect(flow.errorCode.value).toBe('gateway_download_failed');
  });
});
