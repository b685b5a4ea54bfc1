// The active-devices tab: the guest devices the captive portal admits now, counting down between answers.
import { useSignal } from '@preact/signals';
import { useEffect, useMemo, useState } from 'preact/hooks';
import { translate as t, type StorageLike } from '../i18n/language';
import { ActionsMenu, Button, type MenuItem } from '../ui/components';
import { wifi } from './commands';
import { DASH, formatMac } from './display';
import { deviceFixed, deviceLive, readScale, readView, storeScale, storeView, type DeviceFixed, type DevicesView } from './devices';
import { usePoll } from './poll';
import type { LiveSession, WifiSessions } from './types';

export const SESSIONS_MS = 15_000;
const CLOCK_MS = 1_000;

function localStore(): StorageLike | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function DeviceGlyph({ reading, ratio, warning, size }: { reading: string; ratio: number; warning: boolean; size: number }) {
  const r = Math.min(1, Math.max(0, ratio));
  const small = reading.length > 6;
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" aria-hidden="true">
      <rect x="5" y="7" width="54" height="34" rx="5" fill="#344054" />
      <rect x="8" y="10" width="48" height="28" fill="#f2f4f7" />
      {reading && (
        <>
          <rect x="8" y="18.6" width="48" height="10.3" fill="#1d2939" />
          <text x="32" y={small ? 27.2 : 26.3} text-anchor="middle" font-family="monospace" font-size={small ? 8.5 : 12} fill="#fff">
            {reading}
          </text>
        </>
      )}
      <rect x="8" y="34.5" width="48" height="3.5" fill="#d0d5dd" />
      <rect x="8" y="34.5" width={Math.round(48 * r)} height="3.5" fill={warning ? '#b54708' : '#17b26a'} />
      <path d="M22 50a14 14 0 0 1 20 0 M26 54a8 8 0 0 1 12 0" stroke="#667085" stroke-width="2" fill="none" />
      <circle cx="32" cy="58" r="2" fill="#667085" />
    </svg>
  );
}

interface Row {
  session: LiveSession;
  fixed: DeviceFixed;
}

function menuFor(row: Row, onShowVoucher: (code: string) => void): MenuItem[] {
  const code = row.fixed.code;
  if (!code) return [];
  return [
    { label: t('wifiSales.actions.copyCode'), onSelect: () => void navigator.clipboard?.writeText(row.fixed.codeText).catch(() => undefined) },
    { label: t('wifiSales.actions.showVoucher'), onSelect: () => onShowVoucher(code) },
  ];
}

function FillBar({ fill, warning }: { fill: number | null; warning: boolean }) {
  if (fill === null) return null;
  return (
    <div class={'fill-bar' + (warning ? ' is-warning' : '')}>
      <div style={{ width: Math.round(Math.min(1, Math.max(0, fill)) * 100) + '%' }} />
    </div>
  );
}

