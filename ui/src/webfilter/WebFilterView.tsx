// The web filter screen: the categories blocked for the whole network, the venue's own block and allow lists,
// whether the gateway's filter runs, and the sites blocked recently. Every change goes through one configuration
// change with automatic confirmation.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { gatewayApi, gatewayErrorText } from '../gateway/api';
import { ConfigTransaction, problemMessages, type ConfigAnswer, type ConfigOutcome } from '../gateway/config_transaction';
import { dateOfStamp, number, relativeTime } from '../i18n/format';
import { currentLanguage, translate as t } from '../i18n/language';
import { isolate } from '../i18n/netvalues';
import type { ScreenProps } from '../shell/screens';
import { Banner, Button, Card, Dialog, InfoTip, Switch, TextAreaField } from '../ui/components';
import {
  CATEGORIES,
  MAX_SITES,
  categoriesCaption,
  categoryOrder,
  checkAdd,
  filteringChange,
  groupsOverriding,
  needsReconcile,
  parseSiteLines,
  readFiltering,
  reconcileChange,
  removeSite,
  appendSites,
  stateBanner,
  statePills,
  tileNote,
  toggleCategory,
  type FilterStatus,
  type Filtering,
  type SiteList,
} from './rules';
import { RecentBlocks } from './RecentBlocks';
import '../wifi/wifi.css';
import './webfilter.css';

type Doc = Record<string, unknown>;

const docOf = (answer: unknown): Doc => {
  const a = (answer ?? {}) as ConfigAnswer;
  return (a.pending ?? a.current ?? {}) as Doc;
};

/** The text of a change's outcome, or null when there is nothing to say. */
export function outcomeText(outcome: ConfigOutcome, invalidAll = false): string | null {
  switch (outcome.outcome) {
    case 'applied':
    case 'awaitingConfirm':
      return null;
    case 'invalid': {
      const messages = problemMessages(outcome.problems);
      if (invalidAll) return [t('devicesRejected'), ...messages].join('\n');
      return messages[0] ?? t('devicesRejected');
    }
    case 'conflict':
      return t('changeConflict');
    case 'failed':
      return t(outcome.offline ? 'changeAutoRolledBack' : 'setupFailed');
  }
}

const transaction = () => new ConfigTransaction(gatewayApi);

export function WebFilterView(_props: ScreenProps) {
  const [doc, setDoc] = useState<Doc | null>(null);
  const [status, setStatus] = useState<FilterStatus | null>(null);
  const [setupNeeded, setSetupNeeded] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  const tx = useMemo(transaction, []);

  const load = async () => {
    setLoading(true);
    setError(null);
    try {
      const [config, filter, gw] = await Promise.all([gatewayApi.config(), gatewayApi.filteringStatus(), gatewayApi.status()]);
      if (!alive.current) return;
      const shown = docOf(config);
      setDoc(shown);
      setStatus((filter ?? {}) as FilterStatus);
      setSetupNeeded(gw?.setup_needed === true);
      if (needsReconcile(readFiltering(shown))) {
        const outcome = await tx.run(reconcileChange, true);
        if (outcome.outcome === 'applied' && alive.current) {
          const again = await gatewayApi.config();
          if (alive.current) setDoc(docOf(again));
        }
      }
    } catch (e) {
      if (alive.current) setError(t(gatewayErrorText(e)));
    } finally {
      if (alive.current) setLoading(false);
    }
  };

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, []);

  const filtering = doc ? readFiltering(doc) : null;
  const ready = doc !== null && filtering !== null && !setupNeeded;

  let body;
  if (error) {
    body = (
      <Banner kind="danger" actions={<Button onClick={() => void load()}>{t('retry')}</Button>}>
        {error}
      </Banner>
    );
  } else if (loading && !doc) {
    body = <p class="muted">{t('loading')}</p>;
  } else if (setupNeeded) {
    body = <Banner kind="warning">{t('lanNotSetUp')}</Banner>;
  } else if (filtering && status) {
    body = <StateBannerView filtering={filtering} status={status} />;
  }

  return (
    <div class="screen webfilter-screen" data-screen="webFilter">
      <Card
        title={t('filterTitle')}
        tip={t('filterAbout')}
        subtitle={t('filterSubtitle')}
        actions={
          <Button busy={loading} onClick={() => void load()}>
            {t('statusRefresh')}
          </Button>
        }
      >
        {body}
      </Card>
      {ready && (
        <>
          <CategoryTiles doc={doc} filtering={filtering} status={status} tx={tx} reload={load} />
          <div class="filter-lists">
            <DomainList list="block_domains" filtering={filtering} tx={tx} reload={load} />
            <DomainList list="allow_domains" filtering={filtering} tx={tx} reload={load} />
          </div>
          <RecentBlocks />
          <p class="filter-legal muted small">
            {t('filterLegal')} <InfoTip text={t('filterLegalAbout')} />
          </p>
        </>
      )}
    </div>
  );
}

