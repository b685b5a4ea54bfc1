// The plan dialog's form: desk units (minutes, hours or days; MB or GB; Mb/s; money with decimals; validity days)
// to and from the stored units of a plan, and its checks.
import { minorToMajorText, parseMajorToMinor } from '../i18n/money';
import type { Plan } from './types';

export type DurationUnit = 'm' | 'h' | 'd';
export type DataUnit = 'MB' | 'GB';

export interface PlanForm {
  name: string;
  durationValue: string;
  durationUnit: DurationUnit;
  dataValue: string;
  dataUnit: DataUnit;
  devices: string;
  down: string;
  up: string;
  price: string;
  validityDays: string;
  active: boolean;
  online: boolean;
}

export const NEW_PLAN_FORM: PlanForm = {
  name: '',
  durationValue: '1',
  durationUnit: 'h',
  dataValue: '',
  dataUnit: 'MB',
  devices: '1',
  down: '',
  up: '',
  price: '',
  validityDays: '30',
  active: true,
  online: true,
};

/** A typed number: the first comma is a point; empty or not finite reads as none. */
export function readNumber(text: string): number | null {
  const s = text.trim().replace(',', '.');
  if (s === '') return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}

/** Nearest whole number, halves up. */
export const roundHalfUp = (n: number) => Math.floor(n + 0.5);

export function formFromPlan(plan: Plan, fractionDigits: number): PlanForm {
  let durationValue = '';
  let durationUnit: DurationUnit = 'h';
  const d = plan.duration_minutes;
  if (d) {
    if (d % 1440 === 0) [durationValue, durationUnit] = [String(d / 1440), 'd'];
    else if (d % 60 === 0) [durationValue, durationUnit] = [String(d / 60), 'h'];
    else [durationValue, durationUnit] = [String(d), 'm'];
  }
  let dataValue = '';
  let dataUnit: DataUnit = 'MB';
  if (plan.data_mb) {
    if (plan.data_mb % 1024 === 0) [dataValue, dataUnit] = [String(plan.data_mb / 1024), 'GB'];
    else dataValue = String(plan.data_mb);
  }
  return {
    name: plan.name,
    durationValue,
    durationUnit,
    dataValue,
    dataUnit,
    devices: String(plan.max_devices),
    down: plan.down_kbps ? String(plan.down_kbps / 1000) : '',
    up: plan.up_kbps ? String(plan.up_kbps / 1000) : '',
    price: minorToMajorText(plan.price_minor, fractionDigits),
    validityDays: plan.expires_in_hours ? String(Math.max(1, roundHalfUp(plan.expires_in_hours / 24))) : '30',
    active: plan.active,
    online: plan.online ?? true,
  };
}

export function durationMinutes(f: Pick<PlanForm, 'durationValue' | 'durationUnit'>): number | null {
  const v = readNumber(f.durationValue);
  if (v === null || v <= 0) return null;
  return roundHalfUp(v * (f.durationUnit === 'd' ? 1440 : f.durationUnit === 'h' ? 60 : 1));
}

export function dataMb(f: Pick<PlanForm, 'dataValue' | 'dataUnit'>): number | null {
  const v = readNumber(f.dataValue);
  if (v === null || v <= 0) return null;
  return roundHalfUp(f.dataUnit === 'GB' ? v * 1024 : v);
}

// The largest amount the store's 64-bit minor units hold that the page can also carry exactly.
const MAX_MINOR = Number.MAX_SAFE_INTEGER;

/**
 * Minor units of the typed price, read as exact decimal text (never through binary fractions) and rounded half
 * up; null when the text is not a plain decimal or the amount falls outside the range the store can hold.
 */
export function priceMinor(text: string, fractionDigits: number): number | null {
  if (text.trim() === '') return 0;
  const minor = parseMajorToMinor(text, fractionDigits);
  if (minor === null || Math.abs(minor) > MAX_MINOR) return null;
  return minor;
}

export function speedKbps(text: string): number | null {
  const v = readNumber(text);
  return v !== null && v > 0 ? roundHalfUp(v * 1000) : null;
}

export function validityHours(text: string): number | null {
  const v = readNumber(text);
  return v !== null && v > 0 ? roundHalfUp(v * 24) : null;
}

export interface PlanErrors {
  name?: string;
  quota?: string;
  devices?: string;
  price?: string;
}

export function checkPlanForm(f: PlanForm, fractionDigits: number): PlanErrors {
  const errors: PlanErrors = {};
  const name = f.name.trim();
  if (!name) errors.name = 'wifiSales.plan.error.nameRequired';
  else if ([...name].length > 40) errors.name = 'wifiSales.plan.error.nameTooLong';
  if (durationMinutes(f) === null && dataMb(f) === null) errors.quota = 'wifiSales.plan.error.quotaRequired';
  const devices = readNumber(f.devices);
  if (devices === null || !Number.isInteger(devices) || devices < 1 || devices > 10) {
    errors.devices = 'wifiSales.plan.error.devicesInvalid';
  }
  const price = priceMinor(f.price, fractionDigits);
  if (price === null || price <= 0) errors.price = 'wifiSales.plan.error.priceInvalid';
  return errors;
}

export function planFromForm(f: PlanForm, fractionDigits: number, edited: Plan | null): Plan {
  return {
    id: edited?.id ?? null,
    name: f.name.trim(),
    duration_minutes: durationMinutes(f),
    data_mb: dataMb(f),
    max_devices: readNumber(f.devices) ?? 1,
    down_kbps: speedKbps(f.down),
    up_kbps: speedKbps(f.up),
    price_minor: priceMinor(f.price, fractionDigits) ?? 0,
    expires_in_hours: validityHours(f.validityDays),
    sort_order: edited?.sort_order ?? 0,
    active: f.active,
    online: f.online,
  };
}
