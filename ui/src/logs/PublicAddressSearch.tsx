// "Find device": the connections that used a public address and port around the moment an official request
// names, in the time zone the request states.
import { useState } from 'preact/hooks';
import { gatewayApi } from '../gateway/api';
import { currentLanguage, translate as t } from '../i18n/language';
import { Banner, Button, Dialog, InfoTip, SelectField, useSaveAction } from '../ui/components';
import { connectionsQuery, type ConnectionRecord } from './connections';
import {
  checkSearch,
  isAmbiguous,
  isBeyondRetention,
  localOffsetAt,
  parseRequestTime,
  resultKey,
  searchResults,
  TOLERANCES,
  utcOffsetText,
  widerTolerance,
  ZONE_CHOICES,
  zonedTimeText,
  zoneOffset,
  type SearchContext,
} from './lookup';

const RECENT_SECS = 900;

export interface PublicAddressSearchProps {
  /** Hidden (keeping its state) while details opened from it are shown. */
  hidden: boolean;
  /** Days the gateway keeps records; 0 when unknown. */
  retentionDays: number;
  nameOf: (mac: string | undefined) => string | undefined;
  onOpen: (record: ConnectionRecord, context: SearchContext) => void;
  onClose: () => void;
}

export function PublicAddressSearch({ hidden, retentionDays, nameOf, onOpen, onClose }: PublicAddressSearchProps) {
  const [ip, setIp] = useState('');
  const [port, setPort] = useState('');
  const [time, setTime] = useState('');
  const [zone, setZone] = useState('local');
  const [tolerance, setTolerance] = useState('60');
  const [errors, setErrors] = useState<{ ip: string | null; port: string | null; time: string | null }>({
    ip: null,
    port: null,
    time: null,
  });
  const [failed, setFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [results, setResults] = useState<ConnectionRecord[] | null>(null);
  const [truncated, setTruncated] = useState(false);
  const [context, setContext] = useState<SearchContext | null>(null);

  const tol = TOLERANCES.find((x) => x.key === tolerance) ?? TOLERANCES[0]!;
  const offset = zoneOffset(zone);
  const typedLocal = parseRequestTime(time, null);
  const typed = parseRequestTime(time, offset);
  const localLabel = t('connLogTimeZoneLocal', {
    offset: utcOffsetText(localOffsetAt(typedLocal === null ? Date.now() : typedLocal * 1000)),
  });
  const ambiguous = zone === 'local' && typed !== null && isAmbiguous(typed);
  const beyond = typed !== null && retentionDays > 0 && isBeyondRetention(typed, tol.seconds, retentionDays, Date.now());

  const runSearch = async (toleranceKey: string) => {
    if (busy) return;
    const chosen = TOLERANCES.find((x) => x.key === toleranceKey) ?? TOLERANCES[0]!;
    const check = checkSearch({ ip, port, time, zone }, chosen.seconds);
    setErrors({
      ip: check.ipError && t(check.ipError),
      port: check.portError && t(check.portError),
      time: check.timeError && t(check.timeError),
    });
    if (!check.query || check.at === null) return;
    setBusy(true);
    setFailed(false);
    try {
      const reply = await connectionsQuery(gatewayApi, check.query);
      const kept = searchResults(reply.records);
      const ctx: SearchContext = { at: check.at, tolerance: t(chosen.label), offset };
      setResults(kept.results);
      setTruncated(kept.truncated);
      setContext(ctx);
      if (kept.results.length === 1) onOpen(kept.results[0]!, ctx);
    } catch {
      setFailed(true);
      setResults(null);
    } finally {
      setBusy(false);
    }
  };

  const widen = widerTolerance(tolerance);
  const lang = currentLanguage();
  const deviceText = (r: ConnectionRecord) => nameOf(r.mac) || r.mac || t('connLogUnknownDevice');

  let resultsArea = null;
  if (failed) {
    resultsArea = <Banner kind="danger">{t('connLogLookupFailed')}</Banner>;
  } else if (results && results.length === 0) {
    resultsArea = (
      <div class="lookup-results">
        <p>{t('connLogNoMatch')}</p>
        {context && Date.now() / 1000 - context.at < RECENT_SECS && <p class="muted small">{t('connLogRecentHint')}</p>}
        {widen && (
          <Button
            onClick={() => {
              setTolerance(widen.key);
              void runSearch(widen.key);
            }}
          >
            {t('connLogWidenTo', { tolerance: t(widen.label) })}
          </Button>
        )}
      </div>
    );
  } else if (results && context) {
    resultsArea = (
      <div class="lookup-results">
        <p>
          <strong>{t('connLogResults', { count: results.length })}</strong>
        </p>
        <p class="muted small">{t('connLogPickOne')}</p>
        {truncated && <Banner kind="warning">{t('connLogTruncated', { count: 50 })}</Banner>}
        <div class="table-scroll lookup-table-scroll">
          <table class="data-table lookup-table">
            <thead>
              <tr>
                <th>{t('connLogStartedAt')}</th>
                <th>{t('connLogColumnDevice')}</th>
                <th>{t('connLogColumnLocal')}</th>
                <th>{t('connLogColumnDestination')}</th>
              </tr>
            </thead>
            <tbody>
              {results.map((r) => (
                <tr key={resultKey(r)} class="conn-row" onClick={() => onOpen(r, context)}>
                  <td class="mono" dir="ltr">
                    {zonedTimeText(r.started_at, context.offset, lang)}
                  </td>
                  <td>{deviceText(r)}</td>
                  <td class="mono" dir="ltr">
                    {`${r.ip ?? ''}:${r.lan_port ?? ''}`}
                  </td>
                  <td dir="ltr">{r.domain || r.dst_ip || '-'}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </div>
    );
  }

  const zoneOptions = ZONE_CHOICES.map((value) => ({
    value,
    label: value === 'local' ? localLabel : value === '0' ? t('connLogTimeZoneUtc') : utcOffsetText(Number(value)),
  }));

  const search = useSaveAction(() => runSearch(tolerance), busy);
  return (
    <Dialog
      open={!hidden}
      title={t('connLogLookupTitle')}
      width={560}
      dismissable={!busy}
      onClose={onClose}
      onEnter={search}
      class="lookup-dialog"
      footer={
        <>
          <Button variant="primary" busy={busy} onClick={search}>
            {t('connLogLookupSearch')}
          </Button>
          <Button disabled={busy} onClick={onClose}>
            {t('connLogClose')}
          </Button>
        </>
      }
    >
      <p class="muted">{t('connLogLookupInfo')}</p>
      <div class="form-row">
        <div class={errors.ip ? 'field has-error' : 'field'}>
          <div class="field-label-row">
            <label for="lookup-ip" class="field-label">
              {t('connLogPublicIp')}
            </label>
            <InfoTip text={t('connLogPublicIpInfo')} />
          </div>
          <input
            id="lookup-ip"
            class="input mono"
            dir="ltr"
            value={ip}
            placeholder={t('connLogPublicIpPlaceholder')}
            autocomplete="off"
            spellcheck={false}
            aria-invalid={errors.ip ? true : undefined}
            onInput={(e) => setIp((e.currentTarget as HTMLInputElement).value)}
          />
          {errors.ip && <div class="field-error">{errors.ip}</div>}
        </div>
        <div class={errors.port ? 'field has-error' : 'field'}>
          <div class="field-label-row">
            <label for="lookup-port" class="field-label">
              {t('connLogPublicPort')}
            </label>
          </div>
          <input
            id="lookup-port"
            class="input"
            type="number"
            min={1}
            max={65535}
            dir="ltr"
            value={port}
            aria-invalid={errors.port ? true : undefined}
            onInput={(e) => setPort((e.currentTarget as HTMLInputElement).value)}
          />
          {errors.port && <div class="field-error">{errors.port}</div>}
        </div>
      </div>
      <div class="form-row">
        <div class={errors.time ? 'field has-error' : 'field'}>
          <div class="field-label-row">
            <label for="lookup-time" class="field-label">
              {t('connLogDateTime')}
            </label>
          </div>
          <input
            id="lookup-time"
            class="input mono"
            dir="ltr"
            value={time}
            placeholder="YYYY-MM-DDTHH:mm"
            autocomplete="off"
            spellcheck={false}
            aria-invalid={errors.time ? true : undefined}
            onInput={(e) => setTime((e.currentTarget as HTMLInputElement).value)}
          />
          {errors.time && <div class="field-error">{errors.time}</div>}
        </div>
        <SelectField id="lookup-zone" label={t('connLogTimeZone')} value={zone} options={zoneOptions} onChange={setZone} />
      </div>
      <div class="field">
        <span class="field-label">{t('connLogTolerance')}</span>
        <div class="lookup-tolerances" role="group" aria-label={t('connLogTolerance')}>
          {TOLERANCES.map((x) => (
            <Button key={x.key} pressed={x.key === tolerance} onClick={() => setTolerance(x.key)}>
              {t(x.label)}
            </Button>
          ))}
        </div>
      </div>
      {ambiguous && <Banner kind="warning">{t('connLogAmbiguousTime')}</Banner>}
      {beyond && <Banner kind="warning">{t('connLogBeyondRetention', { count: retentionDays })}</Banner>}
      {resultsArea}
    </Dialog>
  );
}
