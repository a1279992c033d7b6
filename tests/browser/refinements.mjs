// The page beside derevu's own catalogue: Basic parts only, a quantity, cheapest first, the filters a
// search applied as chips, the data's date under the header, counts that are lower bounds, a layout
// that holds in a narrow tab; and the page as it always was in front of a backend without them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { App, buildDir, fullRecord, repoRoot, scenarioFor, searchFor, startServe } from './harness.mjs';

const REAL_DUMP = path.join(repoRoot, 'tests', 'fixtures', 'realdata', 'real-parts-v2.sqlite3');

// The bodies of the page's POST search requests, parsed, in order.
function searchBodies(page) {
  const bodies = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && r.url().endsWith('/search')) bodies.push(JSON.parse(r.postData()));
  });
  return bodies;
}

const statusText = (page) => page.$eval('#status', (e) => e.textContent);
const cardPns = (page) => page.$$eval('.card .jlcpcb-pn', (els) => els.map((e) => e.textContent));
const badges = (page) => page.$$eval('.card .lib', (els) => els.map((e) => e.textContent));
const chipTexts = (page) => page.$$eval('#chips .chip', (els) => els.map((e) => e.textContent));
const orderLine = (page, pn) => page.$$eval('.card', (cards, wanted) => {
  const card = cards.find((c) => c.querySelector('.jlcpcb-pn').textContent === wanted);
  const line = card && card.querySelector('.card-order');
  return line ? { text: line.textContent, tip: line.getAttribute('data-tooltip') } : null;
}, pn);

// Waits until the first health check has answered and the catalogue's controls are in place.
async function openRefined(page, url) {
  await page.goto(url);
  await page.waitForFunction(() => document.querySelector('#backend-status .txt').textContent === 'backend ok');
  await page.waitForFunction(() => document.querySelector('.filters').classList.contains('refined'));
}

// Everything a person sees in one card's first row, and the order line when it has one.
function cardHeads(page) {
  return page.$$eval('.card', (cards) => cards.map((c) => ({
    pn: c.querySelector('.jlcpcb-pn').textContent,
    row1: [...c.querySelector('.card-row1').children].map((e) => e.classList[0]),
    pkg: c.querySelector('.pkg') ? c.querySelector('.pkg').textContent : null,
    lib: c.querySelector('.lib') ? c.querySelector('.lib').className : null,
  })));
}

// Nothing in the page is wider than the window once the (invisible) tooltip bubbles are set aside.
function contentWidth(page) {
  return page.evaluate(() => {
    const style = document.createElement('style');
    style.textContent = 'html, body { overflow-x: visible !important; } [data-tooltip]::after { content: none !important; }';
    document.head.append(style);
    const w = document.documentElement.scrollWidth;
    style.remove();
    return w;
  });
}

async function screenshot(page, name, width) {
  const dir = path.join(buildDir, 'screenshots');
  fs.mkdirSync(dir, { recursive: true });
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.evaluate(() => document.fonts.ready);
  const height = await page.evaluate(() => document.documentElement.scrollHeight);
  // Clipped to the window's width: hidden tooltip bubbles would widen a full-page capture.
  await page.screenshot({ path: path.join(dir, name), fullPage: true, clip: { x: 0, y: 0, width, height } });
}

