// The outside-access tab: port forwards to devices on the LAN, UPnP (who may open ports, within which limits,
// and the ports open now), and dynamic DNS names with their update status. Settings change through one
// configuration change each, confirmed at once; the open ports and the names' status are polled every 5 s while
// the window is shown, and closing ports or updating names go straight to the gateway.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { gatewayApi, gatewayErrorText } from '../gateway/api';
import { problemMessages, runConfigTransaction, workingCopy, type ConfigAnswer, type ConfigChange } from '../gateway/config_transaction';
import { dateTimeOfStamp } from '../i18n/format';
import { currentLanguage, translate as t } from '../i18n/language';
import { isolate, portSpecText } from '../i18n/netvalues';
import { whenVisible } from '../shell/visibility';
import { ActionCancelButtons, ActionsMenu, Banner, Button, Card, Dialog, InfoTip, SaveCancelButtons, SegmentedControl, SelectField, Switch, TextField } from '../ui/components';
import '../wifi/wifi.css';
import { changeDone, changeErrorKey, notePending } from './change_result';
import type { InternetTabProps } from './InternetView';
import {
  closeBody,
  DDNS_TONE,
  ddnsUpdatePath,
  ddnsWord,
  deleteDdns,
  deleteForward,
  deviceChoices,
  formProtocol,
  forwardName,
  giveFixedIp,
  leaseHoursText,
  leaseSecondsOf,
  lineIds,
  newId,
  PROVIDERS,
  readDdns,
  readDdnsStatus,
  readForwards,
  readMappings,
  readUpnp,
  saveDdns,
  saveForward,
  setUpnpField,
  takesUsername,
  timeLeft,
  toggleGroup,
  trafficAddress,
  validateDdns,
  validateForward,
  wholeNumberOf,
  type DdnsEntry,
  type DdnsField,
  type DdnsForm,
  type DdnsStatus,
  type DeviceChoice,
  type FormProtocol,
  type ForwardField,
  type ForwardForm,
  type Mapping,
  type Provider,
  type Upnp,
} from './outside';
import { BlurField, LoadState, ProblemList, TipSwitch, type Doc } from './tab_parts';
import './internet_tabs.css';

const POLL_MS = 5000;
const DASH = '-';

function useAlive() {
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  return alive;
}

/** Runs `work` now and then every 5 s while the window is shown, until the tab closes. */
function usePoll(work: () => void) {
  useEffect(() => {
    work();
    const timer = setInterval(whenVisible(work), POLL_MS);
    return () => clearInterval(timer);
  }, [work]);
}

function change(fn: ConfigChange) {
  return runConfigTransaction(gatewayApi, fn, true).then((result) => {
    notePending(result);
    return result;
  });
}

function Badge({ tone, children }: { tone: string; children: string }) {
  return <span class={'badge badge-' + tone}>{children}</span>;
}

function protocolText(p: unknown): string {
  return t(p === 'any' ? 'internet.protocol.both' : p === 'udp' ? 'internet.protocol.udp' : 'internet.protocol.tcp');
}

export function OutsideAccessTab(_props: InternetTabProps) {
  const alive = useAlive();
  const [doc, setDoc] = useState<Doc | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [wans, setWans] = useState<unknown>(null);
  const [leases, setLeases] = useState<unknown>(null);

  const reload = useCallback(async () => {
    setLoading(true);
    const [config, lines, leaseReply] = await Promise.allSettled([gatewayApi.config(), gatewayApi.wans(), gatewayApi.leases()]);
    if (!alive.current) return;
    setWans(lines.status === 'fulfilled' ? lines.value : null);
    setLeases(leaseReply.status === 'fulfilled' ? leaseReply.value : null);
    if (config.status === 'fulfilled') {
      setDoc(workingCopy(config.value as ConfigAnswer));
      setLoadError(null);
    } else {
      setDoc(null);
      setLoadError(gatewayErrorText(config.reason));
    }
    setLoading(false);
  }, []);
  useEffect(() => {
    void reload();
  }, [reload]);

  if (!doc) {
    return (
      <div class="inet-tab">
        <LoadState error={loadError} loading={loading} retry={() => void reload()} />
      </div>
    );
  }
  const reach = trafficAddress(wans);
  // Without the leases the targets are named by their addresses.
  const choices = leases === null ? [] : deviceChoices(leases, doc, currentLanguage());
  return (
    <div class="inet-tab" data-tab-body="OutsideAccessTab">
      {loadError && <LoadState error={loadError} loading={false} retry={() => void reload()} />}
      {reach && (
        <Banner kind={reach.reach === 'public' ? 'info' : 'warning'}>
          {t(reach.reach === 'public' ? 'internet.outside.publicIp' : 'internet.outside.sharedIp', { address: isolate(reach.address) })}
        </Banner>
      )}
      <ForwardsCard doc={doc} choices={choices} reload={reload} />
      <UpnpCard doc={doc} reload={reload} />
      <DdnsCard doc={doc} reload={reload} />
    </div>
  );
}