export function DevicesTab({ onShowVoucher }: { onShowVoucher: (code: string) => void }) {
  const store = localStore();
  const [reply, setReply] = useState<WifiSessions | null>(null);
  const [answeredAt, setAnsweredAt] = useState(0);
  const [loading, setLoading] = useState(false);
  const [view, setViewState] = useState<DevicesView>(() => readView(store));
  const [scale, setScaleState] = useState<number>(() => readScale(store));
  const now = useSignal(Date.now());
  const load = async () => {
    setLoading(true);
    try {
      const r = await wifi.sessions();
      setReply(r);
    } catch {
      setReply({ gateway: 'error', sessions: [] });
    } finally {
      setAnsweredAt(Date.now());
      setLoading(false);
    }
  };
  useEffect(() => {
    void load();
  }, []);
  usePoll(() => (loading ? undefined : load()), SESSIONS_MS);
  usePoll(() => {
    now.value = Date.now();
  }, CLOCK_MS);
  const rows = useMemo<Row[]>(() => (reply?.sessions ?? []).map((s) => ({ session: s, fixed: deviceFixed(s) })), [reply]);
  const setView = (v: DevicesView) => {
    setViewState(v);
    storeView(store, v);
  };
  const setScale = (v: number) => {
    setScaleState(v);
    storeScale(store, v);
  };
  const nowSecs = Math.floor(now.value / 1000);
  const elapsed = Math.max(0, Math.floor((now.value - answeredAt) / 1000));
  const f = scale / 100;
  return (
    <div class="devices-tab" data-view={view}>
      <div class="wifi-toolbar">
        <span class="field-label">{t('wifiSales.devicesView.label')}</span>
        <div class="segmented" role="group" aria-label={t('wifiSales.devicesView.label')}>
          {(['list', 'card', 'icon'] as const).map((v) => (
            <button key={v} type="button" class={'segment' + (v === view ? ' is-active' : '')} aria-pressed={v === view} onClick={() => setView(v)}>
              {t('wifiSales.devicesView.' + v)}
            </button>
          ))}
        </div>
        {view !== 'list' && (
          <label class="range-slider">
            <input
              type="range"
              min={50}
              max={300}
              step={5}
              value={scale}
              style={{ width: '140px' }}
              aria-label={t('wifiSales.devicesView.label')}
              onInput={(e) => setScale(Number((e.currentTarget as HTMLInputElement).value))}
            />
            <span class="scale-value">{scale}%</span>
          </label>
        )}
        {view !== 'list' && scale !== 100 && <Button onClick={() => setScale(100)}>{t('wifiSales.devicesView.resetSize')}</Button>}
        <span class="grow" />
        <Button busy={loading} onClick={() => void load()}>
          {t('statusRefresh')}
        </Button>
      </div>
      {!rows.length ? (
        <p class="muted">
          {reply === null ? t('loading') : reply.gateway === 'ok' ? t('wifiSales.devicesEmpty') : t('wifiSales.devicesUnreachable')}
        </p>
      ) : view === 'list' ? (
        <table class="data-table devices-table">
          <thead>
            <tr>
              <th>{t('wifiSales.columns.device')}</th>
              <th>{t('wifiSales.columns.mac')}</th>
              <th>{t('wifiSales.columns.ip')}</th>
              <th>{t('wifiSales.columns.codeOrMember')}</th>
              <th>{t('wifiSales.columns.package')}</th>
              <th>{t('wifiSales.columns.online')}</th>
              <th>{t('wifiSales.columns.lastSeen')}</th>
              <th>{t('wifiSales.columns.remaining')}</th>
              <th>{t('wifiSales.columns.dataUsed')}</th>
              <th>{t('wifiSales.columns.speedLimit')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => {
              const s = row.session;
              const x = row.fixed;
              const l = deviceLive(s, x, nowSecs, elapsed);
              return (
                <tr key={x.key} data-mac={s.mac}>
                  <td class="device-name" dir={x.nameIsMac ? 'ltr' : undefined}>{x.name}</td>
                  <td class="mono" dir="ltr">{formatMac(s.mac)}</td>
                  <td dir="ltr">{s.ip || DASH}</td>
                  <td class={x.code ? 'mono' : undefined} dir={x.code ? 'ltr' : undefined}>{x.codeText}</td>
                  <td>{x.quota + (x.deviceCount && !x.alwaysOnline ? ' · ' + x.deviceCount : '')}</td>
                  <td>{l.onlineText}</td>
                  <td>
                    <span class={'live-dot' + (l.live ? ' is-live' : '')} />
                    {l.lastSeenText}
                  </td>
                  <td class={'device-remaining' + (l.warning ? ' is-warning' : '')} data-warning={l.warning ? 'true' : 'false'}>
                    {l.remainingText}
                    <FillBar fill={l.fill} warning={l.warning} />
                  </td>
                  <td>{x.used}</td>
                  <td>{x.speedLimit ?? DASH}</td>
                  <td>
                    <ActionsMenu items={menuFor(row, onShowVoucher)} />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      ) : view === 'card' ? (
        <div class="device-grid" style={{ '--scale': f }}>
          {rows.map((row) => {
            const s = row.session;
            const x = row.fixed;
            const l = deviceLive(s, x, nowSecs, elapsed);
            return (
              <div key={x.key} class={'device-card' + (l.warning ? ' is-warning' : '')}>
                <div class="wifi-head">
                  <span class={'live-dot' + (l.live ? ' is-live' : '')} />
                  <strong class="device-name" style={{ flex: 1 }} dir={x.nameIsMac ? 'ltr' : undefined}>{x.name}</strong>
                  <ActionsMenu items={menuFor(row, onShowVoucher)} />
                </div>
                <div class={x.code ? 'mono' : undefined}>{x.codeText}</div>
                {l.remainingText !== null && (
                  <div class={l.warning ? 'is-warning' : undefined}>
                    {l.remainingText}
                    <FillBar fill={l.fill} warning={l.warning} />
                  </div>
                )}
                <div class="muted small">
                  {t('wifiSales.columns.ip')}: {s.ip || DASH}
                  {x.quota && <> · {t('wifiSales.columns.package')}: {s.plan_name || x.quota}</>}
                  {' · '}
                  {l.live ? `${t('wifiSales.columns.online')}: ${l.onlineText}` : `${t('wifiSales.columns.lastSeen')}: ${l.lastSeenText}`}
                  {' · '}
                  {t('wifiSales.columns.dataUsed')}: {x.used}
                </div>
              </div>
            );
          })}
        </div>
      ) : (
        <div class="icon-grid" style={{ '--scale': f }}>
          {rows.map((row) => {
            const s = row.session;
            const x = row.fixed;
            const l = deviceLive(s, x, nowSecs, elapsed);
            const reading = x.alwaysOnline ? (l.live ? '' : l.onlineText) : l.fill !== null ? Math.round(l.fill * 100) + '%' : '';
            return (
              <div key={x.key} class="icon-tile">
                <ActionsMenu items={menuFor(row, onShowVoucher)} />
                <DeviceGlyph reading={reading} ratio={l.fill ?? 0} warning={l.warning} size={Math.round((96 * scale) / 100)} />
                <div class={'device-name' + (l.warning ? ' is-warning' : '')} style={{ fontSize: 12 * f + 'px' }} dir={x.nameIsMac ? 'ltr' : undefined}>
                  {x.name}
                </div>
                <div style={{ fontSize: 11 * f + 'px' }}>{x.codeText}</div>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
