import { describe, expect, it } from 'vitest';
import { checkPlanForm, formFromPlan, NEW_PLAN_FORM, planFromForm, priceMinor, type PlanForm } from './plan_form';
import type { Plan } from './types';

const plan = (over: Partial<Plan>): Plan => ({
  id: 'p',
  name: 'P',
  duration_minutes: null,
  data_mb: null,
  max_devices: 2,
  down_kbps: null,
  up_kbps: null,
  price_minor: 1250,
  expires_in_hours: null,
  sort_order: 3,
  active: true,
  ...over,
});
const form = (over: Partial<PlanForm>): PlanForm => ({ ...NEW_PLAN_FORM, name: 'x', price: '1', ...over });

describe('plan prices', () => {
  it.each([
    ['1.005', 2, 101],
    ['12,5', 2, 1250],
    ['12,345', 2, 1235],
    ['0.004', 2, 0],
    ['7', 0, 7],
    ['2.5', 0, 3],
  ])('reads %s with %i digits as %i minor units, exactly and half up', (text, digits, minor) => {
    expect(priceMinor(text, digits)).toBe(minor);
  });

  it.each(['1e20', '99999999999999999999', 'abc', '1.2.3', 'Infinity'])('refuses %s', (text) => {
    expect(priceMinor(text, 2)).toBeNull();
    expect(checkPlanForm(form({ price: text }), 2).price).toBe('wifiSales.plan.error.priceInvalid');
  });

  it('refuses a price of zero or none', () => {
    expect(checkPlanForm(form({ price: '' }), 2).price).toBe('wifiSales.plan.error.priceInvalid');
    expect(checkPlanForm(form({ price: '0,00' }), 2).price).toBe('wifiSales.plan.error.priceInvalid');
  });
});

describe('plan form', () => {
  it.each([
    [1440, '1', 'd'],
    [90, '90', 'm'],
    [120, '2', 'h'],
  ])('opens %i minutes as %s %s', (minutes, value, unit) => {
    const f = formFromPlan(plan({ duration_minutes: minutes }), 2);
    expect([f.durationValue, f.durationUnit]).toEqual([value, unit]);
  });

  it('opens data, price and validity in desk units', () => {
    expect(formFromPlan(plan({ data_mb: 2048 }), 2)).toMatchObject({ dataValue: '2', dataUnit: 'GB', price: '12.5', validityDays: '30' });
    expect(formFromPlan(plan({ data_mb: 1500, expires_in_hours: 36 }), 2)).toMatchObject({ dataValue: '1500', dataUnit: 'MB', validityDays: '2' });
  });

  it('saves desk units as stored units', () => {
    const saved = planFromForm(
      form({ durationValue: '1,5', durationUnit: 'h', down: '2.5', up: '0', validityDays: '1.5', price: '12,345' }),
      2,
      plan({}),
    );
    expect(saved).toMatchObject({ id: 'p', duration_minutes: 90, down_kbps: 2500, up_kbps: null, expires_in_hours: 36, price_minor: 1235, sort_order: 3 });
    expect(planFromForm(form({ validityDays: '0' }), 2, null)).toMatchObject({ id: null, expires_in_hours: null, sort_order: 0 });
  });

  it('checks name, quota and devices', () => {
    expect(checkPlanForm(form({ name: '   ' }), 2).name).toBe('wifiSales.plan.error.nameRequired');
    expect(checkPlanForm(form({ name: 'x'.repeat(41) }), 2).name).toBe('wifiSales.plan.error.nameTooLong');
    expect(checkPlanForm(form({ durationValue: '0', dataValue: '' }), 2).quota).toBe('wifiSales.plan.error.quotaRequired');
    for (const d of ['11', '1.5', '0', '']) expect(checkPlanForm(form({ devices: d }), 2).devices).toBeTruthy();
    expect(checkPlanForm(form({ devices: '10' }), 2)).toEqual({});
  });
});
