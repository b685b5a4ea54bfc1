// The live traffic chart: download above the zero line, upload below it, for the whole venue over a chosen range
// or for one device. It reads the gateway's history every 5 s while the window is shown.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { gatewayApi } from '../gateway/api';
import { translate as t } from '../i18n/language';
import { whenVisible } from '../shell/visibility';
import { SegmentedControl } from '../ui/components';
import {
  CHART_WIDTH,
  chartModel,
  nowText,
  peakText,
  totalText,
  TRAFFIC_POLL_MS,
  TRAFFIC_RANGES,
  TrafficFeed,
  type TrafficRange,
} from './traffic';
import './traffic.css';

const RANGE_LABEL: Record<TrafficRange, string> = {
  '5m': 'internet.traffic.range5m',
  '1h': 'internet.traffic.range1h',
  '24h': 'internet.traffic.range24h',
};

export function TrafficChart({ ip, height = 120 }: { ip?: string; height?: number }) {
  const feed = useMemo(() => new TrafficFeed((query) => gatewayApi.trafficHistory(query)), []);
  const [range, setRange] = useState<TrafficRange>('5m');
  const current = useRef({ range, ip });
  current.current = { range, ip };

  useEffect(() => {
    void feed.fetch(range, ip);
  }, [feed, range, ip]);

  useEffect(() => {
    const tick = whenVisible(() => feed.tick(current.current.range, current.current.ip));
    const handle = setInterval(tick, TRAFFIC_POLL_MS);
    return () => clearInterval(handle);
  }, [feed]);

  const state = feed.state.value;
  const model = chartModel(state.samples, state.step, height);
  let body;
  if (!state.loaded) body = <p class="muted chart-placeholder">{t('loading')}</p>;
  else if (state.error && state.samples.length === 0) body = <p class="muted chart-placeholder">{t('internet.traffic.unreachable')}</p>;
  else if (state.samples.length < 2) body = <p class="muted chart-placeholder">{t('internet.traffic.collecting')}</p>;
  else {
    body = (
      <>
        <svg
          class="traffic-svg"
          viewBox={`0 0 ${CHART_WIDTH} ${height}`}
          preserveAspectRatio="none"
          style={{ height: height + 'px' }}
          role="img"
          aria-label={t('internet.traffic.title')}
        >
          <polygon class="area-down" points={model.down} />
          <polygon class="area-up" points={model.up} />
          <line class="zero" x1="0" y1={model.mid} x2={CHART_WIDTH} y2={model.mid} />
        </svg>
        <div class="traffic-foot muted">
          <span class="traffic-peak">{peakText(model.scale)}</span>
          <span class="traffic-total">{totalText(model.total)}</span>
        </div>
      </>
    );
  }
  return (
    <section class="card traffic-chart" data-device={ip ? 'true' : undefined}>
      <header class="card-head">
        <div class="card-head-row">
          <h2 class="card-title">{t('internet.traffic.title')}</h2>
          <span class="traffic-now">{nowText(model.nowDown, model.nowUp)}</span>
          {!ip && (
            <div class="card-actions">
              <SegmentedControl
                options={TRAFFIC_RANGES.map((r) => ({ value: r, label: t(RANGE_LABEL[r]) }))}
                value={range}
                onChange={setRange}
                label={t('internet.traffic.rangeLabel')}
              />
            </div>
          )}
        </div>
      </header>
      <div class="card-body">
        {body}
        {!ip && <p class="muted traffic-note">{t('internet.traffic.note')}</p>}
      </div>
    </section>
  );
}
