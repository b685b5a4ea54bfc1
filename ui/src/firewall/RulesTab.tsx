// The rules tab: the ordered rule list with its moves, switches and deletes, the rule dialog and the policy routing
// dialog. A change that could cut the venue network off the administration page is asked about first and then
// applied without automatic confirmation, so the gateway undoes it unless someone confirms from a working computer.
import { useState } from 'preact/hooks';
import { CountdownBanner } from '../gateway/CountdownBanner';
import type { ConfigOutcome } from '../gateway/config_transaction';
import { translate as t } from '../i18n/language';
import { ActionCancelButtons, ActionsMenu, Banner, Button, Dialog, SaveCancelButtons, SelectField, TextField, useSaveAction } from '../ui/components';
import { DeleteDialog } from '../ui/list_card';
import {
  address_label,
  address_text,
  admin_port_of,
  aliases_of,
  document_lockout,
  is_routing_rule,
  list_of,
  move_rule,
  new_rule_id,
  parse_address_entry,
  parse_port_entry,
  parse_source,
  port_text,
  rules_of,
  source_entry_of,
  valid_description,
  type Doc,
  type Rule,
  type RuleAction,
  type RuleInterface,
  type RuleProtocol,
  type SourceEntry,
} from './rules';
import { routing_can_save, routing_status, type RoutingForm } from './routing';
import {
  addressAliases,
  AliasField,
  ChoiceButtons,
  Dot,
  ErrorLine,
  outcome_text,
  portAliases,
  run_change,
  LockoutRiskDialog,
  SourcePicker,
  useAddRequest,
  useRowChange,
  type FirewallTabProps,
} from './shared';

export type RuleFilter = 'all' | 'routing';

const PROTOCOL_LABEL: Record<string, string> = {
  any: 'firewallProtocolAny',
  tcp: 'firewallProtocolTcp',
  udp: 'firewallProtocolUdp',
  icmp: 'firewallProtocolIcmp',
};
const protocolLabel = (p: string) => (PROTOCOL_LABEL[p] ? t(PROTOCOL_LABEL[p]!) : p);
const ACTION: Record<string, { key: string; tone: string }> = {
  allow: { key: 'firewallActionAllow', tone: 'ok' },
  block: { key: 'firewallActionBlock', tone: 'error' },
  reject: { key: 'firewallActionReject', tone: 'warning' },
};

type RulesEdit = (rules: Rule[]) => Rule[] | null;

/** Edits the fetched document's rule list; false (nothing written) when `edit` finds its rule gone. */
function editRules(doc: Doc, edit: RulesEdit): boolean {
  const firewall = doc.firewall as { rules?: unknown };
  const next = edit(list_of<Rule>(firewall, 'rules'));
  if (!next) return false;
  firewall.rules = next;
  return true;
}

const groupNames = (doc: Doc) =>
  list_of(doc, 'gateway_groups')
    .map((g) => g.name)
    .filter((n): n is string => typeof n === 'string');

