// Result cards: every field, hostile values, limits of six, blanks, and the script's small helpers.
import assert from 'node:assert/strict';
import { fullRecord, scenarioFor, searchFor } from './harness.mjs';

const SEP = '  \u00a0\u00b7\u00a0  ';
const TIPS = {
  unitPrice: 'Unit price at quantity 1. The "Breaks" line below shows quantity pricing tiers \u2014 ordering more gets you a lower per-unit price.',
  leadTime: 'How long JLCPCB says it will take to get more of this part from the manufacturer if stock runs out.',
  rohs: "RoHS = Restriction of Hazardous Substances. 'Compliant' means the part doesn't contain banned amounts of lead, cadmium, mercury, etc.",
  lifecycle: "Lifecycle status from the manufacturer. Active = currently produced. NRND = 'not recommended for new design'. Obsolete = don't design in. New = recently released.",
  orderQty: 'Smallest order quantity and the step size. Min 1 / Mult 1 means you can order any number; Mult 100 means you must order in multiples of 100 (typical for reel packaging).',
  product: "Open the JLCPCB product page in your default browser. Use this to view all of the part's parameters, order, or check real-time stock at all JLCPCB warehouses.",
  datasheet: "Open the manufacturer's PDF datasheet.",
  copyPn: 'Copy the JLCPCB part number to your clipboard. Use this for BOM ordering.',
  copyMpn: 'Copy the manufacturer part number (MPN) to your clipboard. Use this in schematic symbols and footprint names.',
};
const stockTip = (n) => `${n} units reported in stock at JLCPCB. Stock counts refresh every 10 minutes on the backend cache.`;

// Everything a person can read or follow on each card, in document order.
function readCards(page) {
  return page.$$eval('.card', (cards) => cards.map((card) => {
    const q = (sel) => card.querySelector(sel);
    const text = (sel) => (q(sel) ? q(sel).textContent : null);
    const img = q('.card-img img');
    const placeholder = q('.card-img .placeholder');
    return {
      skeleton: [...card.querySelectorAll('.card-body > *')].map((e) => e.className),
      row1: [...q('.card-row1').children].map((e) => `${e.className}=${e.textContent}`),
      desc: text('.card-desc'),
      category: text('.card-category'),
      fields: [...card.querySelectorAll('.card-field')].map((f) => ({
        label: f.querySelector('.label').textContent,
        value: f.querySelector('.value').textContent,
        valueClass: f.querySelector('.value').className,
        tip: f.getAttribute('data-tooltip'),
      })),
      tiers: text('.price-tiers'),
      tierBold: [...card.querySelectorAll('.price-tiers b')].map((b) => b.textContent),
      flags: [...card.querySelectorAll('.card-flags > *')].map((f) => ({ cls: f.className, text: f.textContent, tip: f.getAttribute('data-tooltip') })),
      links: [...card.querySelectorAll('.card-actions > *')].map((a) => ({
        text: a.textContent, href: a.getAttribute('href'), target: a.getAttribute('target'), rel: a.getAttribute('rel'),
        copy: a.getAttribute('data-copy'), tip: a.getAttribute('data-tooltip'),
      })),
      image: img ? { src: img.getAttribute('src'), alt: img.getAttribute('alt'), shown: img.style.display !== 'none' } : null,
      placeholder: placeholder ? { text: placeholder.textContent, shown: getComputedStyle(placeholder).display !== 'none' } : null,
    };
  }));
}

const showing = (b, ...components) => (backend) => {
  backend.onAction = () => ({ json: { components: components.map((c) => (typeof c === 'function' ? c(backend) : c)) } });
};

const copyLinks = (pn, mpn) => [
  { text: 'Copy JLCPCB PN', href: '#', target: null, rel: null, copy: pn, tip: TIPS.copyPn },
  { text: 'Copy MPN', href: '#', target: null, rel: null, copy: mpn, tip: TIPS.copyMpn },
];

