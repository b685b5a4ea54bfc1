// The line groups tab: groups of internet lines in tiers, which rules, devices and device groups name to prefer a
// line, with the line each group uses now from the live WAN status.
import { useEffect, useRef, useState } from 'preact/hooks';
import { gatewayApi } from '../gateway/api';
import { translate as t } from '../i18n/language';
import { ActionsMenu, Banner, Button, SelectField, TextField } from '../ui/components';
import { editDeleteItems, FormDialog, ListTable, useItemDialog } from '../ui/list_card';
import { startPoll } from '../wifi/poll';
import { ItemDeleteDialog } from './BlockListTab';
import {
  gateway_groups_of,
  group_form_errors,
  group_rule_orders,
  member_line_options,
  members_by_tier,
  members_of_rows,
  next_member_row,
  rename_gateway_group,
  wan_ids_of,
  type GatewayGroup,
  type MemberRow,
} from './groups';
import { list_of, type Doc } from './rules';
import { ErrorLine, save_item, useAddRequest, type FirewallTabProps } from './shared';

export const WAN_POLL_MS = 3_000;

interface WanStatus {
  wans?: { id?: string; state?: string }[];
  routing_unsupported?: boolean;
  groups?: Record<string, string | null>;
}

const STATE_TONE: Record<string, string> = { up: 'ok', degraded: 'warning', down: 'error' };

export function LinesTab({ doc, reload, addRequest, showWanTab }: FirewallTabProps & { showWanTab: () => void }) {
  const groups = gateway_groups_of(doc);
  const wanCount = list_of(doc, 'wans').length;
  const [status, setStatus] = useState<WanStatus | null>(null);
  const deleting = useItemDialog<GatewayGroup>(reload);
  const doomed = deleting.open?.item ?? null;
  const editing = useItemDialog<GatewayGroup>(reload);
  const inFlight = useRef(false);

  useAddRequest(addRequest, () => editing.show(null));

  useEffect(() => {
    let live = true;
    const read = async () => {
      // One read at a time: a tick that finds one running is skipped.
      if (inFlight.current) return;
      inFlight.current = true;
      try {
        const answer = (await gatewayApi.wans()) as WanStatus | null;
        if (live) setStatus(answer && typeof answer === 'object' ? answer : null);
      } catch {
        if (live) setStatus(null);
      } finally {
        inFlight.current = false;
      }
    };
    void read();
    const poll = startPoll(read, WAN_POLL_MS);
    return () => {
      live = false;
      poll.stop();
    };
  }, []);

  const unsupported = status?.routing_unsupported === true;
  const stateOf = (id: string) => (Array.isArray(status?.wans) ? status.wans.find((w) => w?.id === id)?.state : undefined);
  const usingNow = (name: string) => {
    if (!status || unsupported) return '-';
    const line = status.groups && typeof status.groups === 'object' ? status.groups[name] : null;
    return typeof line === 'string' && line !== '' ? (
      <span class="badge badge-ok">{line}</span>
    ) : (
      <span class="badge badge-error">{t('firewallGroupNoLineUp')}</span>
    );
  };
  const deleteUses = doomed ? group_rule_orders(doc, doomed.name) : [];

  return (
    <div class="fw-lines">
      {wanCount <= 1 ? (
        <div class="fw-empty">
          <p class="muted">{t('firewallGroupNeedsSecondLine')}</p>
          <Button onClick={showWanTab}>{t('firewallGroupAddSecondLine')}</Button>
        </div>
      ) : groups.length === 0 ? (
        <p class="muted fw-empty">{t('firewallGroupEmpty')}</p>
      ) : (
        <>
          <ListTable
            class="fw-table group-table"
            menuLabel={t('logging.actions')}
            heads={[t('firewallGroupColName'), t('firewallGroupColMembers'), t('firewallGroupColUsingNow')]}
          >
            {groups.map((group) => (
              <tr key={group.name} data-group={group.name}>
                <td>
                  <div>{group.name}</div>
                  {typeof group.description === 'string' && group.description !== '' && <div class="muted small">{group.description}</div>}
                </td>
                <td>
                  <div class="fw-pills">
                    {members_by_tier(group).map((m) => {
                      const state = stateOf(m.wan_id);
                      return (
                        <span key={m.wan_id} class={'badge badge-' + (state ? (STATE_TONE[state] ?? 'plain') : 'plain')} data-state={state ?? ''}>
                          {t('firewallGroupMemberPill', { wan: m.wan_id, tier: m.tier })}
                        </span>
                      );
                    })}
                  </div>
                </td>
                <td class="fw-using">{usingNow(group.name)}</td>
                <td class="fw-menu">
                  <ActionsMenu items={editDeleteItems(() => editing.show(group), () => deleting.show(group))} />
                </td>
              </tr>
            ))}
          </ListTable>
          {unsupported && <p class="muted small">{t('internet.wan.routingUnsupported')}</p>}
        </>
      )}
      {doomed && (
        <ItemDeleteDialog
          title={t('firewallGroupDeleteTitle', { name: doomed.name })}
          body={t('firewallConfirmDeleteBody')}
          blocked={
            deleteUses.length > 0
              ? { heading: t('firewallGroupDeleteInUse'), lines: deleteUses.map((order) => t('firewallUsedByRule', { order })) }
              : null
          }
          change={(d) => {
            d.gateway_groups = list_of(d, 'gateway_groups').filter((g) => g?.name !== doomed.name);
          }}
          onClose={deleting.close}
        />
      )}
      {editing.open && <GroupDialog key={editing.open.n} doc={doc} group={editing.open.item} onClose={editing.close} />}
    </div>
  );
}

