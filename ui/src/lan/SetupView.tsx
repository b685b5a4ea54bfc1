// The network setup screen: the gateway's adapters and its proposal for a first setup, which "Set up now" puts
// in place and confirms; once the gateway is set up, an overview of its lines and its venue network.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { gatewayApi, gatewayErrorText } from '../gateway/api';
import type { ConfigAnswer } from '../gateway/config_transaction';
import { translate as t } from '../i18n/language';
import { isolate } from '../i18n/netvalues';
import type { ScreenProps } from '../shell/screens';
import { Banner, Button, Card, InfoTip } from '../ui/components';
import {
  adapterByIndex,
  adapterList,
  adapterOfInterface,
  ipv4Text,
  needsSetup,
  noAdapterFound,
  otherWanCandidates,
  runAutoSetup,
  wanRows,
  type Adapter,
  type DetectAnswer,
  type Detection,
  type SetupOutcome,
} from './setup';
import '../wifi/wifi.css';
import './lan.css';

interface Loaded {
  answer: ConfigAnswer;
  adapters: Adapter[];
  detect: DetectAnswer | null;
  wans: unknown;
}

type Load = { kind: 'loading' } | { kind: 'error'; text: string } | { kind: 'ready'; data: Loaded };

const OUTCOME_LINES: Record<Exclude<SetupOutcome, 'confirmed'>, { key: string; kind: 'warning' | 'danger' }> = {
  notCompleted: { key: 'setupNotCompleted', kind: 'danger' },
  rolledBack: { key: 'setupRolledBack', kind: 'warning' },
  unreachable: { key: 'setupUnreachable', kind: 'warning' },
  degraded: { key: 'setupDegraded', kind: 'danger' },
  failed: { key: 'setupFailed', kind: 'danger' },
};

const rangeValue = (start: unknown, end: unknown) =>
  t('setupDhcpRangeValue', { start: isolate(String(start ?? '')), end: isolate(String(end ?? '')) });

const obj = (v: unknown): Record<string, unknown> =>
  v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