export default function cardTests(browser) {
  const scenario = scenarioFor(browser);

  scenario('a record with every field makes a full card', { backend: showing(null, (b) => fullRecord(b)) },
    async ({ page, open, backend }) => {
      await open();
      await searchFor(page, 'stm32');
      await page.waitForFunction(() => document.querySelector('.card-img img').complete);
      const [card] = await readCards(page);
      assert.deepEqual(card, {
        skeleton: ['card-row1', 'card-desc', 'card-category', 'card-row2', 'price-tiers', 'card-flags', 'card-actions'],
        row1: ['jlcpcb-pn=C8734', 'mpn=STM32F103C8T6', 'mfg=STMicroelectronics'],
        desc: 'ARM Cortex-M3 MCU, 64KB Flash, 20KB RAM, 72MHz, LQFP-48',
        category: 'Microcontrollers (MCU/MPU/SOC)',
        fields: [
          { label: 'stock', value: '12.3k', valueClass: 'value high', tip: stockTip('12,345') },
          { label: 'unit price', value: '$2.8557', valueClass: 'value', tip: TIPS.unitPrice },
          { label: 'lead time', value: '6 weeks', valueClass: 'value', tip: TIPS.leadTime },
        ],
        tiers: `Breaks: 1+: $2.8557${SEP}10+: $2.4212${SEP}30+: $2.1234`,
        tierBold: ['1+', '10+', '30+'],
        flags: [
          { cls: 'flag rohs', text: 'Compliant', tip: TIPS.rohs },
          { cls: 'flag lifecycle-active', text: 'Active', tip: TIPS.lifecycle },
          { cls: 'flag', text: 'MinQty 5 \u00b7 Mult 5', tip: TIPS.orderQty },
          { cls: 'flag', text: 'Package: LQFP-48', tip: 'Package: LQFP-48' },
          { cls: 'flag', text: 'Core: ARM Cortex-M3', tip: 'Core: ARM Cortex-M3' },
        ],
        links: [
          { text: 'Product page \u2197', href: 'https://parts.example.com/product/C8734', target: '_blank', rel: 'noopener', copy: null, tip: TIPS.product },
          { text: 'Datasheet \u2197', href: 'https://datasheets.example.com/stm32f103c8.pdf', target: '_blank', rel: 'noopener', copy: null, tip: TIPS.datasheet },
          ...copyLinks('C8734', 'STM32F103C8T6'),
        ],
        image: { src: backend.imageUrl('stm32.png'), alt: '', shown: true },
        placeholder: { text: 'no image', shown: false },
      });
      const colours = await page.evaluate(() => ({
        stock: getComputedStyle(document.querySelector('.card-field .value')).color,
        pn: getComputedStyle(document.querySelector('.jlcpcb-pn')).color,
        rohs: getComputedStyle(document.querySelector('.flag.rohs')).color,
      }));
      assert.deepEqual(colours, { stock: 'rgb(63, 185, 80)', pn: 'rgb(0, 184, 176)', rohs: 'rgb(63, 185, 80)' });
    });

  const EVIL = `<script>window.__pwned=1</script><img src=x onerror="window.__pwned=1">"'&amp;`;
  const hostile = {
    mouser_pn: `C1"&'<b>`,
    mpn: EVIL,
    manufacturer: `A & B "Q" <i>x</i>`,
    description: EVIL,
    category: `'><svg onload=window.__pwned=1>`,
    stock: 5,
    stock_text: '<u>lots</u>',
    popularity: 'x" onmouseover="window.__pwned=1',
    unit_price: EVIL,
    lead_time: `"><script>window.__pwned=1</script>`,
    price_tiers: [{ qty: '<b>1</b>', price: `"'&` }],
    rohs: EVIL,
    lifecycle: `Active"><img src=x onerror=window.__pwned=1>`,
    min_order: '<i>2</i>',
    attributes: [{ name: EVIL, value: `"&'` }],
    product_url: 'javascript:window.__pwned=1',
    datasheet_url: '  javascript:window.__pwned=1',
    image_url: 'javascript:window.__pwned=1',
  };
  const sneaky = {
    mouser_pn: 'C2', mpn: 'M2', stock: 1,
    product_url: '/relative/product', datasheet_url: 'data:text/html,<script>alert(1)</script>',
    image_url: 'data:image/svg+xml,<svg xmlns="http://www.w3.org/2000/svg" onload="window.__pwned=1"/>',
  };

  scenario('hostile values are shown unaltered, run nothing and make no link',
    { backend: showing(null, hostile, sneaky) }, async ({ page, open }) => {
      const dialogs = [];
      page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
      await open();
      await searchFor(page, 'evil');
      await page.hover('.card .card-field .value');
      await page.waitForTimeout(100);
      const [evil, sly] = await readCards(page);
      assert.deepEqual(evil.row1, [`jlcpcb-pn=${hostile.mouser_pn}`, `mpn=${EVIL}`, `mfg=${hostile.manufacturer}`]);
      assert.equal(evil.desc, EVIL);
      assert.equal(evil.category, hostile.category);
      assert.deepEqual(evil.fields.map((f) => f.value), ['<u>lots</u>', EVIL, hostile.lead_time]);
      assert.equal(evil.fields[0].valueClass, `value ${hostile.popularity}`);
      assert.equal(evil.tiers, `Breaks: <b>1</b>+: $"'&`);
      assert.deepEqual(evil.flags.map((f) => f.text), [EVIL, hostile.lifecycle, 'MinQty <i>2</i> \u00b7 Mult 1', `${EVIL}: "&'`]);
      assert.equal(evil.flags[3].tip, `${EVIL}: "&'`);
      assert.deepEqual(evil.links, copyLinks(hostile.mouser_pn, EVIL));
      assert.equal(evil.image, null);
      assert.deepEqual(evil.placeholder, { text: 'no image', shown: true });
      assert.deepEqual(sly.links, copyLinks('C2', 'M2'));
      assert.equal(sly.image, null);
      assert.deepEqual(sly.placeholder, { text: 'no image', shown: true });
      const injected = await page.evaluate(() => ({
        pwned: window.__pwned,
        elements: document.querySelectorAll('#results script, #results svg, #results i, #results u, #results .card-body img, #results [onmouseover], #results [onload]').length,
      }));
      assert.deepEqual(injected, { pwned: undefined, elements: 0 });
      assert.deepEqual(dialogs, []);
    });

  const many = (b) => fullRecord(b, {
    mouser_pn: 'C3',
    rohs: '', lifecycle: null,
    attributes: Array.from({ length: 8 }, (_, i) => ({ name: `a${i}`, value: `v${i}` })),
    price_tiers: Array.from({ length: 10 }, (_, i) => (i === 0
      ? { qty_from: 100, qty: 999, price_usd: '0.1', price: '9' }
      : { qty: (i + 1) * 100, price: `0.0${i}` })),
  });
  scenario('eight attributes and ten price tiers show six of each', { backend: showing(null, many) },
    async ({ page, open }) => {
      await open();
      await searchFor(page, 'many');
      const [card] = await readCards(page);
      assert.equal(card.tiers, 'Breaks: ' + ['100+: $0.1', '200+: $0.01', '300+: $0.02', '400+: $0.03', '500+: $0.04', '600+: $0.05'].join(SEP));
      assert.equal(card.tierBold.length, 6);
      assert.deepEqual(card.flags.map((f) => f.text),
        ['MinQty 5 \u00b7 Mult 5', 'a0: v0', 'a1: v1', 'a2: v2', 'a3: v3', 'a4: v4', 'a5: v5']);
    });

  scenario('a record with blanks shows defaults, dashes and "no image"',
    { backend: showing(null, { mouser_pn: 'C99', stock: 0 }, { mouser_pn: 'C98', mpn: '', stock: 7, price_tiers: [], attributes: 'none', unit_price: 0, lead_time: null }) },
    async ({ page, open }) => {
      await open();
      await searchFor(page, 'blank');
      const cards = await readCards(page);
      for (const [card, pn, stock] of [[cards[0], 'C99', '0'], [cards[1], 'C98', '7']]) {
        assert.deepEqual(card, {
          skeleton: ['card-row1', 'card-row2', 'card-flags', 'card-actions'],
          row1: [`jlcpcb-pn=${pn}`, 'mpn=', 'mfg='],
          desc: null,
          category: null,
          fields: [
            { label: 'stock', value: stock, valueClass: 'value', tip: stockTip(stock) },
            { label: 'unit price', value: '\u2014', valueClass: 'value', tip: TIPS.unitPrice },
            { label: 'lead time', value: '\u2014', valueClass: 'value', tip: TIPS.leadTime },
          ],
          tiers: null,
          tierBold: [],
          flags: [{ cls: 'flag', text: 'MinQty 1 \u00b7 Mult 1', tip: TIPS.orderQty }],
          links: copyLinks(pn, ''),
          image: null,
          placeholder: { text: 'no image', shown: true },
        });
      }
    });

  scenario('stock wording, popularity colours and lifecycle flags', {
    backend: showing(null,
      { mouser_pn: 'A', stock: 2500000, stock_text: 'In Stock', popularity: 'low', lifecycle: 'Not Recommended for New Designs' },
      { mouser_pn: 'B', stock: 1500, stock_text: 'Unknown', popularity: 'medium', lifecycle: 'New Product' },
      { mouser_pn: 'C', stock: 999999, popularity: 'sky-high', lifecycle: 'EOL' },
      { mouser_pn: 'D', stock: 2500000, lifecycle: 'Preliminary' }),
  }, async ({ page, open }) => {
    await open();
    await searchFor(page, 'stock');
    const rows = await page.$$eval('.card', (cards) => cards.map((c) => {
      const v = c.querySelector('.card-field .value');
      const lc = c.querySelectorAll('.card-flags .flag')[0];
      return [v.textContent, getComputedStyle(v).color, lc.className, getComputedStyle(lc).color,
        c.querySelector('.card-field').getAttribute('data-tooltip').split(' ')[0]];
    }));
    assert.deepEqual(rows, [
      ['In Stock', 'rgb(248, 81, 73)', 'flag lifecycle-nrnd', 'rgb(210, 153, 34)', '2,500,000'],
      ['1.5k', 'rgb(210, 153, 34)', 'flag lifecycle-new', 'rgb(88, 166, 255)', '1,500'],
      ['1000.0k', 'rgb(230, 237, 243)', 'flag lifecycle-obsolete', 'rgb(248, 81, 73)', '999,999'],
      ['2.5M', 'rgb(230, 237, 243)', 'flag', 'rgb(139, 148, 158)', '2,500,000'],
    ]);
  });

  scenario('an image that fails to load gives way to "no image"',
    { backend: showing(null, (b) => fullRecord(b, { image_url: b.imageUrl('missing.gif') })) },
    async ({ page, open }) => {
      await open();
      await searchFor(page, 'x');
      await page.waitForFunction(() => document.querySelector('.card-img img').style.display === 'none');
      const [card] = await readCards(page);
      assert.deepEqual(card.placeholder, { text: 'no image', shown: true });
      await page.click('.card-img');
      await page.waitForTimeout(50);
      assert.equal(await page.$eval('#lightbox', (l) => l.className), 'lightbox');
    });

  scenario('fmtStock, lifecycleClass and escape', {}, async ({ page, open }) => {
    await open();
    const got = await page.evaluate(() => ({
      stock: [[2500000, ''], [1000000, null], [1500, undefined], [1000, 'Unknown'], [999999, ''], [999, ''], [0, ''],
        [5, 'In Stock'], [5, 'Unknown']].map(([s, t]) => fmtStock(s, t)),
      lifecycle: ['Active', 'NRND', 'Not Recommended for New Designs', 'New Product', 'EOL', 'Obsolete', 'Last Time Buy', 'ACTIVE']
        .map(lifecycleClass),
      escape: [`a&b<c>"d'e`, '', null, undefined, 0, false, 42, 'plain'].map(escape),
    }));
    assert.deepEqual(got, {
      stock: ['2.5M', '1.0M', '1.5k', '1.0k', '1000.0k', '999', '0', 'In Stock', '5'],
      lifecycle: ['lifecycle-active', 'lifecycle-nrnd', 'lifecycle-nrnd', 'lifecycle-new', 'lifecycle-obsolete',
        'lifecycle-obsolete', '', 'lifecycle-active'],
      escape: ['a&amp;b&lt;c&gt;&quot;d&#39;e', '', '', '', '', '', '42', 'plain'],
    });
  });
}
