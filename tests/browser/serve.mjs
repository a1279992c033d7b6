// The page in front of the real catalogue backend, `derevu serve` on its built-in sample: its cards
// read like those of any other backend.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { App, searchFor, startServe } from './harness.mjs';

export default function serveTests(browser) {
  test('a card from derevu serve shows the stock as a count and the unit price with its currency',
    { timeout: 60000 }, async () => {
      const serve = await startServe();
      const app = await new App({ api: serve.url }).start();
      const page = await browser.context.newPage();
      try {
        const answer = await serve.search('100nF 0603');
        assert.ok(answer.components.length > 0, JSON.stringify(answer));
        const record = answer.components[0];
        assert.equal(typeof record.stock, 'number');
        assert.equal(record.stock_text, undefined);
        assert.equal(typeof record.price_tiers[0].price, 'number');
        assert.equal(record.unit_price, `$${record.price_tiers[0].price}`);

        await page.goto(app.url);
        await searchFor(page, '100nF 0603');
        const card = await page.$eval('.card', (c, r) => ({
          pn: c.querySelector('.jlcpcb-pn').textContent,
          fields: [...c.querySelectorAll('.card-field')].map((f) =>
            [f.querySelector('.label').textContent, f.querySelector('.value').textContent]),
          breaks: c.querySelector('.price-tiers').textContent,
          expectedStock: fmtStock(r.stock, r.stock_text),
        }), record);
        assert.equal(card.pn, record.mouser_pn);
        const [stock, unitPrice, leadTime] = card.fields;
        assert.match(stock[1], /^\d+(\.\d)?[kM]?$/);
        assert.equal(stock[1], card.expectedStock);
        assert.deepEqual(unitPrice, ['unit price', record.unit_price]);
        assert.deepEqual(leadTime, ['lead time', '\u2014']);
        assert.ok(card.breaks.startsWith(`Breaks: ${record.price_tiers[0].qty}+: ${record.unit_price}`), card.breaks);

        // Against the record's former form (a wording of our own, a bare number) the card differs in
        // those two values and nowhere else.
        const differences = await page.evaluate((r) => {
          const texts = (c) => {
            const box = document.createElement('div');
            box.innerHTML = renderCard(c);
            const walker = document.createTreeWalker(box, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
            const out = [];
            for (let n = walker.nextNode(); n; n = walker.nextNode()) {
              out.push(n.nodeType === Node.TEXT_NODE ? n.textContent
                : `<${n.tagName} ${[...n.attributes].map((a) => `${a.name}=${a.value}`).join(' ')}>`);
            }
            return out;
          };
          const now = texts(r);
          const before = texts({ ...r, stock_text: 'In Stock', unit_price: r.price_tiers[0].price });
          if (now.length !== before.length) return ['different shapes', before, now];
          return now.flatMap((t, i) => (t === before[i] ? [] : [[before[i], t]]));
        }, record);
        assert.deepEqual(differences, [['In Stock', stock[1]], [String(record.price_tiers[0].price), record.unit_price]]);
      } finally {
        await page.close();
        await app.stop();
        await serve.stop();
      }
    });
}
