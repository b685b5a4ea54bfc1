// The shared building blocks of every screen: banner, button, dialog, fields, switch, card, info tip,
// fingerprint field, tab strip, select field, row menu, text area, segmented control.
//
// Every text that reaches these pieces is rendered as text (JSX children and attributes), never as markup, so
// names and messages from the gateway or from people cannot inject anything.
import type { ComponentChildren, Ref } from 'preact';
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { translate as t } from '../i18n/language';
import { enterRunsMain, enterSaves, firstFocus, mainButton, oneAtATime, type DialogControl } from './enter_key';

const cx = (...names: (string | false | null | undefined)[]) => names.filter(Boolean).join(' ');

function isRtl(): boolean {
  return document.documentElement.getAttribute('dir') === 'rtl';
}

export type BannerKind = 'info' | 'success' | 'warning' | 'danger' | 'muted';

export function Banner({
  kind = 'info',
  title,
  children,
  actions,
}: {
  kind?: BannerKind;
  title?: ComponentChildren;
  children?: ComponentChildren;
  actions?: ComponentChildren;
}) {
  return (
    <div class={cx('banner', 'banner-' + kind)} role={kind === 'danger' || kind === 'warning' ? 'alert' : 'status'}>
      <div class="banner-body">
        {title !== undefined && <div class="banner-title">{title}</div>}
        {children !== undefined && <div class="banner-text">{children}</div>}
      </div>
      {actions !== undefined && <div class="banner-actions">{actions}</div>}
    </div>
  );
}

export type ButtonVariant = 'default' | 'primary' | 'ghost' | 'danger';

export interface ButtonProps {
  variant?: ButtonVariant;
  busy?: boolean;
  block?: boolean;
  current?: boolean;
  pressed?: boolean;
  expanded?: boolean;
  disabled?: boolean;
  title?: string;
  type?: 'button' | 'submit';
  class?: string;
  id?: string;
  onClick?: (e: MouseEvent) => void;
  children?: ComponentChildren;
  buttonRef?: Ref<HTMLButtonElement>;
  'aria-label'?: string;
  'aria-haspopup'?: 'menu' | 'dialog' | 'listbox' | 'true' | boolean;
}

export function Button({
  variant = 'default',
  busy = false,
  block = false,
  current,
  pressed,
  expanded,
  disabled = false,
  title,
  type = 'button',
  class: cls,
  id,
  onClick,
  children,
  buttonRef,
  ...aria
}: ButtonProps) {
  return (
    <button
      ref={buttonRef}
      id={id}
      type={type}
      class={cx('btn', 'btn-' + variant, block && 'btn-block', busy && 'is-busy', cls)}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      aria-current={current ? 'page' : undefined}
      aria-pressed={pressed}
      aria-expanded={expanded}
      title={title}
      onClick={onClick}
      {...aria}
    >
      {busy && <span class="spinner" aria-hidden="true" />}
      {children}
    </button>
  );
}

/** A dialog's footer: the action (busy while it runs) and Cancel (disabled meanwhile). */
export function ActionCancelButtons({
  label,
  variant = 'primary',
  busy = false,
  disabled = false,
  onAction,
  onCancel,
}: {
  label: string;
  variant?: 'primary' | 'danger';
  busy?: boolean;
  /** The action only; Cancel stays. */
  disabled?: boolean;
  onAction: () => void;
  onCancel: () => void;
}) {
  return (
    <>
      <Button variant={variant} busy={busy} disabled={disabled} onClick={onAction}>
        {label}
      </Button>
      <Button disabled={busy} onClick={onCancel}>
        {t('cancel')}
      </Button>
    </>
  );
}

/** The footer of a form dialog: Save and Cancel. */
export function SaveCancelButtons({ busy, onSave, onCancel }: { busy: boolean; onSave: () => void; onCancel: () => void }) {
  return <ActionCancelButtons label={t('save')} busy={busy} onAction={onSave} onCancel={onCancel} />;
}

