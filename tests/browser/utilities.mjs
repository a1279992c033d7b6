// Console relay, developer channel, copy links and the lightbox.
import assert from 'node:assert/strict';
import { appConsole, eventually, fullRecord, scenarioFor, searchFor, sleep } from './harness.mjs';

const showing = (...components) => (backend) => {
  backend.onAction = () => ({ json: { components: components.map((c) => c(backend)) } });
};

// Runs a snippet through the developer channel as an agent does, and returns its result.
async function runSnippet(app, code) {
  const submitted = await app.post('eval', { code });
  assert.equal(submitted.status, 200, JSON.stringify(submitted.json));
  const { id } = submitted.json;
  const answer = await eventually(async () => {
    const poll = await app.get(`eval/${id}`);
    return poll.json.done ? poll.json : null;
  }, `the result of ${JSON.stringify(code)}`);
  return { id, result: answer.result };
}

export default function utilityTests(browser) {
  const scenario = scenarioFor(browser);

  scenario('console calls and uncaught errors reach the app server; no developer poll without --dev', {},
    async ({ page, open, app, requests }) => {
      const entries = [];
      page.on('request', (r) => { if (r.method() === 'POST' && r.url().endsWith('/console')) entries.push(r.postData()); });
      await open();
      const t0 = Date.now();
      await page.evaluate(() => {
        console.log('a', 5);
        console.log({ x: 1, y: [2, 'z'] }, null, undefined);
        console.warn('careful');
        console.error(new Error('bad thing'));
        const cyclic = {};
        cyclic.self = cyclic;
        console.log('cyclic', cyclic);
        Promise.reject(new Error('nope'));
      });
      await page.addScriptTag({ content: '\nthrow new Error("boom");' });
      const wanted = ['log a 5', 'log {"x":1,"y":[2,"z"]} null undefined', 'warn careful', 'error Error: bad thing',
        'log cyclic [object Object]', 'error unhandledrejection Error: nope'];
      const messages = await eventually(async () => {
        const got = await appConsole(app);
        const lines = got.map((m) => `${m.level} ${m.message}`);
        return wanted.every((w) => lines.includes(w)) && lines.some((l) => l.startsWith('error Uncaught Error: boom')) ? got : null;
      }, 'the relayed console lines');
      const uncaught = messages.find((m) => m.message.startsWith('Uncaught Error: boom'));
      assert.match(uncaught.message, /^Uncaught Error: boom \S*:2$/);
      for (const m of messages) assert.ok(m.ts >= t0 - 5000 && m.ts <= Date.now(), `ts of ${m.message}`);
      assert.deepEqual(Object.keys(JSON.parse(entries[0])), ['level', 'ts', 'message']);
      // Developer mode is off: the page must not poll for snippets.
      await sleep(1100);
      assert.deepEqual(requests.filter((r) => r.url.includes('eval')), []);
    });

  scenario('the console relay never feeds itself when the app server refuses it', {},
    async ({ page, open }) => {
      await open();
      let posts = 0;
      await page.route('**/console', (r) => { posts += 1; r.abort('connectionrefused'); });
      await page.evaluate(() => { console.log('one'); console.warn('two'); console.error('three'); });
      await eventually(() => posts >= 3, 'the three console posts');
      await sleep(600); // room for a relay that would report its own failure
      assert.equal(posts, 3);
    });

  scenario('developer channel: snippets run in the page and their results come back', { dev: true },
    async ({ page, open, app, requests }) => {
      await open();
      const r42 = await runSnippet(app, 'return 42');
      assert.equal(r42.result, 42);
      assert.equal((await runSnippet(app, 'const x = 1;')).result, null);
      assert.equal((await runSnippet(app, 'return document.title')).result, 'JLCPCB Search');
      assert.deepEqual((await runSnippet(app, 'await new Promise((r) => setTimeout(r, 20)); return { a: [1, "x"] }')).result,
        { a: [1, 'x'] });
      const thrown = (await runSnippet(app, 'throw new Error("bad snippet")')).result;
      assert.equal(thrown.error, 'bad snippet');
      assert.match(thrown.stack, /bad snippet/);
      assert.deepEqual((await runSnippet(app, 'throw "plain"')).result, { error: 'plain', stack: '' });
      const long = await runSnippet(app,
        'window.__runs = (window.__runs || 0) + 1; await new Promise((r) => setTimeout(r, 1100)); return window.__runs');
      assert.equal(long.result, 1, 'a snippet longer than a poll must run once');
      const lines = (await appConsole(app)).map((m) => `${m.level} ${m.message}`);
      assert.ok(lines.includes(`log eval-result ${r42.id} 42`), lines.join('\n'));
      assert.ok(requests.some((r) => r.url.endsWith('/eval/pending')));
    });

  scenario('copy links put the part numbers on the clipboard and confirm for 1.2 s',
    { backend: showing((b) => fullRecord(b, { mouser_pn: `C1"&'<b>`, mpn: `A&B <x> "y" 'z'` })) },
    async ({ page, open, base }) => {
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(base).origin });
      try {
        await open();
        await searchFor(page, 'copy');
        const pn = page.locator('a[data-copy]', { hasText: 'Copy JLCPCB PN' });
        const mpn = page.locator('a[data-copy]', { hasText: 'Copy MPN' });
        const url = page.url();
        await pn.click();
        await page.waitForFunction(() => document.querySelector('a[data-copy]').textContent === '\u2713 Copied');
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `C1"&'<b>`);
        await mpn.click();
        await page.waitForFunction(() => document.querySelectorAll('a[data-copy]')[1].textContent === '\u2713 Copied');
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `A&B <x> "y" 'z'`);
        assert.equal(page.url(), url, 'a copy link must not navigate');
        // A second click during the confirmation still ends with the link's own label, not "✓ Copied".
        await page.locator('a[data-copy]').first().click();
        await page.waitForFunction(() => document.querySelector('a[data-copy]').textContent === 'Copy JLCPCB PN');
        await page.waitForFunction(() => document.querySelectorAll('a[data-copy]')[1].textContent === 'Copy MPN');
        await sleep(1300);
        assert.deepEqual(await page.$$eval('a[data-copy]', (as) => as.map((a) => a.textContent)), ['Copy JLCPCB PN', 'Copy MPN']);
      } finally {
        await page.context().clearPermissions();
      }
    });

  scenario('a refused clipboard leaves the label and warns "clipboard write failed"',
    { backend: showing((b) => fullRecord(b)) }, async ({ page, open, app, base }) => {
      await open();
      await searchFor(page, 'copy');
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Browser.setPermission', { permission: { name: 'clipboard-write' }, setting: 'denied', origin: new URL(base).origin });
      try {
        await page.locator('a[data-copy]').first().click();
        const warned = await eventually(async () => (await appConsole(app)).find((m) => m.message.startsWith('clipboard write failed')),
          'the clipboard warning');
        assert.equal(warned.level, 'warn');
        assert.match(warned.message, /NotAllowedError/);
        assert.equal(await page.locator('a[data-copy]').first().textContent(), 'Copy JLCPCB PN');
      } finally {
        await cdp.send('Browser.resetPermissions').catch(() => {});
        await cdp.detach();
      }
    });

  scenario('the lightbox opens from a thumbnail and closes by backdrop, button and Escape', {
    backend: showing((b) => fullRecord(b, { image_url: b.imageUrl('chip.svg') }),
      (b) => fullRecord(b, { mouser_pn: 'C2', mpn: 'LM317', manufacturer: '', image_url: b.imageUrl('chip.png') })),
  }, async ({ page, open, backend }) => {
    await open();
    await searchFor(page, 'photos');
    const state = () => page.evaluate(() => {
      const lb = document.getElementById('lightbox');
      return { cls: lb.className, hidden: lb.getAttribute('aria-hidden'), src: document.getElementById('lb-img').getAttribute('src'),
        caption: document.getElementById('lb-caption').textContent };
    });
    const opened = (src, caption) => ({ cls: 'lightbox open', hidden: 'false', src, caption });
    const closed = (src, caption) => ({ cls: 'lightbox', hidden: 'true', src, caption });
    const thumbs = page.locator('.card-img');
    const first = backend.imageUrl('chip.svg');

    // Escape with the lightbox closed does nothing.
    await page.keyboard.press('Escape');
    assert.deepEqual(await state(), closed(null, ''));

    await thumbs.nth(0).click();
    assert.deepEqual(await state(), opened(first, 'STM32F103C8T6 \u2014 STMicroelectronics'));
    await page.click('#lb-img');
    await page.click('#lb-caption');
    assert.equal((await state()).cls, 'lightbox open', 'clicks on the photo or caption keep it open');
    await page.mouse.click(5, 400); // the backdrop
    assert.deepEqual(await state(), closed(first, 'STM32F103C8T6 \u2014 STMicroelectronics'));
    await page.waitForFunction(() => !document.getElementById('lb-img').hasAttribute('src'));

    await thumbs.nth(1).click();
    assert.deepEqual(await state(), opened(backend.imageUrl('chip.png'), 'LM317'));
    await page.click('#lb-close');
    assert.equal((await state()).cls, 'lightbox');

    await thumbs.nth(0).click();
    await page.keyboard.press('Escape');
    assert.equal((await state()).cls, 'lightbox');
    // Closed and opened again at once, well within the 200 ms: the new photo stays.
    await thumbs.nth(0).click();
    await page.evaluate(() => {
      document.getElementById('lb-close').click();
      document.querySelectorAll('.card-img')[1].click();
    });
    await sleep(400);
    assert.deepEqual(await state(), opened(backend.imageUrl('chip.png'), 'LM317'));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('lb-img').hasAttribute('src'));
    assert.deepEqual(await state(), closed(null, 'LM317'));
  });
}
