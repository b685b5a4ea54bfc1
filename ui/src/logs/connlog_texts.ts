// Texts shared by the connection log's list, export and details.
import { currentLanguage, translate as t } from '../i18n/language';
import { protocolLabelKey } from './connections';

/** A record's start as the list and the export write it: short date, medium time, local time. */
export function startedText(secs: number): string {
  return new Intl.DateTimeFormat(currentLanguage(), { dateStyle: 'short', timeStyle: 'medium' }).format(new Date(secs * 1000));
}

/** A protocol's label; a protocol outside the three is shown as it is. */
export function protocolText(protocol: string | undefined): string {
  const key = protocolLabelKey(protocol);
  return key ? t(key) : (protocol ?? '-');
}
