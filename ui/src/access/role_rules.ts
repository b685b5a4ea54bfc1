// The guards of the cashier and role editors: the last active administrator, the first cashier, and the
// permissions that other permissions need.
import { PERMISSIONS, type Permission } from './session';

export interface CashierRow {
  id: string;
  name: string;
  role_id: string;
  active: boolean;
  created_at?: number;
}

export interface RoleRow {
  id: string;
  name: string;
  built_in: boolean;
  permissions: string[];
  cashiers: number;
}

/** What each permission needs beside it. */
export const IMPLIES: Readonly<Partial<Record<Permission, Permission>>> = {
  network_manage: 'network_view',
  wifi_refund: 'wifi_sell',
};

export const PERMISSION_TOTAL = PERMISSIONS.length;

export function activeAdminCount(cashiers: readonly CashierRow[]): number {
  return cashiers.filter((c) => c.active && c.role_id === 'admin').length;
}

export function isLastAdmin(cashier: CashierRow, cashiers: readonly CashierRow[]): boolean {
  return cashier.active && cashier.role_id === 'admin' && activeAdminCount(cashiers) === 1;
}

/** The role a new cashier starts with: an administrator while nobody is active, else staff. */
export function initialRole(cashier: CashierRow | null, cashiers: readonly CashierRow[]): string {
  if (cashier) return cashier.role_id;
  return cashiers.some((c) => c.active) ? 'staff' : 'admin';
}

/** Why the role select of the cashier form is locked, as a dictionary key; null when it is free. */
export function roleLock(cashier: CashierRow | null, cashiers: readonly CashierRow[]): string | null {
  if (cashier && isLastAdmin(cashier, cashiers)) return 'cashiersRoleLastAdmin';
  if (!cashiers.some((c) => c.active) && !(cashier?.active ?? false)) return 'cashiersRoleFirstAdmin';
  return null;
}

/** The permissions that a selected permission needs, so they cannot be unticked on their own. */
export function lockedPermissions(selected: readonly string[]): Set<string> {
  const locked = new Set<string>();
  for (const p of selected) {
    const needed = IMPLIES[p as Permission];
    if (needed) locked.add(needed);
  }
  return locked;
}

/** Ticking adds the permission and what it needs (in ticking order); unticking removes only that permission. */
export function togglePermission(selected: readonly string[], permission: string, on: boolean): string[] {
  if (!on) return selected.filter((p) => p !== permission);
  const out = [...selected];
  const add = (p: string) => {
    if (!out.includes(p)) out.push(p);
  };
  const needed = IMPLIES[permission as Permission];
  if (needed) add(needed);
  add(permission);
  return out;
}
