// The members screen: guest accounts with their counters, packages and who is online, the member dialogs and
// selling Wi-Fi onto a member.
import { memo } from 'preact/compat';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { initials } from '../shell/nav';
import { currentLanguage, language, translate as t } from '../i18n/language';
import { isolate } from '../i18n/netvalues';
import type { ScreenProps } from '../shell/screens';
import { fontOf, inlinePadding, longestWord, measurer, useMeasuredBox, widest, widestBox } from '../ui/columns';
import { ActionsMenu, Banner, Button, Card, Dialog, InfoTip, SelectField, TextAreaField, TextField } from '../ui/components';
import { CutText } from '../ui/cut_text';
import { FormDialog } from '../ui/list_card';
import { toast, withBusy } from '../ui/toasts';
import { WindowedRows } from '../ui/WindowedRows';
import { wifi, wifiErrorText } from '../wifi/commands';
import { DASH, formatCount, formatDateTime, formatQuota, voucherTimeout } from '../wifi/display';
import { usePoll } from '../wifi/poll';
import { TicketSlip } from '../wifi/Printing';
import { SellDialog } from '../wifi/SaleDialogs';
import type { MemberInput, Plan, Settings, Ticket, WifiStatus } from '../wifi/types';
import {
  FILTER_LABELS,
  FILTERS,
  activityOf,
  countText,
  displayName,
  emptyListKey,
  memberShown,
  monthStart,
  packageText,
  sessionsKnown,
  toggleFilter,
  type MemberActivity,
  type MemberFilter,
  type MemberRecord,
  type MembersOverview,
} from './rules';
import { fitMemberColumns, type MemberColumn, type MemberTexts } from './columns';
import '../wifi/wifi.css';
import './members.css';

export const OVERVIEW_MS = 15_000;
export const SEARCH_MS = 250;
const ROW_HEIGHT = 52;

const memberInitials = (m: MemberRecord) => initials(displayName(m), currentLanguage());

function Avatar({ member, online, large }: { member: MemberRecord | null; online: boolean; large?: boolean }) {
  return (
    <span class={'avatar member-avatar' + (online ? ' is-online' : '') + (large ? ' is-large' : '')} aria-hidden="true">
      {member ? memberInitials(member) : ''}
    </span>
  );
}

/** The status cell: enabled or disabled, and whether the member is online. */
function StatusBadges({ active, online }: { active: boolean; online: boolean }) {
  return (
    <>
      <span class={'badge ' + (active ? 'badge-success' : '')}>{t(active ? 'common.enabled' : 'common.disabled')}</span>
      {online && <> <span class="badge badge-success">{t('members.kpi.online')}</span></>}
    </>
  );
}

interface RowHandlers {
  select: (m: MemberRecord) => void;
  edit: (m: MemberRecord) => void;
  vouchers: (m: MemberRecord) => void;
  password: (m: MemberRecord) => void;
  toggle: (m: MemberRecord) => void;
  remove: (m: MemberRecord) => void;
}

const MemberRow = memo(function MemberRow({ member, activity, selected, known, handlers }: {
  member: MemberRecord;
  activity: MemberActivity | undefined;
  selected: boolean;
  known: boolean;
  handlers: RowHandlers;
}) {
  const online = known && activity?.online === true;
  const pkg = packageText(activity);
  return (
    <tr
      class={'member-row' + (selected ? ' is-selected' : '')}
      data-username={member.username}
      aria-selected={selected}
      onClick={() => handlers.select(member)}
    >
      <td>
        <div class="member-name-cell">
          <Avatar member={member} online={online} />
          <div class="member-names">
            <CutText class="member-display" text={displayName(member)} dir="auto" />
            <CutText class="muted small" text={member.username} dir="ltr" />
          </div>
        </div>
      </td>
      <td dir="ltr" class="member-phone">
        <CutText text={member.phone || DASH} />
      </td>
      <td dir="ltr" class="member-email">
        <CutText text={member.email || DASH} />
      </td>
      <td class={'member-package' + (pkg.none ? ' muted' : '')}>
        <CutText text={pkg.text} />
      </td>
      <td class="member-status">
        <StatusBadges active={member.active} online={online} />
      </td>
      <td class="member-menu" onClick={(e) => e.stopPropagation()}>
        <ActionsMenu
          items={[
            { label: t('common.edit'), onSelect: () => handlers.edit(member) },
            { label: t('members.vouchersTitle'), onSelect: () => handlers.vouchers(member) },
            { label: t('members.changePasswordTitle'), onSelect: () => handlers.password(member) },
            { label: t(member.active ? 'campaigns.deactivate' : 'campaigns.activate'), onSelect: () => handlers.toggle(member) },
            { label: t('common.delete'), danger: true, onSelect: () => handlers.remove(member) },
          ]}
        />
      </td>
    </tr>
  );
});

