// The internet status screen: whether the venue's internet works and, if not, what to look at. It reads the
// gateway every few seconds and changes nothing there, except that "Apply" on the degraded banner stores and
// applies the current configuration again.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useState } from 'preact/hooks';
import { accessSession } from '../access/session';
import { dateTimeOfStamp, duration, number } from '../i18n/format';
import { translate as t, type StorageLike } from '../i18n/language';
import { readSniEnabledAt, writeSniEnabledAt } from '../internet/options';
import { TrafficChart } from '../internet/TrafficChart';
import type { ScreenProps } from '../shell/screens';
import { whenVisible } from '../shell/visibility';
import { Banner, Button, Card } from '../ui/components';
import { Icon } from '../ui/icons';
import { toast } from '../ui/toasts';
import { gatewayApi } from './api';
import { ConfigTransaction } from './config_transaction';
import { PowerMenu } from './PowerMenu';
import {
  alertTarget,
  buildAlerts,
  dhcpRangeText,
  displayState,
  DOT_OF_TONE,
  groupedAlerts,
  isDegraded,
  linesInPriorityOrder,
  noAlertsLine,
  primaryAlert,
  reasonDetail,
  roleAt,
  ROLE_KEY,
  routeNoteText,
  STATE_SHOWN,
  summary,
  type AlertAction,
  type AlertRow,
  type Tone,
} from './status';
import { StatusModel } from './status_model';
import './status.css';

function localStore(): StorageLike | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

const BADGE_OF_TONE: Record<Tone, string> = { success: 'ok', warning: 'warn', danger: 'error', neutral: 'idle' };

function Dot({ kind }: { kind: string }) {
  return <span class={'status-dot ' + kind} aria-hidden="true" />;
}

