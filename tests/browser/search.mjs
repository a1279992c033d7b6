// Searching from the page, the status line, the backend status indicator and the restore at load.
import assert from 'node:assert/strict';
import { appConsole, eventually, fullRecord, scenarioFor, searchFor, waitSearchDone } from './harness.mjs';

const statusOf = (page) => page.evaluate(() => {
  const el = document.getElementById('status');
  return { text: el.textContent, cls: el.className };
});
const cardPns = (page) => page.$$eval('.card .jlcpcb-pn', (els) => els.map((e) => e.textContent));

function answering(json, extra = {}) {
  return (b) => { b.onAction = () => ({ json: typeof json === 'function' ? json(b) : json, ...extra }); };
}
const twoParts = (b) => ({ components: [fullRecord(b), fullRecord(b, { mouser_pn: 'C8735' })], count: 2 });

export default function searchTests(browser) {
  const scenario = scenarioFor(browser);

  scenario('the document reads as written, with nothing remembered yet', {}, async ({ page, open, backend }) => {
    await open();
    const doc = await page.evaluate(() => {
      const tip = (sel) => document.querySelector(sel).getAttribute('data-tooltip');
      const head = [...document.head.children].map((e) => e.tagName.toLowerCase() +
        (e.getAttribute('charset') ? `[charset=${e.getAttribute('charset')}]` : '') +
        (e.name ? `[${e.name}=${e.content}]` : '') +
        (e.rel ? `[${e.rel} ${e.type} ${e.getAttribute('href')}]` : ''));
      return {
        doctype: document.doctype && document.doctype.name, lang: document.documentElement.lang,
        head, title: document.title,
        h1: document.querySelector('.hdr h1').textContent,
        subtitle: document.querySelector('.hdr .subtitle').textContent,
        focus: document.activeElement.id,
        placeholder: document.getElementById('q').placeholder,
        query: document.getElementById('q').value,
        limits: [...document.querySelectorAll('#limit option')].map((o) => `${o.value}${o.selected ? '*' : ''}`),
        instock: document.getElementById('instock').checked,
        filterLabel: document.querySelector('.filters label').textContent,
        hint: document.querySelector('.filters .hint').textContent,
        button: document.getElementById('go').textContent,
        status: document.getElementById('status').textContent,
        results: document.getElementById('results').innerHTML,
        lbClose: document.getElementById('lb-close').textContent,
        lbHidden: document.getElementById('lightbox').getAttribute('aria-hidden'),
        tips: {
          health: tip('#backend-status'), limit: tip('#limit'), go: tip('#go'),
          instock: tip('.filters label'), close: tip('#lb-close'),
        },
        rightAligned: [...document.querySelectorAll('[data-tooltip-align="right"]')].map((e) => e.id),
      };
    });
    assert.deepEqual(doc, {
      doctype: 'html', lang: 'en',
      head: ['meta[charset=utf-8]', 'meta[viewport=width=device-width,initial-scale=1]', 'title',
        'link[icon image/svg+xml favicon.svg]', 'style'],
      title: 'JLCPCB Search',
      h1: 'JLCPCB Search',
      subtitle: 'Live component search, pricing, and stock \u2014 via the shared backend service.',
      focus: 'q',
      placeholder: 'Search: STM32F103RBT6, ESP32, LDO 3.3V 500mA SOT-23 \u2026',
      query: '',
      limits: ['5', '10*', '20', '50'],
      instock: false,
      filterLabel: 'In stock only',
      hint: 'Tip: paste a full MPN (e.g. STM32F103RBT6) for exact matches, or a parametric query (e.g. LDO 3.3V 500mA SOT-23) for discovery.',
      button: 'Search',
      status: '',
      results: '',
      lbClose: '\u2715',
      lbHidden: 'true',
      tips: {
        health: 'Health of the derevu backend HTTP proxy the UI talks to. Green means the backend is reachable and its the JLCPCB Node backend is working. Click to re-check.',
        limit: 'How many results to request from the JLCPCB API. 10 is a good default for browsing; set higher when you need to compare many alternatives.',
        go: 'Run the search against JLCPCB. Results will replace whatever is shown below. Keyboard: Enter from the search box does the same thing.',
        instock: 'When enabled, only parts that currently have stock at JLCPCB are returned. Useful when you need something fast; otherwise leave off so you can see pricing for factory-lead-time parts too.',
        close: 'Close (or press Escape)',
      },
      rightAligned: ['backend-status', 'go'],
    });
    // A tooltip shows only once the pointer has rested on its trigger for half a second, and goes at once.
    const bubble = () => page.$eval('#go', (b) => {
      const cs = getComputedStyle(b, '::after');
      return { delay: cs.transitionDelay, opacity: cs.opacity };
    });
    assert.deepEqual(await bubble(), { delay: '0s, 0s', opacity: '0' });
    await page.hover('#go');
    assert.equal((await bubble()).delay, '0.5s');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('go'), '::after').opacity === '1');
    // The page speaks only to the app server, never to the backend itself.
    assert.ok(backend.requests.every((r) => !/Chrom/.test(r.headers['user-agent'] || '')), 'a browser request reached the backend');
  });

  scenario('Enter searches with the keyword as typed, the default limit and the filter off',
    { backend: answering(twoParts) }, async ({ page, open, backend, requests }) => {
      await open();
      await page.keyboard.type('  STM32 ');
      await page.keyboard.press('Enter');
      await waitSearchDone(page);
      assert.deepEqual(backend.searches(), [{ action: 'search', keyword: '  STM32 ', limit: 10, inStockOnly: false }]);
      assert.deepEqual(await statusOf(page), { text: 'found 2 results; showing 2', cls: 'statusline ok' });
      assert.deepEqual(await cardPns(page), ['C8734', 'C8735']);
      assert.equal(new URL(page.url()).search, '', 'the form must not navigate');
      const post = requests.find((r) => r.method === 'POST' && r.url.endsWith('/search'));
      assert.ok(post, 'no POST search seen');
    });

  scenario('the Search button sends the chosen limit and the in-stock filter',
    { backend: answering(twoParts) }, async ({ page, open, backend }) => {
      await open();
      const bodies = [];
      page.on('request', (r) => { if (r.url().endsWith('/search')) bodies.push(r.postData()); });
      await page.fill('#q', 'ESP32');
      await page.selectOption('#limit', '50');
      await page.check('#instock');
      assert.equal(backend.searches().length, 0, 'changing limit or filter must not search');
      await page.click('#go');
      await waitSearchDone(page);
      assert.deepEqual(bodies, ['{"keyword":"ESP32","limit":50,"inStockOnly":true}']);
      assert.deepEqual(backend.searches(), [{ action: 'search', keyword: 'ESP32', limit: 50, inStockOnly: true }]);
    });

  scenario('a blank query sends nothing and changes nothing', {}, async ({ page, open, requests }) => {
    await open();
    const before = await page.evaluate(() => document.body.innerHTML);
    const sent = requests.length;
    await page.fill('#q', '   \t ');
    await page.press('#q', 'Enter');
    await page.click('#go');
    await page.waitForTimeout(150);
    assert.deepEqual(requests.slice(sent).filter((r) => !r.url.endsWith('/console')), []);
    assert.equal(await page.evaluate(() => document.body.innerHTML), before);
  });

  // Status texts for answers that the backend gives, as a table.
  const answers = [
    { name: 'count beyond what is shown', json: (b) => ({ components: Array.from({ length: 10 }, (_, i) => fullRecord(b, { mouser_pn: `C${i}` })), count: 120 }),
      status: 'found 120 results; showing 10', cards: 10 },
    { name: 'no count', json: (b) => ({ components: [fullRecord(b)] }), status: 'found 1 results; showing 1', cards: 1 },
    { name: 'an empty list', json: { components: [], count: 0 }, status: '0 results', empty: true },
    { name: 'no components member', json: { query: 'x' }, status: '0 results', empty: true },
  ];
  scenario('status texts and lists for the answers the backend gives', {}, async ({ page, open, backend }) => {
    await open();
    for (const a of answers) {
      backend.onAction = () => ({ json: typeof a.json === 'function' ? a.json(backend) : a.json });
      await searchFor(page, 'x');
      assert.deepEqual(await statusOf(page), { text: a.status, cls: 'statusline ok' }, a.name);
      if (a.empty) {
        assert.equal(await page.$eval('#results', (el) => el.innerHTML),
          '<div class="empty"><h3>No parts found</h3><p>Try a different keyword, a full MPN, or turn off the in-stock-only filter.</p></div>',
          a.name);
      } else {
        assert.equal((await cardPns(page)).length, a.cards, a.name);
      }
    }
  });

  scenario('a failed search shows the error in red and empties the list',
    { backend: answering(twoParts) }, async ({ page, open, backend }) => {
      await open();
      await searchFor(page, 'LM317');
      assert.equal((await cardPns(page)).length, 2);
      backend.onAction = () => ({ status: 500, json: { error: 'upstream said no & "why"' } });
      await searchFor(page, 'LM317');
      assert.deepEqual(await statusOf(page), { text: 'error: upstream said no & "why"', cls: 'statusline error' });
      assert.equal(await page.$eval('#results', (el) => el.innerHTML), '');
      // Without an error text the HTTP status text stands in.
      await page.route('**/search', (r) => r.fulfill({ status: 503, contentType: 'application/json', body: '{}' }));
      await searchFor(page, 'LM317');
      assert.deepEqual(await statusOf(page), { text: 'error: Service Unavailable', cls: 'statusline error' });
    });

  // The backend waits long enough that the second Enter surely lands while the first search runs,
  // even on a loaded machine under the sanitizers.
  scenario('while a search runs the button is disabled and reads "Searching…"',
    { backend: answering(twoParts, { delay: 3000 }) }, async ({ page, open, backend }) => {
      await open();
      const keyword = `a<b>&c"'`;
      await page.fill('#q', keyword);
      await page.press('#q', 'Enter');
      await page.waitForFunction(() => document.getElementById('go').disabled);
      const during = await page.evaluate(() => ({
        label: document.getElementById('go').textContent,
        status: document.getElementById('status').textContent,
        cls: document.getElementById('status').className,
        children: [...document.getElementById('status').children].map((e) => e.outerHTML),
      }));
      assert.deepEqual(during, {
        label: 'Searching\u2026',
        status: ` searching JLCPCB for "${keyword}"\u2026`,
        cls: 'statusline',
        children: ['<span class="loading"></span>'],
      });
      await page.press('#q', 'Enter');
      await waitSearchDone(page);
      assert.equal(await page.$eval('#go', (b) => b.textContent), 'Search');
      assert.equal(backend.searches().length, 1, 'Enter on a disabled button must not search again');
    });

  scenario('a search that cannot reach the app server keeps the cards and logs "search error"',
    { backend: answering(twoParts) }, async ({ page, open, app }) => {
      await open();
      await searchFor(page, 'LM317');
      await page.route('**/search', (r) => r.abort('connectionrefused'));
      await searchFor(page, 'LM317');
      assert.deepEqual(await statusOf(page), { text: 'error: Failed to fetch', cls: 'statusline error' });
      assert.deepEqual(await cardPns(page), ['C8734', 'C8735']);
      const logged = await eventually(async () => (await appConsole(app)).find((m) => m.message.startsWith('search error')),
        'the search error in the app console');
      assert.equal(logged.level, 'error');
      assert.match(logged.message, /^search error TypeError: Failed to fetch/);
      // An answer that is not JSON counts the same way.
      await page.unroute('**/search');
      await page.route('**/search', (r) => r.fulfill({ status: 200, contentType: 'text/html', body: '<html>' }));
      await searchFor(page, 'LM317');
      assert.equal((await statusOf(page)).cls, 'statusline error');
      assert.deepEqual(await cardPns(page), ['C8734', 'C8735']);
    });

  scenario('a search when the app server has gone keeps the cards', { backend: answering(twoParts) },
    async ({ page, open, app }) => {
      await open();
      await searchFor(page, 'LM317');
      await app.stop();
      await searchFor(page, 'LM317');
      assert.equal((await statusOf(page)).cls, 'statusline error');
      assert.deepEqual(await cardPns(page), ['C8734', 'C8735']);
    });

  scenario('a reload restores the last search that the app server remembers',
    { backend: answering((b) => ({ components: [fullRecord(b), fullRecord(b, { mouser_pn: 'C8735' })], count: 57 })) },
    async ({ page, open, backend }) => {
      await open();
      await page.selectOption('#limit', '20');
      await searchFor(page, ' LM317 "adj" ');
      await page.reload();
      await page.waitForFunction(() => document.querySelectorAll('.card').length === 2);
      assert.equal(await page.$eval('#q', (q) => q.value), ' LM317 "adj" ');
      assert.deepEqual(await statusOf(page), { text: 'cached: 57 results for " LM317 "adj" "', cls: 'statusline ok' });
      assert.deepEqual(await cardPns(page), ['C8734', 'C8735']);
      assert.equal(await page.$eval('#limit', (s) => s.value), '10', 'the restore leaves the limit alone');
      assert.equal(backend.searches().length, 1, 'the restore must not search again');
    });

  scenario('the status indicator shows each of its four states and re-checks on click', {},
    async ({ page, open, backend }) => {
      const indicator = () => page.evaluate(() => {
        const el = document.getElementById('backend-status');
        return `${el.className} | ${el.querySelector('.txt').textContent}`;
      });
      const recheck = async (expected) => {
        await page.click('#backend-status');
        await page.waitForFunction((e) => {
          const el = document.getElementById('backend-status');
          return `${el.className} | ${el.querySelector('.txt').textContent}` === e;
        }, expected, { timeout: 5000 }).catch(() => {});
        assert.equal(await indicator(), expected);
      };
      await open();
      assert.equal(await indicator(), 'backend-status ok | backend ok');
      backend.health = { json: { ok: true, api_reachable: false } };
      await recheck('backend-status err | API unreachable');
      backend.health = { json: { ok: true } };
      await recheck('backend-status ok | backend ok');
      // The app server reports a backend it cannot read as 502 with an error text.
      backend.health = { raw: 'not json' };
      await recheck('backend-status err | no API key');
      backend.health = { json: { ok: false } };
      await recheck('backend-status err | backend down');
      await page.route('**/backend-health', (r) => r.abort('connectionrefused'));
      await recheck('backend-status err | backend down');
      await page.unroute('**/backend-health');
      await page.route('**/backend-health', (r) => r.fulfill({ status: 200, body: 'ok' }));
      await recheck('backend-status err | backend down');
      await page.unroute('**/backend-health');
      await recheck('backend-status err | backend down');
      backend.health = { json: { ok: true, api_reachable: true } };
      await recheck('backend-status ok | backend ok');
      await page.waitForTimeout(300); // the dot's colour change is animated over 0.2 s
      const dot = await page.$eval('#backend-status .dot', (d) => getComputedStyle(d).backgroundColor);
      assert.equal(dot, 'rgb(63, 185, 80)');
    });

  scenario('with the backend stopped the indicator reads "no API key"', {},
    async ({ page, open, backend }) => {
      await backend.stop();
      await open();
      assert.equal(await page.$eval('#backend-status .txt', (e) => e.textContent), 'no API key');
    });
}