// ---- Port forwards ----

function ForwardsCard({ doc, choices, reload }: { doc: Doc; choices: DeviceChoice[]; reload: () => Promise<void> }) {
  const forwards = readForwards(doc);
  const lines = lineIds(doc);
  const [dialog, setDialog] = useState<{ forward: Record<string, unknown> | null } | null>(null);
  const [deleting, setDeleting] = useState<{ id: string; name: string; busy: boolean } | null>(null);
  const [error, setError] = useState<string | null>(null);

  const remove = async () => {
    if (!deleting || deleting.busy) return;
    const target = deleting;
    setDeleting({ ...target, busy: true });
    setError(null);
    const result = await change((d) => deleteForward(d, target.id));
    const key = changeErrorKey(result);
    if (key) {
      setError(t(key));
      setDeleting({ ...target, busy: false });
    } else {
      setDeleting(null);
    }
    await reload();
  };

  return (
    <Card
      title={t('internet.outside.forwardsTitle')}
      actions={
        <Button variant="primary" onClick={() => setDialog({ forward: null })}>
          {t('internet.outside.addRule')}
        </Button>
      }
    >
      {forwards.length === 0 ? (
        <p class="muted">{t('internet.outside.forwardsEmpty')}</p>
      ) : (
        <div class="table-scroll">
          <table class="data-table port-forwards">
            <thead>
              <tr>
                <th>{t('internet.outside.colState')}</th>
                <th>{t('internet.outside.colName')}</th>
                <th>{t('internet.outside.colFromOutside')}</th>
                <th>{t('internet.outside.colToDevice')}</th>
                {lines.length > 1 && <th>{t('internet.outside.colLine')}</th>}
                <th />
              </tr>
            </thead>
            <tbody>
              {forwards.map((f, i) => {
                const target = typeof f.target_ip === 'string' ? f.target_ip : '';
                const device = choices.find((c) => c.address === target);
                return (
                  <tr key={i} data-forward={String(f.id ?? '')} class={f.enabled === true ? undefined : 'inet-row-dim'}>
                    <td>
                      {f.enabled === true ? (
                        <Badge tone="ok">{t('internet.outside.stateActive')}</Badge>
                      ) : (
                        <Badge tone="muted">{t('internet.outside.stateOff')}</Badge>
                      )}
                    </td>
                    <td>{forwardName(f)}</td>
                    <td>
                      <span dir="ltr">{portSpecText(f.external_port, '-')}</span>
                      <span class="inet-sub">{protocolText(f.protocol)}</span>
                    </td>
                    <td>
                      {device ? device.name : <span dir="ltr">{target}</span>}
                      <span class="inet-sub" dir="ltr">
                        {target}:{String(f.target_port ?? '')}
                      </span>
                    </td>
                    {lines.length > 1 && <td dir="ltr">{String(f.wan_id ?? '')}</td>}
                    <td>
                      <ActionsMenu
                        items={[
                          { label: t('common.edit'), onSelect: () => setDialog({ forward: f }) },
                          {
                            label: t('common.delete'),
                            danger: true,
                            onSelect: () => {
                              setError(null);
                              setDeleting({ id: String(f.id ?? ''), name: forwardName(f), busy: false });
                            },
                          },
                        ]}
                      />
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
      {error && (
        <div class="field-error" role="alert">
          {error}
        </div>
      )}
      {dialog && (
        <PortForwardDialog
          forward={dialog.forward}
          onClose={() => setDialog(null)}
          onSaved={() => {
            setDialog(null);
            void reload();
          }}
        />
      )}
      <Dialog
        open={deleting !== null}
        title={t('internet.outside.deleteForwardTitle')}
        dismissable={!deleting?.busy}
        onClose={() => setDeleting(null)}
        footer={
          <ActionCancelButtons
            label={t('common.delete')}
            variant="danger"
            busy={deleting?.busy}
            onAction={() => void remove()}
            onCancel={() => setDeleting(null)}
          />
        }
      >
        <p>{t('internet.outside.deleteForwardBody', { name: deleting?.name ?? '' })}</p>
        {error && (
          <div class="field-error" role="alert">
            {error}
          </div>
        )}
      </Dialog>
    </Card>
  );
}

type Failure = { text: string; problems: string[] | null } | null;

function failureOf(result: Awaited<ReturnType<typeof change>>): Failure {
  const key = changeErrorKey(result);
  if (!key) return null;
  return { text: t(key), problems: result.outcome === 'invalid' ? problemMessages(result.problems) : null };
}

function FailureView({ failure }: { failure: Failure }) {
  if (!failure) return null;
  return failure.problems ? <ProblemList heading={failure.text} problems={failure.problems} /> : <Banner kind="danger">{failure.text}</Banner>;
}

/** Adds a port forward (`forward` null) or edits one. */
export function PortForwardDialog({
  forward,
  onClose,
  onSaved,
}: {
  forward: Record<string, unknown> | null;
  onClose: () => void;
  onSaved: () => void;
}) {
  const alive = useAlive();
  const storedTarget = typeof forward?.target_ip === 'string' ? forward.target_ip : '';
  const [form, setForm] = useState<ForwardForm>(() => ({
    name: typeof forward?.description === 'string' ? forward.description : '',
    wan: typeof forward?.wan_id === 'string' ? forward.wan_id : '',
    protocol: forward ? formProtocol(forward.protocol) : 'tcp',
    external: portSpecText(forward?.external_port, '-'),
    target: '',
    targetPort: typeof forward?.target_port === 'number' ? String(forward.target_port) : '',
    enabled: forward ? forward.enabled === true : true,
  }));
  const [lines, setLines] = useState<string[]>([]);
  const [forwards, setForwards] = useState<Record<string, unknown>[]>([]);
  const [choices, setChoices] = useState<DeviceChoice[] | null>(null);
  const [extraAddress, setExtraAddress] = useState<string | null>(null);
  const [errors, setErrors] = useState<Partial<Record<ForwardField, string>>>({});
  const [clashWan, setClashWan] = useState('');
  const [saving, setSaving] = useState(false);
  const [fixing, setFixing] = useState(false);
  const [failure, setFailure] = useState<Failure>(null);
  const preselected = useRef(false);

  const read = useCallback(async () => {
    const [config, leaseReply] = await Promise.allSettled([gatewayApi.config(), gatewayApi.leases()]);
    if (!alive.current) return;
    const doc = config.status === 'fulfilled' ? workingCopy(config.value as ConfigAnswer) : {};
    const ids = config.status === 'fulfilled' ? lineIds(doc) : [];
    const found = config.status === 'fulfilled' && leaseReply.status === 'fulfilled' ? deviceChoices(leaseReply.value, doc, currentLanguage()) : [];
    setLines(ids);
    setForwards(config.status === 'fulfilled' ? readForwards(doc) : []);
    setChoices(found);
    setForm((f) => ({ ...f, wan: f.wan || ids[0] || '' }));
    // An edited forward's device is chosen once; a target no longer known stays as its own address.
    if (!preselected.current && storedTarget) {
      preselected.current = true;
      const match = found.find((c) => c.address === storedTarget);
      if (match) setForm((f) => ({ ...f, target: match.mac }));
      else {
        setExtraAddress(storedTarget);
        setForm((f) => ({ ...f, target: storedTarget }));
      }
    }
  }, []);
  useEffect(() => {
    void read();
  }, [read]);

  const set = <K extends keyof ForwardForm>(key: K, value: ForwardForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const chosen = (choices ?? []).find((c) => c.mac === form.target) ?? null;

  const fixIp = async () => {
    if (!chosen || fixing) return;
    setFixing(true);
    const { mac, address } = chosen;
    await change((d) => giveFixedIp(d, mac, address));
    await read();
    if (alive.current) setFixing(false);
  };

  const save = async () => {
    if (saving) return;
    const id = typeof forward?.id === 'string' ? forward.id : null;
    const checked = validateForward(form, { id, choices: choices ?? [], extraAddress, forwards, newId: () => newId('pf-', Date.now()) });
    setErrors(checked.errors);
    setClashWan(checked.clashWan ?? '');
    if (!checked.forward) return;
    const built = checked.forward;
    setSaving(true);
    setFailure(null);
    const result = await change((d) => saveForward(d, built));
    if (!alive.current) return;
    setSaving(false);
    if (changeDone(result)) onSaved();
    else setFailure(failureOf(result));
  };

  const targetOptions = [
    { value: '', label: t('common.select') },
    ...(choices ?? []).map((c) => ({ value: c.mac, label: `${c.name} - ${c.address}` })),
    ...(extraAddress ? [{ value: extraAddress, label: extraAddress }] : []),
  ];
  const errorText = (field: ForwardField) =>
    errors[field] ? (errors[field] === 'internet.portForwards.portTaken' ? t(errors[field]!, { wan: clashWan }) : t(errors[field]!)) : null;

  return (
    <Dialog
      open
      title={t(forward ? 'internet.portForwards.editTitle' : 'internet.portForwards.addTitle')}
      dismissable={!saving}
      onClose={onClose}
      width={520}
      footer={<SaveCancelButtons busy={saving} onSave={() => void save()} onCancel={onClose} />}
    >
      <div class="inet-form">
        <TextField
          id="pf-name"
          label={t('internet.portForwards.name')}
          value={form.name}
          placeholder={t('internet.portForwards.namePlaceholder')}
          error={errorText('name')}
          onInput={(v) => set('name', v)}
        />
        <div class="inet-fields">
          <SelectField
            id="pf-wan"
            label={t('internet.portForwards.wan')}
            value={form.wan}
            disabled={lines.length === 0}
            options={lines.length ? lines.map((id) => ({ value: id, label: id })) : [{ value: '', label: DASH }]}
            onChange={(v) => set('wan', v)}
          />
          <SelectField<FormProtocol>
            id="pf-protocol"
            label={t('internet.portForwards.protocol')}
            value={form.protocol}
            options={(['tcp', 'udp', 'both'] as const).map((p) => ({ value: p, label: t('internet.protocol.' + p) }))}
            onChange={(v) => set('protocol', v)}
          />
        </div>
        {errorText('wan') && (
          <div class="field-error" role="alert">
            {errorText('wan')}
          </div>
        )}
        <TextField
          id="pf-external"
          label={t('internet.portForwards.external')}
          value={form.external}
          placeholder={t('internet.portForwards.externalPlaceholder')}
          inputMode="numeric"
          ltr
          error={errorText('external')}
          onInput={(v) => set('external', v)}
        />
        <SelectField
          id="pf-target"
          label={t('internet.portForwards.target')}
          value={form.target}
          disabled={targetOptions.length === 1}
          options={targetOptions}
          onChange={(v) => set('target', v)}
        />
        {errorText('target') && (
          <div class="field-error" role="alert">
            {errorText('target')}
          </div>
        )}
        {choices !== null && choices.length === 0 && !extraAddress && <p class="muted">{t('internet.portForwards.noDevices')}</p>}
        {chosen && !chosen.fixed && (
          <Banner
            kind="warning"
            actions={
              <Button busy={fixing} onClick={() => void fixIp()}>
                {t('internet.portForwards.giveFixedIp')}
              </Button>
            }
          >
            {t('internet.portForwards.noFixedIp')}
          </Banner>
        )}
        <TextField
          id="pf-target-port"
          label={t('internet.portForwards.targetPort')}
          value={form.targetPort}
          inputMode="numeric"
          ltr
          error={errorText('targetPort')}
          onInput={(v) => set('targetPort', v)}
        />
        <Switch id="pf-enabled" label={t('internet.portForwards.enabled')} checked={form.enabled} onChange={(v) => set('enabled', v)} />
        {saving && <p class="muted">{t('changeChecking')}</p>}
        <FailureView failure={failure} />
      </div>
    </Dialog>
  );
}

// ---- UPnP ----

function UpnpCard({ doc, reload }: { doc: Doc; reload: () => Promise<void> }) {
  const alive = useAlive();
  const upnp = readUpnp(doc);
  const groups = Array.isArray(doc.device_groups)
    ? (doc.device_groups as unknown[]).filter((g): g is Record<string, unknown> => g !== null && typeof g === 'object')
    : [];
  const [mappings, setMappings] = useState<Mapping[]>([]);
  const [listFailed, setListFailed] = useState(false);
  const [daemon, setDaemon] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [closingAll, setClosingAll] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [fields, setFields] = useState({ start: '', end: '', perDevice: '', hours: '' });

  // The fields are filled again whenever the document is read.
  useEffect(() => {
    setFields({
      start: String(upnp.port_start),
      end: String(upnp.port_end),
      perDevice: String(upnp.max_per_device),
      hours: leaseHoursText(upnp.max_lease_seconds),
    });
  }, [doc]);

  const readList = useCallback(async () => {
    try {
      const list = readMappings(await gatewayApi.request('GET', '/api/upnp/mappings'));
      if (!alive.current) return;
      setMappings(list.mappings);
      setListFailed(false);
      setDaemon(list.state === 'failed' && list.message ? list.message : null);
    } catch {
      // the list keeps its last content
      if (alive.current) setListFailed(true);
    }
  }, []);
  usePoll(readList);

  // The new value is worked out from the settings in the document fetched for the change.
  const update = async <K extends keyof Upnp>(field: K, valueOf: (fetched: Upnp) => Upnp[K]) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    const key = changeErrorKey(await change((d) => setUpnpField(d, field, valueOf(readUpnp(d)))));
    if (!alive.current) return;
    setError(key ? t(key) : null);
    setBusy(false);
    await reload();
  };

  const closeOne = async (m: Mapping) => {
    await gatewayApi.request('POST', '/api/upnp/mappings/close', closeBody(m)).catch(() => undefined);
    await readList();
  };
  const closeAll = async () => {
    if (closingAll || mappings.length === 0) return;
    setClosingAll(true);
    await Promise.allSettled(mappings.map((m) => gatewayApi.request('POST', '/api/upnp/mappings/close', closeBody(m))));
    await readList();
    if (alive.current) setClosingAll(false);
  };

  const leaveNumber = (field: 'port_start' | 'port_end' | 'max_per_device', text: string) => {
    const n = wholeNumberOf(text);
    if (n !== null) void update(field, () => n);
  };
  const leaveHours = () => {
    const seconds = leaseSecondsOf(fields.hours);
    if (seconds !== null) void update('max_lease_seconds', () => seconds);
  };

  const time = (s: number) => {
    const left = timeLeft(s);
    if (left.unit === 'hours') {
      return t('internet.upnp.expiresHours', { hours: new Intl.NumberFormat(currentLanguage(), { maximumFractionDigits: 1 }).format(left.hours) });
    }
    return t('internet.upnp.expiresMinutes', { minutes: left.minutes });
  };

  const groupChecks = (prefix: string, list: unknown[], onToggle: (id: unknown) => void) =>
    groups.length === 0 ? (
      <p class="muted">{t('internet.upnp.noGroups')}</p>
    ) : (
      <div class="inet-checks">
        {groups.map((g) => (
          <label key={String(g.id)} class="checkbox-row">
            <input
              type="checkbox"
              id={prefix + String(g.id)}
              checked={list.includes(g.id)}
              disabled={busy}
              onChange={() => onToggle(g.id)}
            />
            {typeof g.name === 'string' ? g.name : String(g.id)}
          </label>
        ))}
      </div>
    );

  return (
    <Card title={t('internet.upnp.title')} tip={t('internet.upnp.what')} class="upnp-card">
      {listFailed && <Banner kind="warning">{t('internet.upnp.statusUnavailable')}</Banner>}
      {daemon && <Banner kind="danger">{t('internet.upnp.daemonFailed', { reason: daemon })}</Banner>}
      <TipSwitch
        id="upnp-enabled"
        label={t('internet.upnp.enable')}
        tip={t('internet.upnp.enableHelp')}
        checked={upnp.enabled}
        disabled={busy}
        error={error}
        onChange={(on) => void update('enabled', () => on)}
      />
      {upnp.enabled && (
        <>
          <div class="inet-heading">
            {t('internet.upnp.who')}
            <InfoTip text={t('internet.upnp.whoHelp')} />
          </div>
          <SegmentedControl<'all' | 'groups'>
            label={t('internet.upnp.who')}
            value={upnp.allowed_groups === null ? 'all' : 'groups'}
            disabled={busy}
            options={[
              { value: 'all', label: t('internet.upnp.scopeAll') },
              { value: 'groups', label: t('internet.upnp.scopeGroups') },
            ]}
            onChange={(v) => void update('allowed_groups', (u) => (v === 'all' ? null : (u.allowed_groups ?? [])))}
          />
          {upnp.allowed_groups !== null && (
            <>
              {groupChecks('upnp-allow-', upnp.allowed_groups, (id) => void update('allowed_groups', (u) => toggleGroup(u.allowed_groups ?? [], id)))}
              {upnp.allowed_groups.length === 0 && <Banner kind="warning">{t('internet.upnp.noneChosen')}</Banner>}
            </>
          )}
          <div class="inet-heading">
            {t('internet.upnp.portRange')}
            <InfoTip text={t('internet.upnp.portRangeHelp')} />
          </div>
          <div class="inet-range" dir="ltr">
            <input
              id="upnp-port-start"
              class="input"
              inputMode="numeric"
              aria-label={t('internet.upnp.portRange')}
              value={fields.start}
              onInput={(e) => setFields((f) => ({ ...f, start: (e.currentTarget as HTMLInputElement).value }))}
              onBlur={() => leaveNumber('port_start', fields.start)}
            />
            <span>-</span>
            <input
              id="upnp-port-end"
              class="input"
              inputMode="numeric"
              aria-label={t('internet.upnp.portRange')}
              value={fields.end}
              onInput={(e) => setFields((f) => ({ ...f, end: (e.currentTarget as HTMLInputElement).value }))}
              onBlur={() => leaveNumber('port_end', fields.end)}
            />
          </div>
          <div class="inet-fields">
            <BlurField
              id="upnp-max-per-device"
              label={t('internet.upnp.maxPerDevice')}
              tip={t('internet.upnp.maxPerDeviceHelp')}
              value={fields.perDevice}
              inputMode="numeric"
              onInput={(v) => setFields((f) => ({ ...f, perDevice: v }))}
              onBlur={() => leaveNumber('max_per_device', fields.perDevice)}
            />
            <BlurField
              id="upnp-lease-hours"
              label={t('internet.upnp.maxLease')}
              tip={t('internet.upnp.maxLeaseHelp')}
              value={fields.hours}
              inputMode="decimal"
              onInput={(v) => setFields((f) => ({ ...f, hours: v }))}
              onBlur={leaveHours}
            />
          </div>
          <div class="inet-line">
            <span class="grow">{t('internet.upnp.openNow', { count: mappings.length })}</span>
            {mappings.length > 0 && (
              <Button busy={closingAll} onClick={() => void closeAll()}>
                {t('internet.upnp.closeAll')}
              </Button>
            )}
          </div>
          {mappings.length === 0 ? (
            <p class="muted">{t('internet.upnp.noneOpen')}</p>
          ) : (
            <div class="table-scroll">
              <table class="data-table upnp-mappings">
                <thead>
                  <tr>
                    <th>{t('internet.upnp.colPort')}</th>
                    <th>{t('internet.upnp.colDevice')}</th>
                    <th>{t('internet.upnp.colOpener')}</th>
                    <th>{t('internet.upnp.colTimeLeft')}</th>
                    <th />
                  </tr>
                </thead>
                <tbody>
                  {mappings.map((m, i) => (
                    <tr key={i}>
                      <td dir="ltr">
                        {String(m.external_port)} {m.protocol}
                      </td>
                      <td dir="ltr">{m.client}</td>
                      <td>{m.description || t('internet.upnp.noName')}</td>
                      <td>{time(m.expires_in)}</td>
                      <td>
                        <Button class="btn-small" onClick={() => void closeOne(m)}>
                          {t('internet.upnp.close')}
                        </Button>
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
          <div class="inet-heading">
            {t('internet.upnp.deniedGroups')}
            <InfoTip text={t('internet.upnp.deniedHelp')} />
          </div>
          {groupChecks('upnp-deny-', upnp.denied_groups, (id) => void update('denied_groups', (u) => toggleGroup(u.denied_groups, id)))}
        </>
      )}
    </Card>
  );
}

// ---- Dynamic DNS ----

function DdnsCard({ doc, reload }: { doc: Doc; reload: () => Promise<void> }) {
  const alive = useAlive();
  const entries = readDdns(doc);
  const [statuses, setStatuses] = useState<DdnsStatus[]>([]);
  const [statusFailed, setStatusFailed] = useState(false);
  const [updatingAll, setUpdatingAll] = useState(false);
  const updating = useRef(new Set<string>());
  const [, setTick] = useState(0);
  const [dialog, setDialog] = useState<{ entry: DdnsEntry | null } | null>(null);
  const [deleting, setDeleting] = useState<{ entry: DdnsEntry; busy: boolean } | null>(null);
  const [error, setError] = useState<string | null>(null);

  const readStatus = useCallback(async () => {
    try {
      const list = readDdnsStatus(await gatewayApi.request('GET', '/api/ddns/status'));
      if (!alive.current) return;
      setStatuses(list);
      setStatusFailed(false);
    } catch {
      if (alive.current) setStatusFailed(true);
    }
  }, []);
  usePoll(readStatus);

  const sendUpdate = (id: string) => gatewayApi.request('POST', ddnsUpdatePath(id)).catch(() => undefined);

  const updateOne = async (id: string) => {
    if (updating.current.has(id)) return;
    updating.current.add(id);
    setTick((n) => n + 1);
    await sendUpdate(id);
    updating.current.delete(id);
    if (alive.current) setTick((n) => n + 1);
    await readStatus();
  };
  const enabled = entries.filter((e) => e.enabled);
  const updateAll = async () => {
    if (updatingAll || enabled.length === 0) return;
    setUpdatingAll(true);
    for (const entry of enabled) await sendUpdate(entry.id);
    await readStatus();
    if (alive.current) setUpdatingAll(false);
  };

  const remove = async () => {
    if (!deleting || deleting.busy) return;
    const target = deleting.entry;
    setDeleting({ entry: target, busy: true });
    setError(null);
    const key = changeErrorKey(await change((d) => deleteDdns(d, target.id)));
    if (!alive.current) return;
    if (key) {
      setError(t(key));
      setDeleting({ entry: target, busy: false });
    } else {
      setDeleting(null);
    }
    await reload();
  };

  return (
    <Card
      title={t('internet.ddns.title')}
      class="ddns-card"
      actions={
        <>
          <Button busy={updatingAll} disabled={enabled.length === 0} onClick={() => void updateAll()}>
            {t('internet.ddns.updateNow')}
          </Button>
          <Button variant="primary" onClick={() => setDialog({ entry: null })}>
            {t('internet.ddns.add')}
          </Button>
        </>
      }
    >
      {entries.length === 0 ? (
        <p class="muted">{t('internet.ddns.empty')}</p>
      ) : (
        <div class="table-scroll">
          <table class="data-table ddns-entries">
            <thead>
              <tr>
                <th>{t('internet.outside.colState')}</th>
                <th>{t('internet.ddns.colHostname')}</th>
                <th>{t('internet.ddns.colProvider')}</th>
                <th>{t('internet.ddns.colPointsAt')}</th>
                <th>{t('internet.ddns.colLastUpdate')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {entries.map((e) => {
                const word = ddnsWord(e, statuses, statusFailed);
                const status = statuses.find((s) => s.id === e.id);
                return (
                  <tr key={e.id} data-ddns={e.id} data-state={word} class={e.enabled ? undefined : 'inet-row-dim'}>
                    <td>
                      <Badge tone={DDNS_TONE[word]}>{t('internet.ddns.status.' + word)}</Badge>
                    </td>
                    <td dir="ltr">{e.hostname}</td>
                    <td>{t('internet.ddns.provider.' + e.provider)}</td>
                    <td dir="ltr">{status?.current_ip ?? DASH}</td>
                    <td>{status?.last_update_unix != null ? dateTimeOfStamp(status.last_update_unix) : DASH}</td>
                    <td>
                      <ActionsMenu
                        items={[
                          { label: t('internet.ddns.updateNow'), disabled: updating.current.has(e.id), onSelect: () => void updateOne(e.id) },
                          { label: t('common.edit'), onSelect: () => setDialog({ entry: e }) },
                          {
                            label: t('common.delete'),
                            danger: true,
                            onSelect: () => {
                              setError(null);
                              setDeleting({ entry: e, busy: false });
                            },
                          },
                        ]}
                      />
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
      {error && (
        <div class="field-error" role="alert">
          {error}
        </div>
      )}
      {dialog && (
        <DdnsDialog
          entry={dialog.entry}
          onClose={() => setDialog(null)}
          onSaved={() => {
            setDialog(null);
            void reload();
          }}
        />
      )}
      <Dialog
        open={deleting !== null}
        title={t('internet.ddns.deleteTitle')}
        dismissable={!deleting?.busy}
        onClose={() => setDeleting(null)}
        footer={
          <ActionCancelButtons
            label={t('common.delete')}
            variant="danger"
            busy={deleting?.busy}
            onAction={() => void remove()}
            onCancel={() => setDeleting(null)}
          />
        }
      >
        <p>{t('internet.ddns.deleteBody', { hostname: isolate(deleting?.entry.hostname ?? '') })}</p>
      </Dialog>
    </Card>
  );
}

/** Adds a dynamic name (`entry` null) or edits one; the stored secret is never shown. */
export function DdnsDialog({ entry, onClose, onSaved }: { entry: DdnsEntry | null; onClose: () => void; onSaved: () => void }) {
  const alive = useAlive();
  const [form, setForm] = useState<DdnsForm>(() => ({
    provider: entry?.provider ?? 'dyn_dns',
    hostname: entry?.hostname ?? '',
    username: entry?.username ?? '',
    secret: '',
    wan: entry?.wan_id ?? '',
    enabled: entry ? entry.enabled : true,
  }));
  const [lines, setLines] = useState<string[]>([]);
  const [errors, setErrors] = useState<Partial<Record<DdnsField, string>>>({});
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<Failure>(null);
  const hasSecret = entry !== null && entry.secret !== '';

  useEffect(() => {
    gatewayApi.config().then(
      (answer) => {
        if (!alive.current) return;
        const ids = lineIds(workingCopy(answer as ConfigAnswer));
        setLines(ids);
        setForm((f) => ({ ...f, wan: f.wan || ids[0] || '' }));
      },
      () => undefined,
    );
  }, []);

  const set = <K extends keyof DdnsForm>(key: K, value: DdnsForm[K]) => setForm((f) => ({ ...f, [key]: value }));

  const save = async () => {
    if (saving) return;
    const found = validateDdns(form, hasSecret);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    setSaving(true);
    setFailure(null);
    const result = await change((d) => {
      saveDdns(d, form, entry, () => newId('ddns-', Date.now()));
    });
    if (!alive.current) return;
    setSaving(false);
    if (changeDone(result)) onSaved();
    else setFailure(failureOf(result));
  };

  const wanOptions = lines.length ? lines.map((id) => ({ value: id, label: id })) : [{ value: form.wan, label: form.wan || DASH }];
  return (
    <Dialog
      open
      title={t(entry ? 'internet.ddns.editTitle' : 'internet.ddns.addTitle')}
      dismissable={!saving}
      onClose={onClose}
      width={480}
      footer={<SaveCancelButtons busy={saving} onSave={() => void save()} onCancel={onClose} />}
    >
      <div class="inet-form">
        <SelectField<Provider>
          id="ddns-provider"
          label={t('internet.ddns.provider')}
          value={form.provider}
          options={PROVIDERS.map((p) => ({ value: p, label: t('internet.ddns.provider.' + p) }))}
          onChange={(p) => set('provider', p)}
        />
        <TextField
          id="ddns-hostname"
          label={t('internet.ddns.hostname')}
          value={form.hostname}
          placeholder={t('internet.ddns.hostnamePlaceholder')}
          ltr
          error={errors.hostname ? t(errors.hostname) : null}
          onInput={(v) => set('hostname', v)}
        />
        {takesUsername(form.provider) && (
          <TextField
            id="ddns-username"
            label={t('internet.ddns.username')}
            value={form.username}
            ltr
            error={errors.username ? t(errors.username) : null}
            onInput={(v) => set('username', v)}
          />
        )}
        <TextField
          id="ddns-secret"
          type="password"
          label={t(form.provider === 'dyn_dns' ? 'internet.ddns.secretDynDns' : 'internet.ddns.secret')}
          value={form.secret}
          placeholder={hasSecret ? t('internet.ddns.secretSavedHint') : undefined}
          autocomplete="new-password"
          ltr
          error={errors.secret ? t(errors.secret) : null}
          onInput={(v) => set('secret', v)}
        />
        {form.provider === 'dyn_dns' && <p class="muted small">{t('internet.ddns.secretDynDnsHelp')}</p>}
        <SelectField
          id="ddns-wan"
          label={t('internet.ddns.wan')}
          value={form.wan}
          disabled={lines.length === 0}
          options={wanOptions}
          onChange={(v) => set('wan', v)}
        />
        {errors.wan && (
          <div class="field-error" role="alert">
            {t(errors.wan)}
          </div>
        )}
        <Switch id="ddns-enabled" label={t('internet.ddns.enabled')} checked={form.enabled} onChange={(v) => set('enabled', v)} />
        {saving && <p class="muted">{t('changeChecking')}</p>}
        <FailureView failure={failure} />
      </div>
    </Dialog>
  );
}
