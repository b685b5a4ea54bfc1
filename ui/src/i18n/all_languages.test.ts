// Every language the pickers offer has its dictionary file (English is part of the script).
import { expect, it } from 'vitest';
import { LANGUAGE_CODES } from './language';

const files = import.meta.glob('../../locales/*.json');

it('has a dictionary file for each of the 25 languages', () => {
  const missing = LANGUAGE_CODES.filter((code) => !(`../../locales/${code}.json` in files));
  expect(missing).toEqual([]);
  expect(LANGUAGE_CODES).toHaveLength(25);
});
