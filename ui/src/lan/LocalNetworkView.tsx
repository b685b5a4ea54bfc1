// The local network screen: the gateway's own address and network size, the address service (DHCP) for the
// venue's devices and the name servers. A change that may cut devices or this computer off is asked about first
// and then kept only when the user confirms it within the gateway's time limit.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { gatewayApi, gatewayErrorText } from '../gateway/api';
import { CountdownBanner } from '../gateway/CountdownBanner';
import { ConfigTransaction, problemMessages } from '../gateway/config_transaction';
import { number } from '../i18n/format';
import { currentLanguage, translate as t } from '../i18n/language';
import { isolate } from '../i18n/netvalues';
import type { ScreenProps } from '../shell/screens';
import { Banner, Button, Card, Dialog, InfoTip, SelectField, Switch, TextField } from '../ui/components';
import {
  applyForm,
  connectionHost,
  fixedAddresses,
  followNetwork,
  formFromDoc,
  isEdited,
  isRisky,
  leaseOptions,
  leaseUnit,
  rangeCount,
  riskRows,
  sizeOptions,
  thisComputerMoves,
  validate,
  type LanForm,
} from './lan';
import './lan.css';

type Load =
  | { kind: 'loading' }
  | { kind: 'error'; text: string }
  | { kind: 'notSetUp' }
  | { kind: 'ready'; fixed: string[] };

function leaseLabel(seconds: number): string {
  const { value, unit } = leaseUnit(seconds);
  return new Intl.NumberFormat(currentLanguage(), { style: 'unit', unit, unitDisplay: 'long' }).format(value);
}

