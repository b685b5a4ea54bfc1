import { describe, expect, it, vi } from 'vitest';
import { GatewayApi, createConnectionFlags } from '../gateway/api';
import { runConfigTransaction } from '../gateway/config_transaction';
import type { ConnectionRecord } from '../logs/connections';
import {
  CATEGORIES,
  appendSites,
  categoriesCaption,
  categoryOrder,
  checkAdd,
  deviceName,
  filteringChange,
  isValidSite,
  needsReconcile,
  normalizeSite,
  parseSiteLines,
  readFiltering,
  reasonText,
  recentRecords,
  recentRows,
  reconcileChange,
  registrableSite,
  removeSite,
  stateBanner,
  statePills,
  tileNote,
  toggleCategory,
  type FilterStatus,
  type Filtering,
} from './rules';

// A gateway whose configuration is `doc`; records what was sent, and takes every write.
function gatewayWith(doc: Record<string, unknown>) {
  const sent: string[] = [];
  const bodies: unknown[] = [];
  const invoke = vi.fn(async (_name: string, args?: object) => {
    const { method, path, body } = args as { method: string; path: string; body: unknown };
    sent.push(`${method} ${path}`);
    bodies.push(body);
    if (method === 'GET') return { status: 200, body: { current: doc, revision: 3 } };
    return { status: 200, body: { revision: 4, confirm_seconds_remaining: 60 } };
  });
  const api = new GatewayApi(invoke as unknown as <T>(name: string, args?: object) => Promise<T>, createConnectionFlags());
  return { api, sent, bodies };
}

const filtering = (over: Partial<Filtering>): Filtering => ({
  enabled: true,
  default_categories: [],
  block_domains: [],
  allow_domains: [],
  force_gateway_dns: true,
  ...over,
});

describe('the filter as the document holds it', () => {
  it('reads a document without a filter as off with malware chosen and lookups forced', () => {
    expect(readFiltering({ lan: {} })).toEqual({
      enabled: false,
      default_categories: ['malware'],
      block_domains: [],
      allow_domains: [],
      force_gateway_dns: true,
    });
  });

  it('opening on a document without a filter sends exactly one change, which switches it on with malware', async () => {
    const { api, sent, bodies } = gatewayWith({ lan: { address: '10.0.0.1/24' } });
    expect(needsReconcile(readFiltering({}))).toBe(true);
    const outcome = await runConfigTransaction(api, reconcileChange, true, () => undefined);
    expect(outcome).toEqual({ outcome: 'applied' });
    expect(sent.filter((s) => s.startsWith('PUT'))).toEqual(['PUT /api/config?revision=3']);
    const written = bodies[1] as Record<string, unknown>;
    expect(written.filtering).toEqual({
      enabled: true,
      default_categories: ['malware'],
      block_domains: [],
      allow_domains: [],
      force_gateway_dns: true,
    });
    expect(written.lan).toEqual({ address: '10.0.0.1/24' });
  });

  it.each<[string, Record<string, unknown>, boolean]>([
    ['on with rules and forced lookups', { enabled: true, default_categories: ['ads'], force_gateway_dns: true }, false],
    ['off without rules, lookups not forced', { enabled: false, default_categories: [], force_gateway_dns: false }, false],
    ['on without rules', { enabled: true, default_categories: [] }, true],
    ['off with a listed site', { enabled: false, default_categories: [], block_domains: ['x.com'] }, true],
    ['on with rules but lookups not forced', { enabled: true, default_categories: ['ads'], force_gateway_dns: false }, true],
  ])('reconciles a filter %s only when needed', async (_name, member, needed) => {
    const { api, sent } = gatewayWith({ filtering: member });
    expect(needsReconcile(readFiltering({ filtering: member }))).toBe(needed);
    await runConfigTransaction(api, reconcileChange, true, () => undefined);
    expect(sent.some((s) => s.startsWith('PUT'))).toBe(needed);
  });

  it('removing the last category and the last site switches the filter off and keeps lookups forced', () => {
    const doc: Record<string, unknown> = {
      filtering: { enabled: true, default_categories: ['ads'], block_domains: ['x.com'], allow_domains: [], force_gateway_dns: true, extra: 1 },
    };
    expect(filteringChange((f) => toggleCategory(f, 'ads'))(doc)).toBe(true);
    expect((doc.filtering as Filtering).enabled).toBe(true);
    expect(filteringChange((f) => removeSite(f, 'block_domains', 'x.com'))(doc)).toBe(true);
    expect(doc.filtering).toEqual({
      enabled: false,
      default_categories: [],
      block_domains: [],
      allow_domains: [],
      force_gateway_dns: true,
      extra: 1,
    });
  });

  it('toggling appends a category that is off and removes one that is on; choosing one forces lookups', () => {
    const doc: Record<string, unknown> = { filtering: { enabled: false, default_categories: [], force_gateway_dns: false } };
    filteringChange((f) => toggleCategory(f, 'gambling'))(doc);
    filteringChange((f) => toggleCategory(f, 'ads'))(doc);
    expect(doc.filtering).toMatchObject({ enabled: true, default_categories: ['gambling', 'ads'], force_gateway_dns: true });
    filteringChange((f) => toggleCategory(f, 'gambling'))(doc);
    expect((doc.filtering as Filtering).default_categories).toEqual(['ads']);
  });

  it('removing a site that is no longer listed changes nothing', () => {
    const doc: Record<string, unknown> = { filtering: { enabled: true, block_domains: ['a.com'] } };
    expect(filteringChange((f) => removeSite(f, 'block_domains', 'b.com'))(doc)).toBe(false);
  });
});

