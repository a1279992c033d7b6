// Layout at narrow and wide windows, the page behind a path prefix, and a screenshot to look at.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import { buildDir, eventually, fullRecord, scenarioFor, searchFor, setup, sleep } from './harness.mjs';

const LONG = 'Low-dropout linear voltage regulator with enable, fixed 3.3V output, 500mA, 1% accuracy, '.repeat(3);
const records = (b) => [
  fullRecord(b, { image_url: b.imageUrl('chip.svg') }),
  fullRecord(b, {
    mouser_pn: 'C6186', mpn: 'AMS1117-3.3_WITH_AN_UNBROKEN_MANUFACTURER_PART_NUMBER_THAT_GOES_ON',
    manufacturer: 'Advanced Monolithic Systems Incorporated of Very Long Company Names Ltd.',
    description: LONG, category: 'Power Management (PMIC) / Linear Voltage Regulators (LDO)',
    image_url: b.imageUrl('chip.png'), stock: 2500000, stock_text: '', popularity: 'medium', lifecycle: 'NRND',
    unit_price: '$0.1079', lead_time: '', min_order: 1, mult: 100,
    price_tiers: Array.from({ length: 8 }, (_, i) => ({ qty: 10 ** i, price: (0.12 - i * 0.01).toFixed(4) })),
    attributes: Array.from({ length: 7 }, (_, i) => ({ name: ['Output voltage', 'Current', 'Dropout', 'Package', 'PSRR', 'Quiescent current', 'Noise'][i], value: ['3.3V', '1A', '1.1V @ 800mA', 'SOT-223', '75dB @ 120Hz', '5mA', '-'][i] })),
  }),
  fullRecord(b, {
    mouser_pn: 'C2040', mpn: 'RP2040', manufacturer: 'Raspberry Pi', description: 'Dual ARM Cortex-M0+ @ 133MHz, 264kB SRAM, QFN-56',
    category: 'Microcontrollers', image_url: b.imageUrl('gone.gif'), stock: 850, stock_text: 'Unknown', popularity: 'low',
    lifecycle: 'New Product', rohs: 'Compliant', product_url: 'https://parts.example.com/product/C2040', datasheet_url: '',
    price_tiers: [{ qty: 1, price: '0.8000' }, { qty: 100, price: '0.7000' }], attributes: [],
  }),
];
const answering = (b) => { b.onAction = () => ({ json: { components: records(b), count: 3 } }); };

const SHOW_TOOLTIPS = '[data-tooltip]::after { opacity: 1 !important; transform: none !important; transition: none !important; }';

