// Text contrast in the browser run. `checkContrast(page, where)` looks at what is open now in each theme: the
// light tokens, the dark tokens chosen in the settings ("dark") and the dark tokens that "System" follows on a dark
// desktop (no choice, the browser preferring dark). Every visible text needs 4.5:1 against what lies behind it,
// 3:1 when it is large; text of disabled controls, of a dimmed (inactive) screen and under a modal dialog's
// backdrop is exempt. What falls short is kept and `contrastSteps` fails
// the run at its end with the text, the ratio and the two colours, so one bad colour does not stop the story.
import assert from 'node:assert/strict';
import { it } from 'node:test';
import { walkScreens } from './walk.mjs';

const offenders = new Map(); // "theme | text | fg on bg" -> the first place it was seen

/**
 * Runs in the page: the visible texts (text nodes, input values and placeholders) whose contrast is below the
 * limit. The backgrounds from the element up to the first opaque one are composited, the text colour fades with
 * the opacity of the elements in between; a background image (a gradient) makes the answer unknown and the text
 * is left out.
 */
function scanPage() {
  const probe = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
  const cache = new Map();
  const rgba = (css) => {
    if (cache.has(css)) return cache.get(css);
    let m = /^rgba?\(([\d.]+),?\s*([\d.]+),?\s*([\d.]+)(?:\s*[,/]\s*([\d.]+))?\)$/.exec(css);
    let out;
    if (m) out = [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]];
    else if ((m = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/.exec(css))) {
      out = [m[1] * 255, m[2] * 255, m[3] * 255, m[4] === undefined ? 1 : +m[4]];
    } else {
      probe.clearRect(0, 0, 1, 1);
      probe.fillStyle = '#000';
      probe.fillStyle = css;
      probe.fillRect(0, 0, 1, 1);
      const d = probe.getImageData(0, 0, 1, 1).data;
      out = [d[0], d[1], d[2], d[3] / 255];
    }
    cache.set(css, out);
    return out;
  };
  const over = (top, under) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
  };
  const luminance = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const hex = (c) => '#' + c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
  const canvas = () => {
    const body = rgba(getComputedStyle(document.body).backgroundColor);
    if (body[3] >= 1) return body;
    const html = rgba(getComputedStyle(document.documentElement).backgroundColor);
    const base = matchMedia('(prefers-color-scheme: dark)').matches && document.documentElement.dataset.theme !== 'light' ? [18, 18, 18, 1] : [255, 255, 255, 1];
    return over(body, html[3] > 0 ? over(html, base) : base);
  };

  /** The opaque colour behind `el`: its own background and its ancestors' composited down to the first opaque one; null when unknown. */
  const behind = (el) => {
    const layers = [];
    for (let p = el; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (s.backgroundImage !== 'none' && !/^url\(/.test(s.backgroundImage)) return null;
      const bg = rgba(s.backgroundColor);
      if (bg[3] > 0) layers.push(bg);
      if (bg[3] >= 1) break;
    }
    if (!layers.length || layers[layers.length - 1][3] < 1) layers.push(canvas());
    let colour = layers.pop();
    while (layers.length) colour = over(layers.pop(), colour);
    return colour;
  };
  // The opacity of the elements from `el` up to the one that gave its background: the text fades with them.
  const fade = (el) => {
    let opacity = 1;
    for (let p = el; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (rgba(s.backgroundColor)[3] >= 1) break;
      opacity *= +s.opacity;
    }
    return opacity;
  };
  const found = [];
  const check = (el, text, colourCss) => {
    if (el.closest('.sr-only, :disabled, [aria-disabled="true"]')) return;
    if (!el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return;
    const box = el.getBoundingClientRect();
    if (box.width < 1 || box.height < 1) return;
    const s = getComputedStyle(el);
    const bg = behind(el);
    if (!bg) return;
    const fg = rgba(colourCss);
    const shown = over([fg[0], fg[1], fg[2], fg[3] * fade(el)], bg);
    const size = parseFloat(s.fontSize);
    const large = size >= 24 || (size >= 18.66 && +s.fontWeight >= 700);
    const need = large ? 3 : 4.5;
    const r = ratio(shown, bg);
    if (r + 0.005 < need) found.push({ text: text.trim().replace(/\s+/g, ' ').slice(0, 40), ratio: Math.round(r * 100) / 100, fg: hex(shown), bg: hex(bg), cls: el.className && typeof el.className === 'string' ? el.tagName.toLowerCase() + '.' + el.className.trim().split(/\s+/).join('.') : el.tagName.toLowerCase() });
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
    acceptNode: (n) => (n.nodeValue.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_REJECT),
  });
  const seen = new Set();
  // Under an open modal dialog only the dialogs can be read: the backdrop covers the rest on purpose.
  const modal = [...document.querySelectorAll('dialog')].some((d) => d.matches(':modal'));
  const readable = (el) => !el.closest('.is-dimmed') && (!modal || !!el.closest('dialog'));
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!el || seen.has(el) || el.closest('script, style, option, svg, .print-host') || !readable(el)) continue;
    seen.add(el);
    check(el, el.textContent, getComputedStyle(el).color);
  }
  for (const el of document.querySelectorAll('input:not([type=checkbox]):not([type=radio]):not([type=range]), textarea, select')) {
    if (!readable(el)) continue;
    if (el.value) check(el, el.value, getComputedStyle(el).color);
    else if (el.placeholder) check(el, el.placeholder, getComputedStyle(el, '::placeholder').color);
  }
  return found;
}