export function LocalNetworkView({ shell }: ScreenProps) {
  const host = connectionHost(shell.connection.value?.address);
  const [load, setLoad] = useState<Load>({ kind: 'loading' });
  const [reloading, setReloading] = useState(false);
  const [saved, setSaved] = useState<LanForm | null>(null);
  const [form, setForm] = useState<LanForm | null>(null);
  const [moved, setMoved] = useState(false);
  const [problems, setProblems] = useState<string[] | null>(null);
  const [errorKey, setErrorKey] = useState<string | null>(null);
  const [endLine, setEndLine] = useState<'kept' | 'rolledBack' | null>(null);
  const [applying, setApplying] = useState(false);
  const [riskOpen, setRiskOpen] = useState(false);
  const [awaiting, setAwaiting] = useState<number | null>(null);

  const reload = async () => {
    setReloading(true);
    const [config, status] = await Promise.allSettled([gatewayApi.config(), gatewayApi.status()]);
    setReloading(false);
    if (config.status === 'rejected') {
      setLoad({ kind: 'error', text: gatewayErrorText(config.reason) });
      return;
    }
    if (status.status === 'rejected') {
      setLoad({ kind: 'error', text: gatewayErrorText(status.reason) });
      return;
    }
    const answer = (config.value ?? {}) as { current?: unknown; pending?: unknown };
    const doc = answer.pending ?? answer.current ?? null;
    const s = status.value ?? {};
    const loaded = formFromDoc(doc, s.setup_needed === true);
    if (loaded === null) {
      setLoad({ kind: 'notSetUp' });
      return;
    }
    setSaved(loaded);
    setForm(loaded);
    setLoad({ kind: 'ready', fixed: fixedAddresses(doc) });
    if (s.state === 'awaiting_confirm') {
      setAwaiting(typeof s.confirm_seconds_remaining === 'number' ? s.confirm_seconds_remaining : 60);
    }
  };

  useEffect(() => {
    void reload();
  }, []);

  const screen = (body: ComponentChildren) => (
    <div class="screen lan-screen" data-screen="localNetwork">
      <h1 class="screen-title">{t('statusLocalNetwork')}</h1>
      <Card title={t('statusLocalNetwork')} tip={t('lanAbout')} subtitle={t('lanSubtitle')}>
        {body}
      </Card>
    </div>
  );

  if (load.kind === 'loading') return screen(<p class="muted">{t('loading')}</p>);
  if (load.kind === 'error') {
    return screen(
      <Banner kind="danger" actions={<Button busy={reloading} onClick={() => void reload()}>{t('retry')}</Button>}>
        {t(load.text)}
      </Banner>,
    );
  }
  if (load.kind === 'notSetUp') return screen(<Banner kind="warning">{t('lanNotSetUp')}</Banner>);

  const endChange = (kept: boolean) => {
    setEndLine(kept ? 'kept' : 'rolledBack');
    setAwaiting(null);
    setMoved(false);
    void reload();
  };

  if (awaiting !== null) {
    return screen(<CountdownBanner seconds={awaiting} onSettled={endChange} />);
  }
  if (saved === null || form === null) return screen(<p class="muted">{t('loading')}</p>);

  const checks = validate(saved, form, load.fixed);
  const edited = isEdited(saved, form);
  const set = (change: Partial<LanForm>) => setForm({ ...form, ...change });
  // The address and the size are committed on their change event: the range then follows the network.
  const commit = (next: LanForm) => {
    const followed = followNetwork(saved, next);
    setForm(followed.form);
    if (followed.moved) setMoved(true);
  };

  const apply = async () => {
    setRiskOpen(false);
    setProblems(null);
    setErrorKey(null);
    setEndLine(null);
    setApplying(true);
    const change = form;
    const result = await new ConfigTransaction(gatewayApi).run((doc) => applyForm(doc, change), !isRisky(saved, change));
    setApplying(false);
    switch (result.outcome) {
      case 'awaitingConfirm':
        setAwaiting(result.seconds);
        break;
      case 'applied':
        endChange(true);
        break;
      case 'invalid':
        setProblems(problemMessages(result.problems));
        break;
      case 'conflict':
        setErrorKey('changeConflict');
        break;
      case 'failed':
        setErrorKey(result.offline ? 'changeAutoRolledBack' : 'setupFailed');
        break;
    }
  };

  const submit = (e: Event) => {
    e.preventDefault();
    if (!edited || checks.blocking || applying) return;
    if (isRisky(saved, form)) setRiskOpen(true);
    else void apply();
  };

  const cancel = () => {
    setForm(saved);
    setMoved(false);
    setProblems(null);
    setErrorKey(null);
  };

  const count = rangeCount(form);
  const addressMessage =
    checks.address === null
      ? null
      : checks.address.key === 'lanOutsideNetworkError'
        ? t('lanOutsideNetworkError', { count: checks.address.count })
        : t(checks.address.key);
  const rangeMessage = checks.range === null ? null : t(checks.range.key, checks.range.key === 'lanRangeOutsideError' ? { network: checks.range.network } : {});
  const rows = riskRows(saved, form);
  const thisComputer = thisComputerMoves(saved, form, host);

  return screen(
    <>
      {endLine === 'kept' && <p class="tone-good lan-end-line">{t('setupSaved')}</p>}
      {endLine === 'rolledBack' && (
        <div class="lan-end-line">
          <Banner kind="warning">{t('setupRolledBack')}</Banner>
        </div>
      )}
      <form class="lan-form" onSubmit={submit} noValidate>
        <h3>{t('lanGatewaySection')}</h3>
        <div class="lan-pair">
          <div onChange={(e) => commit({ ...form, address: (e.target as HTMLInputElement).value })}>
            <TextField
              id="lan-address"
              label={t('setupLocalAddress')}
              extra={<InfoTip text={t('lanAddressAbout')} />}
              value={form.address}
              onInput={(address) => set({ address })}
              ltr
              mono
              inputMode="decimal"
            />
          </div>
          <SelectField
            id="lan-size"
            label={t('lanSize')}
            extra={<InfoTip text={t('lanSizeAbout')} />}
            value={String(form.prefix)}
            options={sizeOptions(saved.prefix).map((o) => ({
              value: String(o.prefix),
              label: t('lanSizeOption', { count: number(o.count), prefix: o.prefix }),
            }))}
            onChange={(value) => commit({ ...form, prefix: Number(value) })}
          />
        </div>
        {addressMessage && (
          <p class="field-error" role="alert">
            {addressMessage}
          </p>
        )}
        <h3>{t('lanDhcpSection')}</h3>
        <div class="lan-dhcp-row">
          <Switch id="lan-dhcp" label={t('lanDhcp')} checked={form.dhcp} onChange={(dhcp) => set({ dhcp })} />
          <InfoTip text={t('lanDhcpAbout')} />
        </div>
        <div class={'lan-pair' + (form.dhcp ? '' : ' lan-dimmed')}>
          <TextField
            id="lan-start"
            label={t('lanRangeStart')}
            extra={<InfoTip text={t('lanRangeAbout')} />}
            value={form.start}
            onInput={(start) => set({ start })}
            disabled={!form.dhcp}
            ltr
            mono
            inputMode="decimal"
          />
          <TextField
            id="lan-end"
            label={t('lanRangeEnd')}
            value={form.end}
            onInput={(end) => set({ end })}
            disabled={!form.dhcp}
            ltr
            mono
            inputMode="decimal"
          />
        </div>
        {count !== null && <p class="muted small lan-range-count">{t('lanRangeCount', { count: number(count) })}</p>}
        {moved && <Banner kind="info">{t('lanRangeMoved')}</Banner>}
        {rangeMessage ? (
          <p class="field-error" role="alert">
            {rangeMessage}
          </p>
        ) : (
          checks.fixedInside > 0 && <p class="tone-warning">{t('lanRangeFixedWarning', { count: checks.fixedInside })}</p>
        )}
        <SelectField
          id="lan-lease"
          label={t('lanLease')}
          extra={<InfoTip text={t('lanLeaseAbout')} />}
          value={String(form.lease)}
          options={leaseOptions(saved.lease).map((s) => ({ value: String(s), label: leaseLabel(s) }))}
          onChange={(value) => set({ lease: Number(value) })}
          disabled={!form.dhcp}
        />
        <details class="lan-advanced">
          <summary>{t('lanAdvanced')}</summary>
          <TextField
            id="lan-dns"
            label={t('lanDnsServers')}
            extra={<InfoTip text={t('lanDnsServersAbout')} />}
            value={form.dnsServers}
            onInput={(dnsServers) => set({ dnsServers })}
            placeholder={t('lanListPlaceholder')}
            ltr
            mono
          />
          <TextField
            id="lan-forwarders"
            label={t('lanForwarders')}
            extra={<InfoTip text={t('lanForwardersAbout')} />}
            value={form.forwarders}
            onInput={(forwarders) => set({ forwarders })}
            placeholder={t('lanListPlaceholder')}
            ltr
            mono
          />
        </details>
        {problems && (
          <div class="lan-problems" role="alert">
            <p>{t('lanRejected')}</p>
            {problems.map((message, i) => (
              <p key={i} dir="ltr" lang="en">
                {message}
              </p>
            ))}
          </div>
        )}
        {applying && <p class="muted">{t('setupApplying')}</p>}
        {errorKey && <Banner kind="danger">{t(errorKey)}</Banner>}
        <div class="lan-actions">
          <Button type="submit" variant="primary" busy={applying} disabled={!edited || checks.blocking}>
            {t('setupApply')}
          </Button>
          <Button disabled={!edited || applying} onClick={cancel}>
            {t('cancel')}
          </Button>
        </div>
      </form>
      <Dialog
        open={riskOpen}
        title={t('lanRiskTitle')}
        width={560}
        onClose={() => setRiskOpen(false)}
        footer={
          <>
            <Button onClick={() => setRiskOpen(false)}>{t('cancel')}</Button>
            <Button variant="primary" onClick={() => void apply()}>
              {t('setupApply')}
            </Button>
          </>
        }
      >
        <p>{t('lanRiskBody')}</p>
        <table class="risk-table">
          <thead>
            <tr>
              <th />
              <th>{t('lanRiskBefore')}</th>
              <th>{t('lanRiskAfter')}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.label} data-row={r.label}>
                <th scope="row">{t(r.label)}</th>
                {r.label === 'lanDhcpSection' ? (
                  <>
                    <td>{t(r.before)}</td>
                    <td>{t(r.after)}</td>
                  </>
                ) : (
                  <>
                    <td dir="ltr">{r.before}</td>
                    <td dir="ltr">{r.after}</td>
                  </>
                )}
              </tr>
            ))}
          </tbody>
        </table>
        {thisComputer !== null && (
          <Banner kind="warning">{t('lanRiskThisComputer', { address: isolate(thisComputer) })}</Banner>
        )}
      </Dialog>
    </>,
  );
}
