// The status screen's two loops: the status refresh (status and document, then filtering status and leases,
// then the UPnP probe) every 15 s and the line poll every 3 s, both held back while the window is hidden and
// never overlapping themselves. Everything they learn lands in signals that the view reads.
import { batch, signal } from '@preact/signals';
import { gatewayErrorText, type GatewayApi } from './api';
import {
  documentOf,
  readFiltering,
  readLeases,
  readStatus,
  readWans,
  SlowLineDetector,
  type FilteringStatus,
  type Lease,
  type StatusReply,
  type WansReply,
  type WorstLine,
} from './status';

export const STATUS_REFRESH_MS = 15_000;
export const LINE_POLL_MS = 3000;

export type StatusApi = Pick<GatewayApi, 'status' | 'config' | 'wans' | 'filteringStatus' | 'leases' | 'upnpMappings'>;

export interface Timers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface StatusModelDeps {
  api: StatusApi;
  now?: () => number;
  timers?: Timers;
  /** Wraps periodic work so that it waits while the window is hidden. */
  gate?: (work: () => void) => () => void;
}

const realTimers: Timers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

export class StatusModel {
  readonly status = signal<StatusReply | null>(null);
  readonly statusError = signal<string | null>(null);
  readonly doc = signal<Record<string, unknown> | null>(null);
  readonly filtering = signal<FilteringStatus | null>(null);
  readonly leases = signal<readonly Lease[]>([]);
  readonly upnpMissing = signal(false);
  readonly wans = signal<WansReply | null>(null);
  readonly linesSilent = signal(false);
  readonly worst = signal<WorstLine | null>(null);
  readonly lastCheck = signal<number | null>(null);
  readonly statusDone = signal(false);
  readonly linesDone = signal(false);
  /** How many status refreshes run; "Check again" may start one beside another. */
  readonly refreshing = signal(0);
  private polling = false;
  private readonly detector = new SlowLineDetector();
  private handles: unknown[] = [];
  private stopped = false;
  private readonly now: () => number;
  private readonly timers: Timers;
  private readonly gate: (work: () => void) => () => void;

  constructor(private readonly deps: StatusModelDeps) {
    this.now = deps.now ?? Date.now;
    this.timers = deps.timers ?? realTimers;
    this.gate = deps.gate ?? ((work) => work);
  }

  get loading(): boolean {
    return !this.statusDone.value || !this.linesDone.value;
  }

  start(): void {
    void this.refresh();
    void this.poll();
    this.handles.push(
      this.timers.setInterval(
        this.gate(() => {
          if (this.refreshing.peek() === 0) void this.refresh();
        }),
        STATUS_REFRESH_MS,
      ),
      this.timers.setInterval(
        this.gate(() => {
          if (!this.polling) void this.poll();
        }),
        LINE_POLL_MS,
      ),
    );
  }

  stop(): void {
    this.stopped = true;
    for (const h of this.handles) this.timers.clearInterval(h);
    this.handles = [];
  }

  /** "Check again": both loops at once, whatever runs already. */
  checkAgain(): void {
    this.lastCheck.value = this.now();
    void this.refresh();
    if (!this.polling) void this.poll();
  }

  async refresh(): Promise<void> {
    this.refreshing.value++;
    try {
      const api = this.deps.api;
      let status: StatusReply;
      let doc: Record<string, unknown> | null;
      try {
        const [s, c] = await Promise.all([api.status(), api.config()]);
        status = readStatus(s);
        doc = documentOf(c);
      } catch (e) {
        if (!this.stopped) this.statusError.value = gatewayErrorText(e);
        return;
      }
      const filteringOn = (doc?.filtering as { enabled?: unknown } | undefined)?.enabled === true;
      const [filtering, leases] = await Promise.all([
        filteringOn ? api.filteringStatus().then(readFiltering, () => null) : Promise.resolve(null),
        api.leases().then(readLeases, () => [] as Lease[]),
      ]);
      const upnpOn = (doc?.upnp as { enabled?: unknown } | undefined)?.enabled === true;
      let upnpMissing = false;
      if (upnpOn) upnpMissing = await api.upnpMappings().then(() => false, () => true);
      if (this.stopped) return;
      batch(() => {
        this.status.value = status;
        this.statusError.value = null;
        this.doc.value = doc;
        this.filtering.value = filtering;
        this.leases.value = leases;
        this.upnpMissing.value = upnpMissing;
      });
    } finally {
      this.refreshing.value--;
      this.statusDone.value = true;
    }
  }

  async poll(): Promise<void> {
    this.polling = true;
    try {
      const reply = readWans(await this.deps.api.wans());
      if (this.stopped) return;
      batch(() => {
        this.wans.value = reply;
        this.linesSilent.value = false;
      });
    } catch {
      if (this.stopped) return;
      this.linesSilent.value = true;
    } finally {
      this.polling = false;
      if (!this.stopped) {
        const last = this.wans.peek();
        const now = this.now();
        if (last) this.detector.push(last, now);
        batch(() => {
          this.worst.value = this.detector.worst();
          this.lastCheck.value = now;
          this.linesDone.value = true;
        });
      }
    }
  }
}
