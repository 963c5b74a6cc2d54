// Browser tests of how the page looks to those who need it to: focus rings and field edges
// that stand out, Windows high contrast, the user's own text size and the dark scheme.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import {
  checkEnvironment, closeBrowser, idle, replaceWorkbook, screenshot, checkAccessibility, pageTest,
  open, fillSlots, clickForAnswer, contrast, checkQuietTexts, NOT_A_WORKBOOK,
} from './harness.mjs';

checkEnvironment();
after(closeBrowser);

// Controls whose focus ring is measured, each against what surrounds it.
const RINGED = ['#sheet-name', '#number-0', '#search-button', '#clear-button', '#dice-count',
  '#roll-button', '#refresh-button', '.copy-button', '.image-link-row a', '.image-button',
  '#history summary', '#source-link', '#desktop-exit'];

// Focuses as the keyboard does, so that the ring shows, and reads the ring and the colour
// beneath it (the nearest opaque background of the control's surroundings).
async function ringOf(page, selector) {
  await page.keyboard.press('Shift');
  await page.focus(selector);
  return page.$eval(selector, (el) => {
    const opaque = (node) => {
      for (let n = node; n; n = n.parentElement) {
        const colour = getComputedStyle(n).backgroundColor;
        if (!/rgba\(.*, 0\)$/.test(colour) && colour !== 'transparent') return colour;
      }
      return getComputedStyle(document.documentElement).backgroundColor;
    };
    const style = getComputedStyle(el);
    return { visible: el.matches(':focus-visible'), style: style.outlineStyle, width: style.outlineWidth,
      colour: style.outlineColor, ground: opaque(el.parentElement) };
  });
}

// Edges of fields: [field, its own background, the panel around it].
async function edgesOf(page) {
  return page.$$eval('#sheet-name, #number-0, #dice-count', (l) => l.map((el) => {
    const style = getComputedStyle(el);
    let panel = el.parentElement;
    while (getComputedStyle(panel).backgroundColor === 'rgba(0, 0, 0, 0)') panel = panel.parentElement;
    return { id: el.id, edge: style.borderTopColor, inside: style.backgroundColor,
      outside: getComputedStyle(panel).backgroundColor };
  }));
}

async function showResults(page) {
  await fillSlots(page, { 0: '13' });
  await clickForAnswer(page, '#search-button', 'searchCharacters');
  await page.click('#history summary');
}

for (const scheme of ['light', 'dark']) {
  pageTest(`focus rings and field edges stand out 3:1 (${scheme})`, async ({ app, page }) => {
    await page.emulateMedia({ colorScheme: scheme });
    await open(app, page);
    await showResults(page);
    for (const selector of RINGED) {
      const ring = await ringOf(page, selector);
      assert.deepEqual([ring.visible, ring.style, ring.width], [true, 'solid', '3px'], selector);
      assert.ok(contrast(ring.colour, ring.ground) >= 3, `${selector}: ${ring.colour} on ${ring.ground}`);
    }
    for (const field of await edgesOf(page)) {
      for (const ground of [field.inside, field.outside]) {
        assert.ok(contrast(field.edge, ground) >= 3, `${field.id}: ${field.edge} on ${ground}`);
      }
    }
    // The ring of a slot marked wrong leaves its error line clear.
    await fillSlots(page, { 0: '0' });
    await page.keyboard.press('Enter');
    const gap = await page.$eval('#number-0', (el) => {
      const style = getComputedStyle(el);
      const ringBottom = el.getBoundingClientRect().bottom + parseFloat(style.outlineOffset) +
        parseFloat(style.outlineWidth);
      return document.getElementById('error-0').getBoundingClientRect().top - ringBottom;
    });
    assert.ok(gap >= 0, `the ring covers the error line by ${-gap}px`);
    await screenshot(page, `invalid-ring-${scheme}`);
  });
}