const HEAD_KEYS: Record<Exclude<MemberColumn, 'menu'>, string> = {
  name: 'members.fullNameLabel',
  phone: 'members.phoneLabel',
  email: 'members.emailLabel',
  package: 'members.columns.package',
  status: 'wifiSales.columns.status',
};
const NO_ITEMS = [{ label: '', onSelect: () => undefined }];

/**
 * One of each piece of a row, hidden, for the column fit to measure (see ui/columns.ts): the avatar with the
 * space after it, the two lines of a name, every status cell the list can show and the row menu's button.
 */
function FitProbe({ online }: { online: boolean }) {
  return (
    <tfoot class="fit-probe" aria-hidden="true">
      <tr>
        <td>
          <div class="member-name-cell" data-probe="lead">
            <Avatar member={null} online={false} />
            <div class="member-names" />
          </div>
          <span class="member-display" data-probe="display" />
          <span class="muted small" data-probe="username" />
          {[true, false].map((active) => (
            <span key={String(active)} data-probe="status">
              <StatusBadges active={active} online={online} />
            </span>
          ))}
          <span data-probe="menu">
            <ActionsMenu items={NO_ITEMS} />
          </span>
        </td>
      </tr>
    </tfoot>
  );
}

/** Whether any member of the list shows as online (a second badge in the status column). */
const anyOnline = (members: readonly MemberRecord[], overview: MembersOverview | null) =>
  sessionsKnown(overview) && members.some((m) => activityOf(overview, m)?.online === true);

/** The widths that decide the columns: texts in the fonts the list draws them with, and the probe's pieces. */
function measureTexts(table: HTMLElement, members: readonly MemberRecord[], overview: MembersOverview | null): MemberTexts {
  const probe = table.querySelector('.fit-probe td') ?? table;
  const head = table.querySelector('th');
  const fontAt = (selector: string) => fontOf(getComputedStyle(probe.querySelector(selector) ?? probe));
  const cell = measurer(fontOf(getComputedStyle(probe)));
  const bold = measurer(fontAt('[data-probe="display"]'));
  const small = measurer(fontAt('[data-probe="username"]'));
  const title = measurer(fontOf(getComputedStyle(head ?? table)));
  return {
    name: Math.max(
      widest(members.map((m) => displayName(m)), bold),
      widest(members.map((m) => m.username), small),
    ),
    phone: widest(members.map((m) => m.phone || DASH), cell),
    email: widest(members.map((m) => m.email || DASH), cell),
    package: widest(members.map((m) => packageText(activityOf(overview, m)).text), cell),
    status: widestBox(probe, '[data-probe="status"]'),
    menu: widestBox(probe, '[data-probe="menu"] .btn'),
    lead: widestBox(probe, '[data-probe="lead"]'),
    pad: inlinePadding(probe),
    titleWords: {
      name: longestWord(t(HEAD_KEYS.name), title),
      phone: longestWord(t(HEAD_KEYS.phone), title),
      email: longestWord(t(HEAD_KEYS.email), title),
      package: longestWord(t(HEAD_KEYS.package), title),
      status: longestWord(t(HEAD_KEYS.status), title),
      menu: 0,
    },
  };
}

