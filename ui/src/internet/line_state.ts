// How a line's live state from GET "/api/wans" is shown: its display state with text and tone.
// Shared by the status screen and the WAN lines tab.

export type DisplayState = 'working' | 'trouble' | 'down' | 'checking';
export type Tone = 'success' | 'warning' | 'danger' | 'neutral';

/** One line of the "/api/wans" reply. */
export interface LineStatus {
  id: string;
  state?: unknown;
  rtt_ms?: number | null;
  loss_pct?: number;
  target?: string;
  address?: string;
  [key: string]: unknown;
}

export interface LineTraffic {
  down_bps?: number;
  up_bps?: number;
  peak_down_bps?: number;
  peak_up_bps?: number;
}

export interface WansReply {
  wans?: LineStatus[];
  default_wan?: string | null;
  routing_unsupported?: boolean;
  route_notes?: { code?: string; wan_id?: string }[];
  traffic?: Record<string, LineTraffic>;
}

const DISPLAY: Record<DisplayState, { text: string; tone: Tone }> = {
  working: { text: 'wanUp', tone: 'success' },
  trouble: { text: 'internet.lines.stateTrouble', tone: 'warning' },
  down: { text: 'internet.lines.stateDown', tone: 'danger' },
  checking: { text: 'setupStatusChecking', tone: 'neutral' },
};

/** The display state of a `state` word; a line missing from the reply (undefined) is "checking". */
export function displayState(state: unknown): { state: DisplayState; text: string; tone: Tone } {
  const s: DisplayState = state === 'up' ? 'working' : state === 'degraded' ? 'trouble' : state === 'down' ? 'down' : 'checking';
  return { state: s, ...DISPLAY[s] };
}

/** The reply's entry for a line, if any. */
export function lineStatus(reply: WansReply | null, id: string): LineStatus | undefined {
  return Array.isArray(reply?.wans) ? reply!.wans.find((w) => w && w.id === id) : undefined;
}
