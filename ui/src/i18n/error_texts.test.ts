// Every error key that the application's C++ sources answer with has a text in the front end: the shared table, a
// screen's own table (sign-in, cloud account, backups, updates, the gateway's installation and connection), or a
// dictionary text under the key itself. A key added to the C++ code without a text fails here by name.
import { describe, expect, it } from 'vitest';
import english from '../../locales/en.json';
import { cashierErrorText } from '../access/session';
import { accountErrorText } from '../account/errors';
import { updateErrorText } from '../about/logic';
import { backupErrorText } from '../backup/logic';
import { connectErrorText, installErrorText } from '../welcome/rules';
import { collectErrorKeys, withoutComments } from './error_keys.testkit';
import { errorTextKey } from './error_texts';

const EN = english as Record<string, string>;

/** The C++ sources under src/ of the repository, by their path there. */
function cppSources(): Record<string, string> {
  // Vite reads them as raw text at the test's start; the front end's own code never touches files, and this form
  // needs nothing of Node that its oldest supported version lacks.
  const files = import.meta.glob<string>('../../../src/**/*.{cpp,hpp,h}', { query: '?raw', import: 'default', eager: true });
  const out: Record<string, string> = {};
  for (const [name, text] of Object.entries(files)) out[name.replace(/^(\.\.\/)+/, '')] = text;
  return out;
}
const sources = cppSources();
const KEYS = collectErrorKeys(sources);

/**
 * Keys that never reach a person as their own text: an unreadable stored secret counts as none, and a gateway
 * without a stored password opens the shell's password prompt; the `api` command refuses requests that the screens do not make, and the shell shows no
 * gateway screen without a gateway; an unknown online order is answered to the guest portal, not the desk; and a
 * link that may not be opened shows the generic text, as every failed link of the About tab does.
 */
const NOT_SHOWN = new Set([
  'gateway_password_decode_failed',
  'gateway_password_decrypt_failed',
  'gateway_password_invalid_header',
  'gateway_password_utf8_failed',
  'no_password',
  'bad_method',
  'path_not_allowed',
  'not_configured',
  'wifi_online.order_unknown',
  'link.not_allowed',
]);

const UNKNOWN = 'no.such_error_key';
/** A screen's table as "the dictionary key for this key, or null when it has none" (its answer for any key). */
const own = (f: (key: string) => string | null) => (key: string) => {
  const text = f(key);
  return text === f(UNKNOWN) ? null : text;
};

const TABLES: readonly [string, (key: string) => string | null][] = [
  ['shared', errorTextKey],
  ['cashiers', (k) => (cashierErrorText(k, (d) => d) === k ? null : cashierErrorText(k, (d) => d))],
  ['account', own((k) => accountErrorText(k, false))],
  ['backup', own(backupErrorText)],
  ['update', own(updateErrorText)],
  ['gateway connection', own(connectErrorText)],
  ['gateway installation', own((k) => installErrorText(k, 'download'))],
  ['dictionary', (k) => (Object.prototype.hasOwnProperty.call(EN, k) ? k : null)],
];

/** Where the front end finds a text for a key: the first table that has one, with the dictionary key. */
function textOf(key: string): { table: string; text: string } | null {
  for (const [table, lookup] of TABLES) {
    const text = lookup(key);
    if (text !== null) return { table, text };
  }
  return null;
}

describe('the error key collector', () => {
  it('takes the keys of the construction forms, their branches and the functions they call, and nothing else', () => {
    const source = `
      // fail("comment.key") in a comment is no key, nor is "https://x" a comment start
      const char* url = "https://example.com/fail(";
      std::string kind(const Gw& g) {
        if (!g) return "offline";
        return g.same() ? "offline" : "certificate_changed";
      }
      /* Error{"block.comment"} */
      Status a() { return fail("ticket.not_found"); }
      Status b(bool p) { return fail(p ? "ticket.not_pending" : "ticket.not_found"); }
      Status c() { return Error{"code.hash_failed", 5}; }
      Status d() { co_return fail(kind(gw)); }
      Status e(const Json& v) { return fail(invalid_value(v, "i64")); }
      Status f() { return fail("the window is gone"); }
      Status g() { return fail(std::string("relaunch: ") + reason); }
      Status h() { return Error("fractionDigitsChangeTooLarge"); }
      Status i() { return fail(R"(raw "text")"); }
    `;
    expect([...collectErrorKeys({ 'src/x.cpp': source }).keys()]).toEqual([
      'certificate_changed',
      'code.hash_failed',
      'fractionDigitsChangeTooLarge',
      'offline',
      'ticket.not_found',
      'ticket.not_pending',
    ]);
  });

  it('keeps strings whole while it drops comments', () => {
    expect(withoutComments('a = "//x"; // gone\nb = \'"\'; /* gone */ c')).toBe('a = "//x"; \nb = \'"\';   c');
  });

  it('finds the keys of the application, among them those that once fell to the generic text', () => {
    const keys = KEYS;
    console.info(`${keys.size} error keys in ${Object.keys(sources).length} C++ files`);
    for (const key of [
      'ticket.code_exhausted',
      'ticket.not_found',
      'ticket.validity_invalid',
      'code.hash_failed',
      'code.random_unavailable',
      'cashier.lockout_unavailable',
      'backup.damaged',
      'access.denied',
      'offline',
      'certificate_changed',
      'rate_limited',
    ]) {
      expect(keys.has(key), key).toBe(true);
    }
    expect(keys.has('i64'), 'a nested call argument is no key').toBe(false);
  });
});

describe('error texts', () => {
  it('has a dictionary text for every error key the application answers with', () => {
    const missing = [...KEYS]
      .filter(([key]) => !NOT_SHOWN.has(key) && textOf(key) === null)
      .map(([key, files]) => `${key} (${files.join(', ')})`);
    expect(missing, `error keys without a text (add them to ui/src/i18n/error_texts.ts or the screen's table):\n${missing.join('\n')}\n`).toEqual([]);
  });

  it('words each of them with a text the dictionary has', () => {
    const unknown = [...KEYS.keys()]
      .map((key) => [key, textOf(key)] as const)
      .filter(([, found]) => found !== null && !Object.prototype.hasOwnProperty.call(EN, found.text))
      .map(([key, found]) => `${key} -> ${found!.text} (${found!.table})`);
    expect(unknown).toEqual([]);
  });

  it.each([
    ['ticket.code_exhausted', 'tickets.error_code_exhausted'],
    ['ticket.not_found', 'tickets.error_not_found'],
    ['ticket.validity_invalid', 'tickets.error_validity_invalid'],
    ['code.hash_failed', 'tickets.error_code_hash_failed'],
    ['code.random_unavailable', 'tickets.error_code_random_unavailable'],
    ['cashier.lockout_unavailable', 'cashiersLockoutUnavailable'],
    ['cashier.not_found', 'cashiersErrorNotFound'],
    ['tray_unavailable', 'background.trayUnavailable'],
  ])('%s has a text of its own, not the generic one', (key, text) => {
    expect(textOf(key)?.text).toBe(text);
  });

  it('lists as not shown only keys that the application still answers with', () => {
    expect([...NOT_SHOWN].filter((key) => !KEYS.has(key))).toEqual([]);
  });
});