function StateBannerView({ filtering, status }: { filtering: Filtering; status: FilterStatus }) {
  const b = stateBanner(filtering, status);
  const time = b.time !== undefined ? (b.time !== null ? relativeTime(b.time) : '') : undefined;
  const detail = b.detailText ?? (b.detailKey ? t(b.detailKey) : null);
  const pills = statePills(filtering, status);
  return (
    <div class="filter-state" data-state={b.key}>
      <Banner kind={b.kind}>
        <span>{time !== undefined ? t(b.key, { time }) : t(b.key)}</span>
        {b.tip && <InfoTip text={t(b.tip)} />}
        {pills.length > 0 && (
          <span class="filter-pills">
            {pills.map((p) => (
              <span class="filter-pill" key={p.key}>
                {t(p.key, p.stamp !== undefined ? { time: relativeTime(p.stamp) } : p.params)}
              </span>
            ))}
          </span>
        )}
        {detail && (
          <details class="filter-detail">
            <summary>{t('accessLogCheckDetails')}</summary>
            <p dir="auto">{detail}</p>
          </details>
        )}
      </Banner>
    </div>
  );
}

interface ChangeProps {
  tx: ConfigTransaction;
  reload: () => Promise<void>;
}

function CategoryTiles({ doc, filtering, status, tx, reload }: ChangeProps & { doc: Doc; filtering: Filtering; status: FilterStatus | null }) {
  const [busy, setBusy] = useState<string | null>(null);
  const [toggleError, setToggleError] = useState<string | null>(null);
  // Drawn afresh after every toggle, so that a refused one shows the document's state again.
  const [drawn, setDrawn] = useState(0);
  const toggle = async (id: string) => {
    if (busy) return;
    setBusy(id);
    setToggleError(null);
    const outcome = await tx.run(
      filteringChange((f) => toggleCategory(f, id)),
      true,
    );
    if (outcome.outcome === 'applied') await reload();
    else setToggleError(outcomeText(outcome));
    setBusy(null);
    setDrawn((n) => n + 1);
  };
  const caption = categoriesCaption(status, filtering);
  const overriding = groupsOverriding(doc);
  return (
    <Card title={t('filterCategories')} tip={t('filterCategoriesAbout')} subtitle={t('filterCategoriesSub')} class="filter-categories">
      <div class="filter-tiles" key={drawn}>
        {categoryOrder(status).map((id) => {
          const label = CATEGORIES.find((c) => c.id === id)?.label ?? id;
          const note = tileNote(status, id);
          const on = filtering.default_categories.includes(id);
          return (
            <div class={'filter-tile' + (on ? ' is-on' : '')} key={id} data-category={id}>
              <Switch
                id={'filter-cat-' + id}
                checked={on}
                disabled={busy !== null}
                onChange={() => void toggle(id)}
                label={
                  <>
                    {t(label)}
                    {id === 'malware' && <span class="filter-badge">{t('filterRecommended')}</span>}
                  </>
                }
                description={
                  note
                    ? note.key === 'filterCategoriesStats'
                      ? t(note.key, { domains: number(note.domains ?? 0), blocked: number(note.blocked ?? 0) })
                      : t(note.key)
                    : undefined
                }
              />
            </div>
          );
        })}
      </div>
      {toggleError && (
        <p class="field-error" role="alert">
          {toggleError}
        </p>
      )}
      {caption && (
        <p class="muted small filter-caption">
          {caption.stamp !== undefined ? t(caption.key, { date: dateOfStamp(caption.stamp) }) : t(caption.key)}
        </p>
      )}
      {overriding > 0 && <p class="muted small">{t('filterGroupsOverride', { count: overriding })}</p>}
    </Card>
  );
}

