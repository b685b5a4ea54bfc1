// The block list tab: addresses, networks and aliases whose traffic the gateway drops whatever the rules say. A
// block that takes in the LAN address is asked about first and then applied without automatic confirmation.
import { useState } from 'preact/hooks';
import { CountdownBanner } from '../gateway/CountdownBanner';
import { problemMessages } from '../gateway/config_transaction';
import { translate as t } from '../i18n/language';
import { ActionCancelButtons, ActionsMenu, Banner, Dialog, SaveCancelButtons, Switch, TextField, useSaveAction } from '../ui/components';
import { DeleteDialog, editDeleteItems, ListTable, useItemDialog } from '../ui/list_card';
import { block_covers_lan, block_duplicate, block_list_of, next_block_id, parse_block_target, type BlockEntry } from './blocklist';
import { address_text, aliases_of, firewall_of, lan_address_of, list_of, type Doc } from './rules';
import { addressAliases, AliasField, Dot, ErrorLine, LockoutRiskDialog, outcome_text, run_change, useAddRequest, useRowChange, type FirewallTabProps } from './shared';

/** The fetched document's block list, made a list when it was not one. */
function blockList(doc: Doc): BlockEntry[] {
  const firewall = firewall_of(doc);
  if (!Array.isArray(firewall.block_list)) firewall.block_list = [];
  return firewall.block_list as BlockEntry[];
}

export function BlockListTab({ doc, reload, addRequest }: FirewallTabProps) {
  const entries = block_list_of(doc);
  const aliases = aliases_of(doc);
  const lan = lan_address_of(doc);
  const rows = useRowChange(reload);
  const [asking, setAsking] = useState<BlockEntry | null>(null);
  const deleting = useItemDialog<BlockEntry>(reload);
  const doomed = deleting.open?.item ?? null;
  const editing = useItemDialog<BlockEntry>(reload);

  useAddRequest(addRequest, () => editing.show(null));

  const toggle = (entry: BlockEntry, autoConfirm: boolean) =>
    rows.run((d) => {
      const found = blockList(d).find((e) => e?.id === entry.id);
      if (!found) return false;
      found.enabled = !(found.enabled !== false);
    }, autoConfirm);
  const requestToggle = (entry: BlockEntry) => {
    if (rows.running()) return;
    const enabling = entry.enabled === false;
    if (enabling && block_covers_lan(entry.target, aliases, lan)) setAsking(entry);
    else void toggle(entry, true);
  };

  if (rows.countdown) return rows.countdown;

  return (
    <div class="fw-blocklist">
      <p class="muted">{t('firewallBlockIntro')}</p>
      <ErrorLine text={rows.error} />
      {entries.length === 0 ? (
        <p class="muted fw-empty">{t('firewallBlockEmpty')}</p>
      ) : (
        <ListTable
          class="fw-table block-table"
          menuLabel={t('logging.actions')}
          heads={[t('firewallBlockColOn'), t('firewallBlockColTarget'), t('firewallBlockColNote')]}
        >
          {entries.map((entry) => {
            const enabled = entry.enabled !== false;
            return (
              <tr key={entry.id} class={enabled ? '' : 'is-dim'} data-block={entry.id}>
                <td>
                  <Dot on={enabled} />
                </td>
                <td class="mono" dir="ltr">
                  {address_text(entry.target)}
                </td>
                <td>{typeof entry.note === 'string' ? entry.note : ''}</td>
                <td class="fw-menu">
                  <ActionsMenu
                    items={[
                      { label: t(enabled ? 'firewallDisable' : 'firewallEnable'), onSelect: () => requestToggle(entry) },
                      ...editDeleteItems(() => editing.show(entry), () => deleting.show(entry)),
                    ]}
                  />
                </td>
              </tr>
            );
          })}
        </ListTable>
      )}
      {asking && (
        <LockoutRiskDialog
          body={t('firewallBlockLockoutRiskBody')}
          onContinue={() => toggle(asking, false)}
          onClose={() => setAsking(null)}
        />
      )}
      {doomed && (
        <ItemDeleteDialog
          title={t('firewallBlockDeleteTitle')}
          body={t('firewallBlockDeleteBody', { target: address_text(doomed.target) })}
          change={(d) => {
            const firewall = firewall_of(d);
            firewall.block_list = list_of(firewall, 'block_list').filter((e) => e?.id !== doomed.id);
          }}
          onClose={deleting.close}
        />
      )}
      {editing.open && <BlockEntryDialog key={editing.open.n} doc={doc} entry={editing.open.item} onClose={editing.close} />}
    </div>
  );
}

/**
 * The delete dialog of the block list, aliases and groups: `blocked` lines (uses that must go first) disable the
 * button. "applied" closes it; an answer that waits for confirmation (only while another change waits) leaves it.
 */