/**
 * The main action of a dialog (a form's Save, a Create, a Search), for its button and for Enter alike: nothing
 * while `blocked` (running, or the form cannot be sent), and nothing while the promise of the last run is pending.
 */
export function useSaveAction(save: () => unknown, blocked: boolean): () => void {
  const [runner] = useState(oneAtATime);
  return () => {
    if (!blocked) runner(save);
  };
}

// The controls of `dialog` itself (not of a dialog opened inside it), with what the keyboard rules read of them.
function dialogControls(dialog: HTMLDialogElement): { elements: HTMLElement[]; controls: DialogControl[] } {
  const footer = dialog.querySelector(':scope > .dialog-inner > .dialog-footer');
  const elements = Array.from(dialog.querySelectorAll<HTMLElement>('input, select, textarea, button, [autofocus]')).filter(
    (el) => el.closest('dialog') === dialog,
  );
  const controls = elements.map((el): DialogControl => {
    const inFooter = el.tagName === 'BUTTON' && footer?.contains(el) === true;
    const kind = el.classList.contains('btn-danger') ? 'danger' : el.classList.contains('btn-primary') ? 'primary' : 'other';
    return {
      footer: inFooter ? kind : undefined,
      autofocus: el.hasAttribute('autofocus'),
      disabled: (el as HTMLButtonElement).disabled === true,
    };
  });
  return { elements, controls };
}

// Marks the dialog while its body holds more than is in view above or below, for the edges that say so.
function useOverflowEdges(dialog: { current: HTMLDialogElement | null }, body: { current: HTMLDivElement | null }, open: boolean) {
  useLayoutEffect(() => {
    const el = dialog.current;
    const content = body.current;
    if (!open || !el || !content) return;
    // Attributes rather than classes: the dialog's class list is the renderer's.
    const update = () => {
      el.toggleAttribute('data-more-above', content.scrollTop > 1);
      el.toggleAttribute('data-more-below', content.scrollTop + content.clientHeight < content.scrollHeight - 1);
    };
    update();
    content.addEventListener('scroll', update, { passive: true });
    const sizes = new ResizeObserver(update);
    sizes.observe(content);
    const changes = new MutationObserver(update);
    changes.observe(content, { childList: true, subtree: true, characterData: true });
    return () => {
      content.removeEventListener('scroll', update);
      sizes.disconnect();
      changes.disconnect();
    };
  }, [open]);
}

/**
 * A modal dialog, closed by Escape and by a click on the backdrop unless not dismissable.
 *
 * The footer's first primary button, else its first danger one, is the dialog's main button. Enter in one of
 * the dialog's single-line fields runs it when it is enabled and not a danger one: `onEnter` when given (the
 * button's own action from `useSaveAction`, so that two presses run it once), else a click on it. Enter in a
 * text area, a select, on a button or in a form of the body keeps its own meaning. When the main button is a
 * danger one, the dialog opens with the focus on the footer's safe button (Cancel) unless a control is marked
 * autofocus. While the body holds more than is in view it scrolls, and an edge at the title or the footer says so.
 */