/**
 * The list of members, laid out from measured column widths (see columns.ts): its rows are drawn only while in
 * view. Measured over every loaded member, not only those shown, so the columns stand still while filtering.
 */
function MembersTable({ members, shown, overview, selectedId, handlers }: {
  members: readonly MemberRecord[];
  shown: readonly MemberRecord[];
  overview: MembersOverview | null;
  selectedId: string | null;
  handlers: RowHandlers;
}) {
  const table = useRef<HTMLTableElement>(null);
  const lang = language.value;
  const layout = useMeasuredBox(table, (el) => measureTexts(el, members, overview), [members, overview, lang]);
  const columns = useMemo(() => (layout ? fitMemberColumns(layout.texts, layout.available) : null), [layout]);
  const known = sessionsKnown(overview);
  return (
    <table
      class="data-table members-table pin-end"
      aria-rowcount={shown.length + 1}
      ref={table}
      style={columns ? { '--pinned-last': columns[columns.length - 1]!.width + 'px' } : undefined}
    >
      {columns && (
        <colgroup>
          {columns.map((c) => (
            <col key={c.column} style={{ width: c.width + 'px' }} />
          ))}
        </colgroup>
      )}
      <thead>
        <tr>
          <th>{t(HEAD_KEYS.name)}</th>
          <th>{t(HEAD_KEYS.phone)}</th>
          <th>{t(HEAD_KEYS.email)}</th>
          <th>{t(HEAD_KEYS.package)}</th>
          <th>{t(HEAD_KEYS.status)}</th>
          <th />
        </tr>
      </thead>
      <WindowedRows
        as="tbody"
        columns={6}
        items={shown}
        rowHeight={ROW_HEIGHT}
        renderRow={(m) => (
          <MemberRow
            key={m.id}
            member={m}
            activity={activityOf(overview, m)}
            selected={m.id === selectedId}
            known={known}
            handlers={handlers}
          />
        )}
      />
      <FitProbe online={anyOnline(members, overview)} />
    </table>
  );
}

