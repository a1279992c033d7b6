// The page of `derevu app` in a real headless Chromium, against the real app server and a fake
// backend. One browser serves the whole suite; every test gets its own backend, app and page.
import { after, before, describe } from 'node:test';
import { launchBrowser } from './harness.mjs';
import searchTests from './search.mjs';
import cardTests from './cards.mjs';
import utilityTests from './utilities.mjs';
import layoutTests from './layout.mjs';
import fontTests from './fonts.mjs';
import serveTests from './serve.mjs';
import refinementTests from './refinements.mjs';

const browser = {};
before(async () => { Object.assign(browser, await launchBrowser()); });
after(async () => { await browser.close(); });

describe('search, status indicator and restore', () => searchTests(browser));
describe('result cards', () => cardTests(browser));
describe('console relay, developer channel, copy links and lightbox', () => utilityTests(browser));
describe('layout, path prefix and screenshot', () => layoutTests(browser));
describe('web fonts', () => fontTests(browser));
describe('the page in front of derevu serve', () => serveTests(browser));
describe('Basic parts, a quantity, cheapest first, filter chips and the data line', () => refinementTests(browser));
