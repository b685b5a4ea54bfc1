// Entry of the front end: chooses the language and the theme, then mounts the root into the page's one
// element, #app.
import { render } from 'preact';
import { initLanguage } from './i18n/language';
import { AppRoot } from './shell/AppRoot';
import { initTheme, pageThemeTarget } from './ui/theme';
import './styles/app.css';

initTheme(pageThemeTarget());
void initLanguage().then(() => {
  const mount = document.getElementById('app');
  if (mount) render(<AppRoot />, mount);
});