export default function layoutTests(browser) {
  const scenario = scenarioFor(browser);

  for (const width of [360, 1280]) {
    scenario(`no horizontal scrolling at ${width} px, with every tooltip showing`, { backend: answering },
      async ({ page, open }) => {
        await page.setViewportSize({ width, height: 800 });
        await open();
        await searchFor(page, 'ldo');
        await page.addStyleTag({ content: SHOW_TOOLTIPS });
        const report = await page.evaluate(() => {
          // Where an element's bubble lies in the window: it hangs from the element's positioning context.
          const bubble = (el) => {
            const cs = getComputedStyle(el, '::after');
            const box = getComputedStyle(el).position === 'static' ? el.offsetParent : el;
            const left = box.getBoundingClientRect().left + box.clientLeft + parseFloat(cs.left);
            return { left: Math.round(left), right: Math.round(left + parseFloat(cs.width)), width: parseFloat(cs.width) };
          };
          return {
            overflowX: [getComputedStyle(document.documentElement).overflowX, getComputedStyle(document.body).overflowX],
            health: bubble(document.getElementById('backend-status')),
            go: bubble(document.getElementById('go')),
            limit: bubble(document.getElementById('limit')),
            widest: Math.max(...[...document.querySelectorAll('[data-tooltip]')].map((e) => bubble(e).width)),
          };
        });
        assert.deepEqual(report.overflowX, ['hidden', 'hidden']);
        for (const name of ['health', 'go', 'limit']) {
          assert.ok(report[name].left >= 0 && report[name].right <= width, `${name} bubble ${JSON.stringify(report[name])}`);
        }
        assert.ok(report.widest <= Math.min(340, width - 48), `a bubble is ${report.widest}px wide`);
        // A person cannot scroll sideways, by wheel or by keyboard.
        await page.mouse.move(width / 2, 400);
        await page.mouse.wheel(800, 0);
        await page.keyboard.press('End');
        await page.focus('#results').catch(() => {});
        await sleep(100);
        assert.equal(await page.evaluate(() => window.scrollX), 0);
        // Without tooltips nothing is wider than the window: long texts wrap inside their cards.
        const contentWidth = await page.evaluate(() => {
          const style = document.createElement('style');
          style.textContent = 'html, body { overflow-x: visible !important; } [data-tooltip]::after { content: none !important; }';
          document.head.append(style);
          const w = document.documentElement.scrollWidth;
          style.remove();
          return w;
        });
        assert.ok(contentWidth <= width, `the content is ${contentWidth}px wide`);
      });
  }

  scenario('the page works behind a path prefix', { proxy: true, dev: true, backend: answering },
    async ({ page, open, app, proxy }) => {
      await open();
      await searchFor(page, 'ldo');
      assert.equal(await page.locator('.card').count(), 3);
      await page.reload();
      await page.waitForFunction(() => document.querySelectorAll('.card').length === 3);
      const submitted = await app.post('eval', { code: 'return location.pathname' });
      const { result } = await eventually(async () => {
        const poll = await app.get(`eval/${submitted.json.id}`);
        return poll.json.done && poll.json;
      }, 'the snippet run through the prefix');
      assert.equal(result, '/prefix/');
      assert.equal(await page.$eval('#backend-status .txt', (e) => e.textContent), 'backend ok');
      assert.deepEqual(proxy.strays, []);
      for (const route of ['GET /favicon.svg', 'GET /fonts/familjen-grotesk/familjen-grotesk-latin-600-normal.woff2', 'GET /state', 'GET /backend-health', 'POST /search', 'POST /console', 'GET /eval/pending']) {
        assert.ok(proxy.forwarded.includes(route), `${route} did not go through the prefix`);
      }
    });

  // The workspace may show the page inside a frame of its own page on another local port.
  test('the page can be shown in a frame of another local page', { timeout: 30000 }, async () => {
    const t = await setup(browser, { backend: answering });
    const host = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<iframe src="${t.app.url}" width="1000" height="700"></iframe>`);
    });
    try {
      await new Promise((resolve) => host.listen(0, '127.0.0.1', resolve));
      await t.page.goto(`http://127.0.0.1:${host.address().port}/`);
      const frame = await eventually(() => t.page.frames().find((f) => f.url() === t.app.url), 'the frame');
      await frame.waitForLoadState();
      assert.ok(await frame.$('#backend-status'), `the frame shows: ${await frame.evaluate(() => document.body.textContent)}`);
      await frame.waitForFunction(() => document.querySelector('#backend-status .txt')?.textContent === 'backend ok');
      await searchFor(frame, 'ldo');
      assert.equal(await frame.locator('.card').count(), 3);
    } finally {
      host.close();
      await t.stop();
    }
  });

  scenario('a screenshot of a results page', { backend: answering }, async ({ page, open }) => {
    await page.setViewportSize({ width: 1280, height: 900 });
    await open();
    await searchFor(page, 'LDO 3.3V');
    await page.waitForFunction(() => [...document.querySelectorAll('.card-img img')].every((i) => i.complete));
    await page.evaluate(() => document.activeElement.blur());
    await page.evaluate(() => document.fonts.ready);
    const dir = path.join(buildDir, 'screenshots');
    fs.mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: path.join(dir, 'results.png'), fullPage: true });
    // The narrow shot is clipped to the window: hidden tooltip bubbles would widen a full-page capture.
    await page.setViewportSize({ width: 360, height: 900 });
    const height = await page.evaluate(() => document.documentElement.scrollHeight);
    await page.screenshot({ path: path.join(dir, 'results-360.png'), fullPage: true, clip: { x: 0, y: 0, width: 360, height } });
  });
}
