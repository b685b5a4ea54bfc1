// The application's update state for the whole page: filled once from `app_update_state`, then kept current by
// the "app-update" and "app-update-progress" events.
import { computed, signal } from '@preact/signals';
import { invoke, listen } from '../bridge';

export interface UpdateInfo {
  version: string;
  notes: string | null;
  date: string | null;
  required: boolean;
}

export interface UpdateState {
  current: string;
  channel: 'stable' | 'beta';
  checking: boolean;
  installing: boolean;
  available: UpdateInfo | null;
  last_checked: number | null;
  error: string | null;
}

export interface DownloadProgress {
  downloaded: number;
  total: number | null;
}

export const updateState = signal<UpdateState | null>(null);
export const updateProgress = signal<DownloadProgress | null>(null);

/** Download percent, when the total is known: at most 100. */
export const updatePercent = computed(() => {
  const p = updateProgress.value;
  if (!p || !p.total) return null;
  return Math.min(100, Math.round((p.downloaded / p.total) * 100));
});

let started = false;

/** Starts the store once for the page. */
export function startUpdateStore(): void {
  if (started) return;
  started = true;
  listen<UpdateState>('app-update', (state) => {
    updateState.value = state;
    if (!state?.installing) updateProgress.value = null;
  });
  listen<DownloadProgress>('app-update-progress', (progress) => {
    updateProgress.value = progress;
  });
  invoke<UpdateState>('app_update_state').then(
    (state) => {
      if (updateState.value === null) updateState.value = state;
    },
    () => undefined,
  );
}
