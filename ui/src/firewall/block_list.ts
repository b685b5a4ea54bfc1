// The firewall's block list: its entries and the id a new entry gets.

export interface BlockTarget {
  kind: string;
  value: string;
}

export interface BlockEntry {
  id: string;
  enabled: boolean;
  target: BlockTarget;
  ports: string | null;
  protocol: string;
  note: string;
}

/** "block-" and the smallest whole number from 1 that no entry's id uses yet. */
export function nextBlockId(entries: readonly { id?: unknown }[]): string {
  const used = new Set(entries.map((e) => e?.id));
  let n = 1;
  while (used.has('block-' + n)) n++;
  return 'block-' + n;
}
