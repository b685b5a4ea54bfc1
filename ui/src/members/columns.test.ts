import { describe, expect, it } from 'vitest';
import { CELL_PAD, MENU_BUTTON, NAME_LEAD, fitMemberColumns, type MemberColumn, type MemberTexts } from './columns';

// Widths close to the list's at 13 px: "Ayşe Yılmaz-Okonkwo Fernández", "+90 532 555 01 23",
// "ayse.yilmaz-okonkwo@example.com", "23h 59m" and an "Enabled" badge.
const TEXTS: MemberTexts = {
  name: 190,
  phone: 112,
  email: 215,
  package: 50,
  status: 70,
  titleWords: { name: 40, phone: 40, email: 34, package: 50, status: 42, menu: 0 },
};
const sum = (columns: { width: number }[]) => columns.reduce((a, c) => a + c.width, 0);
const names = (columns: { column: MemberColumn }[]) => columns.map((c) => c.column);
const width = (columns: { column: MemberColumn; width: number }[], c: MemberColumn) => columns.find((x) => x.column === c)?.width;

describe('members list columns', () => {
  it.each([
    // [list width, columns shown]: the smallest window and 1024 x 768 beside the details, then wider
    [444, ['name', 'package', 'status', 'menu']],
    [508, ['name', 'package', 'status', 'menu']],
    [764, ['name', 'phone', 'email', 'package', 'status', 'menu']],
    [1200, ['name', 'phone', 'email', 'package', 'status', 'menu']],
  ] as const)('at %i px keeps the status and the menu whole and fills the list', (available, shown) => {
    const columns = fitMemberColumns(TEXTS, available);
    expect(names(columns)).toEqual(shown);
    expect(width(columns, 'status')).toBe(TEXTS.status + CELL_PAD);
    expect(width(columns, 'menu')).toBe(MENU_BUTTON + CELL_PAD);
    expect(sum(columns)).toBe(available);
  });

  it('shows the phone before the email, and both only beside a whole name and package', () => {
    const name = NAME_LEAD + TEXTS.name + CELL_PAD;
    const base = name + TEXTS.package + CELL_PAD + TEXTS.status + CELL_PAD + MENU_BUTTON + CELL_PAD;
    const phoneOnly = fitMemberColumns(TEXTS, base + TEXTS.phone + CELL_PAD);
    expect(names(phoneOnly)).toEqual(['name', 'phone', 'package', 'status', 'menu']);
    expect(width(phoneOnly, 'name')).toBe(name);
    expect(width(phoneOnly, 'phone')).toBe(TEXTS.phone + CELL_PAD);
    // with the email's least beside them, it is shown cut short
    const both = fitMemberColumns(TEXTS, base + TEXTS.phone + CELL_PAD + 96 + CELL_PAD);
    expect(width(both, 'email')).toBeLessThan(TEXTS.email + CELL_PAD);
    expect(width(both, 'name')).toBe(name);
  });

  it('cuts the name short where the list is narrow, and is wider than the list only below the least', () => {
    const narrow = fitMemberColumns(TEXTS, 444);
    expect(width(narrow, 'name')).toBeLessThan(NAME_LEAD + TEXTS.name + CELL_PAD);
    const tiny = fitMemberColumns({ ...TEXTS, status: 190 }, 300);
    expect(names(tiny)).toEqual(['name', 'package', 'status', 'menu']);
    expect(width(tiny, 'status')).toBe(190 + CELL_PAD);
    expect(sum(tiny)).toBeGreaterThan(300);
  });
});
