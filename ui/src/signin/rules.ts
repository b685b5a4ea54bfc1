// The decisions of the sign-in screens that do not depend on drawing: which cashier is preselected, whether
// password recovery is offered, which administrator it resets, and the forms' field errors.

export interface Cashier {
  id: string;
  name: string;
  role_id: string;
  active: boolean;
  created_at?: number;
}

export const LAST_CASHIER_KEY = 'lumivane.last-cashier';

/** The active cashiers, in the order the application listed them. */
export function activeCashiers(list: readonly Cashier[]): Cashier[] {
  return list.filter((c) => c.active);
}

/** The cashier last signed in on this computer when still listed, else the first one. */
export function preselect(list: readonly Cashier[], lastId: string | null): string {
  if (lastId !== null && list.some((c) => c.id === lastId)) return lastId;
  return list[0]?.id ?? '';
}

export function admins(list: readonly Cashier[]): Cashier[] {
  return list.filter((c) => c.role_id === 'admin');
}

/** The administrator a recovery resets: the chosen cashier when an administrator, else the first one listed. */
export function recoveryTarget(list: readonly Cashier[], chosenId: string): string {
  const all = admins(list);
  if (all.some((c) => c.id === chosenId)) return chosenId;
  return all[0]?.id ?? '';
}

export interface FirstAdminErrors {
  name: string | null;
  password: string | null;
  repeat: string | null;
}

/** Field errors (dictionary keys) of the first administrator form; blanks alone are no password. */
export function firstAdminErrors(name: string, password: string, repeat: string): FirstAdminErrors {
  return {
    name: name.trim() === '' ? 'cashiersErrorNameRequired' : null,
    password: password.trim() === '' ? 'cashiersErrorPasswordRequired' : null,
    repeat: repeat !== password ? 'cashiersErrorPasswordMismatch' : null,
  };
}

export function hasErrors(errors: object): boolean {
  return Object.values(errors).some((e) => e !== null);
}
