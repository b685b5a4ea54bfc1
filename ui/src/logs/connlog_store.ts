// The connection log's list: the latest read wins, older pages are merged by record identity, and a page of
// records that all end in the same second is stepped past by lowering the cursor.
import { signal } from '@preact/signals';
import { connectionKey, MAX_CURSOR_RETRIES, olderCursor, PAGE_SIZE } from './connlog';
import { rangeStart, type ConnectionRecord, type ConnectionsParams, type ConnectionsReply } from './connections';

export interface ConnLogFilters {
  search: string;
  device: string;
  protocol: string;
  range: string;
}

export type QueryFn = (params: ConnectionsParams) => Promise<ConnectionsReply>;

/** The query of the list for the current filters. */
export function listParams(filters: ConnLogFilters, now: Date): ConnectionsParams {
  const q = filters.search.trim();
  return {
    since: rangeStart(filters.range, now),
    mac: filters.device === 'all' ? null : filters.device,
    protocol: filters.protocol === 'all' ? null : filters.protocol,
    q: q === '' ? null : q,
    limit: PAGE_SIZE,
  };
}

export class ConnLogList {
  /** In the gateway's order, as received. */
  readonly records = signal<ConnectionRecord[]>([]);
  readonly droppedTotal = signal(0);
  readonly loading = signal(false);
  readonly failed = signal(false);
  readonly loadingMore = signal(false);
  readonly loadingMoreFailed = signal(false);
  readonly noOlder = signal(false);
  private seq = 0;
  // The filters of the list shown, for its older pages.
  private params: ConnectionsParams | null = null;

  constructor(
    private readonly query: QueryFn,
    private readonly now: () => Date = () => new Date(),
  ) {}

  /** Reads the list afresh; only the answer of the latest read is used. */
  async read(filters: ConnLogFilters): Promise<void> {
    const seq = ++this.seq;
    const params = listParams(filters, this.now());
    this.loading.value = true;
    this.failed.value = false;
    this.loadingMoreFailed.value = false;
    try {
      const reply = await this.query(params);
      if (seq !== this.seq) return;
      this.params = params;
      this.records.value = reply.records;
      this.droppedTotal.value = reply.dropped_total;
      this.noOlder.value = reply.records.length < PAGE_SIZE;
    } catch {
      if (seq !== this.seq) return;
      this.failed.value = true;
      this.records.value = [];
    } finally {
      if (seq === this.seq) this.loading.value = false;
    }
  }

  /** Reads the next older page and appends the records not yet in the list. */
  async loadMore(): Promise<void> {
    if (this.loading.value || this.loadingMore.value || this.records.value.length === 0 || !this.params) return;
    const seq = this.seq;
    const params = this.params;
    let cursor = olderCursor(this.records.value)!;
    const known = new Set(this.records.value.map(connectionKey));
    this.loadingMore.value = true;
    this.loadingMoreFailed.value = false;
    try {
      let retries = 0;
      for (;;) {
        const reply = await this.query({ ...params, before: cursor });
        if (seq !== this.seq) return;
        const fresh = reply.records.filter((r) => !known.has(connectionKey(r)));
        if (fresh.length === 0 && reply.records.length >= PAGE_SIZE) {
          if (retries === MAX_CURSOR_RETRIES) {
            this.loadingMoreFailed.value = true;
            return;
          }
          retries++;
          cursor -= 1;
          continue;
        }
        this.records.value = [...this.records.value, ...fresh];
        this.droppedTotal.value = reply.dropped_total;
        this.noOlder.value = reply.records.length < PAGE_SIZE;
        return;
      }
    } catch {
      if (seq === this.seq) this.loadingMoreFailed.value = true;
    } finally {
      this.loadingMore.value = false;
    }
  }
}
