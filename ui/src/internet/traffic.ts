// The traffic chart's data: the history read from the gateway (only the latest request's reply counts), the
// drawing's shapes and the rate texts.
import { signal } from '@preact/signals';
import { currentLanguage, translate as t } from '../i18n/language';
import { rate } from '../i18n/netvalues';
import { bytes } from '../i18n/format';

export type TrafficRange = '5m' | '1h' | '24h';
export const TRAFFIC_RANGES: readonly TrafficRange[] = ['5m', '1h', '24h'];
export const TRAFFIC_POLL_MS = 5000;
export const CHART_WIDTH = 600;

export interface TrafficSample {
  down_bytes: number;
  up_bytes: number;
}

export interface TrafficState {
  samples: TrafficSample[];
  /** Seconds per sample. */
  step: number;
  loaded: boolean;
  error: boolean;
}

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);

export function readHistory(body: unknown): { samples: TrafficSample[]; step: number } {
  const b = body !== null && typeof body === 'object' ? (body as Record<string, unknown>) : {};
  const samples = (Array.isArray(b.samples) ? b.samples : [])
    .filter((s): s is Record<string, unknown> => s !== null && typeof s === 'object')
    .map((s) => ({ down_bytes: count(s.down_bytes), up_bytes: count(s.up_bytes) }));
  const step = count(b.step_seconds);
  return { samples, step: step > 0 ? step : 1 };
}

/** The query of one history request: the device's address when one is given, else the range. */
export function historyQuery(range: TrafficRange, ip?: string): string {
  return ip ? 'ip=' + encodeURIComponent(ip) : 'range=' + encodeURIComponent(range);
}

/**
 * The chart's history. Every request takes a number; a reply is used only when no later request was started
 * since, so a slow answer for the old range never overwrites the new one.
 */
export class TrafficFeed {
  readonly state = signal<TrafficState>({ samples: [], step: 1, loaded: false, error: false });
  private seq = 0;
  private inFlight = 0;

  constructor(private readonly history: (query: string) => Promise<unknown>) {}

  get busy(): boolean {
    return this.inFlight > 0;
  }

  async fetch(range: TrafficRange, ip?: string): Promise<void> {
    const mine = ++this.seq;
    this.inFlight++;
    try {
      const body = await this.history(historyQuery(range, ip));
      if (mine !== this.seq) return;
      const { samples, step } = readHistory(body);
      this.state.value = { samples, step, loaded: true, error: false };
    } catch {
      if (mine !== this.seq) return;
      this.state.value = { ...this.state.value, loaded: true, error: true };
    } finally {
      this.inFlight--;
    }
  }

  /** The periodic fetch: skipped while one is in flight. */
  tick(range: TrafficRange, ip?: string): void {
    if (this.busy) return;
    void this.fetch(range, ip);
  }
}

export interface ChartModel {
  /** Bytes per second of the largest rate, at least 1. */
  scale: number;
  nowDown: number;
  nowUp: number;
  total: number;
  mid: number;
  down: string;
  up: string;
}

const coord = (x: number, y: number) => `${x.toFixed(1)},${y.toFixed(1)}`;

export function chartModel(samples: readonly TrafficSample[], step: number, height: number): ChartModel {
  const per = step > 0 ? step : 1;
  const rates = samples.map((s) => ({ down: s.down_bytes / per, up: s.up_bytes / per }));
  const scale = Math.max(1, ...rates.map((r) => Math.max(r.down, r.up)));
  const last = rates[rates.length - 1];
  const total = samples.reduce((sum, s) => sum + s.down_bytes + s.up_bytes, 0);
  const mid = height / 2;
  const n = rates.length;
  const x = (k: number) => (n > 1 ? (k * CHART_WIDTH) / (n - 1) : 0);
  const offset = (r: number) => (r / scale) * (mid - 2);
  const shape = (pick: (r: { down: number; up: number }) => number, sign: number) =>
    [coord(0, mid), ...rates.map((r, k) => coord(x(k), mid + sign * offset(pick(r)))), coord(CHART_WIDTH, mid)].join(' ');
  return {
    scale,
    nowDown: last?.down ?? 0,
    nowUp: last?.up ?? 0,
    total,
    mid,
    down: shape((r) => r.down, -1),
    up: shape((r) => r.up, 1),
  };
}

/** Keeps a number with its unit in left-to-right order inside a sentence. */
export function ltr(textValue: string): string {
  return '\u2066' + textValue + '\u2069';
}

/** A rate in bytes per second as "10 Mb/s" or "1 Gb/s" in the current language. */
export function rateText(bytesPerSecond: number): string {
  const r = rate(bytesPerSecond);
  const value = new Intl.NumberFormat(currentLanguage(), { maximumFractionDigits: r.fractionDigits }).format(r.value);
  return t(r.unit === 'gbps' ? 'internet.lines.rateGbps' : 'internet.lines.rateMbps', { value });
}

export function nowText(down: number, up: number): string {
  return t('internet.traffic.now', { down: ltr(rateText(down)), up: ltr(rateText(up)) });
}

export function peakText(scale: number): string {
  return t('internet.traffic.peak', { rate: ltr(rateText(scale)) });
}

export function totalText(total: number): string {
  return t('internet.traffic.total', { bytes: ltr(bytes(total)) });
}
