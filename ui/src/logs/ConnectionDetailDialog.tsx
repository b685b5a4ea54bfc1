// One connection record in full, with copy buttons and a text summary; opened from the list or from a search.
import { bytes, duration } from '../i18n/format';
import { currentLanguage, translate as t } from '../i18n/language';
import { Button, Dialog } from '../ui/components';
import { toast } from '../ui/toasts';
import type { ConnectionRecord } from './connections';
import { protocolText } from './connlog_texts';
import {
  categoryLabelKey,
  detailSections,
  detailSummary,
  matchesExactly,
  zonedTimeText,
  type DetailTexts,
  type SearchContext,
} from './lookup';

export interface ConnectionDetailProps {
  record: ConnectionRecord;
  /** The device's name from the device choices; may be empty. */
  deviceName: string;
  context: SearchContext | null;
  /** Only when opened from a search. */
  onBack?: () => void;
  onFilterDevice: (mac: string) => void;
  onClose: () => void;
}

async function copy(value: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(value);
    toast('success', t('logsCopied'));
  } catch {
    // a failed copy shows nothing
  }
}

export function ConnectionDetailDialog({ record, deviceName, context, onBack, onFilterDevice, onClose }: ConnectionDetailProps) {
  const lang = currentLanguage();
  const offset = context ? context.offset : null;
  const texts: DetailTexts = {
    t,
    time: (secs) => zonedTimeText(secs, offset, lang),
    duration: (secs) => duration(secs) ?? '-',
    bytes,
    protocol: protocolText,
    category: (id) => {
      const key = categoryLabelKey(id);
      return key ? t(key) : id;
    },
  };
  const sections = detailSections(record, context, texts);
  const name = deviceName || t('connLogUnknownDevice');
  const blocked = record.action === 'blocked';

  return (
    <Dialog
      open
      title={t('connLogDetailTitle')}
      width={520}
      onClose={onClose}
      class="conn-detail"
      footer={
        <>
          {onBack && <Button onClick={onBack}>{t('connLogBack')}</Button>}
          {record.mac && <Button onClick={() => onFilterDevice(record.mac!)}>{t('connLogFilterDevice')}</Button>}
          <Button onClick={() => void copy(detailSummary(name, sections, t))}>{t('connLogCopySummary')}</Button>
          <Button variant="primary" onClick={onClose}>
            {t('connLogClose')}
          </Button>
        </>
      }
    >
      <div class="conn-detail-head">
        <strong>{name}</strong>
        {context && (
          <span class="badge badge-info">
            {matchesExactly(record, context)
              ? t('connLogMatchedExact')
              : t('connLogMatchedWithin', { tolerance: context.tolerance })}
          </span>
        )}
        <span class={blocked ? 'badge badge-error' : 'badge badge-ok'}>{t(blocked ? 'connLogBlocked' : 'connLogAllowed')}</span>
      </div>
      {sections.map((s) => (
        <section key={s.id} class={s.id === 'public' && context ? 'conn-detail-section is-highlighted' : 'conn-detail-section'}>
          <h3 class="conn-detail-title">{t(s.title)}</h3>
          <dl class="conn-detail-rows">
            {s.rows.map((r, i) => (
              <div class="conn-detail-row" key={i}>
                <dt>{r.label ? t(r.label) : ''}</dt>
                <dd class={r.mono ? 'mono' : undefined} dir={r.mono ? 'ltr' : undefined}>
                  {r.value}
                </dd>
                {r.copyable && (
                  <Button variant="ghost" class="btn-small" onClick={() => void copy(r.value)}>
                    {t('logsCopy')}
                  </Button>
                )}
              </div>
            ))}
          </dl>
        </section>
      ))}
    </Dialog>
  );
}
