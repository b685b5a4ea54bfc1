// Column widths of the members list, measured from the texts (see ui/columns.ts). The status badges and the
// row menu always get their whole width. The name and the package come next, whole where they fit; the phone
// number and the email address are shown only where there is room for them beside a whole name and package,
// and are cut short before anything else (the member's details beside the list show them whole). Where even
// the name and the package do not fit, they are cut short too. Every cut text shows whole on hover. Narrower
// still, the list scrolls sideways with the status and the menu held at its end (the style sheet's `pin-end`).
import { shareRoom, type Give } from '../ui/columns';

export type MemberColumn = 'name' | 'phone' | 'email' | 'package' | 'status' | 'menu';

/** Horizontal padding of a cell of the list, both sides (the style sheet's). */
export const CELL_PAD = 16;
/** The avatar and the gap after it, before the name. */
export const NAME_LEAD = 46;
/** The row menu's button. */
export const MENU_BUTTON = 34;
/** The narrowest a name is cut to, and a phone number or an email address before it is left out. */
export const NAME_MIN = 80;
export const CONTACT_MIN = 96;
export const PACKAGE_MIN = 64;
/** A name wider than this does not keep the phone and email columns out of the list. */
export const NAME_MAX = 240;

export interface MemberTexts {
  /** Widest full name or user name (the name cell's two lines). */
  name: number;
  phone: number;
  email: number;
  package: number;
  /** Widest status cell: its badges and the space between them. */
  status: number;
  /** The longest word of each column's title. */
  titleWords: Readonly<Record<MemberColumn, number>>;
}

export interface FittedColumn {
  column: MemberColumn;
  width: number;
}

/**
 * The columns to show, in order, with their pixel widths: together they fill `available` when it is wide
 * enough, and are wider only when even the name, the package, the status and the menu do not fit.
 */
export function fitMemberColumns(texts: MemberTexts, available: number): FittedColumn[] {
  const title = (c: MemberColumn) => Math.ceil(texts.titleWords[c]);
  const give = (c: MemberColumn, lead: number, content: number, least: number): Give => {
    const min = Math.max(lead + Math.ceil(Math.min(content, least)), title(c)) + CELL_PAD;
    return { min, want: Math.max(min, lead + Math.ceil(content) + CELL_PAD) };
  };
  const status = Math.max(Math.ceil(texts.status), title('status')) + CELL_PAD;
  const menu = MENU_BUTTON + CELL_PAD;
  const name = give('name', NAME_LEAD, texts.name, NAME_MIN);
  const pack = give('package', 0, texts.package, PACKAGE_MIN);
  const contacts: [MemberColumn, Give][] = [
    ['phone', give('phone', 0, texts.phone, CONTACT_MIN)],
    ['email', give('email', 0, texts.email, CONTACT_MIN)],
  ];
  const room = available - status - menu;
  const nameWhole = Math.min(name.want, NAME_LEAD + NAME_MAX + CELL_PAD);
  const least = () => contacts.reduce((sum, [, g]) => sum + g.min, nameWhole + pack.want);
  while (contacts.length > 0 && least() > room) contacts.pop();
  let giving: [MemberColumn, number][];
  if (contacts.length > 0) {
    const shared = shareRoom(
      contacts.map(([, g]) => g),
      room - nameWhole - pack.want,
    );
    giving = [['name', nameWhole], ...contacts.map(([c], i): [MemberColumn, number] => [c, shared[i]!]), ['package', pack.want]];
  } else {
    const [n, p] = shareRoom([name, pack], room) as [number, number];
    giving = [
      ['name', n],
      ['package', p],
    ];
  }
  // The name takes what is left, so the list fills its box.
  const used = giving.reduce((sum, [, w]) => sum + w, 0);
  if (used < room) giving[0]![1] += room - used;
  return [
    ...giving.map(([column, width]) => ({ column, width })),
    { column: 'status', width: status },
    { column: 'menu', width: menu },
  ];
}
