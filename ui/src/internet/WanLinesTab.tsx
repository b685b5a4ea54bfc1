// The WAN lines tab: the gateway's internet lines with their live state, their order (main line and backups),
// sharing of the devices between lines with an automatic or a hand-set split, and the dialogs that add, edit and
// delete a line. Every change is one configuration transaction with automatic confirmation; the document is read
// again after each one, so the table always shows what the gateway holds.
import { useEffect, useRef, useState } from 'preact/hooks';
import { gatewayApi, gatewayErrorText } from '../gateway/api';
import { runConfigTransaction, workingCopy, type ConfigAnswer, type ConfigChange } from '../gateway/config_transaction';
import { translate as t } from '../i18n/language';
import { number } from '../i18n/format';
import { addressClass } from '../i18n/netvalues';
import { ActionsMenu, Button, Card, Dialog, InfoTip, SelectField, Switch, type MenuItem } from '../ui/components';
import { DeleteDialog } from '../ui/list_card';
import { usePoll } from '../wifi/poll';
import { changeDone, notePending } from './change_result';
import type { InternetTabProps } from './InternetView';
import { displayState, lineStatus, type Tone, type WansReply } from './line_state';
import { ltr, rateText } from './traffic';
import {
  applyDelete,
  applySharing,
  applySplit,
  applyMove,
  deleteWarnings,
  evenSplit,
  interfaceOfLine,
  linesInPriorityOrder,
  linesOf,
  loadBalancingOn,
  menuMoves,
  moveChanges,
  rebalance,
  roleOf,
  sharedCount,
  splitOf,
  type Adapter,
  type Doc,
  type Move,
  type WanLine,
} from './wan';
import { WanLineDialog } from './WanLineDialog';
import '../wifi/wifi.css';
import './wan_lines.css';

const DASH = '-';
const DOC_MS = 15_000;
const POLL_MS = 3_000;

const MOVE_LABELS: Record<Move['action'], string> = {
  share: 'internet.lines.menuShare',
  useBackup: 'internet.lines.menuUseBackup',
  up: 'internet.lines.menuMoveUp',
  down: 'internet.lines.menuMoveDown',
  makeMain: 'internet.lines.menuMakeMain',
};

/** The table's tone of a display state: trouble and checking both ask for a look. */
function rowTone(tone: Tone, state: string): 'ok' | 'warn' | 'error' {
  if (state === 'checking') return 'warn';
  return tone === 'success' ? 'ok' : tone === 'danger' ? 'error' : 'warn';
}

function Badge({ tone, children }: { tone: 'ok' | 'warn' | 'error' | 'none'; children: preact.ComponentChildren }) {
  const cls = tone === 'ok' ? 'badge-success' : tone === 'warn' ? 'badge-warning' : tone === 'error' ? 'badge-danger' : '';
  return <span class={'badge ' + cls}>{children}</span>;
}

/** One change with automatic confirmation; one that joined a change still waiting for confirmation says so. */
async function runChange(change: ConfigChange) {
  const result = await runConfigTransaction(gatewayApi, change, true);
  notePending(result);
  return result;
}

