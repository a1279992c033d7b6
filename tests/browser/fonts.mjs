// The page's web fonts: served by the app itself, used for the headings, and never waited for.
import assert from 'node:assert/strict';
import { eventually, fullRecord, scenarioFor, searchFor, sleep } from './harness.mjs';

const FACE_600 = 'fonts/familjen-grotesk/familjen-grotesk-latin-600-normal.woff2';
const FACE_500 = 'fonts/familjen-grotesk/familjen-grotesk-latin-500-normal.woff2';

// The fonts Chromium actually drew the main heading with (family names and glyph counts).
async function headingFonts(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '.hdr h1' });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    return fonts;
  } finally {
    await cdp.detach();
  }
}

const faces = (page) => page.evaluate(() =>
  [...document.fonts].map((f) => `${f.family.replace(/"/g, '')} ${f.weight} ${f.status}`).sort());

// The heading's box as pixels, and the same box with the heading's text made transparent: they differ
// exactly when the heading's letters are drawn. The capture goes through the DevTools protocol, as
// Playwright's own screenshot waits for the web fonts first.
async function headingIsDrawn(page) {
  const clip = await page.$eval('.hdr h1', (h) => {
    const r = h.getBoundingClientRect();
    return { x: r.x, y: r.y, width: Math.max(1, r.width), height: Math.max(1, r.height), scale: 1 };
  });
  const cdp = await page.context().newCDPSession(page);
  try {
    const shot = async () => (await cdp.send('Page.captureScreenshot', { format: 'png', clip })).data;
    const shown = await shot();
    await page.$eval('.hdr h1', (h) => { h.style.color = 'transparent'; });
    const hidden = await shot();
    await page.$eval('.hdr h1', (h) => { h.style.color = ''; });
    return shown !== hidden;
  } finally {
    await cdp.detach();
  }
}

export default function fontTests(browser) {
  const scenario = scenarioFor(browser);

  scenario('on load the page asks no origin but its own, and draws its headings in the embedded face', {},
    async ({ page, open, app, requests }) => {
      await open();
      await page.evaluate(() => document.fonts.ready);
      const origin = new URL(app.url).origin;
      const elsewhere = requests.filter((r) => new URL(r.url).origin !== origin);
      assert.deepEqual(elsewhere, [], 'requests to other origins');
      assert.ok(requests.some((r) => r.url === app.url + FACE_600), `no request for ${FACE_600}`);
      assert.ok(!requests.some((r) => /satoshi/i.test(r.url)), 'a face without an open licence was asked for');

      assert.deepEqual(await faces(page), ['Familjen Grotesk 500 unloaded', 'Familjen Grotesk 600 loaded']);
      const style = await page.$eval('.hdr h1', (h) => [getComputedStyle(h).fontFamily, getComputedStyle(h).fontWeight]);
      assert.deepEqual(style, ['"Familjen Grotesk", sans-serif', '600']);
      const drawn = await headingFonts(page);
      // The name inside the 600 file: the heading is drawn from it, not from the 500 file or a synthesis.
      assert.deepEqual(drawn.map((f) => [f.familyName, f.isCustomFont]), [['Familjen Grotesk SemiBold', true]]);
      assert.ok(await headingIsDrawn(page));

      // The other weight comes from the app too, when something asks for it.
      const loaded = await page.evaluate(async () =>
        (await document.fonts.load('500 16px "Familjen Grotesk"', 'JLCPCB')).map((f) => `${f.weight} ${f.status}`));
      assert.deepEqual(loaded, ['500 loaded']);
      assert.ok(requests.some((r) => r.url === app.url + FACE_500));
      assert.deepEqual(requests.filter((r) => new URL(r.url).origin !== origin), []);

      // The empty state's heading is drawn in the same face.
      await page.evaluate(() => {
        document.getElementById('results').innerHTML = '<div class="empty"><h3>No parts found</h3></div>';
      });
      assert.equal(await page.$eval('.empty h3', (h) => document.fonts.check(`${getComputedStyle(h).fontWeight} 16px "Familjen Grotesk"`)), true);
    });

  scenario('with the fonts missing the page renders at once in the fallback families and works', {
    backend: (b) => { b.onAction = () => ({ json: { components: [fullRecord(b)], count: 1 } }); },
  }, async ({ page, open, pageErrors }) => {
    const asked = [];
    await page.route('**/fonts/**', (route) => {
      asked.push(new URL(route.request().url()).pathname);
      return route.fulfill({ status: 404, contentType: 'application/json', body: '{"error":"gone"}' });
    });
    await open();
    await page.evaluate(() => document.fonts.ready);
    assert.deepEqual(asked, ['/' + FACE_600, '/' + FACE_600.replace('600', '500')]);
    assert.deepEqual(await faces(page), ['Familjen Grotesk 500 unloaded', 'Familjen Grotesk 600 error']);
    const drawn = await headingFonts(page);
    assert.ok(drawn.length > 0 && drawn.every((f) => !f.familyName.startsWith('Familjen') && !f.isCustomFont),
      JSON.stringify(drawn));
    assert.ok(await headingIsDrawn(page));
    assert.equal(await page.$eval('#backend-status .txt', (e) => e.textContent), 'backend ok');
    await searchFor(page, 'stm32');
    assert.equal(await page.locator('.card').count(), 1);
    assert.deepEqual(pageErrors, []);
  });

  scenario('a face that never arrives does not hold the text back', {}, async ({ page, base }) => {
    const held = [];
    await page.route('**/fonts/**', (route) => { held.push(route); });
    try {
      await page.goto(base, { waitUntil: 'domcontentloaded' });
      await eventually(() => held.length > 0, 'the request for the heading face');
      await page.waitForFunction(() => document.querySelector('#backend-status .txt').textContent === 'backend ok');
      // A face that blocks text does so for about 3 s; with swap the fallback is drawn well before.
      await eventually(() => headingIsDrawn(page), 'the heading drawn in the fallback family', 2000);
      assert.equal(await page.evaluate(() => document.fonts.status), 'loading');
      assert.ok((await headingFonts(page)).every((f) => !f.familyName.startsWith('Familjen') && !f.isCustomFont));
    } finally {
      for (const route of held) await route.abort().catch(() => {});
      await sleep(50);
    }
  });
}