pageTest('under forced colours every control keeps an edge and a focus ring', async ({ app, page }) => {
  await page.emulateMedia({ forcedColors: 'active' });
  await open(app, page);
  await showResults(page);
  const edgeless = await page.$$eval('button, select, input', (l) => l.filter((el) => el.checkVisibility())
    .filter((el) => {
      const style = getComputedStyle(el);
      return !el.classList.contains('image-button') &&
        (style.borderTopStyle === 'none' || parseFloat(style.borderTopWidth) < 1);
    }).map((el) => el.id || el.className));
  assert.deepEqual(edgeless, []);
  for (const selector of ['#search-button', '#roll-button', '#gender', '#number-3', '.image-button']) {
    const ring = await ringOf(page, selector);
    assert.deepEqual([ring.visible, ring.style], [true, 'solid'], selector);
  }
  // The entry of this tab's results on show keeps a marker of its own: words and a wider edge.
  await page.click('#history-list button');
  const entry = await page.$eval('#history-list button[aria-current="true"]', (el) => ({
    edge: getComputedStyle(el).borderTopWidth,
    words: getComputedStyle(el.querySelector('.history-head'), '::after').content }));
  assert.deepEqual(entry, { edge: '2px', words: '"・表示中" / ""' });
  for (const width of [360, 1280]) {
    await page.setViewportSize({ width, height: 900 });
    await screenshot(page, `forced-colours-${width}`);
  }
  await checkAccessibility(page, 'forced colours');

  // Information and errors differ by more than colour: the edge's style and a mark.
  const looks = () => page.$eval('#status', (el) => ({ style: getComputedStyle(el).borderTopStyle,
    mark: getComputedStyle(el, '::before').content }));
  assert.deepEqual(await looks(), { style: 'dashed', mark: 'none' });
  await replaceWorkbook(app, NOT_A_WORKBOOK);
  await page.click('#refresh-button');
  await idle(page);
  assert.deepEqual(await looks(), { style: 'solid', mark: '"!" / ""' });
  await screenshot(page, 'forced-colours-error-1280', { fullPage: false });
  await checkAccessibility(page, 'forced colours, error');
});

// Boxes whose content must not be cut off.
const UNCLIPPED = '.step, .slot-label, .desktop-exit, button:not(.image-button), .roll-tag, .status, .history-item';

pageTest('the page grows with the browser\'s text size and cuts nothing off', async ({ app, page }) => {
  await open(app, page);
  await showResults(page);
  const sizes = () => page.evaluate(() => ['body', '#app-heading', '.query-settings'].map((s) => {
    const el = document.querySelector(s);
    return s === '.query-settings' ? Math.round(el.getBoundingClientRect().width) : getComputedStyle(el).fontSize;
  }));
  assert.deepEqual(await sizes(), ['14px', '23px', 276]);

  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Page.setFontSizes', { fontSizes: { standard: 32, fixed: 26 } });
  for (const width of [1920, 360]) {
    await page.setViewportSize({ width, height: 1000 });
    if (width === 1920) assert.deepEqual(await sizes(), ['28px', '46px', 552]);
    const clipped = await page.$$eval(UNCLIPPED, (l) => l.filter((el) => el.checkVisibility())
      .filter((el) => el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1)
      .map((el) => `${el.id || el.className} ${el.scrollWidth}x${el.scrollHeight} in ${el.clientWidth}x${el.clientHeight}`));
    assert.deepEqual(clipped, [], `at ${width}`);
    const short = await page.$$eval('select, #number-list input', (l) => l.filter((el) =>
      el.clientHeight < parseFloat(getComputedStyle(el).fontSize) * 1.3).map((el) => el.id));
    assert.deepEqual(short, [], `fields too low for their text at ${width}`);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), `no sideways scroll at ${width}`);
    await screenshot(page, `text-200-${width}`, { fullPage: false });
  }
});

pageTest('the dark scheme keeps every text legible in every state', async ({ app, page }) => {
  await page.emulateMedia({ colorScheme: 'dark' });
  await open(app, page);
  await checkAccessibility(page, 'dark, empty');
  await showResults(page);
  for (const width of [360, 1280]) {
    await page.setViewportSize({ width, height: 900 });
    await screenshot(page, `dark-results-${width}`);
  }
  await checkAccessibility(page, 'dark, results');
  await checkQuietTexts(page);

  await page.click('.image-button');
  await checkAccessibility(page, 'dark, picture');
  await screenshot(page, 'dark-picture-1280');
  await page.keyboard.press('Escape');

  await replaceWorkbook(app, NOT_A_WORKBOOK);
  await page.click('#search-button');
  await idle(page);
  await checkAccessibility(page, 'dark, error');
  for (const width of [360, 1280]) {
    await page.setViewportSize({ width, height: 900 });
    await screenshot(page, `dark-error-${width}`);
  }
  await page.click('#clear-button');
  await checkAccessibility(page, 'dark, nothing to search');
  await page.click('#desktop-exit');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'アプリを終了しました。このタブを閉じてください。');
  await checkAccessibility(page, 'dark, exit');
  await screenshot(page, 'dark-exit-1280');
});
