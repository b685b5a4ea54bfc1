// The choice of an internet line: automatic, a WAN with its state, or a gateway group with the WAN it uses now.
import { translate as t } from '../i18n/language';
import { SelectField } from '../ui/components';
import { lineOptions, type Doc, type WanState } from './model';

export function LineSelect({
  id,
  label,
  value,
  onChange,
  doc,
  wanState,
  groupLine = null,
  disabled,
}: {
  id: string;
  label: string;
  value: string;
  onChange: (value: string) => void;
  doc: Doc;
  wanState: WanState | null;
  /** The line of the device's chosen group, which the automatic choice then names. */
  groupLine?: string | null;
  disabled?: boolean;
}) {
  const options = lineOptions(doc, wanState, groupLine, t);
  // A line that is no longer configured stays shown as it is, so saving does not change it unasked.
  if (value !== '' && !options.some((o) => o.value === value)) options.push({ value, label: value });
  return <SelectField id={id} label={label} value={value} options={options} onChange={onChange} disabled={disabled} />;
}