function DomainList({ list, filtering, tx, reload }: ChangeProps & { list: SiteList; filtering: Filtering }) {
  const blocking = list === 'block_domains';
  const entries = useMemo(() => {
    const collator = new Intl.Collator(currentLanguage());
    return [...filtering[list]].sort((a, b) => collator.compare(a, b));
  }, [filtering, list]);
  const [adding, setAdding] = useState(false);
  const [removing, setRemoving] = useState<string | null>(null);
  return (
    <Card
      title={t(blocking ? 'filterBlockList' : 'filterAllowList')}
      subtitle={number(entries.length)}
      class={'filter-list filter-list-' + (blocking ? 'block' : 'allow')}
      actions={
        <Button variant="primary" onClick={() => setAdding(true)}>
          {t('filterAddSite')}
        </Button>
      }
    >
      {entries.length === 0 ? (
        <p class="muted">{t(blocking ? 'filterEmptyBlocked' : 'filterEmptyAllowed')}</p>
      ) : (
        <ul class="filter-sites">
          {entries.map((site) => (
            <li key={site} data-site={site}>
              <span class="mono" dir="ltr">
                {site}
              </span>
              <Button variant="ghost" class="btn-small" onClick={() => setRemoving(site)}>
                {t('filterDeleteDomain')}
              </Button>
            </li>
          ))}
        </ul>
      )}
      {adding && <AddSitesDialog list={list} tx={tx} reload={reload} onClose={() => setAdding(false)} />}
      {removing !== null && (
        <RemoveSiteDialog list={list} site={removing} tx={tx} reload={reload} onClose={() => setRemoving(null)} />
      )}
    </Card>
  );
}

function RemoveSiteDialog({ list, site, tx, reload, onClose }: ChangeProps & { list: SiteList; site: string; onClose: () => void }) {
  const blocking = list === 'block_domains';
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const remove = async () => {
    setRunning(true);
    setError(null);
    const outcome = await tx.run(
      filteringChange((f) => removeSite(f, list, site)),
      true,
    );
    setRunning(false);
    if (outcome.outcome === 'applied') {
      onClose();
      await reload();
    } else {
      setError(outcomeText(outcome));
    }
  };
  return (
    <Dialog
      open
      title={t(blocking ? 'filterRemoveBlockedTitle' : 'filterRemoveAllowedTitle')}
      dismissable={!running}
      onClose={onClose}
      footer={
        <>
          <Button disabled={running} onClick={onClose}>
            {t('cancel')}
          </Button>
          <Button variant="danger" busy={running} onClick={() => void remove()}>
            {t('filterDeleteDomain')}
          </Button>
        </>
      }
    >
      <p>{t(blocking ? 'filterRemoveBlockedBody' : 'filterRemoveAllowedBody', { domain: isolate(site) })}</p>
      {error && (
        <p class="field-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}

function AddSitesDialog({ list, tx, reload, onClose }: ChangeProps & { list: SiteList; onClose: () => void }) {
  const [text, setText] = useState('');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [problems, setProblems] = useState<string | null>(null);
  const save = async () => {
    setError(null);
    setProblems(null);
    const parsed = parseSiteLines(text);
    if ('error' in parsed) {
      setError(parsed.error === 'required' ? t('filterDomainsRequired') : t('filterDomainsInvalidList', { list: isolate(parsed.list.join(', ')) }));
      return;
    }
    setSaving(true);
    try {
      let fresh: Filtering;
      try {
        fresh = readFiltering(docOf(await gatewayApi.config()));
      } catch (e) {
        setError(t(gatewayErrorText(e)));
        return;
      }
      const check = checkAdd(fresh, list, parsed.names);
      if ('error' in check) {
        setError(
          check.error === 'otherList'
            ? t('filterDomainsInOtherList', { list: isolate(check.list.join(', ')) })
            : t('filterDomainsLimit', { max: number(MAX_SITES) }),
        );
        return;
      }
      if (check.add.length === 0) {
        onClose();
        return;
      }
      const outcome = await tx.run(
        filteringChange((f) => appendSites(f, list, check.add)),
        true,
      );
      if (outcome.outcome === 'applied') {
        onClose();
        await reload();
      } else if (outcome.outcome === 'invalid') {
        setProblems(outcomeText(outcome, true));
      } else {
        setError(outcomeText(outcome));
      }
    } finally {
      setSaving(false);
    }
  };
  return (
    <Dialog
      open
      title={t('filterAddSite')}
      dismissable={!saving}
      onClose={onClose}
      footer={
        <>
          <Button disabled={saving} onClick={onClose}>
            {t('cancel')}
          </Button>
          <Button variant="primary" busy={saving} onClick={() => void save()}>
            {t('save')}
          </Button>
        </>
      }
    >
      <TextAreaField
        id="filter-domain-batch"
        label={t('filterDomainsLabel')}
        value={text}
        onInput={setText}
        rows={6}
        ltr
        mono
        placeholder={t('filterDomainPlaceholder')}
        disabled={saving}
      />
      <p class="muted small">{t('filterDomainsSubdomainsHint')}</p>
      {error && (
        <p class="field-error" role="alert">
          {error}
        </p>
      )}
      {problems && (
        <pre class="filter-problems" dir="ltr" role="alert">
          {problems}
        </pre>
      )}
    </Dialog>
  );
}
