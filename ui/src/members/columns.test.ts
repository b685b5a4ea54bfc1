import { describe, expect, it } from 'vitest';
import { CONTACT_MIN, EMAIL_MAX, MEMBER_COLUMNS, NAME_MIN, PACKAGE_MIN, fitMemberColumns, type MemberColumn, type MemberTexts } from './columns';

// Widths close to the list's at 13 px: "Jean-Philippe van den Berg-Håkansson", "+90 532 555 01 23",
// "jeanphilippe.vandenberghakansson@conferencecentre-example.com", "23h 59m", an "Enabled" badge, the row menu's
// button, the avatar with its gap and the cell padding.
const TEXTS: MemberTexts = {
  name: 235,
  phone: 112,
  email: 390,
  package: 50,
  status: 70,
  menu: 34,
  lead: 46,
  pad: 16,
  titleWords: { name: 40, phone: 40, email: 34, package: 50, status: 42, menu: 0 },
};
const sum = (columns: { width: number }[]) => columns.reduce((a, c) => a + c.width, 0);
const width = (columns: { column: MemberColumn; width: number }[], c: MemberColumn) => columns.find((x) => x.column === c)!.width;
const whole = (texts: MemberTexts, c: Exclude<MemberColumn, 'status' | 'menu'>) =>
  (c === 'name' ? texts.lead : 0) + Math.min(texts[c], c === 'email' ? EMAIL_MAX : Infinity) + texts.pad;

describe('members list columns', () => {
  it.each([
    // list widths beside the details: the smallest window, 1024 x 768, then wider
    [444],
    [508],
    [764],
    [1200],
  ])('at %i px keeps every column, the status and the menu whole, and fills the list', (available) => {
    const columns = fitMemberColumns(TEXTS, available);
    expect(columns.map((c) => c.column)).toEqual(MEMBER_COLUMNS);
    expect(width(columns, 'status')).toBe(TEXTS.status + TEXTS.pad);
    expect(width(columns, 'menu')).toBe(TEXTS.menu + TEXTS.pad);
    expect(sum(columns)).toBe(available);
  });

  it('cuts the long texts alike where the list is narrow, keeps a short one whole, and never below a few letters', () => {
    const narrow = fitMemberColumns(TEXTS, 444);
    expect(width(narrow, 'package')).toBe(whole(TEXTS, 'package'));
    for (const c of ['name', 'phone', 'email'] as const) expect(width(narrow, c)).toBeLessThan(whole(TEXTS, c));
    expect(width(narrow, 'name')).toBeGreaterThanOrEqual(TEXTS.lead + NAME_MIN + TEXTS.pad);
    // alike: the name's text (beside its avatar) as wide as the phone number's and the address's
    expect(Math.abs(width(narrow, 'phone') - width(narrow, 'email'))).toBeLessThanOrEqual(1);
    expect(Math.abs(width(narrow, 'name') - TEXTS.lead - width(narrow, 'phone'))).toBeLessThanOrEqual(1);
    // wide: every text whole, the email address cut at its most, and the name takes the rest
    const wide = fitMemberColumns(TEXTS, 1200);
    expect(width(wide, 'phone')).toBe(whole(TEXTS, 'phone'));
    expect(width(wide, 'email')).toBe(EMAIL_MAX + TEXTS.pad);
    expect(width(wide, 'package')).toBe(whole(TEXTS, 'package'));
    expect(width(wide, 'name')).toBeGreaterThan(whole(TEXTS, 'name'));
  });

  it('is wider than the list only where even the texts cut to a few letters do not fit', () => {
    const tiny = fitMemberColumns({ ...TEXTS, status: 190 }, 300);
    expect(width(tiny, 'status')).toBe(190 + TEXTS.pad);
    expect(width(tiny, 'name')).toBe(TEXTS.lead + NAME_MIN + TEXTS.pad);
    expect(width(tiny, 'phone')).toBe(CONTACT_MIN + TEXTS.pad);
    expect(width(tiny, 'package')).toBe(Math.max(PACKAGE_MIN, TEXTS.titleWords.package) + TEXTS.pad);
    expect(sum(tiny)).toBeGreaterThan(300);
    // a title's longest word is the least of its column
    const german = fitMemberColumns({ ...TEXTS, titleWords: { ...TEXTS.titleWords, phone: 70 } }, 300);
    expect(width(german, 'phone')).toBe(70 + TEXTS.pad);
  });

  it('follows the measured padding, avatar and menu button', () => {
    const roomy = { ...TEXTS, pad: 28, lead: 60, menu: 40 };
    const columns = fitMemberColumns(roomy, 1200);
    expect(width(columns, 'status')).toBe(TEXTS.status + 28);
    expect(width(columns, 'menu')).toBe(40 + 28);
    expect(width(columns, 'phone')).toBe(TEXTS.phone + 28);
    expect(sum(columns)).toBe(1200);
  });
});
