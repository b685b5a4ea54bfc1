// The rules of the internet options tab: SNI splitting with the remembered moment it was switched on, and the
// connection log with its retention in days.
import { safeGet, safeSet, type StorageLike } from '../i18n/language';

type Doc = Record<string, unknown>;
const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

/** Where the moment SNI splitting was last switched on is kept (milliseconds since the epoch). */
export const SNI_ENABLED_AT_KEY = 'lumivane.sni-split-enabled-at';
export const DAY_MS = 24 * 3600 * 1000;

/** Whether SNI splitting is on: `full` stored true, or more than one part. */
export function sniOn(doc: Doc): boolean {
  const s = isObject(doc.sni_split) ? doc.sni_split : {};
  const parts = typeof s.parts === 'number' ? s.parts : 1;
  return s.full === true || parts > 1;
}

export function setSni(doc: Doc, on: boolean): void {
  doc.sni_split = { parts: 1, full: on };
}

export interface ConnectionLog {
  enabled: boolean;
  retention_days: number;
}

export function readConnectionLog(doc: Doc): ConnectionLog {
  const c = isObject(doc.connection_log) ? doc.connection_log : {};
  return {
    enabled: typeof c.enabled === 'boolean' ? c.enabled : true,
    retention_days: typeof c.retention_days === 'number' && Number.isFinite(c.retention_days) ? c.retention_days : 90,
  };
}

/** Writes `connection_log` with one field changed; false (nothing to send) when it already has that value. */
export function setConnectionLog<K extends keyof ConnectionLog>(doc: Doc, field: K, value: ConnectionLog[K]): boolean {
  const now = readConnectionLog(doc);
  if (now[field] === value) return false;
  doc.connection_log = { ...now, [field]: value };
  return true;
}

/**
 * The retention field's text as days: a finite number rounded and held between 1 and 730 (empty reads as 0, so
 * 1); anything else gives back the stored value (1 when there is none).
 */
export function retentionOf(fieldText: string, stored: number | null): number {
  const n = Number(fieldText.trim());
  if (!Number.isFinite(n)) return stored ?? 1;
  return Math.min(730, Math.max(1, Math.round(n)));
}

/** The stored switch-on moment, or null when missing, unreadable or not a number. */
export function readSniEnabledAt(storage: StorageLike | null | undefined): number | null {
  const raw = safeGet(storage, SNI_ENABLED_AT_KEY);
  if (raw === null || raw.trim() === '') return null;
  const ms = Number(raw);
  return Number.isFinite(ms) ? ms : null;
}

export function writeSniEnabledAt(storage: StorageLike | null | undefined, ms: number | null): void {
  safeSet(storage, SNI_ENABLED_AT_KEY, ms === null ? null : String(Math.round(ms)));
}

/** The warning's elapsed time while it is less than a day: whole hours from one on, else seconds (at least 1). */
export function sniElapsed(sinceMs: number | null, nowMs: number): { unit: 'hours' | 'seconds'; count: number } | null {
  if (sinceMs === null) return null;
  const elapsed = nowMs - sinceMs;
  if (elapsed >= DAY_MS) return null;
  if (elapsed >= 3600_000) return { unit: 'hours', count: Math.floor(elapsed / 3600_000) };
  return { unit: 'seconds', count: Math.max(1, Math.floor(elapsed / 1000)) };
}
