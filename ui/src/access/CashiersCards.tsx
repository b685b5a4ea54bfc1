// The administrator's cards on the settings page: the cashiers with their form, and the roles with the role
// editor. The commands keep the rules (one active admin at least, unique names, roles in use); the cards add the
// guards that spare the user from meeting them.
import { useEffect, useState } from 'preact/hooks';
import { errorKey, invoke } from '../bridge';
import { translate as t } from '../i18n/language';
import { ActionCancelButtons, ActionsMenu, Button, Card, Dialog, InfoTip, SaveCancelButtons, SelectField, Switch, TextField } from '../ui/components';
import { toast } from '../ui/toasts';
import { initialRole, isLastAdmin, lockedPermissions, PERMISSION_TOTAL, roleLock, togglePermission, type CashierRow, type RoleRow } from './role_rules';
import { accessSession, BUILT_IN_ROLES, cashierErrorText, PERMISSION_GROUPS, roleLabel } from './session';
import './cashiers.css';

const errorText = (e: unknown) => cashierErrorText(errorKey(e), t);
const labelOf = (role: Pick<RoleRow, 'id' | 'name'>) => roleLabel(role.id, role.name, t);

function Pill({ tone, children }: { tone: 'success' | 'neutral' | 'outline'; children: preact.ComponentChildren }) {
  return <span class={'pill pill-' + tone}>{children}</span>;
}

