// What the active-devices tab shows of each live session: the parts fixed per answer and the parts that follow
// the clock between answers.
import { safeGet, safeSet, translate as t, type StorageLike } from '../i18n/language';
import {
  DASH,
  formatBytes,
  formatClock,
  formatCode,
  formatDateTime,
  formatDuration,
  formatDurationShort,
  formatMac,
  formatMegabytes,
  formatSpeed,
} from './display';
import type { LiveSession } from './types';

export type DevicesView = 'list' | 'card' | 'icon';
export const VIEW_KEY = 'lumivane.wifi-devices-view';
export const SCALE_KEY = 'lumivane.wifi-devices-scale';

export function readView(storage: StorageLike | null): DevicesView {
  const v = safeGet(storage, VIEW_KEY);
  return v === 'card' || v === 'icon' ? v : 'list';
}

export function readScale(storage: StorageLike | null): number {
  const raw = safeGet(storage, SCALE_KEY);
  const n = raw === null || raw.trim() === '' ? NaN : Number(raw);
  if (!Number.isFinite(n) || n <= 0) return 100;
  return Math.min(300, Math.max(50, Math.round(n)));
}

export function storeView(storage: StorageLike | null, view: DevicesView): void {
  safeSet(storage, VIEW_KEY, view);
}

export function storeScale(storage: StorageLike | null, scale: number): void {
  safeSet(storage, SCALE_KEY, String(scale));
}

const present = (v: number | null | undefined): v is number => v !== null && v !== undefined;

export interface DeviceFixed {
  key: string;
  name: string;
  nameIsMac: boolean;
  alwaysOnline: boolean;
  code: string | null;
  codeText: string;
  quota: string;
  deviceCount: string | null;
  dataRatio: number | null;
  used: string;
  speedLimit: string | null;
}

export function deviceFixed(s: LiveSession): DeviceFixed {
  const alwaysOnline = s.kind === 'always_online';
  const host = (s.hostname ?? '').trim();
  const quotaParts: string[] = [];
  if (present(s.total_secs)) quotaParts.push(formatDuration(s.total_secs));
  if (present(s.total_bytes)) quotaParts.push(formatMegabytes(s.total_bytes / 1_000_000));
  if (present(s.max_devices)) quotaParts.push(t('wifiSales.quota.devices', { count: s.max_devices }));
  if (present(s.down_kbps)) quotaParts.push(formatSpeed(s.down_kbps));
  const down = s.limit_down_kbps ?? s.down_kbps;
  const up = s.limit_up_kbps ?? s.up_kbps;
  return {
    key: s.mac,
    name: host || formatMac(s.mac),
    nameIsMac: !host,
    alwaysOnline,
    code: !alwaysOnline && s.code ? s.code : null,
    codeText: alwaysOnline ? t('wifiSales.devicesCard.alwaysOnline') : s.code ? formatCode(s.code) : DASH,
    quota: alwaysOnline ? '' : quotaParts.length ? quotaParts.join(' · ') : DASH,
    deviceCount: present(s.devices) && present(s.max_devices) ? `${s.devices} / ${s.max_devices}` : null,
    dataRatio: s.total_bytes && present(s.remaining_bytes) ? s.remaining_bytes / s.total_bytes : null,
    used: `↓${present(s.down_bytes) ? formatBytes(s.down_bytes) : DASH} ↑${present(s.up_bytes) ? formatBytes(s.up_bytes) : DASH}`,
    speedLimit:
      !present(down) && !present(up)
        ? null
        : `↓${present(down) ? formatSpeed(down) : DASH} ↑${present(up) ? formatSpeed(up) : DASH}`,
  };
}

export interface DeviceLive {
  remainingSecs: number | null;
  live: boolean;
  remainingText: string | null;
  fill: number | null;
  warning: boolean;
  onlineText: string;
  lastSeenText: string;
}

/** The clock-driven values: `nowSecs` the current Unix second, `elapsed` whole seconds since the answer. */
export function deviceLive(s: LiveSession, fixed: DeviceFixed, nowSecs: number, elapsed: number): DeviceLive {
  const remainingSecs = present(s.remaining_secs) ? Math.max(0, s.remaining_secs - elapsed) : null;
  const timeRatio = s.total_secs && remainingSecs !== null ? remainingSecs / s.total_secs : null;
  const live = present(s.last_seen) && nowSecs - s.last_seen < 60;
  let onlineFor: number | null = null;
  if (present(s.online_since)) {
    if (live) onlineFor = nowSecs - s.online_since;
    else if (present(s.last_seen)) onlineFor = s.last_seen - s.online_since;
  }
  const sinceSeen = present(s.last_seen) ? Math.max(0, nowSecs - s.last_seen) : null;
  let remainingText: string | null = null;
  if (!fixed.alwaysOnline) {
    const parts: string[] = [];
    if (remainingSecs !== null) parts.push(formatClock(remainingSecs));
    if (s.total_bytes && present(s.remaining_bytes)) parts.push(formatMegabytes(Math.max(0, s.remaining_bytes) / 1_000_000));
    remainingText = parts.length ? parts.join(' · ') : DASH;
  }
  const ratios = [timeRatio, fixed.dataRatio].filter((r): r is number => r !== null);
  const fill = ratios.length ? Math.min(...ratios) : null;
  const d = fixed.dataRatio;
  const warning =
    remainingSecs === 0 ||
    (d !== null && d <= 0) ||
    (remainingSecs !== null && remainingSecs >= 1 && remainingSecs <= 300) ||
    (d !== null && d > 0 && d <= 0.1);
  let onlineText = DASH;
  if (onlineFor !== null) onlineText = onlineFor < 60 ? t('wifiSales.usage.lessThanMinute') : formatDurationShort(onlineFor);
  let lastSeenText = DASH;
  if (live) lastSeenText = t('wifiSales.usage.now');
  else if (sinceSeen !== null) {
    if (sinceSeen < 60) lastSeenText = t('wifiSales.usage.justNow');
    else if (sinceSeen < 86400) lastSeenText = t('wifiSales.usage.ago', { duration: formatDurationShort(sinceSeen) });
    else lastSeenText = formatDateTime(s.last_seen!);
  }
  return { remainingSecs, live, remainingText, fill, warning, onlineText, lastSeenText };
}
