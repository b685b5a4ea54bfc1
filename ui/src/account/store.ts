// The cloud account as the page knows it: the last status the application reported, and the sign-in state of
// each form that signs in.
import { computed, signal, type Signal } from '@preact/signals';
import { errorKey, invoke as bridgeInvoke, listen as bridgeListen } from '../bridge';
import { accountErrorText } from './errors';

export interface AccountSession {
  signed_in: boolean;
  lost: boolean;
  email: string | null;
  [field: string]: unknown;
}

type Invoke = <T>(name: string, args?: object) => Promise<T>;
type Listen = <T>(event: string, handler: (payload: T) => void) => () => void;

export class AccountStore {
  readonly account = signal<AccountSession | null>(null);
  /** "signIn" asks the shell to show the sign-in dialog. */
  readonly dialog = signal<'signIn' | null>(null);
  readonly signedIn = computed(() => this.account.value?.signed_in === true);
  readonly sessionLost = computed(() => this.signedIn.value && this.account.value?.lost === true);
  private started = false;

  constructor(
    readonly invoke: Invoke,
    private readonly listen: Listen,
  ) {}

  /** Once per page: the status now, then every change the application reports. */
  start(): void {
    if (this.started) return;
    this.started = true;
    this.listen<AccountSession>('account://changed', (s) => {
      if (s && typeof s === 'object') this.account.value = s;
    });
    this.invoke<AccountSession>('account_status').then(
      (s) => {
        if (s && typeof s === 'object') this.account.value = s;
      },
      () => undefined,
    );
  }

  /** Signs out; the answer becomes the status. Throws the error key on failure. */
  async signOut(): Promise<void> {
    try {
      this.account.value = await this.invoke<AccountSession>('account_logout');
    } catch (e) {
      throw errorKey(e);
    }
  }
}

/** The state of one sign-in form. */
export class AccountSignInFlow {
  readonly email: Signal<string>;
  readonly password = signal('');
  readonly totp = signal('');
  readonly needTotp = signal(false);
  readonly busy = signal(false);
  /** A dictionary key, or null. */
  readonly error = signal<string | null>(null);
  readonly canSubmit = computed(
    () =>
      this.email.value.trim() !== '' &&
      this.password.value !== '' &&
      (!this.needTotp.value || this.totp.value.trim() !== ''),
  );

  constructor(
    private readonly store: AccountStore,
    email = '',
  ) {
    this.email = signal(email);
  }

  /** Signs in; true when the account is signed in now. */
  async submit(): Promise<boolean> {
    if (!this.canSubmit.value || this.busy.value) return false;
    this.busy.value = true;
    this.error.value = null;
    const withCode = this.needTotp.value;
    try {
      const session = await this.store.invoke<AccountSession>('account_login', {
        email: this.email.value,
        password: this.password.value,
        totp: withCode ? this.totp.value : null,
      });
      this.store.account.value = session;
      this.password.value = '';
      this.totp.value = '';
      this.needTotp.value = false;
      return true;
    } catch (e) {
      const key = errorKey(e);
      if (key === 'totp_required') {
        this.needTotp.value = true;
        this.error.value = withCode ? accountErrorText('invalid_credentials', true) : null;
      } else {
        this.error.value = accountErrorText(key, withCode);
      }
      return false;
    } finally {
      this.busy.value = false;
    }
  }

  reset(email = ''): void {
    this.email.value = email;
    this.password.value = '';
    this.totp.value = '';
    this.needTotp.value = false;
    this.busy.value = false;
    this.error.value = null;
  }
}

export const accountStore = new AccountStore(bridgeInvoke, bridgeListen);