export default function refinementTests(browser) {
  const scenario = scenarioFor(browser);

  // ---- In front of `derevu serve` over real catalogue rows ----
  let serve;
  let health;
  before(async () => {
    serve = await startServe({ dump: REAL_DUMP });
    health = await (await fetch(`${serve.url}/health`)).json();
  });
  after(async () => { if (serve) await serve.stop(); });

  // A fresh app and page in front of the shared `derevu serve`, torn down whatever happens.
  const real = (name, fn) => test(name, { timeout: 60000 }, async () => {
    const app = await new App({ api: serve.url }).start();
    const page = await browser.context.newPage();
    const bodies = searchBodies(page);
    try {
      await openRefined(page, app.url);
      await fn({ app, page, bodies });
    } catch (err) {
      err.message += `\n--- derevu app output ---\n${app.output}`;
      throw err;
    } finally {
      await page.close();
      await app.stop();
    }
  });

  real('the data line, the new controls and the comparison tip appear in front of derevu serve', async ({ app, page }) => {
    // The app relays the backend's health whole, its catalogue member included.
    const relayed = await app.get('backend-health');
    assert.deepEqual(relayed.json.catalogue, health.catalogue);
    assert.equal(health.catalogue.parts, 3986);
    const line = await page.$eval('#dataline', (e) => ({ text: e.textContent, cls: e.className, shown: !e.hidden }));
    const day = health.catalogue.dump_date.slice(0, 10);
    const match = line.text.match(/^catalogue: 3,986 parts, data of (\S+) \((today|1 day old|(\d+) days old)\)(: run derevu update for fresh data)?$/);
    assert.ok(match, line.text);
    assert.equal(match[1], day);
    const stale = Number(match[3] || 0) > 30;
    assert.equal(Boolean(match[4]), stale, line.text);
    assert.deepEqual([line.cls, line.shown], [stale ? 'dataline stale' : 'dataline', true]);

    const controls = await page.$$eval('.filters > *', (els) => els.map((e) => ({ text: e.textContent.trim(), shown: e.offsetParent !== null })));
    assert.deepEqual(controls.map((c) => c.shown), [true, true, true, true, true, true]);
    assert.deepEqual(controls.slice(0, 4).map((c) => c.text), ['In stock only', 'Basic parts only', 'Qty', 'Cheapest first']);
    assert.match(controls[4].text, /^Tip: paste a full MPN /);
    assert.match(controls[5].text, /^Comparisons filter by value: 100nF 0402 >=25V /);
    // The four controls sit on one line at 1280 px, the tips below them.
    const rows = await page.$$eval('.filters > *', (els) => els.map((e) => {
      const r = e.getBoundingClientRect();
      return { middle: r.top + r.height / 2, top: r.top, bottom: r.bottom };
    }));
    const labels = rows.slice(0, 4);
    assert.ok(labels.every((r) => Math.abs(r.middle - labels[0].middle) <= 1), JSON.stringify(labels));
    assert.ok(rows[4].top >= Math.max(...labels.map((r) => r.bottom)), JSON.stringify(rows));
    assert.ok(rows[5].top >= rows[4].bottom, JSON.stringify(rows));
  });

  real('Basic parts only sends the library types and leaves only Basic and Preferred cards, each with its badge and package',
    async ({ page, bodies }) => {
      await searchFor(page, 'capacitor');
      const plain = await serve.search('capacitor');
      assert.deepEqual(bodies[0], { keyword: 'capacitor', limit: 10, inStockOnly: false });
      assert.deepEqual(await cardPns(page), plain.components.map((c) => c.mouser_pn));
      assert.ok((await badges(page)).includes('Extended'), 'the plain search should show Extended parts');
      assert.equal(await page.locator('.card-order').count(), 0, 'no quantity, no order line');

      await page.check('#basic');
      assert.equal(bodies.length, 1, 'ticking the box must not search by itself');
      await searchFor(page, 'capacitor');
      assert.deepEqual(bodies[1], { keyword: 'capacitor', limit: 10, inStockOnly: false, libraryTypes: ['Basic', 'Preferred'] });
      const basic = await serve.search('capacitor', { libraryTypes: ['Basic', 'Preferred'] });
      assert.ok(basic.components.length > 0);
      const heads = await cardHeads(page);
      assert.deepEqual(heads, basic.components.map((c) => ({
        pn: c.mouser_pn,
        row1: ['jlcpcb-pn', 'mpn', 'mfg', 'pkg', 'lib'],
        pkg: c.package,
        lib: `lib lib-${c.library_type.toLowerCase()}`,
      })));
      assert.ok(heads.every((h) => h.lib === 'lib lib-basic' || h.lib === 'lib lib-preferred'), JSON.stringify(heads));
      assert.equal(await statusText(page), `found ${basic.count} results; showing ${basic.components.length}`);
    });

  real('a quantity prices every card: what is ordered, the unit price at it, the line total and the loading fee',
    async ({ page, bodies }) => {
      await page.fill('#qty', '1000');
      await searchFor(page, '100nF');
      assert.deepEqual(bodies[0], { keyword: '100nF', limit: 10, inStockOnly: false, quantity: 1000 });
      const answer = await serve.search('100nF', { quantity: 1000 });
      assert.deepEqual(await cardPns(page), answer.components.map((c) => c.mouser_pn));
      assert.equal(await page.locator('.card-order').count(), answer.components.length);
      // An Extended part with its loading fee.
      assert.deepEqual(await orderLine(page, 'C5632430'), {
        text: 'for 1,000 pieces: order 1,000 \u00d7 $0.0111739 = $11.17 + $3.00 loading fee = $14.17',
        tip: 'What 1,000 pieces cost: JLCPCB orders 1,000 at the price break from 1 piece. The loading fee of an Extended part is an estimate.',
      });
      // A Preferred part, which JLCPCB orders with its losses and minimum order, and no fee.
      await page.check('#basic');
      await searchFor(page, '100nF');
      assert.deepEqual(bodies[1], { keyword: '100nF', limit: 10, inStockOnly: false, libraryTypes: ['Basic', 'Preferred'], quantity: 1000 });
      assert.deepEqual(await orderLine(page, 'C907749'), {
        text: 'for 1,000 pieces: order 1,243 \u00d7 $0.0069 = $8.58',
        tip: 'What 1,000 pieces cost: JLCPCB orders 1,243 (5 extra for assembly losses, minimum order 1,243) at the price break from 500 pieces.',
      });
      // The unit price field keeps the price of one piece.
      const unitPrice = await page.$$eval('.card', (cards) => cards.find((c) => c.querySelector('.jlcpcb-pn').textContent === 'C907749')
        .querySelectorAll('.card-field .value')[1].textContent);
      assert.equal(unitPrice, '$0.0085');
      const cards = await page.locator('.card').count();

      // A quantity that is not a whole number from 1 sends nothing and says why.
      for (const bad of ['2.5', '0', '1000000001']) {
        await page.fill('#qty', bad);
        await page.press('#q', 'Enter');
        assert.equal(await statusText(page), 'error: the quantity must be a whole number from 1 to 1,000,000,000', bad);
      }
      assert.equal(bodies.length, 2);
      assert.equal(await page.locator('.card').count(), cards, 'the cards stay');
    });

  real('Cheapest first sorts by what the order costs and says when only the best-stocked 1,000 were sorted',
    async ({ page, bodies }) => {
      await page.check('#cheapest');
      await searchFor(page, '100nF');
      assert.deepEqual(bodies[0], { keyword: '100nF', limit: 10, inStockOnly: false, sort: 'price' });
      const answer = await serve.search('100nF', { sort: 'price' });
      assert.deepEqual(await cardPns(page), answer.components.map((c) => c.mouser_pn));
      const totals = answer.components.map((c) => c.order.total);
      assert.deepEqual(totals, [...totals].sort((a, b) => a - b));
      // Without a quantity each part is priced at one piece.
      assert.match((await page.$eval('.card-order', (e) => e.textContent)), /^for 1 piece: order /);
      assert.equal(await statusText(page), `found ${answer.count} results; showing ${answer.components.length}`);
      assert.equal(answer.sort_is_partial, false);

      // A broad word: the backend stops counting at its cap and sorts its best-stocked 1,000.
      const broad = await serve.search('ROHS', { sort: 'price' });
      assert.deepEqual([broad.count, broad.count_is_lower_bound, broad.sort_is_partial], [1000, true, true]);
      await searchFor(page, 'ROHS');
      assert.equal(await statusText(page), 'found 1,000+ results; showing 10 \u00b7 sorted among the best-stocked 1,000');

      // All three together travel in one request.
      await page.check('#basic');
      await page.fill('#qty', '250');
      await searchFor(page, 'resistor');
      assert.deepEqual(bodies.at(-1), {
        keyword: 'resistor', limit: 10, inStockOnly: false, libraryTypes: ['Basic', 'Preferred'], quantity: 250, sort: 'price',
      });
    });

  real('the filters a search applied appear as chips under the search box, and go with the next search',
    async ({ page }) => {
      const cases = [
        { keyword: '100nF >=50V', chips: ['voltage \u2265 50 V'] },
        { keyword: '10uF..22uF', chips: ['capacitance 10 \u00b5F to 22 \u00b5F'] },
        { keyword: 'resistor <=1%', chips: ['tolerance \u2264 1%'] },
        { keyword: 'mosfet vds>=30V', chips: ['Vds \u2265 30 V'] },
        { keyword: 'dielectric=X7R', chips: ['temperature coefficient X7R'] },
        { keyword: 'LDO =3.3V', chips: ['voltage = 3.3 V'] },
        { keyword: 'capacitor', chips: [] },
      ];
      for (const c of cases) {
        await searchFor(page, c.keyword);
        const answer = await serve.search(c.keyword);
        assert.ok(answer.components.length > 0, c.keyword);
        assert.deepEqual(await chipTexts(page), c.chips, c.keyword);
        assert.equal(await page.$eval('#chips', (e) => e.hidden), c.chips.length === 0, c.keyword);
      }
      // A filter that nothing passes still shows what was applied, above the empty state.
      await searchFor(page, '100nF 0402 >=25V');
      assert.equal(await page.locator('.empty').count(), 1);
      assert.deepEqual(await chipTexts(page), ['voltage \u2265 25 V']);
      assert.equal(await page.$eval('#chips .chip', (e) => e.getAttribute('data-tooltip')),
        'Read from ">=25V" in the search, and compared with the voltage that matters for each kind of part ' +
        "(a capacitor's rated voltage, a MOSFET's Vds, a regulator's output voltage). Only parts whose value passes are shown.");
      // The chips sit between the search box and the controls.
      const order = await page.evaluate(() => [...document.querySelectorAll('#search-form, #chips, .filters')]
        .map((e) => Math.round(e.getBoundingClientRect().top)));
      assert.deepEqual(order, [...order].sort((a, b) => a - b));

      // The restore at load shows the chips of the search it restores.
      await searchFor(page, '100nF >=50V');
      await page.reload();
      await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('cached:'));
      assert.deepEqual(await chipTexts(page), ['voltage \u2265 50 V']);
    });

  real('at 420 px the controls keep their labels on one line and nothing is wider than the window; screenshots',
    async ({ page }) => {
      await page.setViewportSize({ width: 1280, height: 900 });
      await page.selectOption('#limit', '5');
      await page.fill('#qty', '500');
      await searchFor(page, '100nF >=50V');
      await screenshot(page, 'refined-1280.png', 1280);

      await page.setViewportSize({ width: 420, height: 900 });
      const labels = await page.$$eval('.filters label', (els) => els.map((e) => ({
        text: e.textContent.trim(), height: e.getBoundingClientRect().height, right: e.getBoundingClientRect().right,
      })));
      for (const l of labels) {
        assert.ok(l.height < 30, `"${l.text}" takes ${l.height}px`);
        assert.ok(l.right <= 420, `"${l.text}" ends at ${l.right}px`);
      }
      assert.ok(await contentWidth(page) <= 420, 'the page is wider than the window');
      const line = await page.$eval('#dataline', (e) => e.getBoundingClientRect());
      assert.ok(line.right <= 420);
      await screenshot(page, 'refined-420.png', 420);
    });

  // ---- In front of the sample catalogue ----
  test('the sample catalogue says so under the header and points to derevu update', { timeout: 60000 }, async () => {
    const sample = await startServe();
    const app = await new App({ api: sample.url }).start();
    const page = await browser.context.newPage();
    try {
      await openRefined(page, app.url);
      const line = await page.$eval('#dataline', (e) => ({ text: e.textContent, code: e.querySelector('code').textContent, cls: e.className }));
      assert.deepEqual(line, { text: 'sample catalogue (293 parts): run derevu update for the full one', code: 'derevu update', cls: 'dataline' });
    } finally {
      await page.close();
      await app.stop();
      await sample.stop();
    }
  });

  // ---- In front of a fake backend ----
  const twoParts = (b) => [fullRecord(b), fullRecord(b, { mouser_pn: 'C8735' })];

  scenario('a backend without the new members gets the page as it always was', {
    backend: (b) => { b.onAction = () => ({ json: { components: twoParts(b), count: 2 } }); },
  }, async ({ page, open, backend }) => {
    await page.setViewportSize({ width: 420, height: 800 });
    await open();
    assert.equal(await page.$eval('#backend-status .txt', (e) => e.textContent), 'backend ok');
    const seen = await page.evaluate(() => ({
      dataline: document.getElementById('dataline').hidden,
      chips: document.getElementById('chips').hidden,
      refined: document.querySelector('.filters').classList.contains('refined'),
      shown: [...document.querySelectorAll('.filters > *')].filter((e) => e.offsetParent !== null).map((e) => e.textContent),
    }));
    assert.deepEqual(seen, {
      dataline: true, chips: true, refined: false,
      shown: ['In stock only', 'Tip: paste a full MPN (e.g. STM32F103RBT6) for exact matches, or a parametric query (e.g. LDO 3.3V 500mA SOT-23) for discovery.'],
    });
    assert.deepEqual(await page.$$eval('#basic, #qty, #cheapest', (els) => els.length), 0);
    await searchFor(page, '100nF 0402 >= 25V');
    assert.deepEqual(backend.searches(), [{ action: 'search', keyword: '100nF 0402 >= 25V', limit: 10, inStockOnly: false }]);
    assert.equal(await statusText(page), 'found 2 results; showing 2');
    assert.deepEqual(await page.$$eval('.card-row1', (rows) => rows.map((r) => [...r.children].map((e) => e.className))),
      [['jlcpcb-pn', 'mpn', 'mfg'], ['jlcpcb-pn', 'mpn', 'mfg']]);
    assert.equal(await page.locator('.card-order, .lib, .pkg, #chips .chip').count(), 0);
    // In a narrow tab "In stock only" keeps to one line.
    const label = await page.$eval('.filters label', (e) => e.getBoundingClientRect().height);
    assert.ok(label < 30, `the label takes ${label}px`);
    assert.ok(await contentWidth(page) <= 420);
    await screenshot(page, 'plain-420.png', 420);
  });

  scenario('"10,000+" when the count is a lower bound, in the status line and in the restore', {
    backend: (b) => {
      b.onAction = (a) => ({
        json: a.keyword === 'exact'
          ? { components: twoParts(b), count: 10000, count_is_lower_bound: false }
          : { components: twoParts(b), count: 10000, count_is_lower_bound: true, filters: [{ filter: '>=25V', parameter: 'by category', unit: 'V', min: 25, max: null }] },
      });
    },
  }, async ({ page, open }) => {
    await open();
    await searchFor(page, 'exact');
    assert.equal(await statusText(page), 'found 10000 results; showing 2');
    await searchFor(page, 'capacitor >=25V');
    assert.equal(await statusText(page), 'found 10,000+ results; showing 2');
    assert.deepEqual(await chipTexts(page), ['voltage \u2265 25 V']);
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 2);
    assert.equal(await statusText(page), 'cached: 10,000+ results for "capacitor >=25V"');
    assert.deepEqual(await chipTexts(page), ['voltage \u2265 25 V']);
  });

  scenario('the pieces behind the new texts, case by case', {}, async ({ page, open }) => {
    await open();
    const DAY = 86400000;
    const now = Date.parse('2026-07-31T12:00:00Z');
    const results = await page.evaluate(({ now, DAY }) => {
      const line = (c, at = now) => { const l = catalogueLine(c, at); return l && { text: (() => { const d = document.createElement('div'); d.innerHTML = l.html; return d.textContent; })(), stale: l.stale }; };
      const dated = (d) => ({ parts: 1234567, dump_date: d, built: '2026-07-31T10:00:00Z', sample: false });
      return {
        lines: [
          line(undefined), line(null), line('text'), line([]),
          line({ parts: 293, sample: true, dump_date: null }),
          line({ sample: true }),
          line(dated('2026-07-31T01:00:00Z')),
          line(dated('2026-07-30T11:00:00Z')),
          line(dated('2026-07-01T11:00:00Z')),
          line(dated('2026-06-30T11:00:00Z')),
          line(dated('2026-08-02T00:00:00Z')),
          line(dated('last spring')),
          line({ parts: 10, dump_date: null, built: '2026-07-31T10:00:00Z' }),
          line({ parts: 10 }),
          line(dated('<b>&</b>')),
        ],
        chips: [
          { filter: '>=25V', parameter: 'by category', unit: 'V', min: 25, max: null },
          { filter: '4.7uF..22uF', parameter: 'by category', unit: 'F', min: 4.7e-6, max: 2.2e-5 },
          { filter: '>10k', parameter: 'resistance', unit: '\u03a9', min: 10000, max: null, min_exclusive: true },
          { filter: 'rds_on<=20mOhm', parameter: 'rds_on', unit: '\u03a9', min: null, max: 0.02 },
          { filter: '<100mW', parameter: 'by category', unit: 'W', min: null, max: 0.1, max_exclusive: true },
          { filter: 'output_voltage=3.3V', parameter: 'output_voltage', unit: 'V', min: 3.3, max: 3.3 },
          { filter: 'f=32.768kHz', parameter: 'frequency', unit: 'Hz', min: 32768, max: 32768 },
          { filter: 'v>=1000V', parameter: 'voltage', unit: 'V', min: 999.99999, max: null },
          { filter: '>=1pF', parameter: 'capacitance', unit: 'F', min: 1e-12, max: null },
          { filter: 'tc=C0G', parameter: 'temperature_coefficient', values: ['c0g', 'np0'] },
          { filter: 'polarity=N', parameter: 'polarity', values: [] },
          { filter: '>=5 apples', parameter: 'by category', unit: 'apples', min: null, max: null },
          { filter: '>=3', parameter: 'some_new_thing', unit: '', min: 3, max: null },
          null,
        ].map(filterChipText),
        counts: [
          countText({ count: 120 }, 10), countText({}, 10), countText({ count: 10000, count_is_lower_bound: true }, 10),
          countText({ count: 1000, count_is_lower_bound: false }, 10), countText({ count: '5', count_is_lower_bound: true }, 5),
        ],
        notes: [sortNote({ sort_is_partial: true }), sortNote({ sort_is_partial: false }), sortNote({})],
        quantities: ['1', ' 25 ', '1000000000', '1000000001', '0', '2.5', '-3', '', 'abc', '1e3'].map(wholeQuantity),
        refinements: [refinementOf(false, null, false), refinementOf(true, 500, true), refinementOf(false, 1, false)],
        orders: [
          { order: null },
          { order: { quantity: 10, order_quantity: 20, tier_qty: 20, unit_price: 1.5, line_total: 30, loading_fee: 0, total: 30, multiple: 20 } },
          { order: { quantity: 2 } },
        ].map((c) => { const d = document.createElement('div'); d.innerHTML = renderOrder(c); return [d.textContent, d.firstChild.getAttribute('data-tooltip')]; }),
        badges: [{ library_type: 'Basic', package: '0402' }, { library_type: 'Consigned' }, { package: 'SOT-23' }, {}]
          .map((c) => libraryAndPackage(c)),
      };
    }, { now, DAY });
    assert.deepEqual(results.lines, [
      null, null, null, null,
      { text: 'sample catalogue (293 parts): run derevu update for the full one', stale: false },
      { text: 'sample catalogue: run derevu update for the full one', stale: false },
      { text: 'catalogue: 1,234,567 parts, data of 2026-07-31 (today)', stale: false },
      { text: 'catalogue: 1,234,567 parts, data of 2026-07-30 (1 day old)', stale: false },
      { text: 'catalogue: 1,234,567 parts, data of 2026-07-01 (30 days old)', stale: false },
      { text: 'catalogue: 1,234,567 parts, data of 2026-06-30 (31 days old): run derevu update for fresh data', stale: true },
      { text: 'catalogue: 1,234,567 parts, data of 2026-08-02 (today)', stale: false },
      { text: 'catalogue: 1,234,567 parts, data of last spring', stale: false },
      { text: 'catalogue: 10 parts, undated data (built 2026-07-31)', stale: false },
      { text: 'catalogue: 10 parts, undated data', stale: false },
      { text: 'catalogue: 1,234,567 parts, data of <b>&</b>', stale: false },
    ]);
    assert.deepEqual(results.chips, [
      'voltage \u2265 25 V',
      'capacitance 4.7 \u00b5F to 22 \u00b5F',
      'resistance > 10 k\u03a9',
      'Rds(on) \u2264 20 m\u03a9',
      'power < 100 mW',
      'output voltage = 3.3 V',
      'frequency = 32.768 kHz',
      'rated voltage \u2265 1 kV',
      'capacitance \u2265 1 pF',
      'temperature coefficient C0G / NP0',
      'polarity=N',
      '>=5 apples',
      'some new thing \u2265 3',
      '',
    ]);
    assert.deepEqual(results.counts, ['120', '10', '10,000+', '1000', '5']);
    assert.deepEqual(results.notes, [' \u00b7 sorted among the best-stocked 1,000', '', '']);
    assert.deepEqual(results.quantities, [1, 25, 1000000000, null, null, null, null, null, null, null]);
    assert.deepEqual(results.refinements, [{}, { libraryTypes: ['Basic', 'Preferred'], quantity: 500, sort: 'price' }, { quantity: 1 }]);
    assert.deepEqual(results.orders, [
      ['no price for this part', null],
      ['for 10 pieces: order 20 \u00d7 $1.5 = $30.00', 'What 10 pieces cost: JLCPCB orders 20 (in multiples of 20) at the price break from 20 pieces.'],
      ['no price for this part', null],
    ]);
    assert.deepEqual(results.badges, [
      '<span class="pkg" data-tooltip="Package">0402</span><span class="lib lib-basic" data-tooltip="Basic part: kept loaded on JLCPCB&#39;s assembly machines, no loading fee.">Basic</span>',
      '<span class="lib" data-tooltip="Library type">Consigned</span>',
      '<span class="pkg" data-tooltip="Package">SOT-23</span>',
      '',
    ]);
  });
}