export function SetupView({ shell }: ScreenProps) {
  const [load, setLoad] = useState<Load>({ kind: 'loading' });
  const [reloading, setReloading] = useState(false);
  const [detection, setDetection] = useState<Detection | null>(null);
  const [outcome, setOutcome] = useState<SetupOutcome | null>(null);
  const [noUsable, setNoUsable] = useState(false);
  const [busy, setBusy] = useState(false);
  const [checking, setChecking] = useState(false);

  const reload = async () => {
    setReloading(true);
    const [config, adapters, detect, wans] = await Promise.allSettled([
      gatewayApi.config(),
      gatewayApi.request('GET', '/api/setup/adapters'),
      gatewayApi.request<DetectAnswer>('GET', '/api/setup/detect'),
      gatewayApi.wans(),
    ]);
    setReloading(false);
    setNoUsable(false);
    if (config.status === 'rejected') {
      setLoad({ kind: 'error', text: gatewayErrorText(config.reason) });
      return;
    }
    const detectAnswer = detect.status === 'fulfilled' && detect.value && typeof detect.value === 'object' ? detect.value : null;
    setDetection(detectAnswer?.detection ?? null);
    setLoad({
      kind: 'ready',
      data: {
        answer: (config.value ?? { revision: 0 }) as ConfigAnswer,
        adapters: adapters.status === 'fulfilled' ? adapterList(adapters.value) : [],
        detect: adapters.status === 'fulfilled' ? detectAnswer : null,
        wans: wans.status === 'fulfilled' ? wans.value : null,
      },
    });
  };

  useEffect(() => {
    void reload();
  }, []);

  const setUpNow = async () => {
    setOutcome(null);
    setBusy(true);
    const run = await runAutoSetup(gatewayApi, () => setChecking(true));
    if (run.detection) setDetection(run.detection);
    if (run.noUsableAdapter) setNoUsable(true);
    setOutcome(run.outcome);
    setBusy(false);
    setChecking(false);
    if (run.outcome === 'confirmed') shell.navigateTo('status');
  };

  if (load.kind === 'loading') {
    return (
      <Screen>
        <Card title={t('setupTitle')}>
          <p class="muted">{t('loading')}</p>
        </Card>
      </Screen>
    );
  }
  if (load.kind === 'error') {
    return (
      <Screen>
        <Card title={t('setupTitle')}>
          <Banner kind="danger" actions={<Button busy={reloading} onClick={() => void reload()}>{t('retry')}</Button>}>
            {t(load.text)}
          </Banner>
        </Card>
      </Screen>
    );
  }

  const { data } = load;
  if (!needsSetup(data.answer.current)) {
    return (
      <Screen>
        <Overview data={data} navigate={(to) => shell.navigateTo(to)} />
        <AdapterTable adapters={data.adapters} />
      </Screen>
    );
  }

  if (data.detect === null || detection === null) {
    return (
      <Screen>
        <Card title={t('setupTitle')}>
          <Banner kind="danger" actions={<Button busy={reloading} onClick={() => void reload()}>{t('retry')}</Button>}>
            {t('setupLoadFailed')}
          </Banner>
        </Card>
      </Screen>
    );
  }

  const wan = adapterByIndex(data.adapters, detection.wan);
  const lan = adapterByIndex(data.adapters, detection.lan);
  const candidates = wan ? otherWanCandidates(data.adapters, wan.if_index) : 0;
  const blocked = noUsable || noAdapterFound(data.adapters, detection);
  const proposed = data.detect.proposed ?? {};
  const router = detection.mode === 'router';
  const line = outcome !== null && outcome !== 'confirmed' ? OUTCOME_LINES[outcome] : null;
  return (
    <Screen>
      <Card
        title={t('setupTitle')}
        subtitle={t('setupIntro')}
        actions={<span class={'badge ' + (router ? 'badge-ok' : 'tone-warning')}>{t(router ? 'setupModeRouter' : 'setupModeServiceOnly')}</span>}
      >
        <div class="setup-sides">
          <AdapterBox title="setupWan" adapter={wan} missing="setupNoWan" />
          <AdapterBox title="setupLan" adapter={lan} missing="setupNoLan" />
        </div>
        {wan && candidates > 0 && <p class="muted setup-outcome">{t('setupOtherWanCandidates', { count: candidates })}</p>}
        <section class="setup-proposal">
          <h3>{t('setupProposal')}</h3>
          <div class="setup-tiles">
            <Tile label="setupLanNetwork" value={<span dir="ltr">{proposed.lan?.address ?? '-'}</span>} />
            <Tile label="setupDhcpRange" value={rangeValue(proposed.dhcp?.range_start, proposed.dhcp?.range_end)} />
            <Tile label="setupDns" value={<span dir="ltr">{(proposed.dns?.forwarders ?? []).join(', ') || '-'}</span>} />
          </div>
        </section>
        {blocked && (
          <div class="setup-outcome">
            <Banner kind="warning" actions={<Button busy={reloading} onClick={() => void reload()}>{t('setupCheckAgain')}</Button>}>
              {t('setupNoUsableAdapter')}
            </Banner>
          </div>
        )}
        {line && (
          <div class="setup-outcome" data-outcome={outcome}>
            <Banner kind={line.kind}>{t(line.key)}</Banner>
          </div>
        )}
        <div class="setup-footer">
          {outcome === 'confirmed' ? (
            <span class="tone-good tone-dot">{t('setupDone')}</span>
          ) : checking ? (
            <span class="tone-warning tone-dot">{t('changeChecking')}</span>
          ) : (
            <>
              <Button variant="primary" busy={busy} disabled={blocked} onClick={() => void setUpNow()}>
                {t('setupInstall')}
              </Button>
              <InfoTip text={t('setupConfirmHint')} />
            </>
          )}
        </div>
      </Card>
      <AdapterTable adapters={data.adapters} />
    </Screen>
  );
}

function Screen({ children }: { children: ComponentChildren }) {
  return (
    <div class="screen lan-screen" data-screen="setup">
      <h1 class="screen-title">{t('setupTitle')}</h1>
      {children}
    </div>
  );
}

function Tile({ label, value }: { label: string; value: ComponentChildren }) {
  return (
    <div class="setup-tile">
      <div class="muted small">{t(label)}</div>
      <div class="value">{value}</div>
    </div>
  );
}

