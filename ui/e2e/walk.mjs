// A walk over every screen the signed-in cashier may open (the rail's and the "More" sheet's) and every tab of
// each, calling `visit(where, id)` once each is shown and its requests have been answered.

const inFlight = new WeakMap();

/** Waits until no command of the page is unanswered (screens poll, so the page is never idle for long). */
async function settled(page) {
  if (!inFlight.has(page)) {
    const open = new Set();
    inFlight.set(page, open);
    // commands only: the event stream stays open for the life of the page
    page.on('request', (r) => r.url().includes('/ipc/') && open.add(r));
    page.on('requestfinished', (r) => open.delete(r));
    page.on('requestfailed', (r) => open.delete(r));
    // A reload can cut off a command of the old page without either event: it is nobody's to wait for, and
    // left in the set it would hold every later wait here to its whole limit.
    page.on('framenavigated', (frame) => frame === page.mainFrame() && open.clear());
  }
  const open = inFlight.get(page);
  for (let i = 0; i < 100 && open.size > 0; i++) await page.waitForTimeout(50);
  // the answers drawn
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

/** The screen ids of the rail and of the "More" sheet, in their order. */
export async function screenIds(page) {
  const rail = await page.locator('nav.rail [data-nav]').evaluateAll((els) => els.map((e) => e.getAttribute('data-nav')));
  await page.locator('[data-nav="more"]').click();
  const more = await page.locator('.rail-sheet [data-nav]').evaluateAll((els) => els.map((e) => e.getAttribute('data-nav')));
  await page.keyboard.press('Escape');
  await page.locator('.rail-sheet').waitFor({ state: 'detached' });
  return { rail: rail.filter((id) => id !== 'more' && id !== 'cashier'), more };
}

/** Opens the screen `id` through the rail or the "More" sheet. */
export async function openScreen(page, id, more) {
  if (more.includes(id)) {
    await page.locator('[data-nav="more"]').click();
    await page.locator(`.rail-sheet [data-nav="${id}"]`).click();
  } else {
    await page.locator(`nav.rail [data-nav="${id}"]`).click();
  }
  await page.locator('.screen-area').waitFor({ state: 'visible' });
  await settled(page);
}

export async function walkScreens(page, visit) {
  await settled(page);
  const { rail, more } = await screenIds(page);
  for (const id of [...rail, ...more]) {
    await openScreen(page, id, more);
    const tabs = page.locator('.screen-area [role="tablist"]').first().locator('[role="tab"]');
    const count = await tabs.count();
    // a screen may open on the tab it showed last
    if (count > 0 && (await tabs.first().getAttribute('aria-selected')) !== 'true') {
      await tabs.first().click();
      await settled(page);
    }
    await visit(`${id} screen`, id);
    for (let i = 1; i < count; i++) {
      await tabs.nth(i).click();
      await settled(page);
      await visit(`${id} screen, tab ${i + 1}`, id);
    }
  }
}