/** The cashier list. `onChanged` gets the new list after a change made here. */
export function CashiersCard({ version, onChanged }: { version: number; onChanged: (list: CashierRow[]) => void }) {
  const [cashiers, setCashiers] = useState<CashierRow[]>([]);
  const [roles, setRoles] = useState<RoleRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [form, setForm] = useState<{ cashier: CashierRow | null } | null>(null);
  const [deleting, setDeleting] = useState<CashierRow | null>(null);
  const [deleteBusy, setDeleteBusy] = useState(false);

  const load = async (changed = false) => {
    setLoading(true);
    try {
      const list = await invoke<CashierRow[]>('cashiers_list');
      setCashiers(list);
      if (changed) onChanged(list);
      setRoles(await invoke<RoleRow[]>('roles_list'));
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
  const confirmDelete = async () => {
    if (!deleting) return;
    setDeleteBusy(true);
    try {
      await invoke('cashier_delete', { id: deleting.id });
      toast('success', t('cashiersDeleted'));
      setDeleting(null);
      void load(true);
    } catch (e) {
      toast('error', errorText(e));
    } finally {
      setDeleteBusy(false);
    }
  };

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
                        { label: t('common.delete'), danger: true, disabled: last, onSelect: () => setDeleting(c) },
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
      <Dialog
        open={deleting !== null}
        title={t('cashiersDeleteTitle')}
        dismissable={!deleteBusy}
        onClose={() => setDeleting(null)}
        footer={
          <ActionCancelButtons
            label={t('common.delete')}
            variant="danger"
            busy={deleteBusy}
            onAction={() => void confirmDelete()}
            onCancel={() => setDeleting(null)}
          />
        }
      >
        <p>{deleting ? t('cashiersDeleteConfirm', { name: deleting.name }) : ''}</p>
      </Dialog>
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
  const [name, setName] = useState('');
  const [roleId, setRoleId] = useState('staff');
  const [password, setPassword] = useState('');
  const [active, setActive] = useState(true);
  const [tried, setTried] = useState(false);
  const [saving, setSaving] = useState(false);
  const [nameTaken, setNameTaken] = useState(false);
  useEffect(() => {
    if (!open) return;
    setName(cashier?.name ?? '');
    setRoleId(initialRole(cashier, cashiers));
    setPassword('');
    setActive(cashier?.active ?? true);
    setTried(false);
    setSaving(false);
    setNameTaken(false);
  }, [open, cashier]);
  const lock = roleLock(cashier, cashiers);
  const last = cashier !== null && isLastAdmin(cashier, cashiers);
  const nameError = name.trim() === '' ? t('cashiersErrorNameRequired') : nameTaken ? t('cashiersErrorNameTaken') : null;
  const passwordError = cashier === null && password.trim() === '' ? t('cashiersErrorPasswordRequired') : null;
  const save = async (e?: Event) => {
    e?.preventDefault();
    setTried(true);
    if (saving || name.trim() === '' || passwordError) return;
    setSaving(true);
    try {
      await invoke('cashier_save', {
        cashier: { id: cashier?.id ?? null, name: name.trim(), password: password === '' ? null : password, role_id: roleId, active },
      });
      toast('success', t(cashier ? 'cashiersUpdated' : 'cashiersCreated'));
      onSaved();
    } catch (err) {
      if (errorKey(err) === 'cashier.name_taken') setNameTaken(true);
      else toast('error', errorText(err));
    } finally {
      setSaving(false);
    }
  };
  return (
    <Dialog
      open={open}
      title={t(cashier ? 'cashiersEditTitle' : 'cashiersAdd')}
      dismissable={!saving}
      onClose={onClose}
      footer={<SaveCancelButtons busy={saving} onSave={() => void save()} onCancel={onClose} />}
    >
      <form class="form" onSubmit={(e) => void save(e)}>
        <TextField
          id="cashier-name"
          label={t('wifiSales.paymentMethod.nameLabel')}
          value={name}
          maxLength={40}
          onInput={(v) => {
            setName(v);
            setNameTaken(false);
          }}
          error={tried || nameTaken ? nameError : null}
        />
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
          error={tried ? passwordError : null}
        />
        <Switch id="cashier-active" label={t('wifiSales.plan.activeLabel')} checked={active} disabled={last} onChange={setActive} />
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}

/** The roles. `onChanged` runs after a change made here. */
export function RolesCard({ version, onChanged }: { version: number; onChanged: () => void }) {
  const [roles, setRoles] = useState<RoleRow[]>([]);
  const [editor, setEditor] = useState<{ role: RoleRow | null; copyOf: RoleRow | null } | null>(null);
  const [deleting, setDeleting] = useState<RoleRow | null>(null);
  const [deleteBusy, setDeleteBusy] = useState(false);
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
    else setDeleting(role);
  };
  const confirmDelete = async () => {
    if (!deleting) return;
    setDeleteBusy(true);
    try {
      await invoke('role_delete', { id: deleting.id });
      toast('success', t('rolesDeleted'));
      setDeleting(null);
      onChanged();
      void load();
    } catch (e) {
      toast('error', errorText(e));
    } finally {
      setDeleteBusy(false);
    }
  };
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
      <Dialog
        open={deleting !== null}
        title={t('rolesDeleteTitle')}
        dismissable={!deleteBusy}
        onClose={() => setDeleting(null)}
        footer={
          <ActionCancelButtons
            label={t('common.delete')}
            variant="danger"
            busy={deleteBusy}
            onAction={() => void confirmDelete()}
            onCancel={() => setDeleting(null)}
          />
        }
      >
        <p>{deleting ? t('rolesDeleteConfirm', { name: deleting.name }) : ''}</p>
      </Dialog>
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
  const [name, setName] = useState('');
  const [permissions, setPermissions] = useState<string[]>([]);
  const [presetId, setPresetId] = useState('none');
  const [tried, setTried] = useState(false);
  const [saving, setSaving] = useState(false);
  const [nameTaken, setNameTaken] = useState(false);
  useEffect(() => {
    if (!open) return;
    setName(role?.name ?? '');
    setPermissions([...(role?.permissions ?? copyOf?.permissions ?? [])]);
    setPresetId('none');
    setTried(false);
    setSaving(false);
    setNameTaken(false);
  }, [open, role, copyOf]);
  const locked = lockedPermissions(permissions);
  const nameError = name.trim() === '' ? t('cashiersErrorNameRequired') : nameTaken ? t('rolesErrorNameTaken') : null;
  const permissionError = permissions.length === 0 ? t('rolesErrorNoPermission') : null;
  const save = async (e?: Event) => {
    e?.preventDefault();
    setTried(true);
    if (saving || name.trim() === '' || permissionError) return;
    setSaving(true);
    try {
      await invoke('role_save', { role: { id: role?.id ?? null, name: name.trim(), permissions } });
      toast('success', t(role ? 'rolesUpdated' : 'rolesCreated'));
      onSaved();
    } catch (err) {
      if (errorKey(err) === 'role.name_taken') setNameTaken(true);
      else toast('error', errorText(err));
    } finally {
      setSaving(false);
    }
  };
  return (
    <Dialog
      open={open}
      title={t(role ? 'rolesEditTitle' : 'rolesAdd')}
      width={560}
      dismissable={!saving}
      onClose={onClose}
      footer={<SaveCancelButtons busy={saving} onSave={() => void save()} onCancel={onClose} />}
    >
      <form class="form" onSubmit={(e) => void save(e)}>
        <TextField
          id="role-name"
          label={t('wifiSales.paymentMethod.nameLabel')}
          value={name}
          maxLength={40}
          onInput={(v) => {
            setName(v);
            setNameTaken(false);
          }}
          error={tried || nameTaken ? nameError : null}
        />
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
        {tried && permissionError && (
          <div class="field-error" role="alert">
            {permissionError}
          </div>
        )}
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}
