// The devices screen: every device on the venue's network with a lease or an entry in the gateway's
// configuration, what each may do, and the device groups. All changes go through the configuration transaction
// with automatic confirmation.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { gatewayApi } from '../gateway/api';
import { ConfigTransaction } from '../gateway/config_transaction';
import { number } from '../i18n/format';
import { currentLanguage, translate as t } from '../i18n/language';
import { isolate } from '../i18n/netvalues';
import type { ScreenProps } from '../shell/screens';
import { whenVisible } from '../shell/visibility';
import type { ComponentChildren } from 'preact';
import { ActionsMenu, Banner, Button, Card, SelectField, Switch, TabStrip, type MenuItem } from '../ui/components';
import { FormDialog } from '../ui/list_card';
import { toast } from '../ui/toasts';
import { DevicesData, FAST_TICK_MS, SLOW_TICK_MS } from './data';
import { DeviceDialog } from './DeviceDialog';
import { DeviceGroupList } from './DeviceGroups';
import { LineSelect } from './LineSelect';
import {
  anyLimit,
  assignForAll,
  buildRows,
  expiryText,
  filterRows,
  groupsOf,
  kindLabelKey,
  outcomeMessage,
  removeFixedIp,
  rowTitle,
  setForAll,
  setTrafficEnabled,
  sortRows,
  speedText,
  toggleAlwaysOnline,
  toggleBlocked,
  giveFixedIp,
  trafficOf,
  withDefaults,
  type DeviceRow,
  type Edit,
  type StatusFilter,
  STATUS_FILTERS,
} from './model';
import '../wifi/wifi.css';
import './devices.css';

type Tab = 'devices' | 'groups';

export function DevicesView(_props: ScreenProps) {
  const data = useMemo(() => new DevicesData(gatewayApi), []);
  const [tab, setTab] = useState<Tab>('devices');
  useEffect(() => {
    void data.load();
    const fast = setInterval(whenVisible(() => void data.fastTick()), FAST_TICK_MS);
    const slow = setInterval(whenVisible(() => void data.slowTick()), SLOW_TICK_MS);
    return () => {
      clearInterval(fast);
      clearInterval(slow);
    };
  }, [data]);

  const doc = data.doc.value;
  const loadError = data.loadError.value;
  return (
    <div class="screen" data-screen="devices">
      <h1 class="screen-title">{t('statusDevices')}</h1>
      <Card
        title={t('statusDevices')}
        tip={t('devicesAbout')}
        subtitle={t('devicesSubtitle')}
        fill
        class="devices-card"
        actions={
          <Button busy={data.loading.value} onClick={() => void data.load()}>
            {t('statusRefresh')}
          </Button>
        }
      >
        {loadError !== null && (
          <Banner kind="danger" actions={<Button onClick={() => void data.load()}>{t('retry')}</Button>}>
            {t(loadError)}
          </Banner>
        )}
        {doc === null ? (
          loadError === null && <p class="muted">{t('loading')}</p>
        ) : (
          <>
            {data.status.value?.setup_needed === true && <Banner kind="warning">{t('lanNotSetUp')}</Banner>}
            <TabStrip
              tabs={[
                { id: 'devices', label: t('devicesTabDevices') },
                { id: 'groups', label: t('devicesTabGroups') },
              ]}
              value={tab}
              onChange={setTab}
              label={t('statusDevices')}
            />
            <div class="tab-panel" role="tabpanel" data-tab={tab}>
              {tab === 'devices' ? <DevicesTab data={data} /> : <DeviceGroupList doc={doc} wanState={data.wanState.value} onChanged={() => void data.reloadConfig()} />}
            </div>
          </>
        )}
      </Card>
    </div>
  );
}

const transaction = new ConfigTransaction(gatewayApi);

type OpenDialog =
  | { kind: 'device'; row: DeviceRow; speed: boolean }
  | { kind: 'group'; macs: string[]; initial: string }
  | { kind: 'line'; macs: string[]; initial: string }
  | null;