export function WanLinesTab(_props: InternetTabProps) {
  const [doc, setDoc] = useState<Doc | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [adapters, setAdapters] = useState<Adapter[]>([]);
  const [wans, setWans] = useState<WansReply | null>(null);
  const [stale, setStale] = useState(false);
  const [reorderError, setReorderError] = useState<string | null>(null);
  const [shareError, setShareError] = useState<string | null>(null);
  const [askSharing, setAskSharing] = useState(false);
  const [splitSaving, setSplitSaving] = useState(false);
  const [provisional, setProvisional] = useState<number[] | null>(null);
  const [editing, setEditing] = useState<{ line: WanLine | null; key: number } | null>(null);
  const [deleting, setDeleting] = useState<WanLine | null>(null);
  const loadSeq = useRef(0);
  const loadBusy = useRef(false);
  const pollBusy = useRef(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const load = async (withAdapters = false) => {
    const seq = ++loadSeq.current;
    loadBusy.current = true;
    try {
      const [answer, list] = await Promise.all([
        gatewayApi.config() as Promise<ConfigAnswer>,
        withAdapters ? gatewayApi.request<unknown>('GET', '/api/setup/adapters').catch(() => []) : Promise.resolve(null),
      ]);
      if (!alive.current || seq !== loadSeq.current) return;
      setDoc(workingCopy(answer));
      setLoadError(null);
      if (list !== null) setAdapters(Array.isArray(list) ? (list as Adapter[]) : []);
    } catch (e) {
      if (alive.current && seq === loadSeq.current) setLoadError(t(gatewayErrorText(e)));
    } finally {
      if (seq === loadSeq.current) loadBusy.current = false;
    }
  };

  const poll = async () => {
    if (pollBusy.current) return;
    pollBusy.current = true;
    try {
      const reply = (await gatewayApi.wans()) as WansReply | null;
      if (!alive.current) return;
      setWans(reply && typeof reply === 'object' ? reply : {});
      setStale(false);
    } catch {
      if (alive.current) setStale(true);
    } finally {
      pollBusy.current = false;
    }
  };

  useEffect(() => {
    void load(true);
    void poll();
  }, []);
  usePoll(() => (loadBusy.current ? undefined : load()), DOC_MS);
  usePoll(poll, POLL_MS);

  const order = doc ? linesInPriorityOrder(doc) : [];
  const ids = order.map((l) => l.id);
  const balancing = doc ? loadBalancingOn(doc) : false;
  const shared = doc ? sharedCount(doc) : 0;
  const routingUnsupported = wans?.routing_unsupported === true;
  const split = doc ? splitOf(doc) : null;
  const manual = balancing && split !== null;
  const shown = provisional ?? split;

  const runMove = async (move: Move) => {
    if (!moveChanges(ids, shared, move)) return;
    const result = await runChange((d) => applyMove(d, move.order, move.shared));
    setReorderError(changeDone(result) ? null : t('internet.validation.rejected'));
    await load();
  };

  const setSharing = async (on: boolean) => {
    setShareError(null);
    const result = await runChange((d) => applySharing(d, on));
    if (!changeDone(result)) setShareError(t('internet.validation.rejected'));
    await load();
  };

  const saveSplit = async (weights: number[] | null) => {
    const group = ids.slice(0, shared);
    setSplitSaving(true);
    setShareError(null);
    const result = await runChange((d) => applySplit(d, group, weights));
    if (!changeDone(result)) setShareError(t('internet.validation.rejected'));
    setProvisional(null);
    await load();
    setSplitSaving(false);
  };

  const dragTo = (index: number, value: number) => setProvisional(rebalance(shown ?? evenSplit(shared), index, value));
  const release = (index: number, value: number) => {
    const next = rebalance(shown ?? evenSplit(shared), index, value);
    if (split && next.every((w, i) => w === split[i])) setProvisional(null);
    else void saveSplit(next);
  };

  const openDialog = (line: WanLine | null) => setEditing((e) => ({ line, key: (e?.key ?? 0) + 1 }));

  const menuFor = (line: WanLine, index: number): MenuItem[] => {
    const moves = menuMoves(ids, index, shared, balancing, !routingUnsupported);
    return [
      ...moves.map((m) => ({ label: t(MOVE_LABELS[m.action]), onSelect: () => void runMove(m) })),
      { label: t('common.edit'), onSelect: () => openDialog(line) },
      { label: t('common.delete'), danger: true, onSelect: () => setDeleting(line) },
    ];
  };

  const live = (id: string) => (stale ? undefined : lineStatus(wans, id));
  const states = order.map((l) => displayState(live(l.id)?.state));
  const needsLook = stale || states.some((s) => s.tone !== 'success');

  const strip = () => {
    if (!doc || order.length === 0) return null;
    const defaultWan = typeof wans?.default_wan === 'string' ? wans.default_wan : null;
    const main = !stale && defaultWan !== null && linesOf(doc).some((l) => l.id === defaultWan) ? lineStatus(wans, defaultWan) : undefined;
    const address = typeof main?.address === 'string' ? main.address : null;
    const cls = address ? addressClass(address) : 'unknown';
    return (
      <div class="wan-strip">
        <span class={'wan-dot ' + (needsLook ? 'warn' : 'ok')} aria-hidden="true" />
        <span>{t(needsLook ? 'internet.strip.wanNeedsLook' : 'internet.strip.wanHealthy')}</span>
        {balancing && shared >= 2 && <Badge tone="ok">{t('internet.lines.stripShared', { count: shared })}</Badge>}
        {address && cls !== 'unknown' && (
          <span class="badge wan-address-badge">
            {t(cls === 'public' ? 'internet.strip.publicIp' : 'internet.strip.wanIp')}:{' '}
            <span dir="ltr" class="mono">
              {address}
            </span>
            {cls !== 'public' && ' (' + t('internet.strip.shared') + ')'}
          </span>
        )}
      </div>
    );
  };

  const shareCell = (index: number) => {
    if (index >= shared) return DASH;
    if (!manual || !shown) return t('internet.lines.shareAuto');
    const value = shown[index] ?? 1;
    const percent = t('internet.lines.sharePercent', { percent: number(value) });
    return (
      <div class="wan-share">
        <input
          type="range"
          class="wan-slider"
          min={1}
          max={100 - (shared - 1)}
          value={value}
          aria-label={ids[index]}
          aria-valuetext={percent}
          disabled={stale || splitSaving}
          onInput={(e) => dragTo(index, Number((e.currentTarget as HTMLInputElement).value))}
          onChange={(e) => release(index, Number((e.currentTarget as HTMLInputElement).value))}
        />
        <span class="wan-share-value">{percent}</span>
      </div>
    );
  };

  const qualityCell = (line: WanLine) => {
    if (typeof line.monitor_ip !== 'string' || line.monitor_ip === '') {
      return <Badge tone="warn">{t('internet.lines.stateNotMeasured')}</Badge>;
    }
    const s = live(line.id);
    if (typeof s?.rtt_ms !== 'number') return DASH;
    return (
      <div class="wan-two">
        <span>{t('wanLatencyValue', { ms: number(Math.round(s.rtt_ms)) })}</span>
        <span>{t('internet.wan.lossValue', { value: number(typeof s.loss_pct === 'number' ? s.loss_pct : 0) })}</span>
      </div>
    );
  };

  const trafficCell = (id: string, peak: boolean) => {
    const entry = stale ? undefined : wans?.traffic?.[id];
    if (!entry) return DASH;
    const down = peak ? entry.peak_down_bps : entry.down_bps;
    const up = peak ? entry.peak_up_bps : entry.up_bps;
    if (peak && (typeof down !== 'number' || typeof up !== 'number')) return DASH;
    return (
      <div class="wan-two">
        <span>{t('internet.lines.trafficDown', { rate: ltr(rateText(typeof down === 'number' ? down : 0)) })}</span>
        <span>{t('internet.lines.trafficUp', { rate: ltr(rateText(typeof up === 'number' ? up : 0)) })}</span>
      </div>
    );
  };

  const table = () => (
    <div class="table-scroll">
      <table class="data-table wan-table">
        <thead>
          <tr>
            <th>{t('internet.lines.colStatus')}</th>
            <th>{t('internet.lines.colLine')}</th>
            <th>{t('internet.lines.colRole')}</th>
            {balancing && <th>{t('internet.lines.colShare')}</th>}
            <th>{t('internet.lines.colAddress')}</th>
            <th>{t('internet.lines.colMonitor')}</th>
            <th>{t('internet.lines.colQuality')}</th>
            <th>{t('internet.lines.colTrafficNow')}</th>
            <th>{t('internet.lines.colSpeed')}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {order.map((line, i) => {
            const state = states[i]!;
            const role = roleOf(i, shared, balancing, routingUnsupported);
            const address = live(line.id)?.address;
            return (
              <tr key={line.id} data-line={line.id}>
                <td>{stale ? DASH : <Badge tone={rowTone(state.tone, state.state)}>{t(state.text)}</Badge>}</td>
                <td class="mono" dir="ltr">
                  {line.id}
                </td>
                <td>
                  <Badge tone={role.key === 'internet.lines.roleShared' || role.key === 'internet.lines.roleMain' ? 'ok' : 'none'}>
                    {t(role.key, role.n === undefined ? undefined : { n: role.n })}
                  </Badge>
                </td>
                {balancing && <td>{shareCell(i)}</td>}
                <td class="mono" dir="ltr">
                  {typeof address === 'string' && address !== '' ? address : DASH}
                </td>
                <td class="mono" dir="ltr">
                  {typeof line.monitor_ip === 'string' && line.monitor_ip !== '' ? (
                    line.monitor_ip
                  ) : (
                    <Badge tone="warn">{t('internet.lines.noMonitor')}</Badge>
                  )}
                </td>
                <td>{qualityCell(line)}</td>
                <td>{trafficCell(line.id, false)}</td>
                <td>{trafficCell(line.id, true)}</td>
                <td>
                  <div class="row-actions">
                    <ActionsMenu items={menuFor(line, i)} />
                  </div>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );

  const linesBody = () => {
    if (loadError !== null) {
      return (
        <div class="wan-error" role="alert">
          <span>{loadError}</span>
          <Button onClick={() => void load(true)}>{t('retry')}</Button>
        </div>
      );
    }
    if (!doc) return <p class="muted">{t('loading')}</p>;
    if (order.length === 0) return <p class="muted">{t('internet.lines.empty')}</p>;
    return (
      <>
        {stale && (
          <div class="wan-error" role="alert">
            <span>{t('internet.lines.errorStale')}</span>
            <Button onClick={() => void poll()}>{t('retry')}</Button>
          </div>
        )}
        {table()}
        <p class="muted small">{t(balancing ? 'internet.lines.orderHintShared' : 'internet.lines.orderHint')}</p>
        {routingUnsupported && <p class="muted small">{t('internet.wan.routingUnsupported')}</p>}
        {reorderError && (
          <p class="field-error" role="alert">
            {reorderError}
          </p>
        )}
      </>
    );
  };

  const sharingCard = () => {
    if (!doc || loadError !== null) return null;
    const fewLines = order.length < 2;
    return (
      <Card title={t('internet.lines.shareTitle')}>
        <div class="form">
          <SelectField
            id="wan-share-mode"
            label={t('internet.lines.shareMode')}
            extra={<InfoTip text={t('internet.lines.shareModeInfo')} />}
            value={balancing ? 'per_device' : 'off'}
            options={[
              { value: 'off', label: t('internet.lines.shareModeOff') },
              { value: 'per_device', label: t('internet.lines.shareModePerDevice') },
            ]}
            disabled={stale || fewLines || routingUnsupported}
            onChange={(mode) => {
              if (mode === 'per_device') setAskSharing(true);
              else void setSharing(false);
            }}
          />
          {fewLines && !balancing && <p class="muted small">{t('internet.lines.shareNeedTwoLines')}</p>}
          {routingUnsupported && <p class="muted small">{t('internet.wan.routingUnsupported')}</p>}
          {shareError && (
            <p class="field-error" role="alert">
              {shareError}
            </p>
          )}
          {balancing && shared >= 2 && (
            <div class="wan-split-auto">
              <Switch
                id="wan-split-auto"
                label={t('internet.lines.shareSplitAuto')}
                checked={!manual}
                disabled={stale || splitSaving}
                onChange={(on) => void saveSplit(on ? null : evenSplit(shared))}
              />
              <InfoTip text={t('internet.lines.shareSplitAutoHelp')} />
            </div>
          )}
        </div>
        <Dialog
          open={askSharing}
          title={t('internet.lines.shareConfirmTitle')}
          onClose={() => setAskSharing(false)}
          footer={
            <>
              <Button
                variant="primary"
                onClick={() => {
                  setAskSharing(false);
                  void setSharing(true);
                }}
              >
                {t('common.confirm')}
              </Button>
              <Button onClick={() => setAskSharing(false)}>{t('cancel')}</Button>
            </>
          }
        >
          <p>{t('internet.lines.shareConfirmBody')}</p>
        </Dialog>
      </Card>
    );
  };

  return (
    <div class="wan-tab">
      {strip()}
      <Card
        title={t('internet.lines.title')}
        actions={
          <Button variant="primary" disabled={!doc} onClick={() => openDialog(null)}>
            {t('internet.action.addWan')}
          </Button>
        }
      >
        {linesBody()}
      </Card>
      {sharingCard()}
      {editing && doc && (
        <WanLineDialog
          key={editing.key}
          line={editing.line}
          doc={doc}
          adapters={adapters}
          onClosed={() => {
            // The dialog may have found the line gone: show the list as the gateway holds it now.
            setEditing(null);
            void load();
          }}
          onSaved={() => {
            setEditing(null);
            void load();
          }}
        />
      )}
      {deleting && doc && (
        <DeleteLineDialog
          line={deleting}
          doc={doc}
          defaultWan={typeof wans?.default_wan === 'string' ? wans.default_wan : null}
          onClosed={() => setDeleting(null)}
          onDeleted={() => {
            setDeleting(null);
            void load();
          }}
        />
      )}
    </div>
  );
}

function DeleteLineDialog({
  line,
  doc,
  defaultWan,
  onClosed,
  onDeleted,
}: {
  line: WanLine;
  doc: Doc;
  defaultWan: string | null;
  onClosed: () => void;
  onDeleted: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const warnings = deleteWarnings(doc, line.id, defaultWan);
  const remove = async () => {
    setBusy(true);
    setError(null);
    const result = await runChange((d) => applyDelete(d, line.id, interfaceOfLine(line)));
    setBusy(false);
    if (changeDone(result)) onDeleted();
    else setError(t(result.outcome === 'conflict' ? 'changeConflict' : 'internet.validation.saveFailed'));
  };
  return (
    <DeleteDialog title={t('internet.lines.deleteTitle', { name: line.id })} busy={busy} onDelete={() => void remove()} onClose={onClosed}>
      {warnings.length > 0 && (
        <ul class="wan-warnings">
          {warnings.map((w, i) => (
            <li key={i} class="is-warning">
              {w.key === 'internet.confirm.usedByPortForward' ? t(w.key, { description: w.description }) : t(w.key)}
            </li>
          ))}
        </ul>
      )}
      <p>{t('internet.lines.deleteBody')}</p>
      {error && (
        <p class="field-error" role="alert">
          {error}
        </p>
      )}
    </DeleteDialog>
  );
}
