import { describe, expect, it, vi } from 'vitest';
import { CommandError } from '../bridge';
import { AccessStore, cashierErrorText, roleLabel, type CashierSession } from './session';

const staff: CashierSession = { id: 's1', name: 'Sam Staff', role_id: 'staff', role_name: '', permissions: ['wifi_sell', 'members'] };

function store(answers: Record<string, () => Promise<unknown>>) {
  const calls: string[] = [];
  const invoke = vi.fn((name: string) => {
    calls.push(name);
    const answer = answers[name];
    return answer ? answer() : Promise.reject(new CommandError(`Command ${name} not found`));
  }) as unknown as <T>(name: string, args?: object) => Promise<T>;
  return { s: new AccessStore(invoke), calls };
}

describe('AccessSession', () => {
  it('copies the first-run flag and the session from access_state', async () => {
    const { s } = store({ access_state: async () => ({ first_run: false, session: staff }) });
    await s.refresh();
    expect(s.session.value).toEqual(staff);
    expect(s.can('members')).toBe(true);
    expect(s.can('settings')).toBe(false);
    expect(s.admin.value).toBe(false);
    expect(s.locked.value).toBe(false);
  });

  it('counts a failed access_state as signed out and no first run', async () => {
    const { s } = store({ access_state: async () => Promise.reject(new CommandError('database unavailable')) });
    s.firstRun.value = true;
    s.signedIn(staff);
    await s.refresh();
    expect(s.session.value).toBeNull();
    expect(s.firstRun.value).toBe(false);
    expect(s.can('wifi_sell')).toBe(false);
  });

  it('empties the copy before cashier_logout answers, and keeps it empty when the logout fails', async () => {
    let reject: (e: unknown) => void = () => undefined;
    const { s, calls } = store({ cashier_logout: () => new Promise((_r, rej) => (reject = rej)) });
    s.signedIn(staff);
    const done = s.signOut();
    expect(s.session.value).toBeNull();
    expect(calls).toEqual(['cashier_logout']);
    reject(new CommandError('offline'));
    await expect(done).resolves.toBeUndefined();
    expect(s.session.value).toBeNull();
  });
});

describe('cashier vocabulary', () => {
  const tr = (key: string) => `<${key}>`;

  it.each([
    ['cashier.invalid_credentials', '<cashiersWrongPassword>'],
    ['cashier.locked', '<cashiersLocked>'],
    ['role.name_required', '<cashiersErrorNameRequired>'],
    ['cashier.role_not_found', '<rolesErrorNotFound>'],
    ['role.not_found', '<rolesErrorNotFound>'],
    ['account.no_owner', '<cashiersRecoverNoAccount>'],
    ['access.signed_out', '<accessSignedOut>'],
  ])('%s shows %s', (key, expected) => {
    expect(cashierErrorText(key, tr)).toBe(expected);
  });

  it('shows a key it does not know as it is', () => {
    expect(cashierErrorText('cashier.something_new', tr)).toBe('cashier.something_new');
    expect(cashierErrorText('Command cashier_recover not found', tr)).toBe('Command cashier_recover not found');
  });

  it('labels built-in roles by key and custom roles by their own name', () => {
    expect(roleLabel('technical', '', tr)).toBe('<roles.preset.technical>');
    expect(roleLabel('9f1c', 'Night shift', tr)).toBe('Night shift');
  });
});
