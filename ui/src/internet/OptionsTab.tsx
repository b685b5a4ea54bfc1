// The internet options tab: SNI splitting (confirmed before it is switched on, with a reminder for a day) and
// the connection log with its retention in days. Each change is one configuration change, confirmed at once.
import { useEffect, useState } from 'preact/hooks';
import { gatewayApi } from '../gateway/api';
import { runConfigTransaction, type ConfigChange } from '../gateway/config_transaction';
import { translate as t } from '../i18n/language';
import { whenVisible } from '../shell/visibility';
import { Banner, Button, Card, Dialog } from '../ui/components';
import { changeDone, changeErrorKey, notePending } from './change_result';
import type { InternetTabProps } from './InternetView';
import { readConnectionLog, readSniEnabledAt, retentionOf, setConnectionLog, setSni, sniElapsed, sniOn, writeSniEnabledAt } from './options';
import { BlurField, LoadState, TipSwitch, useConfigDoc } from './tab_parts';
import './internet_tabs.css';

type Control = 'sni' | 'connlog' | 'retention';

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function InternetOptionsTab(_props: InternetTabProps) {
  const { doc, error, loading, reload } = useConfigDoc();
  const [running, setRunning] = useState<Control | null>(null);
  const [errors, setErrors] = useState<Partial<Record<Control, string>>>({});
  const [asking, setAsking] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const [enabledAt, setEnabledAt] = useState(() => readSniEnabledAt(storage()));
  const stored = doc ? readConnectionLog(doc) : null;
  const [retention, setRetention] = useState('');

  // The reminder's clock moves once a minute while the window is shown.
  useEffect(() => {
    const timer = setInterval(whenVisible(() => setNow(Date.now())), 60_000);
    return () => clearInterval(timer);
  }, []);
  useEffect(() => {
    if (stored) setRetention(String(stored.retention_days));
  }, [stored?.retention_days]);

  if (!doc) return <div class="inet-tab"><LoadState error={error} loading={loading} retry={() => void reload()} /></div>;

  const on = sniOn(doc);
  const log = stored!;

  const run = async (control: Control, change: ConfigChange): Promise<boolean> => {
    setRunning(control);
    setErrors((e) => ({ ...e, [control]: undefined }));
    const result = await runConfigTransaction(gatewayApi, change, true);
    const key = changeErrorKey(result);
    if (key) setErrors((e) => ({ ...e, [control]: t(key) }));
    notePending(result);
    setRunning(null);
    await reload();
    return changeDone(result);
  };

  const switchSni = async (wanted: boolean) => {
    if (await run('sni', (d) => setSni(d, wanted))) {
      const at = wanted ? Date.now() : null;
      writeSniEnabledAt(storage(), at);
      setEnabledAt(at);
      setNow(Date.now());
    }
  };

  const leaveRetention = () => {
    const days = retentionOf(retention, log.retention_days);
    setRetention(String(days));
    if (days === log.retention_days) return;
    void run('retention', (d) => setConnectionLog(d, 'retention_days', days));
  };

  const elapsed = on ? sniElapsed(enabledAt, now) : null;
  return (
    <div class="inet-tab" data-tab-body="OptionsTab">
      <LoadState error={error} loading={false} retry={() => void reload()} />
      <Card title={t('internet.options.secAdvanced')}>
        <TipSwitch
          id="opt-sni"
          label={t('internet.options.sniSplit')}
          tip={t('internet.options.sniSplitHelp')}
          checked={on}
          disabled={running === 'sni'}
          error={errors.sni}
          onChange={(wanted) => {
            if (wanted) setAsking(true);
            else void switchSni(false);
          }}
        />
        {elapsed && (
          <Banner kind="warning">
            {t('internet.options.sniWarn', {
              time: t(elapsed.unit === 'hours' ? 'internet.options.hours' : 'internet.options.seconds', { count: elapsed.count }),
            })}
          </Banner>
        )}
      </Card>
      <Card title={t('internet.options.secRecords')}>
        <TipSwitch
          id="opt-connlog"
          label={t('internet.options.connLog')}
          tip={t('internet.options.connLogHelp')}
          checked={log.enabled}
          disabled={running === 'connlog'}
          error={errors.connlog}
          onChange={(wanted) => {
            if (wanted === log.enabled) return;
            void run('connlog', (d) => setConnectionLog(d, 'enabled', wanted));
          }}
        />
        <BlurField
          id="opt-retention"
          label={t('internet.options.retention')}
          tip={t('internet.options.retentionHelp')}
          value={retention}
          inputMode="numeric"
          min={1}
          max={730}
          error={errors.retention}
          onInput={setRetention}
          onBlur={leaveRetention}
        />
      </Card>
      <Dialog
        open={asking}
        title={t('internet.options.sniConfirmTitle')}
        onClose={() => setAsking(false)}
        footer={
          <>
            <Button
              variant="primary"
              onClick={() => {
                setAsking(false);
                void switchSni(true);
              }}
            >
              {t('common.confirm')}
            </Button>
            <Button onClick={() => setAsking(false)}>{t('cancel')}</Button>
          </>
        }
      >
        <p>{t('internet.options.sniConfirmBody')}</p>
      </Dialog>
    </div>
  );
}

/** The frame's name for this tab. */
export const OptionsTab = InternetOptionsTab;