function Fact({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div class="fact">
      <dt class="muted">{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}

export function InternetStatusView({ shell }: ScreenProps) {
  const model = useMemo(() => new StatusModel({ api: gatewayApi, gate: whenVisible }), []);
  const [reapplying, setReapplying] = useState(false);
  const [, setSniVersion] = useState(0);
  useEffect(() => {
    model.start();
    return () => model.stop();
  }, [model]);

  const navigate = (target: string) => shell.navigateTo(target);
  const openDevices = () => shell.navigateTo('devices');

  const loading = model.loading;
  const status = model.status.value;
  const doc = model.doc.value;
  const wans = model.wans.value;
  const lastCheck = model.lastCheck.value;
  const sum = summary({
    loading,
    status,
    statusError: model.statusError.value,
    linesSilent: model.linesSilent.value,
    wans,
    doc,
  });
  const none = t('internet.common.none');
  const noAlerts = noAlertsLine(sum);

  const rows = buildAlerts({
    doc,
    wans,
    status,
    filtering: model.filtering.value,
    leases: model.leases.value,
    upnpMissing: model.upnpMissing.value,
    worst: model.worst.value,
    sniEnabledAt: readSniEnabledAt(localStore()),
    now: Date.now(),
  });

  const runAction = (id: AlertAction) => {
    const target = alertTarget(id);
    if (target === 'devices') openDevices();
    else if (target) navigate(target);
    else if (id === 'dismissSni') {
      writeSniEnabledAt(localStore(), null);
      setSniVersion((v) => v + 1);
    } else if (id === 'checkAgain') model.checkAgain();
  };

  const reapply = async () => {
    setReapplying(true);
    try {
      // A change that alters nothing: the document in force is stored, applied and confirmed again.
      const result = await new ConfigTransaction(gatewayApi).run(() => true, true);
      if (result.outcome === 'applied') toast('success', t('internet.nat.reappliedToast'));
      else if (result.outcome === 'awaitingConfirm') toast('warning', t('changePendingElsewhere'));
      else toast('warning', t('internet.nat.reapplyFailedToast'));
    } catch {
      toast('error', t('internet.nat.reapplyFailedToast'));
    } finally {
      setReapplying(false);
      void model.refresh();
    }
  };

  const byId = new Map((wans?.wans ?? []).map((l) => [l.id, l]));
  const ordered = linesInPriorityOrder(doc);
  const unsupported = wans?.routing_unsupported ?? false;
  const primary = primaryAlert(rows);
  const notes = wans?.route_notes ?? [];
  const dhcp = (doc?.dhcp ?? {}) as Record<string, unknown>;
  const lan = (doc?.lan ?? {}) as Record<string, unknown>;

  const alertRow = (row: AlertRow) => (
    <li class="alert-row" data-alert={row.key} key={row.key}>
      <Dot kind={row.tone === 'bad' ? 'error' : 'warn'} />
      <div class="alert-text">
        <div class="alert-title">{row.title}</div>
        <div class="alert-cause muted">{row.cause}</div>
      </div>
      <div class="alert-actions">
        {row.action && (
          <Button variant={row === primary ? 'primary' : 'default'} onClick={() => runAction(row.action!.id)}>
            {row.action.label}
          </Button>
        )}
        {row.secondary && <Button onClick={() => runAction(row.secondary!.id)}>{row.secondary.label}</Button>}
      </div>
    </li>
  );

  return (
    <div class="screen status-screen" data-screen="status">
      <div class="status-head">
        <h1 class="screen-title">{t('internet.overview.title')}</h1>
        <span class="muted status-checked">
          {loading || lastCheck === null
            ? t('setupStatusChecking')
            : t('statusCheckedAt', { time: dateTimeOfStamp(Math.floor(lastCheck / 1000)) })}
        </span>
        <div class="status-head-actions">
          <Button busy={model.refreshing.value > 0} onClick={() => model.checkAgain()}>
            <Icon name="refresh" size={16} />
            {t('internet.action.checkAgain')}
          </Button>
          {accessSession.can('power') && <PowerMenu />}
        </div>
      </div>

      <div class="status-summary" data-tone={sum.tone}>
        <Dot kind={DOT_OF_TONE[sum.tone]} />
        <span class="status-summary-text">{sum.text}</span>
        <dl class="facts status-facts">
          <Fact label={t('statusVersion')}>{!loading && status ? (status.version ?? none) : none}</Fact>
          <Fact label={t('statusUptime')}>
            {!loading && status ? (duration(status.uptime) ?? t('statusUnknown')) : none}
          </Fact>
        </dl>
      </div>

      {isDegraded(status) && (
        <Banner
          kind="danger"
          title={t('internet.nat.degradedTitle')}
          actions={
            <Button variant="primary" busy={reapplying} onClick={() => void reapply()}>
              {t('internet.nat.reapply')}
            </Button>
          }
        >
          <p>{t('internet.nat.degradedBody')}</p>
          <p class="banner-detail">
            {reasonDetail('internet.nat.degradedDetail', status!.degraded)}
          </p>
        </Banner>
      )}
      {status?.natState === 'failed' && (
        <Banner kind="danger" title={t('internet.nat.failedTitle')}>
          <p>{t('internet.nat.failedBody')}</p>
          <p class="banner-detail">{reasonDetail('internet.nat.failedDetail', status.natMessage)}</p>
        </Banner>
      )}
      {notes.length > 0 && (
        <Banner
          kind="warning"
          title={t('internet.overview.routeNotesBanner', { count: notes.length })}
          actions={<Button onClick={() => navigate('wan')}>{t('internet.overview.openLines')}</Button>}
        >
          {notes.slice(0, 2).map((note, i) => (
            <p key={i} class="route-note">
              {routeNoteText(note)}
            </p>
          ))}
        </Banner>
      )}

      <div class="status-grid">
        {!loading &&
          ordered.map((line, position) => {
            const replied = byId.get(line.id);
            const shown = STATE_SHOWN[displayState(replied)];
            const trouble = displayState(replied) === 'trouble';
            const role = roleAt(position, doc, unsupported);
            return (
              <section class="card line-card" data-line={line.id} key={line.id}>
                <header class="card-head">
                  <div class="card-head-row">
                    <h2 class="card-title line-id" dir="ltr">
                      {line.id}
                    </h2>
                    <span class={'badge status-badge ' + BADGE_OF_TONE[shown.tone]}>{t(shown.key)}</span>
                    <span class="badge status-badge role">{t(ROLE_KEY[role])}</span>
                  </div>
                </header>
                <dl class="card-body facts">
                  <Fact label={t('wanLatency')}>
                    <span class={trouble ? 'trouble' : undefined} data-fact="latency">
                      {replied && replied.rtt_ms !== null ? t('wanLatencyValue', { ms: number(Math.round(replied.rtt_ms)) }) : none}
                    </span>
                  </Fact>
                  <Fact label={t('internet.wan.loss')}>
                    <span class={trouble ? 'loss-trouble' : undefined} data-fact="loss">
                      {replied && replied.loss_pct !== null ? t('internet.wan.lossValue', { value: number(replied.loss_pct) }) : none}
                    </span>
                  </Fact>
                  <Fact label={t('internet.wan.probeTarget')}>
                    <span dir="ltr">{replied?.target || none}</span>
                  </Fact>
                </dl>
              </section>
            );
          })}

        {!loading && doc && (
          <Card
            class="lan-card"
            title={t('statusLocalNetwork')}
            actions={
              <span class={'badge status-badge ' + (dhcp.enabled === true ? 'ok' : 'idle')}>
                {t(dhcp.enabled === true ? 'internet.overview.lan.dhcpOn' : 'internet.overview.lan.dhcpOff')}
              </span>
            }
          >
            <dl class="facts">
              <Fact label={t('settingsAddress')}>
                <span dir="ltr">{typeof lan.address === 'string' && lan.address ? lan.address : none}</span>
              </Fact>
              {dhcp.enabled === true && (
                <>
                  <Fact label={t('internet.overview.lan.range')}>
                    <span dir="ltr" data-fact="range">
                      {dhcpRangeText(dhcp.range_start, dhcp.range_end)}
                    </span>
                  </Fact>
                  <Fact label={t('internet.overview.lan.connectedDevices')}>
                    <Button variant="ghost" onClick={openDevices}>
                      {t('devicesGroupDeviceCount', { count: model.leases.value.length })}
                    </Button>
                  </Fact>
                </>
              )}
            </dl>
          </Card>
        )}
      </div>

      <Card class="alerts-card" title={t('internet.overview.attentionTitle')}>
        {loading ? (
          <div class="skeleton" aria-hidden="true">
            <div class="skeleton-line" />
            <div class="skeleton-line" />
          </div>
        ) : rows.length === 0 ? (
          <p class="alerts-none" data-tone={noAlerts.tone}>
            <Dot kind={DOT_OF_TONE[noAlerts.tone]} />
            {noAlerts.text}
          </p>
        ) : (
          groupedAlerts(rows).map((g) => (
            <div class="alert-group" data-group={g.group} key={g.group}>
              <h3 class="alert-group-title">{t(g.group === 'action' ? 'internet.att.groupAction' : 'internet.att.groupWorth')}</h3>
              <ul class="alert-list">{g.rows.map(alertRow)}</ul>
            </div>
          ))
        )}
      </Card>

      {loading ? (
        <Card title={t('internet.traffic.title')}>
          <p class="muted">{t('internet.overview.trafficWaiting')}</p>
        </Card>
      ) : (
        (wans?.wans.length ?? 0) > 0 && <TrafficChart />
      )}
    </div>
  );
}