describe('site names', () => {
  it.each<[string, string | null]>([
    ['HTTPS://Www.Example.COM:8443/path/page?x=1#top', 'www.example.com'],
    ['*.example.com.', 'example.com'],
    ['  example.com..  ', 'example.com'],
    ['git+ssh://host.example.org/repo', 'host.example.org'],
    ['example.com?q', 'example.com'],
    ['example.com#frag', 'example.com'],
    ['https://', null],
    ['*.', null],
    ['   ', null],
  ])('%j becomes %j', (typed, name) => {
    expect(normalizeSite(typed)).toBe(name);
  });

  it.each<[string, boolean]>([
    ['example.com', true],
    ['a-b.example.co.uk', true],
    ['localhost', false],
    ['-bad.example.com', false],
    ['bad-.example.com', false],
    ['ex_ample.com', false],
    ['example..com', false],
    ['a'.repeat(63) + '.com', true],
    ['a'.repeat(64) + '.com', false],
    [Array(64).fill('abc').join('.'), false],
  ])('%j valid: %s', (name, valid) => {
    expect(isValidSite(name)).toBe(valid);
  });

  it('needs at least one line', () => {
    expect(parseSiteLines(' \r\n \n')).toEqual({ error: 'required' });
  });

  it('lists every invalid line as typed, trimmed', () => {
    expect(parseSiteLines('good.com\n  intranet  \r\n-x.com\nhttps://\n')).toEqual({ error: 'invalid', list: ['intranet', '-x.com', 'https://'] });
  });

  it('drops repeated names, the first staying', () => {
    expect(parseSiteLines('B.com\nhttps://b.com/x\na.com\r\n*.b.com')).toEqual({ names: ['b.com', 'a.com'] });
  });
});

describe('adding sites to a list', () => {
  it('refuses names that are in the other list, naming them', () => {
    const f = filtering({ allow_domains: ['a.com', 'c.com'] });
    expect(checkAdd(f, 'block_domains', ['a.com', 'b.com', 'c.com'])).toEqual({ error: 'otherList', list: ['a.com', 'c.com'] });
  });

  it('refuses any new site when the list holds 1000, but names already there add nothing', () => {
    const full = filtering({ block_domains: Array.from({ length: 1000 }, (_, i) => `s${i}.com`) });
    expect(checkAdd(full, 'block_domains', ['new.com'])).toEqual({ error: 'limit' });
    expect(checkAdd(full, 'block_domains', ['s1.com', 's2.com'])).toEqual({ add: [] });
    const almost = filtering({ block_domains: Array.from({ length: 999 }, (_, i) => `s${i}.com`) });
    expect(checkAdd(almost, 'block_domains', ['new.com', 's1.com'])).toEqual({ add: ['new.com'] });
    expect(checkAdd(almost, 'block_domains', ['new.com', 'other.com'])).toEqual({ error: 'limit' });
  });

  it('skips names that appeared in the list meanwhile', () => {
    const f = filtering({ block_domains: ['a.com'] });
    expect(appendSites(f, 'block_domains', ['a.com', 'b.com'])).toBe(true);
    expect(f.block_domains).toEqual(['a.com', 'b.com']);
    expect(appendSites(f, 'block_domains', ['b.com'])).toBe(false);
  });
});

