// The administrator's cards on the settings page: the cashiers with their form, and the roles with the role
// editor. The commands keep the rules (one active admin at least, unique names, roles in use); the cards add the
// guards that spare the user from meeting them.
import { useEffect, useState } from 'preact/hooks';
import { errorKey, invoke } from '../bridge';
import { translate as t } from '../i18n/language';
import { ActionsMenu, Button, Card, FieldError, InfoTip, SelectField, Switch, TextField } from '../ui/components';
import { ConfirmDeleteDialog, FormDialog, useConfirmDelete } from '../ui/list_card';
import { toast } from '../ui/toasts';
import { initialRole, isLastAdmin, lockedPermissions, PERMISSION_TOTAL, roleLock, togglePermission, type CashierRow, type RoleRow } from './role_rules';
import { accessSession, BUILT_IN_ROLES, cashierErrorText, PERMISSION_GROUPS, roleLabel } from './session';
import './cashiers.css';

const errorText = (e: unknown) => cashierErrorText(errorKey(e), t);
const labelOf = (role: Pick<RoleRow, 'id' | 'name'>) => roleLabel(role.id, role.name, t);

/** Deletes one cashier or role: the toast says how it went; `then` runs once it is gone. */
async function removeWith(command: string, id: string, doneKey: string, then: () => void): Promise<boolean> {
  try {
    await invoke(command, { id });
    toast('success', t(doneKey));
    then();
    return true;
  } catch (e) {
    toast('error', errorText(e));
    return false;
  }
}

/** What the cashier and role dialogs share: the name (unique among its kind), whether saving was tried, and the save. */
function useNamedSave(takenKey: string, takenText: string) {
  const [name, setName] = useState('');
  const [tried, setTried] = useState(false);
  const [saving, setSaving] = useState(false);
  const [nameTaken, setNameTaken] = useState(false);
  const error = name.trim() === '' ? t('cashiersErrorNameRequired') : nameTaken ? t(takenText) : null;
  return {
    name,
    tried,
    saving,
    /** The message under the name: after a first try, or at once when the name was refused as taken. */
    nameError: tried || nameTaken ? error : null,
    input: (value: string) => {
      setName(value);
      setNameTaken(false);
    },
    reset: (initial: string) => {
      setName(initial);
      setTried(false);
      setSaving(false);
      setNameTaken(false);
    },
    /** Saves unless the name is empty or `blocked`; a taken name is shown under the field, other errors in a toast. */
    submit: async (blocked: boolean, onSaved: () => void, doneKey: string, command: string, args: Record<string, unknown>) => {
      setTried(true);
      if (saving || name.trim() === '' || blocked) return;
      setSaving(true);
      try {
        await invoke(command, args);
        toast('success', t(doneKey));
        onSaved();
      } catch (err) {
        if (errorKey(err) === takenKey) setNameTaken(true);
        else toast('error', errorText(err));
      } finally {
        setSaving(false);
      }
    },
  };
}

/** The form of the cashier and role dialogs, its name field first; Enter in a field saves, as in every form dialog. */
function NamedFormDialog({
  named,
  open,
  title,
  width,
  id,
  onSave,
  onClose,
  children,
}: {
  named: ReturnType<typeof useNamedSave>;
  open: boolean;
  title: string;
  width?: number;
  id: string;
  onSave: () => Promise<void>;
  onClose: () => void;
  children: preact.ComponentChildren;
}) {
  return (
    <FormDialog open={open} title={title} width={width} saving={named.saving} onSave={onSave} onClose={onClose}>
      <div class="form">
        <TextField id={id} label={t('wifiSales.paymentMethod.nameLabel')} value={named.name} maxLength={40} onInput={named.input} error={named.nameError} />
        {children}
      </div>
    </FormDialog>
  );
}

function Pill({ tone, children }: { tone: 'success' | 'neutral' | 'outline'; children: preact.ComponentChildren }) {
  return <span class={'pill pill-' + tone}>{children}</span>;
}

