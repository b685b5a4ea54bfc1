// The gateway's power actions: which reply field says the gateway accepted each, and the text of a failure.
import { GatewayApiError, type ConnectionFlags, type GatewayApi, type PowerAction } from './api';

export const POWER_GROUPS: readonly { label: string; manual: boolean; actions: readonly PowerAction[] }[] = [
  { label: 'power.groupAuto', manual: false, actions: ['restartService', 'restartPc'] },
  { label: 'power.groupManual', manual: true, actions: ['stopService', 'shutdownPc'] },
];

export const ACCEPTED_FIELD: Record<PowerAction, string> = {
  restartService: 'restarting',
  restartPc: 'rebooting',
  stopService: 'stopping',
  shutdownPc: 'shutting_down',
};

export function isManual(action: PowerAction): boolean {
  return action === 'stopService' || action === 'shutdownPc';
}

/** The dictionary key for a power request that failed. */
export function powerErrorText(e: unknown): string {
  if (!(e instanceof GatewayApiError)) return 'power.failed';
  if (e.code === 'access.denied') return 'accessDenied';
  if (e.code === 'access.signed_out') return 'accessSignedOut';
  if (e.status === 0) return 'offline';
  if (e.status === 404) return 'power.errorUnsupported';
  if (e.code === 'not_a_service') return 'power.errorNotService';
  if (e.code === 'update_running') return 'power.errorUpdating';
  return 'power.failed';
}

/**
 * Sends one power action. Accepted: the action is remembered as pending from `now` and null is returned; otherwise
 * the dictionary key to show (the reply lacked its field, or the request failed).
 */
export async function sendPowerAction(
  api: Pick<GatewayApi, PowerAction>,
  flags: Pick<ConnectionFlags, 'expected'>,
  action: PowerAction,
  now: () => number,
): Promise<string | null> {
  let reply: Record<string, unknown> | null;
  try {
    reply = await api[action]();
  } catch (e) {
    return powerErrorText(e);
  }
  if (!reply || typeof reply !== 'object' || reply[ACCEPTED_FIELD[action]] !== true) return 'power.errorUnsupported';
  flags.expected.value = { kind: action, since: now() };
  return null;
}