const status = (over: Partial<FilterStatus['lists']> = {}, dns: FilterStatus['dns'] = { state: 'running', queries: 1200, blocked: 34 }): FilterStatus => ({
  dns,
  lists: { state: 'ok', categories: [], last_check_unix: 1_700_000_000, last_error: null, generated_at: '2026-12-01T10:00:00Z', ...over },
});

describe('the filter status', () => {
  const base = CATEGORIES.map((c) => c.id);

  it('keeps the base order while no list has sites', () => {
    expect(categoryOrder(null)).toEqual(base);
    expect(categoryOrder(status({ categories: [{ id: 'ads', domains: 0, loaded: true }] }))).toEqual(base);
  });

  it('puts adult first and the rest by the size of their lists, equal sizes in the base order', () => {
    const order = categoryOrder(
      status({
        categories: [
          { id: 'social', domains: 500 },
          { id: 'adult', domains: 9 },
          { id: 'gambling', domains: 500 },
          { id: 'ads', domains: 900 },
        ],
      }),
    );
    expect(order.slice(0, 5)).toEqual(['adult', 'ads', 'gambling', 'social', 'malware']);
    expect(order).toHaveLength(base.length);
  });

  it.each<[string, Filtering, FilterStatus, string, string]>([
    ['no rules', filtering({ enabled: false }), status({}, { state: 'failed' }), 'muted', 'filterStateOff'],
    ['lookups failed', filtering({ default_categories: ['ads'] }), status({ state: 'error' }, { state: 'failed' }), 'danger', 'gateway.internet.strip.filterBroken'],
    ['lookups off', filtering({ default_categories: ['ads'] }), status({}, { state: 'off' }), 'warning', 'filterNotApplied'],
    ['no lookup state', filtering({ default_categories: ['ads'] }), status({}, {}), 'warning', 'filterNotApplied'],
    ['waiting for the server', filtering({ block_domains: ['a.com'] }), status({ state: 'waiting_for_server' }), 'warning', 'filterStateWaiting'],
    ['lists inactive', filtering({ default_categories: ['ads'] }), status({ state: 'inactive' }), 'warning', 'filterListsLoading'],
    ['lists failed', filtering({ default_categories: ['ads'] }), status({ state: 'error', last_error: 'timeout' }), 'danger', 'filterStateError'],
    ['all well', filtering({ default_categories: ['ads'] }), status(), 'success', 'filterStateOk'],
  ])('banner for %s', (_name, f, s, kind, key) => {
    const b = stateBanner(f, s);
    expect([b.kind, b.key]).toEqual([kind, key]);
  });

  it('gives the failed lists their detail and last attempt', () => {
    expect(stateBanner(filtering({ default_categories: ['ads'] }), status({ state: 'error', last_error: 'timeout', last_check_unix: null }))).toMatchObject({
      detailText: 'timeout',
      time: null,
    });
  });

  it('shows the lookup counts and whether the lists are fresh, only with rules', () => {
    expect(statePills(filtering({ enabled: false }), status())).toEqual([]);
    const pills = statePills(filtering({ default_categories: ['ads'] }), status({ state: 'error' }));
    expect(pills.map((p) => p.key)).toEqual(['filterPillLookups', 'filterPillListsStale']);
    expect(pills[0]!.params).toEqual({ queries: 1200, blocked: 34 });
    expect(statePills(filtering({ default_categories: ['ads'] }), status({ generated_at: 'not a date' })).map((p) => p.key)).toEqual(['filterPillLookups']);
  });

  it('notes sites and blocks under a tile only for loaded lists', () => {
    const s = status({ categories: [{ id: 'ads', domains: 900, loaded: true }] }, { state: 'running', blocked_by_category: [['ads', 12]] });
    expect(tileNote(s, 'ads')).toEqual({ key: 'filterCategoriesStats', domains: 900, blocked: 12 });
    expect(tileNote(s, 'social')).toBeNull();
    expect(tileNote(status({ state: 'inactive' }), 'ads')).toEqual({ key: 'filterCategoriesInactive' });
  });

  it('captions the tiles as inactive while a chosen list is missing or not loaded', () => {
    const loaded = status({ categories: [{ id: 'ads', domains: 5, loaded: true }, { id: 'adult', domains: 5, loaded: false }] });
    expect(categoriesCaption(loaded, filtering({ default_categories: ['ads'] }))).toEqual({ key: 'filterCategoriesUpdated', stamp: Date.parse('2026-12-01T10:00:00Z') / 1000 });
    expect(categoriesCaption(loaded, filtering({ default_categories: ['ads', 'adult'] }))).toEqual({ key: 'filterCategoriesInactive' });
    expect(categoriesCaption(loaded, filtering({ default_categories: ['gambling'] }))).toEqual({ key: 'filterCategoriesInactive' });
    expect(categoriesCaption(null, filtering({}))).toBeNull();
  });
});