export function Dialog({
  open,
  title,
  width = 460,
  dismissable = true,
  onClose,
  onEnter,
  footer,
  children,
  class: cls,
}: {
  open: boolean;
  title: ComponentChildren;
  width?: number;
  dismissable?: boolean;
  onClose?: () => void;
  onEnter?: () => void;
  footer?: ComponentChildren;
  children?: ComponentChildren;
  class?: string;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const pressedOnBackdrop = useRef(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (open && !el.open) {
      el.showModal();
      const { elements, controls } = dialogControls(el);
      (elements[firstFocus(controls)] ?? el).focus();
    } else if (!open && el.open) {
      el.close();
    }
  }, [open]);
  useOverflowEdges(ref, bodyRef, open);
  if (!open) return null;
  const onCancel = (e: Event) => {
    e.preventDefault();
    if (dismissable) onClose?.();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const target = e.target as HTMLInputElement;
    const el = ref.current;
    // Only this dialog's own fields: a dialog opened from inside this one has its own main button, and a form
    // in the body submits itself.
    const form = target.closest?.('form');
    if (el && target.closest?.('dialog') === el && !(form && el.contains(form)) && enterSaves(e, target)) {
      const { elements, controls } = dialogControls(el);
      if (!enterRunsMain(controls)) return;
      e.preventDefault();
      if (onEnter) onEnter();
      else elements[mainButton(controls)]?.click();
      return;
    }
    // Escape is taken before the browser's own handling, which could close the dialog against our state.
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    if (dismissable) onClose?.();
  };
  // Only a press and a release both on the backdrop close the dialog. The dialog element is the target of a click
  // on the backdrop, but also of one on the dialog's own border and of a press in a field (selecting its text) let
  // go over the backdrop: the point must lie outside the dialog's box, at the press and at the release.
  const onBackdropPoint = (e: MouseEvent) => {
    const el = ref.current;
    if (!el || e.target !== el) return false;
    const box = el.getBoundingClientRect();
    return e.clientX < box.left || e.clientX > box.right || e.clientY < box.top || e.clientY > box.bottom;
  };
  const onPress = (e: PointerEvent) => {
    pressedOnBackdrop.current = onBackdropPoint(e);
  };
  const onBackdrop = (e: MouseEvent) => {
    const pressed = pressedOnBackdrop.current;
    pressedOnBackdrop.current = false;
    if (pressed && onBackdropPoint(e) && dismissable) onClose?.();
  };
  return (
    <dialog
      ref={ref}
      class={cx('dialog', cls)}
      style={{ width: `min(${width}px, calc(100vw - 32px))` }}
      aria-labelledby={titleId}
      onCancel={onCancel}
      onKeyDown={onKeyDown}
      onPointerDown={onPress}
      onClick={onBackdrop}
    >
      <div class="dialog-inner">
        <h2 class="dialog-title" id={titleId}>
          {title}
        </h2>
        <div class="dialog-content" ref={bodyRef}>
          {children}
        </div>
        {footer !== undefined && <div class="dialog-footer">{footer}</div>}
      </div>
    </dialog>
  );
}

/** A field's or a change's error; nothing when there is none. */
export function FieldError({ id, text }: { id?: string; text: string | null | undefined | false }) {
  if (!text) return null;
  return (
    <div class="field-error" id={id} role="alert">
      {text}
    </div>
  );
}

/** A field's label, with what stands beside it (an info tip, a small button). */
export function FieldLabelRow({ id, label, extra }: { id: string; label: ComponentChildren; extra?: ComponentChildren }) {
  return (
    <div class="field-label-row">
      <label for={id} class="field-label">
        {label}
      </label>
      {extra}
    </div>
  );
}

/** A small "i" button whose text is its tooltip and its accessible name. */
export function InfoTip({ text }: { text: string }) {
  return (
    <button type="button" class="info-tip" title={text} aria-label={text}>
      <span aria-hidden="true">i</span>
    </button>
  );
}

export interface TextFieldProps {
  id?: string;
  label: ComponentChildren;
  extra?: ComponentChildren;
  value: string;
  onInput: (value: string) => void;
  type?: 'text' | 'password' | 'email' | 'number' | 'search' | 'tel' | 'url';
  placeholder?: string;
  maxLength?: number;
  inputMode?: string;
  autocomplete?: string;
  ltr?: boolean;
  mono?: boolean;
  error?: string | null;
  disabled?: boolean;
  inputRef?: Ref<HTMLInputElement>;
  autofocus?: boolean;
}