function DevicesTab({ data }: { data: DevicesData }) {
  const doc = data.doc.value!;
  const leases = data.leases.value;
  const wanState = data.wanState.value;
  const lang = currentLanguage();
  const [search, setSearch] = useState('');
  const [groupFilter, setGroupFilter] = useState('all');
  const [statusFilter, setStatusFilter] = useState<StatusFilter>('all');
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [inFlight, setInFlight] = useState<ReadonlyMap<string, number>>(new Map());
  const [rowError, setRowError] = useState<string | null>(null);
  const [switchError, setSwitchError] = useState<string | null>(null);
  const [switching, setSwitching] = useState(false);
  const [dialog, setDialog] = useState<OpenDialog>(null);

  const rows = useMemo(
    () => sortRows(buildRows({ doc, leases: leases ?? [], seen: data.seen.value, wanState }), lang),
    [doc, leases, data.seen.value, wanState, lang],
  );
  const filtered = filterRows(rows, { search, group: groupFilter, status: statusFilter }, t);
  const groups = groupsOf(doc);
  const traffic = trafficOf(doc);

  const mark = (macs: readonly string[], step: 1 | -1) =>
    setInFlight((old) => {
      const next = new Map(old);
      for (const mac of macs) {
        const n = (next.get(mac) ?? 0) + step;
        if (n > 0) next.set(mac, n);
        else next.delete(mac);
      }
      return next;
    });

  /** Runs one change of some devices; their rows show that it is being checked until it ends. */
  const rowChange = async (macs: readonly string[], edit: Edit): Promise<boolean> => {
    mark(macs, 1);
    setRowError(null);
    let applied = false;
    try {
      const result = await transaction.run(withDefaults(edit), true);
      applied = result.outcome === 'applied';
      if (applied) void data.reloadConfig();
      setRowError(outcomeMessage(result, 'setupFailed', t));
    } catch {
      setRowError(t('setupFailed'));
    } finally {
      mark(macs, -1);
    }
    return applied;
  };

  const onTrafficSwitch = async (on: boolean) => {
    setSwitchError(null);
    if (on && !anyLimit(doc)) {
      setSwitchError(t('devicesTrafficNoLimit'));
      return;
    }
    setSwitching(true);
    try {
      const result = await transaction.run(withDefaults(setTrafficEnabled(on)), true);
      if (result.outcome === 'applied') void data.reloadConfig();
      else if (result.outcome === 'conflict' || result.outcome === 'failed') setSwitchError(outcomeMessage(result, 'setupFailed', t));
    } finally {
      setSwitching(false);
    }
  };

  const copy = (value: string) => {
    void navigator.clipboard?.writeText(value).catch(() => undefined);
    toast('success', t('logsCopied'));
  };

  const menuFor = (row: DeviceRow): MenuItem[] => {
    const own = row.device;
    const items: MenuItem[] = [
      { label: t('common.edit'), onSelect: () => setDialog({ kind: 'device', row, speed: false }) },
      { label: t('devicesMenuSpeedLimit'), onSelect: () => setDialog({ kind: 'device', row, speed: true }) },
    ];
    if (row.isFixed) items.push({ label: t('devicesMenuRemoveFixedIp'), onSelect: () => void rowChange([row.mac], removeFixedIp(row.mac)) });
    else if (row.ip !== '') items.push({ label: t('devicesMenuGiveFixedIp'), onSelect: () => void rowChange([row.mac], giveFixedIp(row.mac, row.ip)) });
    items.push(
      { label: t('devicesMenuAssignGroup'), onSelect: () => setDialog({ kind: 'group', macs: [row.mac], initial: own?.group ?? '' }) },
      { label: t('devicesMenuAssignLine'), onSelect: () => setDialog({ kind: 'line', macs: [row.mac], initial: own?.line ?? '' }) },
    );
    if (own?.blocked === true) items.push({ label: t('devicesMenuUnblock'), onSelect: () => void rowChange([row.mac], toggleBlocked(row.mac)) });
    else items.push({ label: t('devicesMenuBlock'), danger: true, onSelect: () => void rowChange([row.mac], toggleBlocked(row.mac)) });
    items.push({
      label: t(own?.always_online === true ? 'devicesMenuAlwaysOnlineOff' : 'devicesMenuAlwaysOnlineOn'),
      onSelect: () => void rowChange([row.mac], toggleAlwaysOnline(row.mac)),
    });
    if (row.ip !== '') items.push({ label: t('devicesMenuCopyIp'), onSelect: () => copy(row.ip) });
    items.push({ label: t('devicesMenuCopyMac'), onSelect: () => copy(row.mac) });
    return items;
  };

  const selectedMacs = [...selected];
  const allSelected = filtered.length > 0 && filtered.every((r) => selected.has(r.mac));
  const someSelected = !allSelected && filtered.some((r) => selected.has(r.mac));
  const headerBox = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (headerBox.current) headerBox.current.indeterminate = someSelected;
  });
  const toggleRow = (mac: string, on: boolean) =>
    setSelected((old) => {
      const next = new Set(old);
      if (on) next.add(mac);
      else next.delete(mac);
      return next;
    });

  let body;
  if (leases === null && !data.leasesFailed.value) body = <p class="muted">{t('loading')}</p>;
  else if (leases === null)
    body = (
      <Banner kind="danger" actions={<Button onClick={() => void data.load()}>{t('retry')}</Button>}>
        {t('offline')}
      </Banner>
    );
  else if (rows.length === 0) body = <p class="muted devices-empty">{t('devicesEmpty')}</p>;
  else if (filtered.length === 0) body = <p class="muted devices-empty">{t('devicesNoMatch')}</p>;
  else
    body = (
      <div class="table-scroll">
        <table class="data-table lan-devices-table">
          <thead>
            <tr>
              <th class="col-select">
                <input
                  ref={headerBox}
                  type="checkbox"
                  aria-label={t('devicesSelectAll')}
                  checked={allSelected}
                  onChange={(e) => setSelected((e.currentTarget as HTMLInputElement).checked ? new Set(filtered.map((r) => r.mac)) : new Set())}
                />
              </th>
              <th>{t('devicesName')}</th>
              <th>{t('wanAddress')}</th>
              <th>{t('devicesMac')}</th>
              <th>{t('devicesColGroup')}</th>
              <th>{t('devicesColSpeed')}</th>
              <th>{t('devicesColLine')}</th>
              <th>{t('devicesColAccess')}</th>
              <th>{t('devicesColExpires')}</th>
              <th class="col-menu" />
            </tr>
          </thead>
          <tbody>
            {filtered.map((row) => (
              <DeviceTableRow
                key={row.mac}
                row={row}
                lang={lang}
                selected={selected.has(row.mac)}
                onSelect={(on) => toggleRow(row.mac, on)}
                checking={inFlight.has(row.mac)}
                menu={menuFor(row)}
              />
            ))}
          </tbody>
        </table>
      </div>
    );

  return (
    <div class="devices-tab">
      <div class="devices-toolbar">
        <input
          id="devices-search"
          class="input devices-search"
          type="search"
          value={search}
          placeholder={t('devicesSearchPlaceholder')}
          aria-label={t('devicesSearchPlaceholder')}
          spellcheck={false}
          onInput={(e) => setSearch((e.currentTarget as HTMLInputElement).value)}
        />
        <SelectField
          id="devices-group-filter"
          value={groupFilter}
          onChange={setGroupFilter}
          options={[
            { value: 'all', label: t('devicesFilterGroupAll') },
            { value: 'none', label: t('devicesNoGroup') },
            ...groups.map((g) => ({ value: g.id, label: g.name })),
          ]}
        />
        <SelectField
          id="devices-status-filter"
          value={statusFilter}
          onChange={setStatusFilter}
          options={STATUS_FILTERS.map(([value, key]) => ({ value, label: t(key) }))}
        />
        <Switch
          id="devices-traffic-shaping"
          label={t('devicesTrafficShaping')}
          checked={traffic.enabled}
          disabled={switching}
          onChange={(on) => void onTrafficSwitch(on)}
        />
      </div>
      {switchError !== null && (
        <p class="field-error devices-switch-error" role="alert">
          {switchError}
        </p>
      )}
      {selected.size > 0 && (
        <div class="devices-bulk" role="toolbar">
          <span class="devices-bulk-count">{t('devicesBulkSelected', { count: selected.size })}</span>
          <Button onClick={() => setDialog({ kind: 'group', macs: selectedMacs, initial: '' })}>{t('devicesMenuAssignGroup')}</Button>
          <Button onClick={() => setDialog({ kind: 'line', macs: selectedMacs, initial: '' })}>{t('devicesMenuAssignLine')}</Button>
          <Button variant="danger" onClick={() => void rowChange(selectedMacs, setForAll(selectedMacs, 'blocked', true))}>
            {t('devicesMenuBlock')}
          </Button>
          <Button onClick={() => void rowChange(selectedMacs, setForAll(selectedMacs, 'blocked', false))}>{t('devicesMenuUnblock')}</Button>
          <Button onClick={() => void rowChange(selectedMacs, setForAll(selectedMacs, 'always_online', true))}>
            {t('devicesMenuAlwaysOnlineOn')}
          </Button>
          <Button variant="ghost" onClick={() => setSelected(new Set())}>
            {t('devicesBulkClear')}
          </Button>
        </div>
      )}
      {rowError !== null && (
        <p class="field-error devices-row-error" role="alert">
          {rowError}
        </p>
      )}
      {body}
      {dialog?.kind === 'device' && (
        <DeviceDialog
          mac={dialog.row.mac}
          currentIp={dialog.row.ip}
          entry={dialog.row.device}
          detectedKind={dialog.row.lease?.detected_kind ?? null}
          detectedModel={dialog.row.lease?.detected_model ?? null}
          doc={doc}
          wanState={wanState}
          openOnSpeed={dialog.speed}
          onSaved={() => void data.reloadConfig()}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.kind === 'group' && (
        <AssignDialog
          title={t('devicesMenuAssignGroup')}
          initial={dialog.initial}
          error={rowError}
          onClose={() => setDialog(null)}
          save={(value) => rowChange(dialog.macs, assignForAll(dialog.macs, 'group', value))}
          field={(value, onChange, disabled) => (
            <SelectField
              id="assign-group"
              label={t('devicesColGroup')}
              value={value}
              onChange={onChange}
              disabled={disabled}
              options={[{ value: '', label: t('devicesNoGroup') }, ...groups.map((g) => ({ value: g.id, label: g.name }))]}
            />
          )}
        />
      )}
      {dialog?.kind === 'line' && (
        <AssignDialog
          title={t('devicesDialogLine')}
          initial={dialog.initial}
          error={rowError}
          onClose={() => setDialog(null)}
          save={(value) => rowChange(dialog.macs, assignForAll(dialog.macs, 'line', value))}
          field={(value, onChange, disabled) => (
            <LineSelect id="assign-line" label={t('devicesDialogLine')} value={value} onChange={onChange} disabled={disabled} doc={doc} wanState={wanState} />
          )}
        />
      )}
    </div>
  );
}