export function ItemDeleteDialog({
  title,
  body,
  blocked,
  change,
  onClose,
}: {
  title: string;
  body: string;
  blocked?: { heading: string; lines: string[] } | null;
  change: (doc: Doc) => boolean | void;
  onClose: (done: boolean) => void;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const remove = async () => {
    setBusy(true);
    setError(null);
    const outcome = await run_change(change, true);
    setBusy(false);
    if (outcome.outcome === 'applied') onClose(true);
    else if (outcome.outcome !== 'awaitingConfirm') setError(outcome_text(outcome, 'setupFailed'));
  };
  return (
    <DeleteDialog
      class="fw-delete-dialog"
      title={title}
      busy={busy}
      disabled={!!blocked}
      onDelete={() => void remove()}
      onClose={() => onClose(false)}
    >
      {blocked ? (
        <>
          <p>{blocked.heading}</p>
          <ul class="fw-uses">
            {blocked.lines.map((line, i) => (
              <li key={i}>{line}</li>
            ))}
          </ul>
        </>
      ) : (
        <p>{body}</p>
      )}
      <ErrorLine text={error} />
    </DeleteDialog>
  );
}

function BlockEntryDialog({ doc, entry, onClose }: { doc: Doc; entry: BlockEntry | null; onClose: (saved: boolean) => void }) {
  const aliases = aliases_of(doc);
  const [target, setTarget] = useState(address_text(entry?.target));
  const [note, setNote] = useState(typeof entry?.note === 'string' ? entry.note : '');
  const [enabled, setEnabled] = useState(entry ? entry.enabled !== false : true);
  const [tried, setTried] = useState(false);
  const [risk, setRisk] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [problems, setProblems] = useState<string[] | null>(null);
  const [banner, setBanner] = useState<number | null>(null);

  const parsed = parse_block_target(target, aliases);
  const duplicate = parsed.value ? block_duplicate(block_list_of(doc), parsed.value, entry?.id ?? null) : false;
  const targetError = parsed.error ?? (duplicate ? 'firewallErrorBlockDuplicate' : undefined);

  const save = async (confirmed: boolean) => {
    setTried(true);
    if (targetError || !parsed.value) return;
    const covers = enabled && block_covers_lan(parsed.value, aliases, lan_address_of(doc));
    if (covers && !confirmed) {
      setRisk(true);
      return;
    }
    setRisk(false);
    setBusy(true);
    setError(null);
    setProblems(null);
    const value = parsed.value;
    let gone = false;
    const outcome = await run_change((d) => {
      const list = blockList(d);
      const fields = { enabled, target: value, ports: null, protocol: 'any' as const, note };
      if (entry) {
        const at = list.findIndex((e) => e?.id === entry.id);
        // A vanished entry: the document goes back unchanged and the dialog says so.
        if (at < 0) gone = true;
        else list[at] = { id: entry.id, ...fields };
      } else {
        list.push({ id: next_block_id(list), ...fields });
      }
    }, !covers);
    setBusy(false);
    if (outcome.outcome === 'awaitingConfirm') setBanner(outcome.seconds);
    else if (outcome.outcome === 'applied') {
      if (gone) setError(t('changeItemGone'));
      else onClose(true);
    } else if (outcome.outcome === 'invalid') setProblems(problemMessages(outcome.problems));
    else setError(outcome_text(outcome));
  };

  const saveForm = useSaveAction(() => save(false), busy || banner !== null);
  const footer =
    banner !== null ? undefined : risk ? (
      <ActionCancelButtons
        label={t('firewallContinueAnyway')}
        variant="danger"
        busy={busy}
        onAction={() => void save(true)}
        onCancel={() => setRisk(false)}
      />
    ) : (
      <SaveCancelButtons busy={busy} onSave={saveForm} onCancel={() => onClose(false)} />
    );
  return (
    <Dialog
      open
      class="block-dialog"
      title={t(entry ? 'firewallBlockEditTitle' : 'firewallBlockAddTitle')}
      dismissable={!busy && banner === null}
      onClose={() => (risk ? setRisk(false) : onClose(false))}
      onEnter={saveForm}
      footer={footer}
    >
      {banner !== null ? (
        <CountdownBanner seconds={banner} onSettled={(kept) => onClose(kept)} />
      ) : risk ? (
        <Banner kind="warning">{t('firewallBlockLockoutRiskBody')}</Banner>
      ) : (
        <div class="form">
          <AliasField
            id="block-target"
            label={t('firewallBlockTarget')}
            value={target}
            onInput={setTarget}
            placeholder={t('firewallBlockTargetPlaceholder')}
            aliases={addressAliases(aliases)}
            error={tried && targetError ? t(targetError) : null}
          />
          <TextField id="block-note" label={t('firewallBlockNote')} value={note} onInput={setNote} />
          <Switch id="block-enabled" label={t('firewallBlockEnabled')} checked={enabled} onChange={setEnabled} />
          {problems && (
            <div class="fw-problems" role="alert">
              <p>{t('devicesRejected')}</p>
              {problems.map((m, i) => (
                <p key={i} dir="ltr" lang="en" class="mono small">
                  {m}
                </p>
              ))}
            </div>
          )}
          <ErrorLine text={error} />
        </div>
      )}
    </Dialog>
  );
}
