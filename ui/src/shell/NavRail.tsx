// The navigation rail: drag strip, connection status, the screens the cashier may open, the "More" sheet and
// the cashier tile that switches cashier.
import { Fragment } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { accessSession } from '../access/session';
import { currentLanguage, translate as t } from '../i18n/language';
import { Icon } from '../ui/icons';
import { shrinkToFit, Words } from '../ui/words';
import { frame } from './frame';
import { firstWord, initials, type NavItem } from './nav';
import type { ShellStore } from './store';

const STATUS_CAPTION = { ok: 'shell.statusConnected', bad: 'shell.statusOffline', idle: 'shell.statusChecking' } as const;

export function NavRail({ shell }: { shell: ShellStore }) {
  const [sheetOpen, setSheetOpen] = useState(false);
  const railRef = useRef<HTMLElement>(null);
  const moreRef = useRef<HTMLButtonElement>(null);
  const sheetRef = useRef<HTMLDivElement>(null);

  const allowed = shell.allowed.value;
  const main = allowed.filter((i) => !i.more);
  const more = allowed.filter((i) => i.more);
  const screen = shell.screen.value;
  const currentMore = more.find((i) => i.id === screen);
  const dot = shell.dot.value;
  const where = shell.where(t('title'));
  const session = accessSession.session.value;

  // Attached as the sheet is drawn, not after: an Escape or a click that comes as soon as it shows is not lost.
  useLayoutEffect(() => {
    if (!sheetOpen) return;
    sheetRef.current?.querySelector<HTMLButtonElement>('button')?.focus();
    const onPointer = (e: Event) => {
      if (!railRef.current?.contains(e.target as Node)) setSheetOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      const inside = sheetRef.current?.contains(document.activeElement) ?? false;
      setSheetOpen(false);
      if (inside) moreRef.current?.focus();
    };
    document.addEventListener('pointerdown', onPointer, true);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      document.removeEventListener('keydown', onKey);
    };
  }, [sheetOpen]);

  // Long words (German, Tagalog, Ukrainian) are drawn smaller rather than split.
  useLayoutEffect(() => shrinkToFit(railRef.current?.querySelectorAll<HTMLElement>('.rail-items .rail-label') ?? []));

  const onFocusOut = (e: FocusEvent) => {
    const next = e.relatedTarget as Node | null;
    if (sheetOpen && next && !railRef.current?.contains(next)) setSheetOpen(false);
  };

  const open = (item: NavItem, fromSheet: boolean) => {
    setSheetOpen(false);
    shell.setScreen(item.id);
    if (fromSheet) moreRef.current?.focus();
  };

  return (
    <nav class="rail" ref={railRef} aria-label={t('shell.menu')} onFocusOut={onFocusOut}>
      <div class="rail-drag" onMouseDown={(e) => e.button === 0 && frame.startDragging()} />
      <div class={'rail-status rail-status-' + dot} title={where}>
        <span class="rail-dot" aria-hidden="true" />
        <span class="rail-status-text">{t(STATUS_CAPTION[dot])}</span>
        <span class="sr-only">{where}</span>
      </div>
      <div class="rail-items">
        {main.map((item, index) => (
          <Fragment key={item.id}>
            {item.groupStart && index > 0 && <div class="rail-divider" role="separator" />}
            <button
              type="button"
              class={'rail-tile' + (item.id === screen ? ' is-current' : '')}
              aria-current={item.id === screen ? 'page' : undefined}
              data-nav={item.id}
              onClick={() => open(item, false)}
            >
              <span class="rail-pill">
                <Icon name={item.icon} />
              </span>
              <span class="rail-label">
                <Words text={t(item.label)} lang={currentLanguage()} />
              </span>
            </button>
          </Fragment>
        ))}
        {more.length > 0 && (
          <button
            ref={moreRef}
            type="button"
            class={'rail-tile' + (currentMore || sheetOpen ? ' is-current' : '')}
            aria-expanded={sheetOpen}
            aria-haspopup="true"
            data-nav="more"
            onClick={() => setSheetOpen(!sheetOpen)}
          >
            <span class="rail-pill">
              <Icon name={currentMore ? currentMore.icon : 'grid'} />
            </span>
            <span class="rail-label">
              <Words text={currentMore ? t(currentMore.label) : t('shell.more')} lang={currentLanguage()} />
            </span>
          </button>
        )}
      </div>
      {session && (
        <button
          type="button"
          class="rail-cashier"
          onClick={() => void shell.switchCashier()}
          title={t('cashiersSwitch')}
          data-nav="cashier"
        >
          <span class="rail-avatar" aria-hidden="true">
            {initials(session.name, currentLanguage())}
          </span>
          <span class="rail-label" aria-hidden="true">
            {firstWord(session.name)}
          </span>
          <span class="sr-only">
            {session.name}, {session.role_name || t('roles.preset.' + session.role_id)},{' '}
            {t('cashiersSwitch')}
          </span>
        </button>
      )}
      {sheetOpen && (
        <div class="rail-sheet" ref={sheetRef} role="dialog" aria-label={t('shell.more')}>
          <div class="rail-sheet-head">
            <div class="rail-sheet-title">{t('shell.more')}</div>
            <div class="muted small">{t('shell.moreSubtitle')}</div>
          </div>
          <div class="rail-sheet-grid">
            {more.map((item) => (
              <button
                key={item.id}
                type="button"
                class={'sheet-tile' + (item.id === screen ? ' is-current' : '')}
                aria-current={item.id === screen ? 'page' : undefined}
                data-nav={item.id}
                onClick={() => open(item, true)}
              >
                <Icon name={item.icon} size={24} />
                <span>{t(item.label)}</span>
              </button>
            ))}
          </div>
        </div>
      )}
    </nav>
  );
}