export function RulesTab({ doc, leases, reload, addRequest, filter }: FirewallTabProps & { filter: RuleFilter }) {
  const rules = rules_of(doc);
  const change = useRowChange(reload);
  const [risk, setRisk] = useState<RulesEdit | null>(null);
  const [deleting, setDeleting] = useState<{ rule: Rule; order: number } | null>(null);
  const [editing, setEditing] = useState<{ rule: Rule | null; order: number; n: number } | null>(null);
  const [routing, setRouting] = useState<number | null>(null);
  const multiWan = list_of(doc, 'wans').length > 1;
  const shown = filter === 'routing' ? is_routing_rule : () => true;

  useAddRequest(addRequest, () => {
    if (filter === 'routing') setRouting(Date.now());
    else setEditing({ rule: null, order: rules.length + 1, n: Date.now() });
  });

  const act = (edit: RulesEdit, autoConfirm: boolean) => {
    // The rule went away in the meantime: nothing was written and there is nothing to tell.
    let gone = false;
    return change.run(
      (d) => {
        if (!editRules(d, edit)) {
          gone = true;
          return false;
        }
      },
      autoConfirm,
      () => gone,
    );
  };

  const request = (edit: RulesEdit) => {
    if (change.running()) return;
    const next = edit(rules);
    if (!next) return;
    if (document_lockout(doc, next)) setRisk(() => edit);
    else void act(edit, true);
  };

  const move = (id: string, up: boolean) => request((list) => move_rule(list, id, up, shown));
  const toggle = (id: string) =>
    request((list) => (list.some((r) => r.id === id) ? list.map((r) => (r.id === id ? { ...r, enabled: !(r.enabled !== false) } : r)) : null));

  if (change.countdown) return change.countdown;

  const rows = rules.map((rule, i) => ({ rule, order: i + 1 })).filter(({ rule }) => shown(rule));
  const sideText = (v: Rule['source']) => address_label(v, doc) ?? t('firewallAnywhere');
  return (
    <div class="fw-rules">
      <p class="muted">{t('firewallOrderHint')}</p>
      <ErrorLine text={change.error} />
      {rows.length === 0 ? (
        <p class="muted fw-empty">{t('firewallRuleEmpty')}</p>
      ) : (
        <div class="table-scroll">
          <table class="data-table fw-table rules-table">
            <thead>
              <tr>
                <th>{t('firewallColOrder')}</th>
                <th>{t('firewallColOn')}</th>
                <th>{t('firewallColAction')}</th>
                <th>{t('firewallColFromTo')}</th>
                {multiWan && <th>{t('firewallColLine')}</th>}
                <th>{t('firewallColDescription')}</th>
                <th aria-label={t('logging.actions')} />
              </tr>
            </thead>
            <tbody>
              {rows.map(({ rule, order }, at) => {
                const enabled = rule.enabled !== false;
                const action = ACTION[rule.action] ?? { key: '', tone: 'muted' };
                const lanAllow = rule.interface === 'lan' && rule.action === 'allow';
                const items = [
                  ...(at > 0 ? [{ label: t('firewallMoveUp'), onSelect: () => move(rule.id, true) }] : []),
                  ...(at < rows.length - 1 ? [{ label: t('firewallMoveDown'), onSelect: () => move(rule.id, false) }] : []),
                  { label: t(enabled ? 'firewallDisable' : 'firewallEnable'), onSelect: () => toggle(rule.id) },
                  { label: t('common.edit'), onSelect: () => setEditing({ rule, order, n: Date.now() }) },
                  { label: t('common.delete'), danger: true, onSelect: () => setDeleting({ rule, order }) },
                ];
                return (
                  <tr key={rule.id} class={enabled ? '' : 'is-dim'} data-rule={rule.id}>
                    <td class="fw-order">{order}</td>
                    <td>
                      <Dot on={enabled} />
                    </td>
                    <td>
                      <span class={'badge badge-' + action.tone}>{action.key ? t(action.key) : String(rule.action)}</span>
                    </td>
                    <td>
                      <div class="fw-fromto">{t('firewallFromTo', { source: sideText(rule.source), destination: sideText(rule.destination) })}</div>
                      <div class="muted small">
                        {t('firewallProtocolPorts', { protocol: protocolLabel(rule.protocol), ports: port_text(rule.dest_ports) || t('firewallAnywhere') })}
                      </div>
                    </td>
                    {multiWan && (
                      <td>
                        {!lanAllow ? '-' : rule.gateway ? rule.gateway : <span class="muted">{t('firewallGatewayDefault')}</span>}
                      </td>
                    )}
                    <td class="fw-description">{rule.description}</td>
                    <td class="fw-menu">
                      <ActionsMenu items={items} />
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
      {risk && (
        <LockoutRiskDialog
          body={t('firewallLockoutRiskBody', { port: admin_port_of(doc) })}
          onContinue={() => act(risk, false)}
          onClose={() => setRisk(null)}
        />
      )}
      {deleting && (
        <DeleteRuleDialog
          key={deleting.rule.id}
          doc={doc}
          rule={deleting.rule}
          order={deleting.order}
          onClose={() => setDeleting(null)}
          onDone={(outcome) => {
            setDeleting(null);
            change.settle(outcome);
          }}
        />
      )}
      {editing && (
        <RuleDialog
          key={editing.n}
          doc={doc}
          leases={leases}
          rule={editing.rule}
          order={editing.order}
          onClose={(saved) => {
            setEditing(null);
            if (saved) reload();
          }}
        />
      )}
      {routing !== null && (
        <PolicyRoutingDialog
          key={routing}
          doc={doc}
          leases={leases}
          onClose={(saved) => {
            setRouting(null);
            if (saved) reload();
          }}
        />
      )}
    </div>
  );
}

function DeleteRuleDialog({
  doc,
  rule,
  order,
  onClose,
  onDone,
}: {
  doc: Doc;
  rule: Rule;
  order: number;
  onClose: () => void;
  onDone: (outcome: ConfigOutcome) => void;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const risk = document_lockout(
    doc,
    rules_of(doc).filter((r) => r.id !== rule.id),
  );
  const remove = async () => {
    setBusy(true);
    setError(null);
    const outcome = await run_change((d) => {
      editRules(d, (list) => list.filter((r) => r?.id !== rule.id));
    }, !risk);
    setBusy(false);
    if (outcome.outcome === 'applied' || outcome.outcome === 'awaitingConfirm') onDone(outcome);
    else setError(outcome_text(outcome, 'setupFailed'));
  };
  return (
    <DeleteDialog title={t('firewallRuleDeleteTitle', { order })} busy={busy} onDelete={() => void remove()} onClose={onClose}>
      {risk && <Banner kind="warning">{t('firewallLockoutRiskBody', { port: admin_port_of(doc) })}</Banner>}
      <p>{t('firewallConfirmDeleteBody')}</p>
      <ErrorLine text={error} />
    </DeleteDialog>
  );
}

function RuleDialog({
  doc,
  leases,
  rule,
  order,
  onClose,
}: {
  doc: Doc;
  leases: unknown[];
  rule: Rule | null;
  order: number;
  onClose: (saved: boolean) => void;
}) {
  const aliases = aliases_of(doc);
  const [action, setAction] = useState<RuleAction>(rule?.action ?? 'allow');
  const [iface, setIface] = useState<RuleInterface>(rule?.interface ?? 'lan');
  const [protocol, setProtocol] = useState<RuleProtocol>(rule?.protocol ?? 'any');
  const [position, setPosition] = useState<'top' | 'bottom'>('bottom');
  const [source, setSource] = useState<SourceEntry>(() => source_entry_of(rule?.source));
  const [destination, setDestination] = useState(address_text(rule?.destination));
  const [ports, setPorts] = useState(port_text(rule?.dest_ports));
  const [gateway, setGateway] = useState(rule?.gateway ?? '');
  const [description, setDescription] = useState(rule?.description ?? '');
  const [tried, setTried] = useState(false);
  const [phase, setPhase] = useState<'form' | 'risk'>('form');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [banner, setBanner] = useState<number | null>(null);

  const gatewayAllowed = iface === 'lan' && action === 'allow';
  const sourceParsed = parse_source(source, aliases);
  const destinationParsed = parse_address_entry(destination, aliases);
  const portsParsed = protocol === 'icmp' ? { value: null } : parse_port_entry(ports, aliases);
  const descriptionOk = valid_description(description);
  const show = (key: string | undefined) => (tried && key ? t(key) : null);

  const build = (): Rule => ({
    id: rule?.id ?? new_rule_id(),
    enabled: rule ? rule.enabled !== false : true,
    interface: iface,
    action,
    protocol,
    source: sourceParsed.value!,
    destination: destinationParsed.value!,
    dest_ports: protocol === 'icmp' ? null : (portsParsed.value ?? null),
    description,
    gateway: gatewayAllowed && gateway !== '' ? gateway : null,
  });
  const place = (list: Rule[], built: Rule): Rule[] | null => {
    if (rule) return list.some((r) => r?.id === rule.id) ? list.map((r) => (r?.id === rule.id ? built : r)) : null;
    return position === 'top' ? [built, ...list] : [...list, built];
  };

  const save = async (confirmed: boolean) => {
    setTried(true);
    if (sourceParsed.error || destinationParsed.error || portsParsed.error || !descriptionOk) return;
    const built = build();
    const risk = document_lockout(doc, place(rules_of(doc), built) ?? rules_of(doc));
    if (risk && !confirmed) {
      setPhase('risk');
      return;
    }
    setPhase('form');
    setBusy(true);
    setError(null);
    let gone = false;
    const outcome = await run_change((d) => {
      // A rule that vanished meanwhile: the document goes back unchanged and the dialog says so.
      if (!editRules(d, (list) => place(list, built))) gone = true;
    }, !risk);
    setBusy(false);
    if (outcome.outcome === 'awaitingConfirm') setBanner(outcome.seconds);
    else if (outcome.outcome === 'applied') {
      if (gone) setError(t('changeItemGone'));
      else onClose(true);
    } else setError(outcome_text(outcome));
  };

  const saveForm = useSaveAction(() => save(false), busy || banner !== null);
  const dismiss = () => {
    if (busy || banner !== null) return;
    if (phase === 'risk') setPhase('form');
    else onClose(false);
  };
  const footer =
    banner !== null ? undefined : phase === 'risk' ? (
      <ActionCancelButtons
        label={t('firewallContinueAnyway')}
        variant="danger"
        busy={busy}
        onAction={() => void save(true)}
        onCancel={() => setPhase('form')}
      />
    ) : (
      <SaveCancelButtons busy={busy} onSave={saveForm} onCancel={() => onClose(false)} />
    );
  return (
    <Dialog
      open
      class="rule-dialog"
      width={560}
      title={rule ? t('firewallRuleEditTitle', { order }) : t('firewallRuleAddTitle')}
      dismissable={!busy && banner === null}
      onClose={dismiss}
      onEnter={saveForm}
      footer={footer}
    >
      {banner !== null ? (
        <CountdownBanner seconds={banner} onSettled={(kept) => onClose(kept)} />
      ) : phase === 'risk' ? (
        <Banner kind="warning">{t('firewallLockoutRiskBody', { port: admin_port_of(doc) })}</Banner>
      ) : (
        <div class="form">
          <ChoiceButtons
            label={t('firewallRuleAction')}
            value={action}
            onChange={(a) => {
              setAction(a);
              if (a !== 'allow') setGateway('');
            }}
            options={[
              { value: 'allow', label: t('firewallActionAllow') },
              { value: 'block', label: t('firewallActionBlock') },
              { value: 'reject', label: t('firewallActionReject') },
            ]}
          />
          <div class="fw-row">
            <ChoiceButtons
              label={t('firewallRuleInterface')}
              value={iface}
              onChange={(i) => {
                setIface(i);
                if (i !== 'lan') setGateway('');
              }}
              options={[
                { value: 'lan', label: t('firewallInterfaceLan') },
                { value: 'wan', label: t('firewallInterfaceWan') },
              ]}
            />
            <SelectField
              id="rule-protocol"
              label={t('firewallRuleProtocol')}
              value={protocol}
              onChange={(p) => {
                setProtocol(p);
                if (p === 'icmp') setPorts('');
              }}
              options={(['any', 'tcp', 'udp', 'icmp'] as const).map((p) => ({ value: p, label: protocolLabel(p) }))}
            />
          </div>
          {!rule && (
            <ChoiceButtons
              label={t('firewallRulePosition')}
              value={position}
              onChange={setPosition}
              options={[
                { value: 'top', label: t('firewallPositionTop') },
                { value: 'bottom', label: t('firewallPositionBottom') },
              ]}
            />
          )}
          <SourcePicker
            id="rule-source"
            label={t('firewallRuleSource')}
            state={source}
            onChange={setSource}
            doc={doc}
            leases={leases}
            aliases={aliases}
            placeholder={t('firewallAddressPlaceholder')}
            error={show(sourceParsed.error)}
          />
          <AliasField
            id="rule-destination"
            label={t('firewallRuleDestination')}
            value={destination}
            onInput={setDestination}
            placeholder={t('firewallAddressPlaceholder')}
            aliases={addressAliases(aliases)}
            error={show(destinationParsed.error)}
          />
          <AliasField
            id="rule-ports"
            label={t('firewallRulePorts')}
            value={ports}
            onInput={setPorts}
            placeholder={t('firewallPortsPlaceholder')}
            aliases={portAliases(aliases)}
            disabled={protocol === 'icmp'}
            error={show(portsParsed.error)}
          />
          <div>
            <SelectField
              id="rule-gateway"
              label={t('firewallRuleGateway')}
              value={gatewayAllowed ? gateway : ''}
              onChange={setGateway}
              disabled={!gatewayAllowed}
              options={[{ value: '', label: t('firewallGatewayDefault') }, ...groupNames(doc).map((n) => ({ value: n, label: n }))]}
            />
            <p class="muted small">{t('firewallGatewayOnlyLanAllow')}</p>
          </div>
          <TextField
            id="rule-description"
            label={t('firewallRuleDescription')}
            value={description}
            onInput={setDescription}
            error={tried && !descriptionOk ? t('firewallErrorDescriptionChars') : null}
          />
          <ErrorLine text={error} />
        </div>
      )}
    </Dialog>
  );
}

function PolicyRoutingDialog({ doc, leases, onClose }: { doc: Doc; leases: unknown[]; onClose: (saved: boolean) => void }) {
  const aliases = aliases_of(doc);
  const groups = groupNames(doc);
  const [ports, setPorts] = useState('');
  const [line, setLine] = useState('');
  const [note, setNote] = useState('');
  const [protocol, setProtocol] = useState<RuleProtocol>('any');
  const [destination, setDestination] = useState('');
  const [source, setSource] = useState<SourceEntry>({ kind: 'any', group: '', device: '', ip: '' });
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const portsParsed = protocol === 'icmp' ? { value: null } : parse_port_entry(ports, aliases);
  const destinationParsed = parse_address_entry(destination, aliases, true);
  const sourceParsed = parse_source(source, aliases, true);
  const noteOk = valid_description(note);
  const form: RoutingForm = { ports: protocol === 'icmp' ? '' : ports, destination, sourceKind: source.kind, sourceEntry: source.ip, protocol, line };
  const values = {
    source: sourceParsed.value ?? null,
    destination: destinationParsed.value ?? null,
    ports: portsParsed.error ? undefined : portsParsed.value,
  };
  const status = routing_status(form, values, doc);
  const canSave = !busy && routing_can_save(form, values, doc);
  const show = (key: string | undefined) => (tried && key ? t(key) : null);

  const summary = () => {
    const devices =
      source.kind === 'any'
        ? t('firewallRoutingSummaryEveryDevice')
        : t('firewallRoutingSummaryDevices', {
            devices: (sourceParsed.value && address_label(sourceParsed.value, doc)) || source.ip.trim() || source.device || source.group,
          });
    return t('firewallRoutingSummary', {
      devices,
      line,
      protocol: protocol === 'any' ? t('firewallRoutingSummaryAnyProtocol') : protocolLabel(protocol),
      ports: form.ports.trim() ? t('firewallRoutingSummaryPorts', { ports: form.ports.trim() }) : '',
      destination: destination.trim() ? t('firewallRoutingSummaryDestination', { destination: destination.trim() }) : t('firewallRoutingSummaryAnywhere'),
    });
  };
  const statusLine = (() => {
    switch (status.kind) {
      case 'coversLan':
        return { tone: 'error', text: t('firewallRoutingDestinationCoversLan') };
      case 'duplicate':
        return { tone: 'error', text: t('firewallRoutingDuplicate', { line: status.line }) };
      case 'selectsNothing':
        return { tone: 'warning', text: t('firewallRoutingSelectsNothing') };
      case 'emptyAlias':
        return { tone: 'warning', text: t('firewallRoutingEmptyAlias', { name: status.name }) };
      case 'pickLine':
        return { tone: 'muted', text: t('firewallRoutingPickLineHint') };
      default:
        return { tone: 'muted', text: summary() };
    }
  })();

  const save = async () => {
    setTried(true);
    if (!canSave || portsParsed.error || destinationParsed.error || sourceParsed.error || !noteOk) return;
    const built: Rule = {
      id: new_rule_id(),
      enabled: true,
      interface: 'lan',
      action: 'allow',
      protocol,
      source: sourceParsed.value!,
      destination: destinationParsed.value!,
      dest_ports: protocol === 'icmp' ? null : (portsParsed.value ?? null),
      description: note,
      gateway: line,
    };
    setBusy(true);
    setError(null);
    const outcome = await run_change((d) => {
      editRules(d, (list) => [...list, built]);
    }, true);
    setBusy(false);
    if (outcome.outcome === 'applied') onClose(true);
    else if (outcome.outcome !== 'awaitingConfirm') setError(outcome_text(outcome));
  };
  const saveRoute = useSaveAction(save, busy || !canSave);

  return (
    <Dialog
      open
      class="routing-dialog"
      width={560}
      title={t('firewallRoutingAddTitle')}
      dismissable={!busy}
      onClose={() => onClose(false)}
      onEnter={saveRoute}
      footer={
        <>
          <Button variant="primary" busy={busy} disabled={!canSave} onClick={saveRoute}>
            {t('save')}
          </Button>
          <span class="muted small fw-grow">{t('firewallRoutingAlsoInFirewall')}</span>
          <Button disabled={busy} onClick={() => onClose(false)}>
            {t('cancel')}
          </Button>
        </>
      }
    >
      <p class="muted">{t('firewallRoutingSubtitle')}</p>
      <div class="form">
        <AliasField
          id="routing-ports"
          label={t('firewallRoutingOutgoingPort')}
          value={protocol === 'icmp' ? '' : ports}
          onInput={setPorts}
          placeholder={t('firewallRoutingPortsPlaceholder')}
          help={t('firewallRoutingOutgoingPortHelp')}
          aliases={portAliases(aliases)}
          disabled={protocol === 'icmp'}
          error={show(portsParsed.error)}
        />
        {groups.length === 0 ? (
          <Banner kind="warning">{t('firewallRoutingNoGroups')}</Banner>
        ) : (
          <SelectField
            id="routing-line"
            label={t('firewallRoutingLine')}
            value={line}
            onChange={setLine}
            options={[{ value: '', label: t('firewallRoutingPickLine') }, ...groups.map((n) => ({ value: n, label: n }))]}
          />
        )}
        <p class={'fw-status is-' + statusLine.tone} data-status={status.kind} role="status">
          {statusLine.text}
        </p>
        <TextField
          id="routing-note"
          label={t('firewallRoutingNote')}
          value={note}
          onInput={setNote}
          error={tried && !noteOk ? t('firewallErrorDescriptionChars') : null}
        />
        <details class="fw-more">
          <summary>{t('firewallRoutingMoreOptions')}</summary>
          <div class="form">
            <SelectField
              id="routing-protocol"
              label={t('firewallRuleProtocol')}
              value={protocol}
              onChange={setProtocol}
              options={(['any', 'tcp', 'udp', 'icmp'] as const).map((p) => ({ value: p, label: protocolLabel(p) }))}
            />
            <AliasField
              id="routing-destination"
              label={t('firewallRoutingDestination')}
              value={destination}
              onInput={setDestination}
              placeholder={t('firewallRoutingDestinationPlaceholder')}
              help={t('firewallRoutingDestinationHelp')}
              aliases={aliases.filter((a) => a.kind === 'host' || a.kind === 'network' || a.kind === 'url')}
              error={show(destinationParsed.error)}
            />
            <SourcePicker
              id="routing-source"
              label={t('firewallRoutingDevices')}
              state={source}
              onChange={setSource}
              doc={doc}
              leases={leases}
              aliases={aliases}
              placeholder={t('firewallRoutingDevicesPlaceholder')}
              help={t('firewallRoutingDevicesHelp')}
              error={show(sourceParsed.error)}
            />
          </div>
        </details>
        <ErrorLine text={error} />
      </div>
    </Dialog>
  );
}