export function TextField({
  id,
  label,
  extra,
  value,
  onInput,
  type = 'text',
  placeholder,
  maxLength,
  inputMode,
  autocomplete = 'off',
  ltr = false,
  mono = false,
  error,
  disabled,
  inputRef,
  autofocus,
}: TextFieldProps) {
  const ownId = useId();
  const fieldId = id ?? ownId;
  const errorId = fieldId + '-error';
  return (
    <div class={cx('field', error && 'has-error')}>
      <FieldLabelRow id={fieldId} label={label} extra={extra} />
      <input
        ref={inputRef}
        id={fieldId}
        class={cx('input', mono && 'mono')}
        // The element's typings narrow per type; every type offered here takes the same attributes.
        type={type as 'text'}
        value={value}
        placeholder={placeholder}
        maxLength={maxLength}
        inputMode={inputMode}
        autocomplete={autocomplete}
        dir={ltr ? 'ltr' : undefined}
        disabled={disabled}
        autofocus={autofocus}
        spellcheck={false}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? errorId : undefined}
        onInput={(e) => onInput((e.currentTarget as HTMLInputElement).value)}
      />
      <FieldError id={errorId} text={error} />
    </div>
  );
}

export function TextAreaField({
  id,
  label,
  extra,
  value,
  onInput,
  rows = 4,
  placeholder,
  disabled,
  ltr = false,
  mono = false,
  onBlur,
}: {
  id?: string;
  label: ComponentChildren;
  extra?: ComponentChildren;
  value: string;
  onInput: (value: string) => void;
  rows?: number;
  placeholder?: string;
  disabled?: boolean;
  ltr?: boolean;
  mono?: boolean;
  onBlur?: () => void;
}) {
  const ownId = useId();
  const fieldId = id ?? ownId;
  return (
    <div class="field">
      <FieldLabelRow id={fieldId} label={label} extra={extra} />
      <textarea
        id={fieldId}
        class={cx('input', 'textarea', mono && 'mono')}
        rows={rows}
        value={value}
        placeholder={placeholder}
        disabled={disabled}
        dir={ltr ? 'ltr' : 'auto'}
        spellcheck={false}
        onInput={(e) => onInput((e.currentTarget as HTMLTextAreaElement).value)}
        onBlur={onBlur}
      />
    </div>
  );
}

export function Switch({
  id,
  label,
  description,
  checked,
  onChange,
  disabled,
}: {
  id?: string;
  label: ComponentChildren;
  description?: ComponentChildren;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}) {
  const ownId = useId();
  const fieldId = id ?? ownId;
  return (
    <div class="switch-row">
      <input
        id={fieldId}
        type="checkbox"
        role="switch"
        class="switch"
        checked={checked}
        aria-checked={checked}
        disabled={disabled}
        onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)}
      />
      <div class="switch-text">
        <label for={fieldId}>{label}</label>
        {description !== undefined && <div class="muted small">{description}</div>}
      </div>
    </div>
  );
}

export function Card({
  title,
  tip,
  actions,
  subtitle,
  fill = false,
  children,
  class: cls,
}: {
  title?: ComponentChildren;
  tip?: string;
  actions?: ComponentChildren;
  subtitle?: ComponentChildren;
  fill?: boolean;
  children?: ComponentChildren;
  class?: string;
}) {
  const hasHead = title !== undefined || actions !== undefined || subtitle !== undefined;
  return (
    <section class={cx('card', fill && 'card-fill', cls)}>
      {hasHead && (
        <header class="card-head">
          <div class="card-head-row">
            {title !== undefined && <h2 class="card-title">{title}</h2>}
            {tip !== undefined && <InfoTip text={tip} />}
            {actions !== undefined && <div class="card-actions">{actions}</div>}
          </div>
          {subtitle !== undefined && <p class="card-subtitle">{subtitle}</p>}
        </header>
      )}
      <div class="card-body">{children}</div>
    </section>
  );
}

/** Groups a fingerprint in blocks of four for reading aloud and comparing. */
export function groupFingerprint(value: string): string {
  return (value.match(/.{1,4}/g) ?? []).join(' ');
}

