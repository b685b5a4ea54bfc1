// End-to-end step of the headless host's origin rule: a page served on another port of 127.0.0.1 is the same site
// to the browser, so the host's SameSite cookie goes along with its requests. Its text/plain form and its no-cors
// requests (a command, the event stream) reach the host with the cookie and are refused; no plan is made.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import http from 'node:http';
import { it } from 'node:test';

const attr = (s) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

/** Registers the step; `ctx()` gives the run's page, program and helpers when it runs. */
export function originSteps(ctx) {
  it('origin: a page on another port of 127.0.0.1 posts a form and no-cors requests to a command; nothing changes', async () => {
    const { page, app, ADMIN, setStep, STEP_MS } = ctx();
    setStep('other origin');
    // Signed in as an administrator, the host would save a plan for anybody it served.
    assert.equal((await app.ipc('access_state')).session?.name, ADMIN.name);
    const target = new URL(page.url()).origin;
    const plans = () => app.ipc('wifi_plans_list', { includeInactive: true });
    const before = await plans();
    const plan = { id: null, name: 'Planted', duration_minutes: 60, max_devices: 1, price_minor: 100, expires_in_hours: 24, active: true };
    // A text/plain form sends `name=value`: the JSON is split around that one "=".
    const name = JSON.stringify({ plan }).slice(0, -1) + ',"pad":"';
    const body = JSON.stringify({ plan });
    const html =
      `<!doctype html><title>elsewhere</title><form id="f" method="POST" enctype="text/plain" action="${target}/ipc/wifi_plan_save">` +
      `<input type="hidden" name="${attr(name)}" value='"}'></form>`;
    const server = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(html);
    });
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    const elsewhere = `http://127.0.0.1:${server.address().port}/`;
    const other = await page.context().newPage();
    try {
      const refused = async (path, act, namesOrigin = true) => {
        const [response] = await Promise.all([
          other.waitForResponse((r) => new URL(r.url()).pathname === path, { timeout: STEP_MS }),
          act(),
        ]);
        const headers = await response.request().allHeaders();
        assert.match(headers.cookie ?? '', /lumivane_token=/, `${path}: the browser sent the cookie`);
        // A GET without CORS names no origin; the browser tells the host it comes from another page of the site.
        if (namesOrigin) assert.equal(headers.origin, new URL(elsewhere).origin);
        else assert.equal(headers['sec-fetch-site'], 'same-site');
        assert.equal(response.status(), 403, `${path} from ${elsewhere}`);
      };
      await other.goto(elsewhere);
      await refused('/ipc/wifi_plan_save', () =>
        other.evaluate(
          ([url, text]) =>
            fetch(url, { method: 'POST', mode: 'no-cors', credentials: 'include', headers: { 'Content-Type': 'text/plain' }, body: text }),
          [target + '/ipc/wifi_plan_save', body],
        ),
      );
      await refused(
        '/events',
        () => other.evaluate((url) => void fetch(url, { mode: 'no-cors', credentials: 'include' }), target + '/events'),
        false,
      );
      // Last, as it leaves the page: the form.
      await refused('/ipc/wifi_plan_save', () => other.evaluate(() => document.getElementById('f').submit()));
    } finally {
      await other.close();
      server.close();
      server.closeAllConnections();
    }
    assert.deepEqual(await plans(), before, 'no plan was made or changed');
  });
}