export function MembersView(_: ScreenProps) {
  const [members, setMembers] = useState<MemberRecord[]>([]);
  const [loadedQuery, setLoadedQuery] = useState('');
  const [overview, setOverview] = useState<MembersOverview | null>(null);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<MemberFilter>('all');
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ member: MemberRecord | null } | null>(null);
  const [passwordFor, setPasswordFor] = useState<MemberRecord | null>(null);
  const [vouchersFor, setVouchersFor] = useState<{ member: MemberRecord; sell: boolean } | null>(null);
  const [deleting, setDeleting] = useState<MemberRecord | null>(null);
  const searchRef = useRef(search);
  searchRef.current = search;
  const first = useRef(true);

  const loadOverview = () => wifi.membersOverview().then(setOverview, () => undefined);
  const load = async () => {
    setLoading(true);
    const q = searchRef.current.trim();
    try {
      await Promise.all([
        wifi.membersList(q || null, true).then(
          (list) => {
            setMembers(list as MemberRecord[]);
            setLoadedQuery(q);
          },
          (e) => toast('error', wifiErrorText(e)),
        ),
        loadOverview(),
      ]);
    } finally {
      setLoading(false);
    }
  };

  useEffect(() => {
    if (first.current) {
      first.current = false;
      void load();
      return;
    }
    const timer = setTimeout(() => void load(), SEARCH_MS);
    return () => clearTimeout(timer);
  }, [search]);
  usePoll(loadOverview, OVERVIEW_MS);

  const known = sessionsKnown(overview);
  const start = useMemo(() => monthStart(), [members]);
  const shown = useMemo(() => members.filter((m) => memberShown(m, filter, overview, start)), [members, filter, overview, start]);
  const facts = { loading, query: loadedQuery, loaded: members.length };
  const selected = members.find((m) => m.id === selectedId) ?? null;

  const handlersRef = useRef<RowHandlers>(null as never);
  handlersRef.current = {
    select: (m) => setSelectedId(m.id),
    edit: (m) => setEditing({ member: m }),
    vouchers: (m) => setVouchersFor({ member: m, sell: false }),
    password: (m) => setPasswordFor(m),
    toggle: (m) => {
      wifi.memberSetActive(m.id, !m.active).then(
        () => void load(),
        (e) => toast('error', wifiErrorText(e)),
      );
    },
    remove: (m) => setDeleting(m),
  };
  const handlers = useMemo<RowHandlers>(
    () => ({
      select: (m) => handlersRef.current.select(m),
      edit: (m) => handlersRef.current.edit(m),
      vouchers: (m) => handlersRef.current.vouchers(m),
      password: (m) => handlersRef.current.password(m),
      toggle: (m) => handlersRef.current.toggle(m),
      remove: (m) => handlersRef.current.remove(m),
    }),
    [],
  );

  const confirmDelete = async () => {
    const m = deleting;
    setDeleting(null);
    if (!m) return;
    try {
      await wifi.memberDelete(m.id);
      toast('success', t('members.deleteSuccess'));
      setSelectedId((id) => (id === m.id ? null : id));
      void load();
    } catch (e) {
      toast('error', wifiErrorText(e));
    }
  };

  const tiles: { key: MemberFilter; label: string; value: number | undefined }[] = [
    { key: 'active', label: 'members.kpi.active', value: overview?.counts.active },
    { key: 'online', label: 'members.kpi.online', value: known ? overview?.counts.online : undefined },
    { key: 'new', label: 'members.kpi.newThisMonth', value: overview?.counts.new_this_month },
    { key: 'withPackage', label: 'members.kpi.withPackage', value: overview?.counts.with_package },
  ];

  const selectedActivity = selected ? activityOf(overview, selected) : undefined;
  return (
    <div class="screen members-screen" data-screen="members">
      <div class="wifi-head">
        <h1 class="screen-title">{t('toolbar.members')}</h1>
        <InfoTip text={t('members.about')} />
        <span class="muted members-count">{countText(facts)}</span>
        <span class="grow" />
        <Button variant="primary" onClick={() => setEditing({ member: null })}>
          {t('members.addTitle')}
        </Button>
      </div>
      <div class="kpi-row members-tiles">
        {tiles.map((tile) => (
          <button
            type="button"
            key={tile.key}
            class={'kpi-tile' + (filter === tile.key ? ' is-selected' : '')}
            data-tile={tile.key}
            aria-pressed={filter === tile.key}
            onClick={() => setFilter(toggleFilter(filter, tile.key))}
          >
            <div class="kpi-label">{t(tile.label)}</div>
            <div class="kpi-value">{tile.value === undefined ? DASH : formatCount(tile.value)}</div>
          </button>
        ))}
      </div>
      <div class="members-split">
        <Card fill class="members-list-card">
          <div class="wifi-toolbar">
            <input
              id="member-search"
              type="search"
              class="input"
              placeholder={t('members.searchPlaceholder')}
              aria-label={t('members.searchPlaceholder')}
              value={search}
              onInput={(e) => setSearch((e.currentTarget as HTMLInputElement).value)}
            />
            <SelectField
              id="member-filter"
              value={filter}
              onChange={setFilter}
              options={FILTERS.map((f) => ({ value: f, label: t(FILTER_LABELS[f]) }))}
            />
            {overview && !known && <span class="muted small members-sessions-unknown">{t('members.sessionsUnknown')}</span>}
            <span class="grow" />
            <Button busy={loading} onClick={() => void load()}>
              {t('statusRefresh')}
            </Button>
          </div>
          {shown.length === 0 ? (
            <p class="muted">{t(emptyListKey(facts))}</p>
          ) : (
            <div class="table-scroll members-scroll">
              <MembersTable members={members} shown={shown} overview={overview} selectedId={selectedId} handlers={handlers} />
            </div>
          )}
          <p class="muted small members-shown">{t('members.shownCount', { shown: formatCount(shown.length), total: formatCount(members.length) })}</p>
        </Card>
        <Card class="members-detail">
          {!selected ? (
            <p class="muted">{t('members.selectHint')}</p>
          ) : (
            <div class="member-detail" data-member={selected.username}>
              <div class="member-name-cell">
                <Avatar member={selected} online={known && selectedActivity?.online === true} large />
                <div>
                  <div class="member-detail-name" dir="auto">{displayName(selected)}</div>
                  <div class="muted small">
                    <span dir="ltr">{selected.username}</span> · {t(selected.active ? 'common.enabled' : 'common.disabled')}
                  </div>
                </div>
              </div>
              <dl class="member-facts">
                <dt>{t('members.detail.package')}</dt>
                <dd class="member-detail-package">{packageText(selectedActivity).text}</dd>
                {known && (
                  <>
                    <dt>{t('members.kpi.online')}</dt>
                    <dd>{t(selectedActivity?.online ? 'members.detail.yes' : 'members.detail.no')}</dd>
                  </>
                )}
                <dt>{t('members.detail.lastUse')}</dt>
                <dd>{selectedActivity?.last_used_at != null ? formatDateTime(selectedActivity.last_used_at) : t('members.detail.never')}</dd>
                <dt>{t('members.phoneLabel')}</dt>
                <dd dir="ltr">{selected.phone || DASH}</dd>
                <dt>{t('members.emailLabel')}</dt>
                <dd dir="ltr">{selected.email || DASH}</dd>
                <dt>{t('members.detail.created')}</dt>
                <dd>{new Intl.DateTimeFormat(currentLanguage()).format(new Date(selected.created_at * 1000))}</dd>
                {selected.note?.trim() && (
                  <>
                    <dt>{t('members.noteLabel')}</dt>
                    <dd>{selected.note}</dd>
                  </>
                )}
              </dl>
              <div class="member-actions">
                {selected.active && (
                  <Button variant="primary" onClick={() => setVouchersFor({ member: selected, sell: true })}>
                    {t('members.sellWifiButton')}
                  </Button>
                )}
                <Button onClick={() => setVouchersFor({ member: selected, sell: false })}>{t('members.vouchersTitle')}</Button>
                <Button onClick={() => setEditing({ member: selected })}>{t('common.edit')}</Button>
              </div>
            </div>
          )}
        </Card>
      </div>
      <MemberDialog
        open={editing !== null}
        member={editing?.member ?? null}
        onClose={() => setEditing(null)}
        onSaved={() => {
          setEditing(null);
          void load();
        }}
      />
      <PasswordDialog member={passwordFor} onClose={() => setPasswordFor(null)} />
      {vouchersFor && (
        <VouchersDialog
          member={vouchersFor.member}
          sellOnOpen={vouchersFor.sell}
          onClose={() => {
            setVouchersFor(null);
            void loadOverview();
          }}
        />
      )}
      <Dialog
        open={deleting !== null}
        title={t('members.deleteTitle')}
        onClose={() => setDeleting(null)}
        footer={
          <>
            <Button variant="danger" onClick={() => void confirmDelete()}>
              {t('common.delete')}
            </Button>
            <Button onClick={() => setDeleting(null)}>{t('cancel')}</Button>
          </>
        }
      >
        <p>{deleting ? t('members.deleteConfirm', { name: displayName(deleting) }) : ''}</p>
      </Dialog>
    </div>
  );
}

