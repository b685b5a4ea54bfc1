// The frame of the list cards the settings and gateway screens share: a table of items with a row menu, the
// add or edit dialog opened on one item, and the delete confirmation with its busy state. What each list shows
// and what its changes do stay with the screen; only the frame lives here.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { translate as t } from '../i18n/language';
import { ActionCancelButtons, Dialog, useSaveAction, type MenuItem } from './components';

/** The add or edit dialog of a list: open on an item (null to add one), closed with whether it changed anything. */
export interface ItemDialog<T> {
  /** The item the dialog is open on and a key that is new on every opening; null while closed. */
  open: { item: T | null; n: number } | null;
  show: (item: T | null) => void;
  close: (changed?: boolean) => void;
}

/** `after` runs when the dialog closes having changed something (typically the list's reload). */
export function useItemDialog<T>(after: () => unknown): ItemDialog<T> {
  const [open, setOpen] = useState<{ item: T | null; n: number } | null>(null);
  return {
    open,
    show: (item) => setOpen({ item, n: Date.now() }),
    close: (changed = false) => {
      setOpen(null);
      if (changed) void after();
    },
  };
}

/** An item waiting for the user to confirm its deletion, and whether the deletion is under way. */
export interface ConfirmDelete<T> {
  target: T | null;
  busy: boolean;
  ask: (item: T) => void;
  cancel: () => void;
  confirm: () => Promise<void>;
}

/**
 * `remove` deletes the item and says whether it is gone (false keeps the confirmation open, its error shown by
 * the card); `after` runs after every attempt, once the confirmation is closed when it went through.
 */
export function useConfirmDelete<T>(remove: (item: T) => Promise<boolean>, after?: () => unknown): ConfirmDelete<T> {
  const [target, setTarget] = useState<T | null>(null);
  const [busy, setBusy] = useState(false);
  return {
    target,
    busy,
    ask: (item) => {
      setBusy(false);
      setTarget(item);
    },
    cancel: () => setTarget(null),
    confirm: async () => {
      if (target === null || busy) return;
      setBusy(true);
      let gone = false;
      try {
        gone = await remove(target);
      } finally {
        setBusy(false);
      }
      if (gone) setTarget(null);
      await after?.();
    },
  };
}

/** A delete's confirmation: Delete (busy while it runs, `disabled` when it may not run) and Cancel. */
export function DeleteDialog({
  open = true,
  class: cls,
  title,
  busy,
  disabled,
  onDelete,
  onClose,
  children,
}: {
  open?: boolean;
  class?: string;
  title: ComponentChildren;
  busy: boolean;
  disabled?: boolean;
  onDelete: () => void;
  onClose: () => void;
  children?: ComponentChildren;
}) {
  return (
    <Dialog
      open={open}
      class={cls}
      title={title}
      dismissable={!busy}
      onClose={onClose}
      footer={<ActionCancelButtons label={t('common.delete')} variant="danger" busy={busy} disabled={disabled} onAction={onDelete} onCancel={onClose} />}
    >
      {children}
    </Dialog>
  );
}

/** The confirmation of a `useConfirmDelete`; not dismissable while the delete runs. */
export function ConfirmDeleteDialog<T>({ state, title, children }: { state: ConfirmDelete<T>; title: ComponentChildren; children?: ComponentChildren }) {
  return (
    <DeleteDialog open={state.target !== null} title={title} busy={state.busy} onDelete={() => void state.confirm()} onClose={state.cancel}>
      {children}
    </DeleteDialog>
  );
}

/** The row menu of most lists: Edit, then Delete (marked as dangerous). */
export function editDeleteItems(onEdit: () => void, onDelete: () => void, deleteDisabled = false): MenuItem[] {
  return [
    { label: t('common.edit'), onSelect: onEdit },
    { label: t('common.delete'), danger: true, disabled: deleteDisabled, onSelect: onDelete },
  ];
}

/**
 * A list's table: the heads (false ones are left out) and a last, empty head over the row menus; the rows are the
 * children. `scroll` wraps it in the horizontal scroller.
 */
export function ListTable({
  class: cls,
  heads,
  menuLabel,
  scroll = true,
  children,
}: {
  class: string;
  heads: readonly ComponentChildren[];
  menuLabel?: string;
  scroll?: boolean;
  children: ComponentChildren;
}) {
  const table = (
    <table class={'data-table ' + cls}>
      <thead>
        <tr>
          {heads.map((h, i) => (h === false ? null : <th key={i}>{h}</th>))}
          <th aria-label={menuLabel} />
        </tr>
      </thead>
      <tbody>{children}</tbody>
    </table>
  );
  return scroll ? <div class="table-scroll">{table}</div> : table;
}

/**
 * An add or edit dialog: Save (busy while saving) and Cancel; not dismissable while saving. Enter in a
 * single-line field saves as the Save button does; a Save still running is not started again.
 */
export function FormDialog({
  open = true,
  title,
  saving,
  onSave,
  onClose,
  width,
  class: cls,
  disabled,
  children,
}: {
  open?: boolean;
  title: ComponentChildren;
  saving: boolean;
  /** Save only, while the form cannot be saved. */
  disabled?: boolean;
  /** Give the save's promise, so that it is not started again while it runs. */
  onSave: () => unknown;
  onClose: () => void;
  width?: number;
  class?: string;
  children: ComponentChildren;
}) {
  const save = useSaveAction(onSave, saving || disabled === true);
  return (
    <Dialog
      open={open}
      class={cls}
      title={title}
      dismissable={!saving}
      onClose={onClose}
      onEnter={save}
      width={width}
      footer={<ActionCancelButtons label={t('save')} busy={saving} disabled={disabled} onAction={save} onCancel={onClose} />}
    >
      {children}
    </Dialog>
  );
}
