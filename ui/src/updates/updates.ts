// The gateway's own software updates: the state the gateway reports, the poll that follows it (fast while it
// downloads or installs), the screen's own "applying" marker that bridges the gateway's restart, and the one
// status line the screen shows.
import { signal } from '@preact/signals';
import { GatewayApiError, gatewayErrorText, type GatewayApi } from '../gateway/api';

export interface PendingUpdate {
  version: string;
  size_bytes?: number;
  notes?: string;
  mandatory?: boolean;
  remaining_secs?: number | null;
  deadline_at?: number | null;
  applying?: boolean;
}

export interface UpdateState {
  supported?: boolean;
  state?: string;
  mode?: string;
  installed_version?: string;
  pending?: PendingUpdate | null;
  download?: { version?: string; received_bytes?: number; total_bytes?: number } | null;
  last_check_at?: number | null;
  last_error?: string | null;
  last_result?: { outcome?: string; version?: string; from_version?: string } | null;
}

export const FAST_POLL_MS = 2_000;
export const NORMAL_POLL_MS = 30_000;
export const APPLY_GRACE_MS = 90_000;
export const RESTART_GRACE_MS = 300_000;

export type UpdateMode = 'automatic' | 'server_approved';

export interface UpdatesClock {
  now: () => number;
  setTimer: (work: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

export const realClock: UpdatesClock = {
  now: () => Date.now(),
  setTimer: (work, ms) => setTimeout(work, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

type UpdatesApi = Pick<GatewayApi, 'update' | 'setUpdateMode' | 'approveUpdate' | 'applyUpdate' | 'checkForUpdate'>;

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const pendingOf = (s: UpdateState | null): PendingUpdate | null => (s && isObject(s.pending) ? s.pending : null);
const lastError = (s: UpdateState | null): string | null => (s && typeof s.last_error === 'string' ? s.last_error : null);

export class UpdatesModel {
  readonly state = signal<UpdateState | null>(null);
  readonly error = signal<string | null>(null);
  readonly applyingSince = signal<number | null>(null);
  readonly modeBusy = signal(false);
  readonly checkBusy = signal(false);
  readonly approveBusy = signal(false);
  readonly dialogOpen = signal(false);
  /** Reads finished so far, shown on the screen for whoever needs to know that one ended. */
  readonly readsDone = signal(0);
  private applyRequestedAt: number | null = null;
  private errorAtRequest: string | null = null;
  private timer: unknown = null;
  private readFinished = false;
  private closed = false;

  constructor(
    private readonly api: UpdatesApi,
    private readonly clock: UpdatesClock = realClock,
  ) {}

  /** Opening the screen: the first read at once. */
  start(): void {
    void this.read();
  }

  /** Closing the screen: no read is scheduled any more. */
  stop(): void {
    this.closed = true;
    if (this.timer !== null) this.clock.clearTimer(this.timer);
    this.timer = null;
  }

  get effectiveState(): string | null {
    if (this.applyingSince.value !== null) return 'applying';
    return this.state.value?.state ?? null;
  }

  get manualOnly(): boolean {
    const s = this.state.value;
    return s !== null && (s.supported === false || s.state === 'blocked');
  }

  get showApprove(): boolean {
    return !this.manualOnly && this.effectiveState === 'awaiting_approval';
  }

  get showUpdateNow(): boolean {
    const pending = pendingOf(this.state.value);
    return !this.manualOnly && pending !== null && this.effectiveState !== 'applying' && pending.applying !== true;
  }

  get checkDisabled(): boolean {
    const e = this.effectiveState;
    return this.checkBusy.value || e === 'checking' || e === 'downloading' || e === 'applying';
  }

  private applyRequestHolds(s: UpdateState): boolean {
    if (this.applyRequestedAt === null) return false;
    if (this.clock.now() - this.applyRequestedAt >= APPLY_GRACE_MS) return false;
    if (pendingOf(s) === null) return false;
    const err = lastError(s);
    return err === null || err === this.errorAtRequest;
  }

  async read(): Promise<void> {
    try {
      const answer = await this.api.update();
      if (this.closed) return;
      const s: UpdateState = isObject(answer) ? (answer as UpdateState) : {};
      this.state.value = s;
      this.error.value = null;
      if (s.state === 'applying') {
        if (this.applyingSince.value === null) this.applyingSince.value = this.clock.now();
      } else if (!this.applyRequestHolds(s)) {
        this.applyingSince.value = null;
        this.applyRequestedAt = null;
      }
    } catch (e) {
      if (this.closed) return;
      const offline = e instanceof GatewayApiError && e.status === 0;
      const since = this.applyingSince.value;
      if (!this.readFinished && this.state.value === null) {
        this.error.value = gatewayErrorText(e);
      } else if (offline && since !== null && this.clock.now() - since < RESTART_GRACE_MS) {
        // the gateway is restarting to install the update
      } else if (offline) {
        this.error.value = 'offline';
        this.applyingSince.value = null;
      } else {
        this.error.value = 'genericError';
      }
    } finally {
      if (!this.closed) {
        this.readFinished = true;
        this.schedule();
        this.readsDone.value++;
      }
    }
  }

  private schedule(): void {
    if (this.closed) return;
    const s = this.state.value?.state;
    const fast = this.applyingSince.value !== null || s === 'downloading' || s === 'applying';
    if (this.timer !== null) this.clock.clearTimer(this.timer);
    this.timer = this.clock.setTimer(() => {
      this.timer = null;
      void this.read();
    }, fast ? FAST_POLL_MS : NORMAL_POLL_MS);
  }

  async approve(): Promise<void> {
    if (this.approveBusy.value) return;
    this.approveBusy.value = true;
    try {
      await this.api.approveUpdate();
      await this.read();
    } catch (e) {
      this.error.value = gatewayErrorText(e);
    } finally {
      this.approveBusy.value = false;
    }
  }

  async check(): Promise<void> {
    if (this.checkDisabled) return;
    this.checkBusy.value = true;
    try {
      await this.api.checkForUpdate();
      await this.read();
    } catch (e) {
      this.error.value = gatewayErrorText(e);
    } finally {
      this.checkBusy.value = false;
    }
  }

  private markApplying(): void {
    this.applyRequestedAt = this.clock.now();
    this.errorAtRequest = lastError(this.state.value);
    if (this.applyingSince.value === null) this.applyingSince.value = this.clock.now();
  }

  /** "Update now", confirmed in its dialog. */
  async applyNow(): Promise<void> {
    this.dialogOpen.value = false;
    try {
      await this.api.applyUpdate();
    } catch (e) {
      if (e instanceof GatewayApiError && e.status === 0) {
        // The gateway may already be restarting: ride it out as if it had answered.
        this.markApplying();
        this.schedule();
      } else {
        this.error.value = 'genericError';
      }
      return;
    }
    this.markApplying();
    await this.read();
  }

  /** A new mode is shown at once; a refusal shows the previous one again. */
  async setMode(mode: UpdateMode): Promise<void> {
    const s = this.state.value;
    if (s === null || this.modeBusy.value || s.mode === mode) return;
    const previous = s.mode;
    this.modeBusy.value = true;
    this.state.value = { ...s, mode };
    try {
      await this.api.setUpdateMode(mode);
    } catch (e) {
      const now = this.state.value;
      if (now !== null) this.state.value = { ...now, mode: previous };
      this.error.value = gatewayErrorText(e);
    } finally {
      this.modeBusy.value = false;
    }
  }
}

export type Tone = 'warning' | 'muted' | 'good';

export interface StatusLine {
  key: string;
  tone: Tone;
  params: Record<string, string>;
}

export interface LineFormat {
  dateTime: (secs: number) => string;
  number: (value: number) => string;
}

/** The one status line: the first rule that applies. */
export function statusLine(s: UpdateState | null, effective: string | null, manualOnly: boolean, fmt: LineFormat): StatusLine {
  const pending = pendingOf(s);
  if (manualOnly) return { key: 'updateManualOnly', tone: 'warning', params: {} };
  if (effective === 'awaiting_approval' && pending) {
    return { key: 'updateWaitingApproval', tone: 'warning', params: { version: pending.version } };
  }
  if (pending && pending.mandatory === true) {
    const remaining = pending.remaining_secs;
    if (typeof remaining === 'number' && remaining <= 0) {
      return { key: 'updateRequiredNow', tone: 'warning', params: { version: pending.version } };
    }
    if (typeof pending.deadline_at === 'number') {
      return {
        key: 'updateRequiredAt',
        tone: 'warning',
        params: { version: pending.version, time: fmt.dateTime(pending.deadline_at) },
      };
    }
  }
  if (effective === 'checking') return { key: 'updateChecking', tone: 'muted', params: {} };
  if (effective === 'downloading') {
    const d = s?.download ?? null;
    const version = (d && typeof d.version === 'string' ? d.version : pending?.version) ?? '';
    const received = typeof d?.received_bytes === 'number' ? d.received_bytes : 0;
    const total = typeof d?.total_bytes === 'number' ? d.total_bytes : 0;
    const percent = total > 0 ? Math.round((received / total) * 100) : 0;
    return { key: 'updateDownloading', tone: 'muted', params: { version, percent: fmt.number(percent) } };
  }
  if (effective === 'ready' && pending) return { key: 'updateWaitingQuiet', tone: 'muted', params: { version: pending.version } };
  if (effective === 'applying') return { key: 'updateApplying', tone: 'muted', params: {} };
  const last = s?.last_result;
  if (last && isObject(last)) {
    const params = { version: last.version ?? '', from: last.from_version ?? '' };
    if (last.outcome === 'installed') return { key: 'updateLastInstalled', tone: 'good', params };
    if (last.outcome === 'rolled_back') return { key: 'updateLastRolledBack', tone: 'warning', params };
    return { key: 'updateLastFailed', tone: 'warning', params };
  }
  // Up to date is a finding: without a check that ran, nothing is known yet.
  if (typeof s?.last_check_at !== 'number') return { key: 'updateNotChecked', tone: 'muted', params: {} };
  return { key: 'updateUpToDate', tone: 'good', params: {} };
}

/** The update's size in megabytes (decimal), at most one fraction digit, in the locale's short unit format. */
export function sizeText(bytes: number, lang: string): string {
  return new Intl.NumberFormat(lang, { style: 'unit', unit: 'megabyte', unitDisplay: 'short', maximumFractionDigits: 1 }).format(
    bytes / 1_000_000,
  );
}