const blank = (s: string) => s.trim() === '';
const orNull = (s: string) => (blank(s) ? null : s.trim());

function MemberDialog({ open, member, onClose, onSaved }: {
  open: boolean;
  member: MemberRecord | null;
  onClose: () => void;
  onSaved: () => void;
}) {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [fullName, setFullName] = useState('');
  const [phone, setPhone] = useState('');
  const [email, setEmail] = useState('');
  const [note, setNote] = useState('');
  const [active, setActive] = useState(true);
  const [tried, setTried] = useState(false);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    if (!open) return;
    setUsername(member?.username ?? '');
    setPassword('');
    setFullName(member?.full_name ?? '');
    setPhone(member?.phone ?? '');
    setEmail(member?.email ?? '');
    setNote(member?.note ?? '');
    setActive(member?.active ?? true);
    setTried(false);
    setSaving(false);
  }, [open, member]);
  const isNew = member === null;
  const usernameError = blank(username) ? t('members.error.usernameRequired') : null;
  const passwordError = isNew && blank(password) ? t('members.error.passwordRequired') : null;
  const save = async () => {
    setTried(true);
    if (saving || usernameError || passwordError) return;
    const input: MemberInput = {
      id: member?.id ?? null,
      username: username.trim(),
      password: isNew ? password : null,
      full_name: fullName.trim(),
      phone: orNull(phone),
      email: orNull(email),
      note: orNull(note),
      active,
      created_at: member?.created_at ?? 0,
    };
    await withBusy(setSaving, wifiErrorText, async () => {
      await wifi.memberSave(input);
      toast('success', t(isNew ? 'members.createSuccess' : 'members.updateSuccess'));
      onSaved();
    });
  };
  return (
    <FormDialog open={open} title={t(isNew ? 'members.addTitle' : 'members.editTitle')} width={520} saving={saving} onSave={save} onClose={onClose}>
      <div class="form">
        <TextField id="member-username" label={t('username')} value={username} onInput={setUsername} ltr error={tried ? usernameError : null} />
        {isNew && (
          <TextField id="member-password" type="password" label={t('password')} value={password} onInput={setPassword} autocomplete="new-password" error={tried ? passwordError : null} />
        )}
        <TextField id="member-fullname" label={t('members.fullNameLabel')} value={fullName} onInput={setFullName} />
        {/* Side by side, so that the whole form, its switch too, fits the smallest window. */}
        <div class="form-row">
          <TextField id="member-phone" label={t('members.phoneLabel')} value={phone} onInput={setPhone} ltr />
          <TextField id="member-email" label={t('members.emailLabel')} value={email} onInput={setEmail} ltr />
        </div>
        <TextAreaField id="member-note" label={t('members.noteLabel')} value={note} onInput={setNote} rows={3} />
        <label class="check-row">
          <input id="member-active" type="checkbox" checked={active} onChange={(e) => setActive((e.currentTarget as HTMLInputElement).checked)} />{' '}
          {t('wifiSales.plan.activeLabel')}
        </label>
      </div>
    </FormDialog>
  );
}