function DeviceTableRow({
  row,
  lang,
  selected,
  onSelect,
  checking,
  menu,
}: {
  row: DeviceRow;
  lang: string;
  selected: boolean;
  onSelect: (on: boolean) => void;
  checking: boolean;
  menu: MenuItem[];
}) {
  const title = rowTitle(row);
  const showKind = row.kind !== 'unknown' || row.model !== '';
  return (
    <tr data-mac={row.mac} class={selected ? 'is-selected' : undefined}>
      <td class="col-select">
        <input id={'devices-select-' + row.mac} type="checkbox" aria-label={t('common.select')} checked={selected} onChange={(e) => onSelect((e.currentTarget as HTMLInputElement).checked)} />
      </td>
      <td class="device-title-cell">
        <div class="device-title">
          {title !== '' ? <strong class="device-title-text">{title}</strong> : <span class="muted">{t('devicesUnnamed')}</span>}
          {row.isFixed && <span class="badge badge-info">{t('devicesFixedBadge')}</span>}
        </div>
        {showKind && (
          <div class="muted small device-kind">
            {t(kindLabelKey(row.kind))}
            {row.model !== '' && ' \u00B7 ' + row.model}
          </div>
        )}
      </td>
      <td class="mono device-ip" dir="ltr">
        {row.ip || '-'}
      </td>
      <td class="mono device-mac" dir="ltr">
        {row.mac}
      </td>
      <td class="device-group">{row.group ? row.group.name : <span class="muted">{t('devicesNoGroup')}</span>}</td>
      <td class={row.fromGroup ? 'device-speed muted' : 'device-speed'}>
        {speedText(row.speedDown, row.speedUp, lang, t)}
        {row.fromGroup && <span class="small"> ({t('devicesFromGroupShort')})</span>}
      </td>
      <td class="device-line">
        {row.line === null ? (
          <span class="muted">{t('devicesLineAuto')}</span>
        ) : row.lineFromGroup ? (
          <span class="muted">
            {row.line} <span class="small">({t('devicesFromGroupShort')})</span>
          </span>
        ) : (
          row.line
        )}
        {row.lineOnBackup !== null && <span class="badge badge-warning">{t('devicesLineOnBackup', { line: isolate(row.lineOnBackup) })}</span>}
      </td>
      <td class="device-access">
        {row.blocked && <span class="badge badge-error">{t('devicesBlockedBadge')}</span>}
        {row.alwaysOnline && <span class="badge badge-ok">{t('devicesAlwaysOnlineBadge')}</span>}
        {checking && <span class="badge badge-muted device-checking">{t('changeChecking')}</span>}
      </td>
      <td class="device-expires">{expiryText(row, Date.now() / 1000, t, number)}</td>
      <td class="col-menu">
        <ActionsMenu items={menu} />
      </td>
    </tr>
  );
}

/** Chooses one value for one device or for all selected ones; "applied" closes it. */
function AssignDialog({
  title,
  initial,
  field,
  error,
  save,
  onClose,
}: {
  title: string;
  initial: string;
  field: (value: string, onChange: (v: string) => void, disabled: boolean) => ComponentChildren;
  error: string | null;
  save: (value: string) => Promise<boolean>;
  onClose: () => void;
}) {
  const [value, setValue] = useState(initial);
  const [saving, setSaving] = useState(false);
  const [tried, setTried] = useState(false);
  const onSave = async () => {
    setSaving(true);
    setTried(true);
    const applied = await save(value);
    setSaving(false);
    if (applied) onClose();
  };
  return (
    <FormDialog title={title} width={360} saving={saving} onSave={onSave} onClose={onClose}>
      {field(value, setValue, saving)}
      {error !== null && tried && !saving && (
        <p class="field-error" role="alert">
          {error}
        </p>
      )}
    </FormDialog>
  );
}

