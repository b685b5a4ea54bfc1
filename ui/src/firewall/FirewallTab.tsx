// The internet screen's firewall tab: the rules, the block list, the aliases and the line groups, each edited as
// part of the gateway's configuration document. The frame reads the document, the status and the leases, and each
// tab reloads it after a completed change.
import { useEffect, useRef, useState } from 'preact/hooks';
import { gatewayApi, gatewayErrorText, type GatewayStatus } from '../gateway/api';
import type { ConfigAnswer } from '../gateway/config_transaction';
import { translate as t } from '../i18n/language';
import type { InternetTabProps } from '../internet/InternetView';
import { Banner, Button, Card, TabStrip } from '../ui/components';
import { AliasesTab } from './AliasesTab';
import { BlockListTab } from './BlockListTab';
import { LinesTab } from './LinesTab';
import { RulesTab, type RuleFilter } from './RulesTab';
import { MAX_RULES, rules_of, with_firewall_defaults, type Doc } from './rules';
import './firewall.css';

type FirewallTabId = 'rules' | 'blocklist' | 'aliases' | 'lines';

const ADD_LABEL: Record<FirewallTabId, string> = {
  rules: 'firewallAddRule',
  blocklist: 'firewallBlockAdd',
  aliases: 'firewallAliasAdd',
  lines: 'firewallGroupAdd',
};

interface Loaded {
  doc: Doc;
  setupNeeded: boolean;
  leases: unknown[];
}

export function FirewallTab({ selectTab }: InternetTabProps) {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [tab, setTab] = useState<FirewallTabId>('rules');
  const [filter, setFilter] = useState<RuleFilter>('all');
  const [addRequest, setAddRequest] = useState(0);
  const generation = useRef(0);

  const load = async () => {
    const mine = ++generation.current;
    setLoading(true);
    try {
      const [config, status, leases] = await Promise.all([
        gatewayApi.config() as Promise<ConfigAnswer>,
        gatewayApi.status() as Promise<GatewayStatus>,
        gatewayApi.leases().then(
          (l) => (Array.isArray(l) ? l : []),
          () => [],
        ),
      ]);
      if (mine !== generation.current) return;
      const doc = with_firewall_defaults(structuredClone((config?.pending ?? config?.current ?? {}) as Doc));
      setLoaded({ doc, setupNeeded: status?.setup_needed === true, leases });
      setError(null);
    } catch (e) {
      if (mine !== generation.current) return;
      setLoaded(null);
      setError(t(gatewayErrorText(e)));
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  };
  useEffect(() => {
    void load();
    return () => {
      generation.current++;
    };
  }, []);
  const reload = () => void load();

  if (!loaded && loading) {
    return (
      <div class="firewall-tab">
        <p class="muted">{t('loading')}</p>
      </div>
    );
  }
  if (error || !loaded) {
    return (
      <div class="firewall-tab">
        <Banner kind="danger" actions={<Button onClick={reload}>{t('retry')}</Button>}>
          {error ?? t('genericError')}
        </Banner>
      </div>
    );
  }
  if (loaded.setupNeeded) {
    return (
      <div class="firewall-tab">
        <Banner kind="warning">{t('lanNotSetUp')}</Banner>
      </div>
    );
  }

  const { doc, leases } = loaded;
  const atLimit = tab === 'rules' && rules_of(doc).length >= MAX_RULES;
  const props = { doc, leases, reload, addRequest };
  return (
    <div class="firewall-tab">
      <Card
        title={t('firewallTitle')}
        actions={
          <Button busy={loading} onClick={reload}>
            {t('statusRefresh')}
          </Button>
        }
      >
        <Banner kind="warning">{t('firewallDanger')}</Banner>
        <TabStrip
          tabs={[
            { id: 'rules', label: t('firewallTabRules') },
            { id: 'blocklist', label: t('firewallTabBlockList') },
            { id: 'aliases', label: t('firewallTabAliases') },
            { id: 'lines', label: t('firewallTabLines') },
          ]}
          value={tab}
          onChange={(id) => setTab(id)}
          label={t('firewallTitle')}
        />
        <div class="fw-toolbar">
          {tab === 'rules' && (
            <div class="fw-choices" role="group">
              <Button class="btn-small" variant={filter === 'all' ? 'primary' : 'default'} pressed={filter === 'all'} onClick={() => setFilter('all')}>
                {t('firewallFilterAll')}
              </Button>
              <Button class="btn-small" variant={filter === 'routing' ? 'primary' : 'default'} pressed={filter === 'routing'} onClick={() => setFilter('routing')}>
                {t('firewallFilterRouting')}
              </Button>
            </div>
          )}
          {atLimit && <span class="fw-warning">{t('firewallRuleLimit', { max: MAX_RULES })}</span>}
          <span class="fw-grow" />
          <Button variant="primary" class="fw-add" disabled={loading || atLimit} onClick={() => setAddRequest((n) => n + 1)}>
            {t(ADD_LABEL[tab])}
          </Button>
        </div>
        <div class="fw-panel" role="tabpanel" data-fw-tab={tab}>
          {tab === 'rules' && <RulesTab key="rules" {...props} filter={filter} />}
          {tab === 'blocklist' && <BlockListTab key="blocklist" {...props} />}
          {tab === 'aliases' && <AliasesTab key="aliases" {...props} />}
          {tab === 'lines' && <LinesTab key="lines" {...props} showWanTab={() => selectTab('wan')} />}
        </div>
      </Card>
    </div>
  );
}