/** The cashier list. `onChanged` gets the new list after a change made here. */
export function CashiersCard({ version, onChanged }: { version: number; onChanged: (list: CashierRow[]) => void }) {
  const [cashiers, setCashiers] = useState<CashierRow[]>([]);
  const [roles, setRoles] = useState<RoleRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [form, setForm] = useState<{ cashier: CashierRow | null } | null>(null);

  const load = async (changed = false) => {
    setLoading(true);
    try {
      const list = await invoke<CashierRow[]>('cashiers_list');
      setCashiers(list);
      // After a change the owner reads the session again and then reloads both cards; the change may have ended
      // this cashier's own session, so the roles are not read here in the meantime.
      if (changed) onChanged(list);
      else setRoles(await invoke<RoleRow[]>('roles_list'));
    } catch (e) {
      toast('error', errorText(e));
    } finally {
      setLoading(false);
    }
  };
  useEffect(() => {
    void load();
  }, [version]);

  const setActive = async (c: CashierRow) => {
    try {
      await invoke('cashier_set_active', { id: c.id, active: !c.active });
      void load(true);
    } catch (e) {
      toast('error', errorText(e));
    }
  };
  const deleting = useConfirmDelete<CashierRow>((c) =>
    removeWith('cashier_delete', c.id, 'cashiersDeleted', () => {
      void load(true);
    }),
  );

  return (
    <Card
      title={t('cashiersTitle')}
      tip={t('cashiersAboutRequired')}
      class="cashiers-card"
      actions={
        <Button variant="primary" onClick={() => setForm({ cashier: null })}>
          {t('cashiersAdd')}
        </Button>
      }
    >
      {loading && cashiers.length === 0 ? (
        <p class="muted">{t('loading')}</p>
      ) : cashiers.length === 0 ? (
        <p class="muted">{t('cashiersEmpty')}</p>
      ) : (
        <table class="data-table cashiers-table">
          <thead>
            <tr>
              <th>{t('wifiSales.paymentMethod.nameLabel')}</th>
              <th>{t('roles.role')}</th>
              <th>{t('wifiSales.columns.status')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {cashiers.map((c) => {
              const role = roles.find((r) => r.id === c.role_id);
              const last = isLastAdmin(c, cashiers);
              return (
                <tr key={c.id} data-name={c.name}>
                  <td>
                    <strong>{c.name}</strong>
                  </td>
                  <td>
                    <Pill tone="outline">{role ? labelOf(role) : ''}</Pill>
                  </td>
                  <td>
                    <Pill tone={c.active ? 'success' : 'neutral'}>{t(c.active ? 'common.enabled' : 'common.disabled')}</Pill>
                  </td>
                  <td>
                    <ActionsMenu
                      items={[
                        { label: t('common.edit'), onSelect: () => setForm({ cashier: c }) },
                        { label: t(c.active ? 'campaigns.deactivate' : 'campaigns.activate'), disabled: last, onSelect: () => void setActive(c) },
                        { label: t('common.delete'), danger: true, disabled: last, onSelect: () => deleting.ask(c) },
                      ]}
                    />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <CashierForm
        open={form !== null}
        cashier={form?.cashier ?? null}
        cashiers={cashiers}
        roles={roles}
        onClose={() => setForm(null)}
        onSaved={() => {
          setForm(null);
          void load(true);
        }}
      />
      <ConfirmDeleteDialog state={deleting} title={t('cashiersDeleteTitle')}>
        <p>{deleting.target ? t('cashiersDeleteConfirm', { name: deleting.target.name }) : ''}</p>
      </ConfirmDeleteDialog>
    </Card>
  );
}

function CashierForm({ open, cashier, cashiers, roles, onClose, onSaved }: {
  open: boolean;
  cashier: CashierRow | null;
  cashiers: CashierRow[];
  roles: RoleRow[];
  onClose: () => void;
  onSaved: () => void;
}) {
  const named = useNamedSave('cashier.name_taken', 'cashiersErrorNameTaken');
  const [roleId, setRoleId] = useState('staff');
  const [password, setPassword] = useState('');
  const [active, setActive] = useState(true);
  useEffect(() => {
    if (!open) return;
    named.reset(cashier?.name ?? '');
    setRoleId(initialRole(cashier, cashiers));
    setPassword('');
    setActive(cashier?.active ?? true);
  }, [open, cashier]);
  const lock = roleLock(cashier, cashiers);
  const last = cashier !== null && isLastAdmin(cashier, cashiers);
  const passwordError = cashier === null && password.trim() === '' ? t('cashiersErrorPasswordRequired') : null;
  const save = () =>
    named.submit(passwordError !== null, onSaved, cashier ? 'cashiersUpdated' : 'cashiersCreated', 'cashier_save', {
      cashier: { id: cashier?.id ?? null, name: named.name.trim(), password: password === '' ? null : password, role_id: roleId, active },
    });
  return (
    <NamedFormDialog named={named} open={open} title={t(cashier ? 'cashiersEditTitle' : 'cashiersAdd')} id="cashier-name" onSave={save} onClose={onClose}>
      <SelectField
        id="cashier-role"
        label={t('roles.role')}
        extra={lock ? <InfoTip text={t(lock)} /> : undefined}
        value={roleId}
        disabled={lock !== null}
        onChange={setRoleId}
        options={roles.map((r) => ({ value: r.id, label: labelOf(r) }))}
      />
      <TextField
        id="cashier-new-password"
        type="password"
        label={t('password')}
        value={password}
        autocomplete="new-password"
        placeholder={cashier ? t('internet.lines.dialog.passwordKeep') : undefined}
        onInput={setPassword}
        error={named.tried ? passwordError : null}
      />
      <Switch id="cashier-active" label={t('wifiSales.plan.activeLabel')} checked={active} disabled={last} onChange={setActive} />
    </NamedFormDialog>
  );
}

/** The roles. `onChanged` runs after a change made here. */
export function RolesCard({ version, onChanged }: { version: number; onChanged: () => void }) {
  const [roles, setRoles] = useState<RoleRow[]>([]);
  const [editor, setEditor] = useState<{ role: RoleRow | null; copyOf: RoleRow | null } | null>(null);
  const load = async () => {
    if (!accessSession.admin.value) return;
    try {
      setRoles(await invoke<RoleRow[]>('roles_list'));
    } catch (e) {
      toast('error', errorText(e));
    }
  };
  useEffect(() => {
    void load();
  }, [version]);
  const askDelete = (role: RoleRow) => {
    if (role.cashiers > 0) toast('warning', t('rolesErrorInUse'));
    else deleting.ask(role);
  };
  const deleting = useConfirmDelete<RoleRow>((r) =>
    removeWith('role_delete', r.id, 'rolesDeleted', () => {
      onChanged();
      void load();
    }),
  );
  return (
    <Card
      title={t('rolesTitle')}
      tip={t('rolesAbout')}
      class="roles-card"
      actions={<Button onClick={() => setEditor({ role: null, copyOf: null })}>{t('rolesAdd')}</Button>}
    >
      <table class="data-table roles-table">
        <thead>
          <tr>
            <th>{t('wifiSales.paymentMethod.nameLabel')}</th>
            <th>{t('rolesPermissions')}</th>
            <th>{t('rolesCashiers')}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {roles.map((r) => (
            <tr key={r.id} data-role={r.id}>
              <td>
                <strong>{labelOf(r)}</strong> {r.built_in && <Pill tone="neutral">{t('rolesBuiltIn')}</Pill>}
              </td>
              <td>{t('rolesPermissionCount', { count: r.permissions.length, total: PERMISSION_TOTAL })}</td>
              <td>{r.cashiers}</td>
              <td>
                <ActionsMenu
                  items={
                    r.built_in
                      ? [{ label: t('rolesCopy'), onSelect: () => setEditor({ role: null, copyOf: r }) }]
                      : [
                          { label: t('common.edit'), onSelect: () => setEditor({ role: r, copyOf: null }) },
                          { label: t('rolesCopy'), onSelect: () => setEditor({ role: null, copyOf: r }) },
                          { label: t('common.delete'), danger: true, onSelect: () => askDelete(r) },
                        ]
                  }
                />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <RoleEditor
        open={editor !== null}
        role={editor?.role ?? null}
        copyOf={editor?.copyOf ?? null}
        onClose={() => setEditor(null)}
        onSaved={() => {
          setEditor(null);
          onChanged();
          void load();
        }}
      />
      <ConfirmDeleteDialog state={deleting} title={t('rolesDeleteTitle')}>
        <p>{deleting.target ? t('rolesDeleteConfirm', { name: deleting.target.name }) : ''}</p>
      </ConfirmDeleteDialog>
    </Card>
  );
}

function RoleEditor({ open, role, copyOf, onClose, onSaved }: {
  open: boolean;
  role: RoleRow | null;
  copyOf: RoleRow | null;
  onClose: () => void;
  onSaved: () => void;
}) {
  const named = useNamedSave('role.name_taken', 'rolesErrorNameTaken');
  const [permissions, setPermissions] = useState<string[]>([]);
  const [presetId, setPresetId] = useState('none');
  useEffect(() => {
    if (!open) return;
    named.reset(role?.name ?? '');
    setPermissions([...(role?.permissions ?? copyOf?.permissions ?? [])]);
    setPresetId('none');
  }, [open, role, copyOf]);
  const locked = lockedPermissions(permissions);
  const permissionError = permissions.length === 0 ? t('rolesErrorNoPermission') : null;
  const save = () =>
    named.submit(permissionError !== null, onSaved, role ? 'rolesUpdated' : 'rolesCreated', 'role_save', {
      role: { id: role?.id ?? null, name: named.name.trim(), permissions },
    });
  return (
    <NamedFormDialog named={named} open={open} title={t(role ? 'rolesEditTitle' : 'rolesAdd')} width={560} id="role-name" onSave={save} onClose={onClose}>
      {!role && (
        <SelectField
          id="role-preset"
          label={t('rolesStartFrom')}
          value={presetId}
          onChange={(id) => {
            setPresetId(id);
            const preset = BUILT_IN_ROLES.find((r) => r.id === id);
            if (preset) setPermissions([...preset.permissions]);
          }}
          options={[{ value: 'none', label: t('rolesPresetNone') }, ...BUILT_IN_ROLES.map((r) => ({ value: r.id, label: t(r.label) }))]}
        />
      )}
      {PERMISSION_GROUPS.map((group) => (
        <fieldset class="perm-group" key={group.label}>
          <legend>
            {t(group.label)}
            {group.permissions.includes('settings') && <InfoTip text={t('roles.perm.settingsAbout')} />}
          </legend>
          {group.permissions.map((p) => {
            const isLocked = locked.has(p);
            return (
              <label class="check-row" key={p} title={isLocked ? t('rolesImplied') : undefined}>
                <input
                  id={'role-perm-' + p}
                  type="checkbox"
                  checked={permissions.includes(p)}
                  disabled={isLocked}
                  onChange={(e) => setPermissions(togglePermission(permissions, p, (e.currentTarget as HTMLInputElement).checked))}
                />{' '}
                {t('roles.perm.' + p)}
                {p === 'power' && <InfoTip text={t('roles.perm.powerAbout')} />}
              </label>
            );
          })}
        </fieldset>
      ))}
      <FieldError text={named.tried && permissionError} />
    </NamedFormDialog>
  );
}
