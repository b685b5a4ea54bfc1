// The banner of a change that waits for confirmation, with its count of seconds and the keep and undo buttons.
import { useEffect, useMemo } from 'preact/hooks';
import { translate as t } from '../i18n/language';
import { Banner, Button } from '../ui/components';
import { gatewayApi, type GatewayApi } from './api';
import { Countdown } from './countdown';

export function CountdownBanner({
  seconds,
  title,
  onSettled,
  api = gatewayApi,
}: {
  seconds: number;
  title?: string;
  onSettled: (kept: boolean) => void;
  api?: Pick<GatewayApi, 'confirm' | 'rollback'>;
}) {
  const countdown = useMemo(() => new Countdown(seconds, { api, onSettled: (kept) => onSettled(kept) }), []);
  useEffect(() => countdown.follow(seconds), [seconds]);
  useEffect(() => () => countdown.stop(), []);
  const busy = countdown.busy.value;
  return (
    <div class="countdown-banner" data-countdown={countdown.count.value}>
      <Banner
        kind="warning"
        title={<strong>{title ?? t('setupConfirmTitle')}</strong>}
        actions={
          <>
            <Button variant="primary" busy={busy} onClick={() => void countdown.keep()}>
              {t('setupConfirmKeep')}
            </Button>
            <Button disabled={busy} onClick={() => void countdown.rollback()}>
              {t('setupConfirmRollback')}
            </Button>
          </>
        }
      >
        {t('pendingConfirmBody', { seconds: countdown.count.value })}
        {countdown.confirmFailed.value && (
          <p class="field-error" role="alert">
            {t('pendingConfirmFailed')}
          </p>
        )}
      </Banner>
    </div>
  );
}