/** Copies a text to the clipboard; `copied` is true for two seconds after it worked. */
export function useCopy(): { copied: boolean; copy: (text: string) => void } {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = (text: string) => {
    navigator.clipboard?.writeText(text).then(
      () => setCopied(true),
      () => undefined,
    );
  };
  return { copied, copy };
}

export function FingerprintField({ label, value }: { label: ComponentChildren; value: string }) {
  const { copied, copy } = useCopy();
  return (
    <div class="field fingerprint">
      <div class="field-label-row">
        <span class="field-label">{label}</span>
        <Button variant="ghost" class="btn-small" onClick={() => copy(value)}>
          {copied ? t('logsCopied') : t('logsCopy')}
        </Button>
      </div>
      <div class="fingerprint-value mono" dir="ltr">
        {groupFingerprint(value)}
      </div>
    </div>
  );
}

// The index that an arrow key moves to, wrapping at both ends.
export function stepIndex(index: number, count: number, forward: boolean): number {
  return (index + (forward ? 1 : -1) + count) % count;
}

/**
 * Buttons of which one is current: only that one is in the tab order, and the arrow keys (left and right as
 * the text runs, up and down too when `vertical`) move both the choice and the focus, wrapping at both ends.
 */
function RovingButtons<T extends string>({
  items,
  value,
  onChange,
  role,
  itemClass,
  vertical = false,
  disabled,
}: {
  items: readonly { value: T; label: ComponentChildren }[];
  value: T;
  onChange: (value: T) => void;
  role: 'tab' | 'radio';
  itemClass: string;
  vertical?: boolean;
  disabled?: boolean;
}) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const onKey = (e: KeyboardEvent, index: number) => {
    let forward: boolean;
    if (vertical && e.key === 'ArrowDown') forward = true;
    else if (vertical && e.key === 'ArrowUp') forward = false;
    else if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') forward = (e.key === 'ArrowRight') !== isRtl();
    else return;
    e.preventDefault();
    const next = stepIndex(index, items.length, forward);
    onChange(items[next]!.value);
    refs.current[next]?.focus();
  };
  return (
    <>
      {items.map((o, i) => {
        const current = o.value === value;
        return (
          <button
            key={o.value}
            ref={(el) => {
              refs.current[i] = el;
            }}
            type="button"
            role={role}
            class={cx(itemClass, current && 'is-active')}
            aria-selected={role === 'tab' ? current : undefined}
            aria-checked={role === 'radio' ? current : undefined}
            tabIndex={current ? 0 : -1}
            disabled={disabled}
            onClick={() => onChange(o.value)}
            onKeyDown={(e) => onKey(e, i)}
          >
            {o.label}
          </button>
        );
      })}
    </>
  );
}

export function TabStrip<T extends string>({
  tabs,
  value,
  onChange,
  label,
}: {
  tabs: readonly { id: T; label: ComponentChildren }[];
  value: T;
  onChange: (id: T) => void;
  label?: string;
}) {
  return (
    <div class="tabs" role="tablist" aria-label={label}>
      <RovingButtons items={tabs.map((tab) => ({ value: tab.id, label: tab.label }))} value={value} onChange={onChange} role="tab" itemClass="tab" />
    </div>
  );
}

/** The `<option>`s of a select. */
export function OptionList({ options }: { options: readonly { value: string; label: string }[] }) {
  return (
    <>
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </>
  );
}

export function SelectField<T extends string>({
  id,
  label,
  extra,
  value,
  options,
  onChange,
  disabled,
  selectRef,
}: {
  id?: string;
  label?: ComponentChildren;
  extra?: ComponentChildren;
  value: T;
  options: readonly { value: T; label: string }[];
  onChange: (value: T) => void;
  disabled?: boolean;
  selectRef?: Ref<HTMLSelectElement>;
}) {
  const ownId = useId();
  const fieldId = id ?? ownId;
  return (
    <div class="field">
      {label !== undefined && (
        <FieldLabelRow id={fieldId} label={label} extra={extra} />
      )}
      <select
        ref={selectRef}
        id={fieldId}
        class="input select"
        value={value}
        disabled={disabled}
        onChange={(e) => onChange((e.currentTarget as HTMLSelectElement).value as T)}
      >
        <OptionList options={options} />
      </select>
    </div>
  );
}

