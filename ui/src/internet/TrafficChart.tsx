// The traffic chart: download above the zero line, upload below it, from the gateway's traffic history; for one
// device when given its address. It reads the history every 5 s while the window is shown.
import { useEffect, useState } from 'preact/hooks';
import { gatewayApi } from '../gateway/api';
import { whenVisible } from '../shell/visibility';

interface Sample {
  down: number;
  up: number;
}

function readSamples(body: unknown): Sample[] {
  const list = body !== null && typeof body === 'object' ? (body as { samples?: unknown }).samples : null;
  if (!Array.isArray(list)) return [];
  const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
  return list.map((s) => ({ down: n((s as { down_bytes?: unknown })?.down_bytes), up: n((s as { up_bytes?: unknown })?.up_bytes) }));
}

const WIDTH = 600;

export function TrafficChart({ ip, height = 120 }: { ip?: string; height?: number }) {
  const [samples, setSamples] = useState<Sample[]>([]);
  useEffect(() => {
    let busy = false;
    let live = true;
    const query = ip !== undefined ? 'ip=' + encodeURIComponent(ip) : 'range=5m';
    const read = async () => {
      if (busy) return;
      busy = true;
      try {
        const body = await gatewayApi.request('GET', '/api/traffic/history?' + query);
        if (live) setSamples(readSamples(body));
      } catch {
        // the last picture stays
      } finally {
        busy = false;
      }
    };
    void read();
    const timer = setInterval(whenVisible(() => void read()), 5000);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [ip]);
  const peak = Math.max(1, ...samples.map((s) => Math.max(s.down, s.up)));
  const mid = height / 2;
  const x = (i: number) => (samples.length > 1 ? (i * WIDTH) / (samples.length - 1) : 0);
  const line = (pick: (s: Sample) => number, sign: 1 | -1) =>
    samples.map((s, i) => `${x(i).toFixed(1)},${(mid - (sign * pick(s) * (mid - 2)) / peak).toFixed(1)}`).join(' ');
  return (
    <svg class="traffic-chart" viewBox={`0 0 ${WIDTH} ${height}`} width="100%" height={height} aria-hidden="true">
      <line x1="0" x2={WIDTH} y1={mid} y2={mid} class="traffic-zero" />
      {samples.length > 1 && <polyline points={line((s) => s.down, 1)} class="traffic-down" fill="none" />}
      {samples.length > 1 && <polyline points={line((s) => s.up, -1)} class="traffic-up" fill="none" />}
    </svg>
  );
}
