// The front end's copy of the signed-in cashier, and the cashier vocabulary the screens share: permission
// words and groups, the built-in roles, and the texts of the cashier and role error keys. The application keeps
// the real session; this copy only mirrors it.
import { computed, signal } from '@preact/signals';
import { invoke as bridgeInvoke } from '../bridge';

export const PERMISSIONS = [
  'wifi_sell',
  'wifi_refund',
  'members',
  'reports',
  'network_view',
  'network_manage',
  'settings',
  'power',
] as const;
export type Permission = (typeof PERMISSIONS)[number];

export interface CashierSession {
  id: string;
  name: string;
  role_id: string;
  role_name: string;
  permissions: string[];
}

export interface AccessState {
  first_run: boolean;
  session: CashierSession | null;
}

export const BUILT_IN_ROLES: readonly { id: string; label: string; permissions: readonly Permission[] }[] = [
  { id: 'admin', label: 'roles.preset.admin', permissions: PERMISSIONS },
  { id: 'technical', label: 'roles.preset.technical', permissions: ['network_view', 'network_manage'] },
  { id: 'staff', label: 'roles.preset.staff', permissions: ['wifi_sell', 'members'] },
];

export const PERMISSION_GROUPS: readonly { label: string; permissions: readonly Permission[] }[] = [
  { label: 'shell.navGroupFrontDesk', permissions: ['wifi_sell', 'wifi_refund', 'members', 'reports'] },
  { label: 'shell.navGroupNetwork', permissions: ['network_view', 'network_manage'] },
  { label: 'roles.groupAdministration', permissions: ['settings', 'power'] },
];

/** How a role is named: a built-in role by its dictionary key, any other by its own name (shown as text). */
export function roleLabel(roleId: string, roleName: string, tr: (key: string) => string): string {
  if (BUILT_IN_ROLES.some((r) => r.id === roleId)) return tr('roles.preset.' + roleId);
  return roleName;
}

const CASHIER_ERROR_TEXTS: Readonly<Record<string, string>> = {
  'cashier.invalid_credentials': 'cashiersWrongPassword',
  'cashier.locked': 'cashiersLocked',
  'cashier.lockout_unavailable': 'cashiersLockoutUnavailable',
  'cashier.not_found': 'cashiersErrorNotFound',
  'cashier.name_required': 'cashiersErrorNameRequired',
  'cashier.name_taken': 'cashiersErrorNameTaken',
  'cashier.password_required': 'cashiersErrorPasswordRequired',
  'cashier.admin_required': 'cashiersErrorAdminRequired',
  'cashier.already_set_up': 'cashiersErrorAlreadySetUp',
  'cashier.not_an_admin': 'cashiersErrorNotAnAdmin',
  'account.no_owner': 'cashiersRecoverNoAccount',
  'account.other_owner': 'cashiersRecoverOtherAccount',
  'cashier.role_not_found': 'rolesErrorNotFound',
  'role.not_found': 'rolesErrorNotFound',
  'role.name_required': 'cashiersErrorNameRequired',
  'role.name_taken': 'rolesErrorNameTaken',
  'role.no_permission': 'rolesErrorNoPermission',
  'role.built_in': 'rolesBuiltInLocked',
  'role.in_use': 'rolesErrorInUse',
  'access.denied': 'accessDenied',
  'access.signed_out': 'accessSignedOut',
};

/** The text for a cashier or role command's error key; a key the table does not know is shown as it is. */
export function cashierErrorText(key: string, tr: (key: string) => string): string {
  const dictKey = CASHIER_ERROR_TEXTS[key];
  return dictKey ? tr(dictKey) : key;
}

type Invoke = <T>(name: string, args?: object) => Promise<T>;

export class AccessStore {
  readonly firstRun = signal(false);
  readonly session = signal<CashierSession | null>(null);
  readonly admin = computed(() => this.session.value?.role_id === 'admin');
  readonly locked = computed(() => this.session.value === null);

  constructor(private readonly call: Invoke) {}

  can(permission: Permission): boolean {
    return this.session.value?.permissions.includes(permission) ?? false;
  }

  /** Reads the application's session; a failed read counts as nobody signed in and no first run. */
  async refresh(): Promise<void> {
    try {
      const state = await this.call<AccessState>('access_state');
      this.firstRun.value = state?.first_run === true;
      this.session.value = state?.session ?? null;
    } catch {
      this.firstRun.value = false;
      this.session.value = null;
    }
  }

  signedIn(session: CashierSession | null): void {
    this.session.value = session ?? null;
    if (session) this.firstRun.value = false;
  }

  /** Empties the copy at once, then tells the application; its answer does not matter. */
  async signOut(): Promise<void> {
    this.session.value = null;
    try {
      await this.call('cashier_logout');
    } catch {
      // the copy is already empty; the application's own session ends with its next check
    }
  }
}

/** The page's one session copy. */
export const accessSession = new AccessStore(bridgeInvoke);
