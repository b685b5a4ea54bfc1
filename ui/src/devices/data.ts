// What the devices screen reads from the gateway and keeps while it is open: the configuration document, the
// status, the leases, the devices seen and the state of the lines. Each read has at most one request in flight;
// a periodic read that finds its previous one still running is skipped.
import { signal } from '@preact/signals';
import { gatewayErrorText, type GatewayStatus } from '../gateway/api';
import { workingCopy, type ConfigAnswer } from '../gateway/config_transaction';
import { fillDefaults, readLeases, readSeen, readWanState, type Doc, type Lease, type SeenDevice, type WanState } from './model';

export interface DevicesApi {
  config(): Promise<unknown>;
  status(): Promise<GatewayStatus>;
  leases(): Promise<unknown>;
  seenDevices(): Promise<unknown>;
  wans(): Promise<unknown>;
}

type Read = 'config' | 'status' | 'leases' | 'seen' | 'wans';

export const FAST_TICK_MS = 5000;
export const SLOW_TICK_MS = 30_000;

export class DevicesData {
  readonly doc = signal<Doc | null>(null);
  readonly status = signal<GatewayStatus | null>(null);
  /** Null until the first successful read. */
  readonly leases = signal<Lease[] | null>(null);
  readonly leasesFailed = signal(false);
  readonly seen = signal<SeenDevice[]>([]);
  readonly wanState = signal<WanState | null>(null);
  readonly loading = signal(false);
  /** The dictionary key of the last failed opening read. */
  readonly loadError = signal<string | null>(null);
  private readonly running = new Set<Read>();

  constructor(private readonly api: DevicesApi) {}

  // Runs a read unless one of the same kind is still running; `skip` false waits for nothing and always runs.
  private async gated(read: Read, work: () => Promise<void>, skip = true): Promise<void> {
    if (skip && this.running.has(read)) return;
    this.running.add(read);
    try {
      await work();
    } finally {
      this.running.delete(read);
    }
  }

  private async readConfig(): Promise<void> {
    const answer = (await this.api.config()) as ConfigAnswer | null;
    if (!answer || typeof answer !== 'object') throw new Error('no configuration in the answer');
    this.doc.value = fillDefaults(workingCopy(answer));
  }

  private async readStatus(): Promise<void> {
    this.status.value = (await this.api.status()) ?? {};
  }

  private readLeases(): Promise<void> {
    return this.gated('leases', async () => {
      try {
        this.leases.value = readLeases(await this.api.leases());
        this.leasesFailed.value = false;
      } catch {
        this.leasesFailed.value = true;
      }
    });
  }

  private readSeen(): Promise<void> {
    return this.gated('seen', async () => {
      try {
        this.seen.value = readSeen(await this.api.seenDevices());
      } catch {
        // the last list stays
      }
    });
  }

  private readWans(): Promise<void> {
    return this.gated('wans', async () => {
      try {
        const state = readWanState(await this.api.wans());
        if (state) this.wanState.value = state;
      } catch {
        // the last state stays
      }
    });
  }

  /** Opening and Refresh: the configuration, then the status; then the rest side by side. */
  async load(): Promise<void> {
    this.loading.value = true;
    this.loadError.value = null;
    try {
      await this.gated('config', () => this.readConfig(), false);
      await this.gated('status', () => this.readStatus(), false);
    } catch (e) {
      this.loadError.value = gatewayErrorText(e);
      return;
    } finally {
      this.loading.value = false;
    }
    await Promise.all([this.readLeases(), this.readSeen(), this.readWans()]);
  }

  /** After an applied change: the configuration alone. */
  reloadConfig(): Promise<void> {
    return this.gated('config', () => this.readConfig().catch(() => undefined), false);
  }

  /** Every 5 s: leases, lines and configuration. */
  fastTick(): Promise<void> {
    return Promise.all([
      this.readLeases(),
      this.readWans(),
      this.gated('config', () => this.readConfig().catch(() => undefined)),
    ]).then(() => undefined);
  }

  /** Every 30 s: the devices seen and the status. */
  slowTick(): Promise<void> {
    return Promise.all([
      this.readSeen(),
      this.gated('status', () => this.readStatus().catch(() => undefined)),
    ]).then(() => undefined);
  }
}
