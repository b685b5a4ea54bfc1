// Column widths of the members list, measured from the texts (see ui/columns.ts). Every column is always there.
// The status badges and the row menu always get their whole width. The name, the phone number, the email address
// and the package share the rest: a short text keeps its whole width while the long ones are cut short alike,
// down to a few letters, each with its whole text on hover (the member's details beside the list show them
// whole). An email address is cut at 240 px even where there is room. Narrower still, the list scrolls sideways
// with the status and the menu held at its end (the style sheet's `pin-end`).
import { shareRoom, type Give } from '../ui/columns';

export type MemberColumn = 'name' | 'phone' | 'email' | 'package' | 'status' | 'menu';

/** The narrowest a name, a phone number, an email address and a package text are cut to: a few letters. */
export const NAME_MIN = 48;
export const CONTACT_MIN = 40;
export const PACKAGE_MIN = 40;
/** An email address wider than this ends in an ellipsis even where there is room. */
export const EMAIL_MAX = 240;

export interface MemberTexts {
  /** Widest full name or user name (the name cell's two lines). */
  name: number;
  phone: number;
  email: number;
  package: number;
  /** Widest status cell: its badges and the space between them. */
  status: number;
  /** The row menu's button. */
  menu: number;
  /** The avatar and the space after it, before the name. */
  lead: number;
  /** Horizontal padding of a cell, both sides. */
  pad: number;
  /** The longest word of each column's title. */
  titleWords: Readonly<Record<MemberColumn, number>>;
}

export interface FittedColumn {
  column: MemberColumn;
  width: number;
}

/** The columns in order. */
export const MEMBER_COLUMNS: readonly MemberColumn[] = ['name', 'phone', 'email', 'package', 'status', 'menu'];

/**
 * Every column, in order, with its pixel width: together they fill `available` when it is wide enough, and are
 * wider only when even the texts cut to a few letters, the status and the menu do not fit.
 */
export function fitMemberColumns(texts: MemberTexts, available: number): FittedColumn[] {
  const pad = Math.ceil(texts.pad);
  const lead = Math.ceil(texts.lead);
  const title = (c: MemberColumn) => Math.ceil(texts.titleWords[c]);
  // The texts are cut to one common width, so the room is shared among the texts alone: the avatar and the
  // paddings come on top.
  const give = (c: MemberColumn, before: number, content: number, least: number, most = Infinity): Give => {
    const min = Math.max(Math.ceil(Math.min(content, least)), title(c) - before);
    return { min, want: Math.max(min, Math.ceil(Math.min(content, most))) };
  };
  const status = Math.max(Math.ceil(texts.status), title('status')) + pad;
  const menu = Math.ceil(texts.menu) + pad;
  const before = [lead + pad, pad, pad, pad];
  const giving = [
    give('name', lead, texts.name, NAME_MIN),
    give('phone', 0, texts.phone, CONTACT_MIN),
    give('email', 0, texts.email, CONTACT_MIN, EMAIL_MAX),
    give('package', 0, texts.package, PACKAGE_MIN),
  ];
  const room = available - status - menu - before.reduce((a, b) => a + b, 0);
  const widths = [...shareRoom(giving, room).map((w, i) => w + before[i]!), status, menu];
  // The name takes what is left, so the list fills its box.
  const used = widths.reduce((sum, w) => sum + w, 0);
  if (used < available) widths[0]! += available - used;
  return MEMBER_COLUMNS.map((column, i) => ({ column, width: widths[i]! }));
}
