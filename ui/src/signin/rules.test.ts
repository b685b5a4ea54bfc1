import { describe, expect, it } from 'vitest';
import { activeCashiers, admins, firstAdminErrors, hasErrors, preselect, recoveryTarget, type Cashier } from './rules';

const c = (id: string, role_id: string, active = true): Cashier => ({ id, name: id.toUpperCase(), role_id, active });
const listed = [c('ann', 'admin'), c('bob', 'staff', false), c('cat', 'staff'), c('dan', 'admin')];

describe('cashier sign-in choices', () => {
  it('keeps only active cashiers in the order received', () => {
    expect(activeCashiers(listed).map((x) => x.id)).toEqual(['ann', 'cat', 'dan']);
  });

  it('preselects the last cashier of this computer, else the first active one', () => {
    const active = activeCashiers(listed);
    expect(preselect(active, 'cat')).toBe('cat');
    expect(preselect(active, 'bob')).toBe('ann'); // deactivated since
    expect(preselect(active, null)).toBe('ann');
    expect(preselect([], 'cat')).toBe('');
  });

  it('offers recovery only when an administrator is listed', () => {
    expect(admins(activeCashiers(listed))).toHaveLength(2);
    expect(admins([c('cat', 'staff')])).toHaveLength(0);
  });

  it('resets the chosen cashier when an administrator, else the first administrator', () => {
    const active = activeCashiers(listed);
    expect(recoveryTarget(active, 'dan')).toBe('dan');
    expect(recoveryTarget(active, 'cat')).toBe('ann');
    expect(recoveryTarget([c('cat', 'staff')], 'cat')).toBe('');
  });
});

describe('first administrator form', () => {
  it('refuses a blank name, a password of blanks and a different repeat', () => {
    expect(firstAdminErrors('  ', '   ', '   ')).toEqual({
      name: 'cashiersErrorNameRequired',
      password: 'cashiersErrorPasswordRequired',
      repeat: null,
    });
    expect(firstAdminErrors('Ann', 'secret', 'secreT').repeat).toBe('cashiersErrorPasswordMismatch');
  });

  it('accepts a password with blanks around it, which is sent unchanged', () => {
    const errors = firstAdminErrors('Ann', ' secret ', ' secret ');
    expect(hasErrors(errors)).toBe(false);
  });
});
