// The power button: a list of the gateway's power actions in two groups, and the dialog that confirms one.
import { useEffect, useRef, useState } from 'preact/hooks';
import { translate as t } from '../i18n/language';
import { Button, Dialog } from '../ui/components';
import { Icon } from '../ui/icons';
import { toast } from '../ui/toasts';
import { connectionFlags, gatewayApi, type PowerAction } from './api';
import { isManual, POWER_GROUPS, sendPowerAction } from './power';

export function PowerMenu() {
  const [open, setOpen] = useState(false);
  const [chosen, setChosen] = useState<PowerAction | null>(null);
  const wrap = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onPointer = (e: Event) => {
      if (!wrap.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('pointerdown', onPointer, true);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);
  return (
    <div class="power-menu" ref={wrap}>
      <Button aria-haspopup="menu" expanded={open} onClick={() => setOpen(!open)}>
        <Icon name="power" size={16} /> {t('power.menu')}
      </Button>
      {open && (
        <div class="row-menu power-list" role="menu">
          {POWER_GROUPS.map((group, g) => (
            <div key={group.label} role="group" aria-label={t(group.label)} class={g > 0 ? 'power-group has-divider' : 'power-group'}>
              <div class="muted small power-group-title">{t(group.label)}</div>
              {group.actions.map((action) => (
                <button
                  key={action}
                  type="button"
                  role="menuitem"
                  class={group.manual ? 'row-menu-item is-danger' : 'row-menu-item'}
                  onClick={() => {
                    setOpen(false);
                    setChosen(action);
                  }}
                >
                  {t('power.' + action)}
                </button>
              ))}
            </div>
          ))}
        </div>
      )}
      {chosen && <PowerDialog action={chosen} onClose={() => setChosen(null)} />}
    </div>
  );
}

function PowerDialog({ action, onClose }: { action: PowerAction; onClose: () => void }) {
  const [busy, setBusy] = useState(false);
  const [someoneThere, setSomeoneThere] = useState(false);
  const manual = isManual(action);
  const confirm = async () => {
    setBusy(true);
    const problem = await sendPowerAction(gatewayApi, connectionFlags, action, () => Date.now());
    setBusy(false);
    if (problem === null) onClose();
    else toast('error', t(problem));
  };
  return (
    <Dialog
      open
      title={t(`power.${action}Title`)}
      dismissable={!busy}
      onClose={onClose}
      footer={
        <>
          <button type="button" class="btn btn-default" autofocus disabled={busy} onClick={onClose}>
            {t('cancel')}
          </button>
          <Button variant={manual ? 'danger' : 'primary'} busy={busy} disabled={manual && !someoneThere} onClick={confirm}>
            {t(`power.${action}Confirm`)}
          </Button>
        </>
      }
    >
      <p>{t(`power.${action}Body`)}</p>
      {manual && (
        <label class="checkbox-row">
          <input type="checkbox" checked={someoneThere} onChange={(e) => setSomeoneThere((e.currentTarget as HTMLInputElement).checked)} />{' '}
          {t('power.someoneThere')}
        </label>
      )}
    </Dialog>
  );
}