function GroupDialog({ doc, group, onClose }: { doc: Doc; group: GatewayGroup | null; onClose: (saved: boolean) => void }) {
  const wans = wan_ids_of(doc);
  const [name, setName] = useState(group?.name ?? '');
  const [description, setDescription] = useState(typeof group?.description === 'string' ? group.description : '');
  const [rows, setRows] = useState<MemberRow[]>(() => (group ? members_by_tier(group).map((m) => ({ line: String(m.wan_id), tier: Number(m.tier) || 1 })) : []));
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const errors = group_form_errors(name, rows, gateway_groups_of(doc), wans, group?.name ?? null);
  const nextRow = next_member_row(wans, rows);
  const setRow = (i: number, over: Partial<MemberRow>) => setRows(rows.map((r, j) => (j === i ? { ...r, ...over } : r)));

  const save = async () => {
    setTried(true);
    if (errors.name || errors.members || wans.length === 0) return;
    const newName = name.trim();
    const members = members_of_rows(rows);
    setBusy(true);
    setError(null);
    const result = await save_item((d, gone) => {
      if (!Array.isArray(d.gateway_groups)) d.gateway_groups = [];
      const list = d.gateway_groups as Record<string, unknown>[];
      if (!group) {
        list.push({ name: newName, description: description.trim(), members });
        return;
      }
      const found = list.find((g) => g?.name === group.name);
      if (!found) {
        gone();
        return;
      }
      Object.assign(found, { name: newName, description: description.trim(), members });
      // Rules, devices and device groups name the group: they follow the new name in the same change.
      if (newName !== group.name) rename_gateway_group(d, group.name, newName);
    });
    setBusy(false);
    if (result.done) onClose(true);
    else setError(result.error);
  };

  const tierOptions = [1, 2, 3, 4, 5].map((tier) => ({
    value: String(tier),
    label: tier === 1 ? t('firewallGroupTierPreferred') : t('firewallGroupTierOption', { tier }),
  }));
  return (
    <FormDialog
      class="group-dialog"
      title={group ? t('firewallGroupEditTitle', { name: group.name }) : t('firewallGroupAddTitle')}
      saving={busy}
      disabled={wans.length === 0}
      onSave={save}
      onClose={() => onClose(false)}
    >
      <div class="form">
        <TextField id="group-name" label={t('firewallGroupName')} value={name} onInput={setName} error={tried && errors.name ? t(errors.name) : null} />
        <TextField id="group-description" label={t('firewallGroupDescription')} value={description} onInput={setDescription} />
        <div class="field">
          <span class="field-label">{t('firewallGroupMembers')}</span>
          {wans.length === 0 ? (
            <Banner kind="warning">{t('firewallGroupNoLinesYet')}</Banner>
          ) : (
            <>
              {rows.map((row, i) => {
                const options = member_line_options(wans, rows, i);
                if (row.line !== '' && !options.includes(row.line)) options.unshift(row.line);
                return (
                  <div class="fw-member" key={i}>
                    <SelectField id={'group-member-line-' + i} value={row.line} onChange={(line) => setRow(i, { line })} options={options.map((w) => ({ value: w, label: w }))} />
                    <SelectField id={'group-member-tier-' + i} value={String(row.tier)} onChange={(v) => setRow(i, { tier: Number(v) })} options={tierOptions} />
                    <Button class="btn-small" onClick={() => setRows(rows.filter((_, j) => j !== i))}>
                      {t('firewallGroupRemoveMember')}
                    </Button>
                  </div>
                );
              })}
              <div>
                <Button class="btn-small" disabled={nextRow === null} onClick={() => nextRow && setRows([...rows, nextRow])}>
                  {t('firewallGroupAddMember')}
                </Button>
              </div>
              <p class="muted small">{t('firewallGroupTierHint')}</p>
              {tried && errors.members && (
                <div class="field-error" role="alert">
                  {t(errors.members)}
                </div>
              )}
            </>
          )}
        </div>
        <ErrorLine text={error} />
      </div>
    </FormDialog>
  );
}