const THEMES = [
  { name: 'light', attr: 'light', scheme: 'light' },
  { name: 'dark', attr: 'dark', scheme: 'light' },
  { name: 'system dark', attr: null, scheme: 'dark' },
];

/** Checks the open screen and dialogs in every theme and keeps what falls short; the page is left as it was. */
export async function checkContrast(page, where) {
  const before = await page.evaluate(() => ({
    attr: document.documentElement.getAttribute('data-theme'),
    dark: matchMedia('(prefers-color-scheme: dark)').matches,
  }));
  // Colours change at once: no transition may leave a colour half-way.
  const still = await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' });
  try {
    for (const theme of THEMES) {
      await page.emulateMedia({ colorScheme: theme.scheme });
      await page.evaluate((attr) => {
        if (attr) document.documentElement.setAttribute('data-theme', attr);
        else document.documentElement.removeAttribute('data-theme');
      }, theme.attr);
      for (const o of await page.evaluate(scanPage)) {
        const key = `${theme.name} | "${o.text}" ${o.cls} | ${o.fg} on ${o.bg} = ${o.ratio}`;
        if (!offenders.has(key)) offenders.set(key, where);
      }
    }
  } finally {
    await page.emulateMedia({ colorScheme: before.dark ? 'dark' : 'light' });
    await page.evaluate((attr) => {
      if (attr) document.documentElement.setAttribute('data-theme', attr);
      else document.documentElement.removeAttribute('data-theme');
    }, before.attr);
    await still.evaluate((el) => el.remove());
  }
}

/** What has fallen short so far, one line each. */
export function contrastOffenders() {
  return [...offenders].map(([key, where]) => `[${where}] ${key}`);
}

/**
 * The pass through the settings' own theme choice: dark is chosen on the settings screen, every screen of the
 * rail and of the "more" sheet is opened with each of its tabs and checked; then "System" is chosen again.
 * The last step fails on every text found short anywhere in the run.
 */
export function contrastSteps(ctx) {
  it('contrast: every screen and tab with the dark theme chosen in the settings', async () => {
    const { page, text, shot, setStep } = ctx();
    setStep('contrast walk');
    const chooseTheme = async (key) => {
      await page.locator('[data-nav="more"]').click();
      await page.locator('.rail-sheet [data-nav="settings"]').click();
      // the appearance choice is on the first tab
      const first = page.locator('.settings-screen [role="tab"]').first();
      if (await first.count()) await first.click();
      await page.getByRole('radio', { name: text(key), exact: true }).click();
    };
    await chooseTheme('settingsThemeDark');
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark');
    try {
      await walkScreens(page, async (where, id) => {
        // a chosen row shows its own colours
        if (id === 'members' && (await page.locator('.member-row').count())) await page.locator('.member-row').first().click();
        await checkContrast(page, where);
        if (id === 'wifi' && !where.includes('tab')) await shot('contrast-wifi-dark');
      });
    } finally {
      await chooseTheme('settingsThemeSystem');
    }
    assert.equal(await page.locator('html').getAttribute('data-theme'), null);
  });
}

/** The run's last word on contrast: every text found short anywhere in the run, with where it was seen. */
export function contrastVerdict() {
  it('contrast: every text seen in the run keeps 4.5:1 (3:1 when large) in both themes', () => {
    assert.deepEqual(contrastOffenders(), []);
  });
}

/** Runs `fn(theme)` with the page in the light theme, then the dark one, then as it was. */
export async function inBothThemes(page, fn) {
  const attr = await page.locator('html').getAttribute('data-theme');
  const set = (value) =>
    page.evaluate((v) => (v ? document.documentElement.setAttribute('data-theme', v) : document.documentElement.removeAttribute('data-theme')), value);
  try {
    for (const theme of ['light', 'dark']) {
      await set(theme);
      await fn(theme);
    }
  } finally {
    await set(attr);
  }
}

/** Saves `name`-light and `name`-dark screenshots of what is open now. */
export async function shotBothThemes(page, shot, name) {
  await inBothThemes(page, (theme) => shot(`${name}-${theme}`));
}