function AdapterBox({ title, adapter, missing }: { title: string; adapter: Adapter | null; missing: string }) {
  return (
    <div class="setup-side" data-side={title}>
      <h3>{t(title)}</h3>
      {adapter ? (
        <>
          <div>
            <strong>{adapter.name}</strong>
          </div>
          {adapter.description && <div class="muted small">{adapter.description}</div>}
          <dl class="facts">
            <div class="fact">
              <dt class="muted">{t('setupColumnIp')}</dt>
              <dd dir="ltr">{ipv4Text(adapter)}</dd>
            </div>
            <div class="fact">
              <dt class="muted">{t('setupColumnGateway')}</dt>
              <dd dir="ltr">{adapter.gateway ?? '-'}</dd>
            </div>
          </dl>
        </>
      ) : (
        <p class="muted">{t(missing)}</p>
      )}
    </div>
  );
}

function Overview({ data, navigate }: { data: Loaded; navigate: (to: string) => void }) {
  const doc = obj(data.answer.pending ?? data.answer.current);
  const rows = wanRows(doc, data.adapters, data.wans);
  const lan = obj(doc.lan);
  const dhcp = obj(doc.dhcp);
  const adapter = adapterOfInterface(doc, data.adapters, String(lan.interface ?? ''));
  const forwarders = Array.isArray(obj(doc.dns).forwarders) ? (obj(doc.dns).forwarders as unknown[]).join(', ') : '';
  return (
    <>
      <Card
        title={t('setupWan')}
        actions={
          <Button variant="ghost" onClick={() => navigate('internet')}>
            {t('setupManageLines')}
          </Button>
        }
      >
        {rows.length === 0 ? (
          <p class="muted">{t('setupNoWan')}</p>
        ) : (
          <table class="data-table setup-wans">
            <thead>
              <tr>
                <th>{t('wanLine')}</th>
                <th>{t('setupAdapter')}</th>
                <th>{t('wanAddress')}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.id}>
                  <td>{r.id}</td>
                  <td>{r.adapter}</td>
                  <td dir="ltr">{r.address}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Card>
      <Card
        title={t('setupLan')}
        actions={
          <Button variant="ghost" onClick={() => navigate('localNetwork')}>
            {t('setupChangeLocalNetwork')}
          </Button>
        }
      >
        <dl class="facts setup-lan-facts">
          <div class="fact">
            <dt class="muted">{t('setupAdapter')}</dt>
            <dd>
              {adapter ? (
                <>
                  {adapter.name} {adapter.connected && <span class="badge badge-ok">{t('setupConnected')}</span>}
                  {adapter.description && <div class="muted small">{adapter.description}</div>}
                </>
              ) : (
                '-'
              )}
            </dd>
          </div>
          <div class="fact">
            <dt class="muted">{t('setupLocalAddress')}</dt>
            <dd dir="ltr">{String(lan.address ?? '-')}</dd>
          </div>
          <div class="fact">
            <dt class="muted">{t('lanRiskRange')}</dt>
            <dd class={dhcp.enabled === false ? 'lan-dimmed' : undefined}>{rangeValue(dhcp.range_start, dhcp.range_end)}</dd>
          </div>
          <div class="fact">
            <dt class="muted">{t('lanForwarders')}</dt>
            <dd dir="ltr">{forwarders || '-'}</dd>
          </div>
        </dl>
      </Card>
    </>
  );
}

function AdapterTable({ adapters }: { adapters: readonly Adapter[] }) {
  return (
    <Card title={t('setupAvailableAdapters')}>
      <table class="data-table setup-adapters">
        <thead>
          <tr>
            <th>{t('setupAdapter')}</th>
            <th>{t('setupColumnDescription')}</th>
            <th>{t('setupColumnIp')}</th>
            <th>{t('setupColumnGateway')}</th>
            <th>{t('setupColumnState')}</th>
          </tr>
        </thead>
        <tbody>
          {adapters.map((a) => (
            <tr key={a.if_index} data-if-index={a.if_index}>
              <td>
                {a.name} {a.is_virtual && <span class="badge badge-muted">{t('setupVirtual')}</span>}
              </td>
              <td>{a.description ?? ''}</td>
              <td dir="ltr">{ipv4Text(a)}</td>
              <td dir="ltr">{a.gateway ?? '-'}</td>
              <td class={a.connected ? 'tone-good' : 'tone-muted'}>{t(a.connected ? 'setupConnected' : 'setupDisconnected')}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Card>
  );
}
