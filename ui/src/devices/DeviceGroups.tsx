// The device groups tab: groups give several devices one speed limit, line, web filter choice, block and
// always-online setting. Each save and each delete is one change of the gateway's configuration.
import { useState } from 'preact/hooks';
import { gatewayApi } from '../gateway/api';
import { ConfigTransaction } from '../gateway/config_transaction';
import { currentLanguage, translate as t } from '../i18n/language';
import { ActionsMenu, Button, Dialog, Switch, TabStrip, TextField } from '../ui/components';
import { FormDialog } from '../ui/list_card';
import { LineSelect } from './LineSelect';
import {
  backupLine,
  deleteGroup,
  FILTER_CATEGORIES,
  format_limit_mbps,
  groupSave,
  groupsOf,
  hasFiltering,
  initialGroupForm,
  memberCount,
  outcomeMessage,
  rulesUsingGroup,
  toggleCategory,
  trafficOf,
  wanIdsOf,
  withDefaults,
  writeGroup,
  type DeviceGroup,
  type Doc,
  type FilterChoice,
  type GroupForm,
  type WanState,
} from './model';

const transaction = new ConfigTransaction(gatewayApi);

export function DeviceGroupList({ doc, wanState, onChanged }: { doc: Doc; wanState: WanState | null; onChanged: () => void }) {
  const [editing, setEditing] = useState<{ group: DeviceGroup | null } | null>(null);
  const [deleting, setDeleting] = useState<DeviceGroup | null>(null);
  const lang = currentLanguage();
  const groups = groupsOf(doc);
  const speedOn = trafficOf(doc).enabled;
  const wanIds = wanIdsOf(doc);
  const limit = (v: number | null) => (v === null ? t('gateway.common.noLimit') : t('gateway.common.mbpsValue', { value: format_limit_mbps(v, lang) }));

  return (
    <div class="device-groups">
      <div class="device-groups-actions">
        <Button variant="primary" onClick={() => setEditing({ group: null })}>
          {t('devicesGroupAdd')}
        </Button>
      </div>
      {groups.length === 0 ? (
        <p class="muted devices-empty">{t('devicesGroupEmpty')}</p>
      ) : (
        <div class="table-scroll">
          <table class="data-table device-groups-table">
            <thead>
              <tr>
                <th>{t('devicesName')}</th>
                <th>{t('devicesColDevices')}</th>
                <th class="num">{t('devicesDialogDownload')}</th>
                <th class="num">{t('devicesDialogUpload')}</th>
                <th>{t('devicesGroupColWebFilter')}</th>
                <th>{t('devicesColLine')}</th>
                <th>{t('devicesGroupDialogDescription')}</th>
                <th class="col-menu" />
              </tr>
            </thead>
            <tbody>
              {groups.map((g) => {
                const backup = backupLine(typeof g.line === 'string' && g.line !== '' ? g.line : null, wanIds, wanState);
                const cats = g.categories;
                return (
                  <tr key={g.id} data-group={g.id}>
                    <td>
                      <strong>{g.name}</strong>
                    </td>
                    <td>{t('devicesGroupDeviceCount', { count: memberCount(doc, g.id) })}</td>
                    <td class={speedOn ? 'num' : 'num muted'}>{limit(typeof g.down_kbps === 'number' ? g.down_kbps : null)}</td>
                    <td class={speedOn ? 'num' : 'num muted'}>{limit(typeof g.up_kbps === 'number' ? g.up_kbps : null)}</td>
                    <td class="group-badges">
                      {g.blocked === true && <span class="badge badge-error">{t('devicesBlockedBadge')}</span>}
                      {g.always_online === true && <span class="badge badge-ok">{t('devicesAlwaysOnlineBadge')}</span>}
                      <span class="badge badge-muted">
                        {t(Array.isArray(cats) ? (cats.length > 0 ? 'devicesGroupOwnCategories' : 'devicesGroupNoFiltering') : 'devicesGroupCafeDefault')}
                      </span>
                    </td>
                    <td>
                      {typeof g.line === 'string' && g.line !== '' ? g.line : t('devicesLineAuto')}
                      {backup !== null && <span class="badge badge-warning">{t('devicesLineOnBackup', { line: backup })}</span>}
                    </td>
                    <td>{typeof g.description === 'string' ? g.description : ''}</td>
                    <td class="col-menu">
                      <ActionsMenu
                        items={[
                          { label: t('common.edit'), onSelect: () => setEditing({ group: g }) },
                          { label: t('common.delete'), danger: true, onSelect: () => setDeleting(g) },
                        ]}
                      />
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
      {editing && (
        <DeviceGroupDialog
          group={editing.group}
          doc={doc}
          wanState={wanState}
          onSaved={onChanged}
          onClose={() => setEditing(null)}
        />
      )}
      {deleting && <DeleteGroupDialog group={deleting} doc={doc} onDeleted={onChanged} onClose={() => setDeleting(null)} />}
    </div>
  );
}

export function DeviceGroupDialog({
  group,
  doc,
  wanState,
  onSaved,
  onClose,
}: {
  group: DeviceGroup | null;
  doc: Doc;
  wanState: WanState | null;
  onSaved: () => void;
  onClose: () => void;
}) {
  const lang = currentLanguage();
  const [form, setForm] = useState<GroupForm>(() => initialGroupForm(group, doc, lang));
  const [nameError, setNameError] = useState<string | null>(null);
  const [speedError, setSpeedError] = useState<string | null>(null);
  const [footError, setFootError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const set = (change: Partial<GroupForm>) => setForm((old) => ({ ...old, ...change }));
  const filtering = hasFiltering(doc);
  const filterEnabled = filtering && (doc.filtering as { enabled?: unknown } | null)?.enabled === true;

  const save = async () => {
    setNameError(null);
    setSpeedError(null);
    setFootError(null);
    const checked = groupSave(form, doc, group?.id ?? null, group, lang);
    if (!checked.ok) {
      if (checked.field === 'name') setNameError(t(checked.error));
      else setSpeedError(t(checked.error));
      return;
    }
    setSaving(true);
    try {
      const result = await transaction.run(withDefaults(writeGroup(group?.id ?? null, checked.record)), true);
      if (result.outcome === 'applied') {
        onSaved();
        onClose();
        return;
      }
      setFootError(outcomeMessage(result, 'setupFailed', t));
    } catch {
      setFootError(t('setupFailed'));
    } finally {
      setSaving(false);
    }
  };

  const filterTabs: { id: FilterChoice; label: string }[] = [
    { id: 'default', label: t('devicesGroupDialogFilterDefault') },
    { id: 'custom', label: t('devicesGroupDialogFilterCustom') },
    { id: 'none', label: t('devicesGroupDialogFilterNone') },
  ];
  return (
    <FormDialog
      class="device-group-dialog"
      title={t(group ? 'devicesGroupDialogEditTitle' : 'devicesGroupDialogAddTitle')}
      width={480}
      saving={saving}
      onSave={save}
      onClose={onClose}
    >
      <div class="form">
        <TextField
          id="device-group-name"
          label={t('devicesName')}
          placeholder={t('devicesGroupDialogNamePlaceholder')}
          value={form.name}
          onInput={(name) => set({ name })}
          error={nameError}
        />
        <div class="field">
          <span class="field-label">{t('devicesDialogSpeed')}</span>
          <TabStrip
            tabs={[
              { id: 'unlimited' as const, label: t('devicesDialogSpeedUnlimited') },
              { id: 'custom' as const, label: t('devicesDialogSpeedCustom') },
            ]}
            value={form.speedType}
            onChange={(speedType) => set({ speedType })}
            label={t('devicesDialogSpeed')}
          />
          {form.speedType === 'custom' && (
            <div class="form-row">
              <TextField
                id="device-group-down"
                label={`${t('devicesDialogDownload')} (${t('devicesDialogMbps')})`}
                value={form.down}
                onInput={(down) => set({ down })}
                ltr
                inputMode="decimal"
              />
              <TextField
                id="device-group-up"
                label={`${t('devicesDialogUpload')} (${t('devicesDialogMbps')})`}
                value={form.up}
                onInput={(up) => set({ up })}
                ltr
                inputMode="decimal"
              />
            </div>
          )}
          {speedError !== null && (
            <div class="field-error" role="alert">
              {speedError}
            </div>
          )}
        </div>
        <LineSelect id="device-group-line" label={t('devicesDialogLine')} value={form.line} onChange={(line) => set({ line })} doc={doc} wanState={wanState} />
        {filtering && (
          <div class="field">
            <span class="field-label">{t('devicesGroupDialogFilterLabel')}</span>
            <TabStrip tabs={filterTabs} value={form.filter} onChange={(filter) => set({ filter })} label={t('devicesGroupDialogFilterLabel')} />
            {form.filter === 'custom' && (
              <div class="group-categories">
                {FILTER_CATEGORIES.map(([id, key]) => (
                  <label key={id} class="checkbox-row">
                    <input
                      id={'device-group-cat-' + id}
                      type="checkbox"
                      checked={form.categories.includes(id)}
                      onChange={(e) => set({ categories: toggleCategory(form.categories, id, (e.currentTarget as HTMLInputElement).checked) })}
                    />
                    <span>{t(key)}</span>
                  </label>
                ))}
              </div>
            )}
            {!filterEnabled && <p class="muted small">{t('devicesGroupDialogFilterOff')}</p>}
          </div>
        )}
        <Switch id="device-group-blocked" label={t('devicesDialogBlockInternet')} checked={form.blocked} onChange={(blocked) => set({ blocked })} />
        <Switch
          id="device-group-always-online"
          label={t('devicesGroupDialogAlwaysOnline')}
          checked={form.alwaysOnline}
          onChange={(alwaysOnline) => set({ alwaysOnline })}
        />
        <TextField
          id="device-group-description"
          label={t('devicesGroupDialogDescription')}
          value={form.description}
          onInput={(description) => set({ description })}
        />
        {footError !== null && (
          <p class="field-error" role="alert">
            {footError}
          </p>
        )}
      </div>
    </FormDialog>
  );
}

function DeleteGroupDialog({ group, doc, onDeleted, onClose }: { group: DeviceGroup; doc: Doc; onDeleted: () => void; onClose: () => void }) {
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const usedBy = rulesUsingGroup(doc, group.id);
  const remove = async () => {
    setRunning(true);
    setError(null);
    try {
      const result = await transaction.run(withDefaults(deleteGroup(group.id)), true);
      if (result.outcome === 'applied') {
        onDeleted();
        onClose();
        return;
      }
      setError(outcomeMessage(result, 'setupFailed', t));
    } catch {
      setError(t('setupFailed'));
    } finally {
      setRunning(false);
    }
  };
  return (
    <Dialog
      open
      class="device-group-delete"
      title={t('devicesGroupDeleteTitle')}
      dismissable={!running}
      onClose={onClose}
      footer={
        <>
          <Button variant="danger" busy={running} disabled={usedBy.length > 0} onClick={() => void remove()}>
            {t('common.delete')}
          </Button>
          <Button disabled={running} onClick={onClose}>
            {t('cancel')}
          </Button>
        </>
      }
    >
      {usedBy.length > 0 ? (
        <>
          <p>{t('firewallGroupDeleteInUse')}</p>
          <ul class="group-rules">
            {usedBy.map((order) => (
              <li key={order}>{t('firewallUsedByRule', { order })}</li>
            ))}
          </ul>
        </>
      ) : (
        <p>{t('devicesGroupDeleteBody', { name: group.name })}</p>
      )}
      {error !== null && (
        <p class="field-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}