const block = (over: Partial<ConnectionRecord>): ConnectionRecord => ({
  started_at: 1000,
  ip: '10.0.0.5',
  mac: 'AA:BB:CC:00:00:05',
  lan_port: 5353,
  protocol: 'udp',
  dst_port: 53,
  action: 'blocked',
  block_reason: 'web_filter',
  category: 'ads',
  ...over,
});

describe('recent blocks', () => {
  it.each<[string, string]>([
    ['example.com', 'example.com'],
    ['a.b.example.com', 'example.com'],
    ['a.example.co.uk', 'example.co.uk'],
    ['shop.site.com.tr', 'site.com.tr'],
    ['co.uk', 'co.uk'],
    ['x.co.uk', 'x.co.uk'],
    ['-', '-'],
  ])('the registrable site of %s is %s', (name, site) => {
    expect(registrableSite(name)).toBe(site);
  });

  it('folds a.example.co.uk and b.example.co.uk from one device into one row with 2 hosts', () => {
    const records = [
      block({ started_at: 100, domain: 'a.example.co.uk', attempts: 3 }),
      block({ started_at: 300, domain: 'b.example.co.uk' }),
      block({ started_at: 200, domain: 'a.example.co.uk', attempts: 2 }),
      block({ started_at: 150, domain: 'tracker.com' }),
    ];
    const rows = recentRows(records, 'grouped');
    expect(rows.map((r) => [r.site, r.hosts, r.attempts, r.at])).toEqual([
      ['example.co.uk', 2, 6, 300],
      ['tracker.com', 1, 1, 150],
    ]);
    expect(recentRows(records, 'everyHost').map((r) => r.site)).toEqual(['a.example.co.uk', 'b.example.co.uk', 'a.example.co.uk', 'tracker.com']);
  });

  it('keeps devices, lookups and connections, and categories apart when folding', () => {
    const rows = recentRows(
      [
        block({ domain: 'a.example.com' }),
        block({ domain: 'b.example.com', ip: '10.0.0.6' }),
        block({ domain: 'c.example.com', dst_port: 443 }),
        block({ domain: 'd.example.com', category: 'custom' }),
      ],
      'grouped',
    );
    expect(rows).toHaveLength(4);
  });

  it('keeps the web filter\'s blocks of the chosen kind, at most 500', () => {
    const records = [
      block({ domain: 'dns.com' }),
      block({ domain: 'conn.com', dst_port: 443 }),
      block({ domain: 'list.com', block_reason: 'block_list' }),
      ...Array.from({ length: 600 }, (_, i) => block({ domain: `n${i}.com` })),
    ];
    expect(recentRecords(records, 'connection').map((r) => r.domain)).toEqual(['conn.com']);
    expect(recentRecords(records, 'dns')[0]!.domain).toBe('dns.com');
    expect(recentRecords(records, 'all')).toHaveLength(500);
    expect(recentRecords(records, 'all').some((r) => r.domain === 'list.com')).toBe(false);
  });

  it('names the device by its MAC, else its address, and the reason by its category', () => {
    const [row] = recentRows([block({ domain: 'x.com' })], 'everyHost');
    expect(deviceName(row!, [{ mac: 'aa:bb:cc:00:00:05', ip: '10.0.0.5', name: 'Till' }])).toBe('Till');
    expect(deviceName(row!, [])).toBe('10.0.0.5');
    const t = (k: string) => `<${k}>`;
    expect([null, 'custom', 'ads', 'newcat'].map((c) => reasonText(c, t))).toEqual(['-', '<filterRecentCustomReason>', '<filterCatAds>', 'newcat']);
  });

  it('a record without a site shows "-" and counts one attempt', () => {
    const [row] = recentRows([block({ domain: undefined, attempts: undefined })], 'everyHost');
    expect([row!.site, row!.attempts, row!.dns]).toEqual(['-', 1, true]);
  });
});
