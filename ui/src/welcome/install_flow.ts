// The installation of the gateway on this computer, shared by the page: download, install with the system's
// permission, wait for the service to start, connect. A failed step keeps the earlier steps' results, so a retry
// starts at the step that failed.
import { signal } from '@preact/signals';
import { errorKey } from '../bridge';
import type { InstallStep } from './rules';

export type StepState = 'waiting' | 'running' | 'done' | 'failed';
export const INSTALL_STEPS: readonly InstallStep[] = ['download', 'permission_install', 'start', 'connect'];

type Invoke = <T>(name: string, args?: object) => Promise<T>;

interface ConnectLocal {
  connected?: boolean;
  kept_existing?: boolean;
  must_change_password?: boolean;
  error?: string | null;
}

class StepFailure {
  constructor(readonly key: string) {}
}

export class GatewayInstallFlow {
  readonly active = signal(false);
  readonly finished = signal(false);
  readonly errorCode = signal<string | null>(null);
  readonly outcome = signal<'kept' | 'connected' | null>(null);
  readonly onDefaultPassword = signal(false);
  readonly awaitingDecision = signal(false);
  readonly offerOpen = signal(false);
  readonly steps = signal<Record<InstallStep, StepState>>(GatewayInstallFlow.fresh());
  private path: string | null = null;

  constructor(private readonly invoke: Invoke) {}

  private static fresh(): Record<InstallStep, StepState> {
    return { download: 'waiting', permission_install: 'waiting', start: 'waiting', connect: 'waiting' };
  }

  /** The first step in order that failed, if any. */
  failedStep(): InstallStep | null {
    const s = this.steps.value;
    return INSTALL_STEPS.find((step) => s[step] === 'failed') ?? null;
  }

  /** Under way or waiting for the user's decision at its end; a failed step waits for a retry instead. */
  running(): boolean {
    return this.active.value && this.failedStep() === null;
  }

  reset(): void {
    this.active.value = false;
    this.finished.value = false;
    this.errorCode.value = null;
    this.outcome.value = null;
    this.onDefaultPassword.value = false;
    this.awaitingDecision.value = false;
    this.offerOpen.value = false;
    this.steps.value = GatewayInstallFlow.fresh();
    this.path = null;
  }

  start(path: string | null): Promise<void> {
    this.reset();
    this.active.value = true;
    if (path) {
      this.path = path;
      this.mark('download', 'done');
      return this.runFrom('permission_install');
    }
    return this.runFrom('download');
  }

  retryDownload(): Promise<void> {
    return this.runFrom('download');
  }
  retryInstall(): Promise<void> {
    return this.runFrom('permission_install');
  }
  waitAgain(): Promise<void> {
    return this.runFrom('start');
  }
  connectAgain(): Promise<void> {
    return this.runFrom('connect');
  }

  private mark(step: InstallStep, state: StepState): void {
    this.steps.value = { ...this.steps.value, [step]: state };
  }

  private async runFrom(first: InstallStep): Promise<void> {
    this.errorCode.value = null;
    const from = INSTALL_STEPS.indexOf(first);
    for (const step of INSTALL_STEPS.slice(from)) this.mark(step, 'waiting');
    for (const step of INSTALL_STEPS.slice(from)) {
      if (step === 'permission_install' && !this.path) continue;
      this.mark(step, 'running');
      try {
        await this.run(step);
      } catch (e) {
        this.mark(step, 'failed');
        this.errorCode.value = e instanceof StepFailure ? e.key : errorKey(e);
        return;
      }
      this.mark(step, 'done');
    }
  }

  private async run(step: InstallStep): Promise<void> {
    switch (step) {
      case 'download': {
        await this.invoke('gateway_latest_release');
        const release = await this.invoke<{ path?: string | null } | null>('gateway_download_installer');
        if (!release?.path) throw new StepFailure('gateway_download_failed');
        this.path = release.path;
        return;
      }
      case 'permission_install':
        await this.invoke('gateway_install', { path: this.path });
        return;
      case 'start':
        await this.invoke('gateway_wait_local');
        return;
      case 'connect': {
        const answer = await this.invoke<ConnectLocal | null>('gateway_connect_local');
        if (answer?.error) throw new StepFailure(String(answer.error));
        this.outcome.value = answer?.kept_existing === true ? 'kept' : 'connected';
        this.onDefaultPassword.value = answer?.must_change_password === true;
        this.finished.value = true;
        this.awaitingDecision.value = true;
        return;
      }
    }
  }
}
