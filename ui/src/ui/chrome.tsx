// The window's own title bar and the toast list.
import { useEffect, useRef, useState } from 'preact/hooks';
import { translate as t } from '../i18n/language';
import { frame } from '../shell/frame';
import { Icon } from './icons';
import { toasts } from './toasts';

/** The drag strip with minimise, maximise/restore and close at its end. */
export function TitleBar() {
  const [maximized, setMaximized] = useState(false);
  const [focused, setFocused] = useState(() => document.hasFocus());
  const alive = useRef(true);
  const reread = () => {
    frame.isMaximized().then((m) => {
      if (alive.current) setMaximized(m);
    });
  };
  useEffect(() => {
    alive.current = true;
    const onFocus = () => setFocused(true);
    const onBlur = () => setFocused(false);
    reread();
    window.addEventListener('resize', reread);
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    return () => {
      alive.current = false;
      window.removeEventListener('resize', reread);
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
    };
  }, []);
  const onStripDown = (e: MouseEvent) => {
    if (e.button === 0 && e.target === e.currentTarget) frame.startDragging();
  };
  return (
    <div class={focused ? 'titlebar' : 'titlebar is-blurred'} onMouseDown={onStripDown}>
      <div class="titlebar-buttons">
        <button type="button" class="titlebar-btn" aria-label={t('window.minimize')} title={t('window.minimize')} onClick={frame.minimize}>
          <Icon name="windowMinimize" size={14} />
        </button>
        <button
          type="button"
          class="titlebar-btn"
          aria-label={maximized ? t('window.restore') : t('window.maximize')}
          title={maximized ? t('window.restore') : t('window.maximize')}
          onClick={() => {
            // Read the state back once the window has acted: a host without a real window sends no resize.
            void frame.toggleMaximize().then(reread);
          }}
        >
          <Icon name={maximized ? 'windowRestore' : 'windowMaximize'} size={14} />
        </button>
        <button
          type="button"
          class="titlebar-btn titlebar-close"
          aria-label={t('window.close')}
          title={t('window.close')}
          onClick={frame.close}
        >
          <Icon name="windowClose" size={14} />
        </button>
      </div>
    </div>
  );
}

export function ToastList() {
  return (
    <div class="toasts" aria-live="polite">
      {toasts.list.value.map((toast) => (
        <div key={toast.id} class={'toast toast-' + toast.kind} role={toast.kind === 'error' ? 'alert' : 'status'}>
          {toast.kind !== 'info' && <span class="toast-dot" aria-hidden="true" />}
          <span class="toast-text">{toast.text}</span>
        </div>
      ))}
    </div>
  );
}