function PasswordDialog({ member, onClose }: { member: MemberRecord | null; onClose: () => void }) {
  const [password, setPassword] = useState('');
  const [tried, setTried] = useState(false);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    setPassword('');
    setTried(false);
    setSaving(false);
  }, [member]);
  const error = blank(password) ? t('members.error.passwordRequired') : null;
  const save = async () => {
    setTried(true);
    if (!member || saving || error) return;
    await withBusy(setSaving, wifiErrorText, async () => {
      await wifi.memberChangePassword(member.id, password);
      toast('success', t('members.passwordChanged'));
      onClose();
    });
  };
  return (
    <FormDialog open={member !== null} title={t('members.changePasswordTitle')} saving={saving} onSave={save} onClose={onClose}>
      <p>{member ? t('members.changePasswordFor', { name: isolate(displayName(member)) }) : ''}</p>
      <TextField id="member-new-password" type="password" label={t('members.newPasswordLabel')} value={password} onInput={setPassword} autocomplete="new-password" error={tried ? error : null} />
    </FormDialog>
  );
}

function VouchersDialog({ member, sellOnOpen, onClose }: { member: MemberRecord; sellOnOpen: boolean; onClose: () => void }) {
  const [tickets, setTickets] = useState<Ticket[] | null>(null);
  const [status, setStatus] = useState<WifiStatus | null>(null);
  const [sell, setSell] = useState<{ plans: Plan[]; settings: Settings } | null>(null);
  const [slip, setSlip] = useState<{ ticket: Ticket; settings: Settings } | null>(null);
  const loadTickets = () => wifi.memberTicketsList(member.id).then(setTickets, (e) => {
    setTickets((old) => old ?? []);
    toast('error', wifiErrorText(e));
  });
  const startSale = async () => {
    let st: WifiStatus;
    try {
      st = await wifi.status();
      setStatus(st);
    } catch (e) {
      toast('error', wifiErrorText(e));
      return;
    }
    if (st.owner !== 'app') return;
    try {
      const [settings, plans] = await Promise.all([wifi.settingsGet(), wifi.plansList(false)]);
      setSell({ settings, plans: plans.filter((p) => p.active) });
    } catch (e) {
      toast('error', wifiErrorText(e));
    }
  };
  useEffect(() => {
    void loadTickets();
    if (sellOnOpen) void startSale();
    else void wifi.status().then(setStatus, () => undefined);
  }, []);
  const owner = status?.owner;
  return (
    <>
      <Dialog
        open={sell === null && slip === null}
        title={t('members.vouchersTitle')}
        width={560}
        onClose={onClose}
        footer={<Button onClick={onClose}>{t('common.close')}</Button>}
      >
        <div class="wifi-head">
          <div style={{ flex: 1 }}>
            <div class="member-display" dir="auto">{displayName(member)}</div>
            <div class="muted small" dir="ltr">{member.username}</div>
          </div>
          <Button variant="primary" disabled={owner !== 'app'} onClick={() => void startSale()}>
            {t('members.sellWifiButton')}
          </Button>
        </div>
        {owner === 'server' ? (
          <Banner kind="warning">{t('wifiServerManaged')}</Banner>
        ) : status && owner !== 'app' ? (
          <Banner kind="warning">{t('wifiOwnerUnknown')}</Banner>
        ) : null}
        {tickets === null ? (
          <p class="muted">{t('loading')}</p>
        ) : tickets.length === 0 ? (
          <p class="muted">{t('members.noVouchersYet')}</p>
        ) : (
          <table class="data-table member-vouchers">
            <thead>
              <tr>
                <th>{t('wifiSales.columns.package')}</th>
                <th>{t('wifiSales.columns.quota')}</th>
                <th>{t('wifiSales.columns.expiresOrRemaining')}</th>
                <th>{t('wifiSales.columns.status')}</th>
              </tr>
            </thead>
            <tbody>
              {tickets.map((x) => {
                const end = voucherTimeout(x);
                return (
                  <tr key={x.id}>
                    <td>
                      <bdi>{x.plan_name ?? DASH}</bdi>
                    </td>
                    <td>{formatQuota(x)}</td>
                    <td>{end === null ? DASH : formatDateTime(end)}</td>
                    <td>
                      <span class={'badge' + (x.status === 'active' ? ' badge-success' : '')}>{t('wifiSales.status.' + x.status)}</span>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </Dialog>
      {sell && (
        <SellDialog
          open
          ticket={null}
          plans={sell.plans}
          settings={sell.settings}
          initialMemberId={member.id}
          initialMemberName={displayName(member)}
          onClose={() => setSell(null)}
          onSold={(ticket, print) => {
            const settings = sell.settings;
            setSell(null);
            void loadTickets();
            if (print) setSlip({ ticket, settings });
          }}
        />
      )}
      {slip && <TicketSlip tickets={[slip.ticket]} settings={slip.settings} onPrinted={() => undefined} onClose={() => setSlip(null)} />}
    </>
  );
}
