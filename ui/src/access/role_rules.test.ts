import { describe, expect, it } from 'vitest';
import { initialRole, isLastAdmin, lockedPermissions, roleLock, togglePermission, type CashierRow } from './role_rules';

const c = (id: string, role_id: string, active = true): CashierRow => ({ id, name: id, role_id, active });

describe('last administrator', () => {
  it('only the single active admin is the last one', () => {
    const one = [c('a', 'admin'), c('b', 'admin', false), c('s', 'staff')];
    expect(isLastAdmin(one[0]!, one)).toBe(true);
    expect(isLastAdmin(one[1]!, one)).toBe(false);
    expect(isLastAdmin(one[2]!, one)).toBe(false);
    const two = [c('a', 'admin'), c('b', 'admin')];
    expect(two.some((x) => isLastAdmin(x, two))).toBe(false);
  });
});

describe('cashier form role', () => {
  it.each([
    ['a new cashier with nobody active', null, [c('x', 'staff', false)], 'admin', 'cashiersRoleFirstAdmin'],
    ['a new cashier beside an admin', null, [c('a', 'admin')], 'staff', null],
    ['the last admin', c('a', 'admin'), [c('a', 'admin'), c('s', 'staff')], 'admin', 'cashiersRoleLastAdmin'],
    ['one of two admins', c('a', 'admin'), [c('a', 'admin'), c('b', 'admin')], 'admin', null],
    ['an inactive cashier while nobody is active', c('x', 'staff', false), [c('x', 'staff', false)], 'staff', 'cashiersRoleFirstAdmin'],
  ] as const)('%s', (_, cashier, list, role, lock) => {
    expect(initialRole(cashier, list)).toBe(role);
    expect(roleLock(cashier, list)).toBe(lock);
  });
});

describe('implied permissions', () => {
  it('ticking refund ticks and locks sell; unticking refund frees sell and leaves it ticked', () => {
    const on = togglePermission([], 'wifi_refund', true);
    expect(on).toEqual(['wifi_sell', 'wifi_refund']);
    expect(lockedPermissions(on).has('wifi_sell')).toBe(true);
    const off = togglePermission(on, 'wifi_refund', false);
    expect(off).toEqual(['wifi_sell']);
    expect(lockedPermissions(off).size).toBe(0);
  });

  it('network_manage needs network_view; permissions keep the order they were ticked in', () => {
    let p = togglePermission([], 'reports', true);
    p = togglePermission(p, 'network_manage', true);
    expect(p).toEqual(['reports', 'network_view', 'network_manage']);
    expect([...lockedPermissions(p)]).toEqual(['network_view']);
    expect(togglePermission(p, 'network_manage', false)).toEqual(['reports', 'network_view']);
    expect(togglePermission(p, 'reports', true)).toEqual(p);
  });
});