export function SegmentedControl<T extends string>({
  options,
  value,
  onChange,
  label,
  disabled,
}: {
  options: readonly { value: T; label: ComponentChildren }[];
  value: T;
  onChange: (value: T) => void;
  label?: string;
  disabled?: boolean;
}) {
  return (
    <div class="segmented" role="radiogroup" aria-label={label}>
      <RovingButtons items={options} value={value} onChange={onChange} role="radio" itemClass="segment" vertical disabled={disabled} />
    </div>
  );
}

export interface MenuItem {
  label: string;
  onSelect: () => void;
  disabled?: boolean;
  danger?: boolean;
}

/** Where the row menu's list goes: below the button (above when only there is room), end edges aligned. */
export function placeMenu(
  button: { top: number; bottom: number; left: number; right: number },
  menu: { width: number; height: number },
  viewport: { width: number; height: number },
  rtl: boolean,
): { top: number; left: number } {
  const gap = 4;
  const roomBelow = viewport.height - button.bottom - gap >= menu.height + gap;
  const roomAbove = button.top - gap >= menu.height + gap;
  let top = !roomBelow && roomAbove ? button.top - gap - menu.height : button.bottom + gap;
  let left = rtl ? button.left : button.right - menu.width;
  left = Math.min(Math.max(left, gap), viewport.width - menu.width - gap);
  top = Math.min(Math.max(top, gap), Math.max(gap, viewport.height - menu.height - gap));
  return { top, left };
}

export function ActionsMenu({ items, defaultOpen = false }: { items: readonly MenuItem[]; defaultOpen?: boolean }) {
  const [open, setOpen] = useState(defaultOpen);
  const [pos, setPos] = useState<{ top: number; left: number } | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (!open) {
      setPos(null);
      return;
    }
    const b = buttonRef.current?.getBoundingClientRect();
    const l = listRef.current?.getBoundingClientRect();
    if (b && l) {
      setPos(placeMenu(b, l, { width: window.innerWidth, height: window.innerHeight }, isRtl()));
    }
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    // A scroll that moved the button takes the menu away; a scroll event that arrives after the menu opened
    // but belongs to a scroll before it (they come a frame late) leaves the button where it was.
    const at = buttonRef.current?.getBoundingClientRect();
    const onScroll = () => {
      const now = buttonRef.current?.getBoundingClientRect();
      if (!at || !now || now.top !== at.top || now.left !== at.left) close();
    };
    const onPointer = (e: Event) => {
      const target = e.target as Node;
      if (listRef.current?.contains(target) || buttonRef.current?.contains(target)) return;
      close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        close();
        buttonRef.current?.focus();
      }
    };
    document.addEventListener('pointerdown', onPointer, true);
    document.addEventListener('keydown', onKey);
    window.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', close);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      document.removeEventListener('keydown', onKey);
      window.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', close);
    };
  }, [open]);
  if (items.length === 0) return null;
  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        class="btn btn-ghost btn-icon row-menu-button"
        aria-label={t('logging.actions')}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <span aria-hidden="true">{'\u22EF'}</span>
      </button>
      {open && (
        <div
          ref={listRef}
          class="row-menu"
          role="menu"
          style={pos ? { top: pos.top + 'px', left: pos.left + 'px' } : { visibility: 'hidden', top: '0', left: '0' }}
        >
          {items.map((item, i) => (
            <button
              key={i}
              type="button"
              role="menuitem"
              class={cx('row-menu-item', item.danger && 'is-danger')}
              disabled={item.disabled}
              onClick={() => {
                setOpen(false);
                item.onSelect();
              }}
            >
              {item.label}
            </button>
          ))}
        </div>
      )}
    </>
  );
}
