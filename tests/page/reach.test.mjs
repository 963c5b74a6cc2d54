// Browser tests of what stays within reach: both actions in the first screen, the result
// on show named for what it is, the way that helps after a refusal, the status on a phone,
// targets large enough to tap, and the keyboard's way to the dice.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import {
  checkEnvironment, closeBrowser, idle, replaceWorkbook, sampleVariant, screenshot,
  checkAccessibility, pageTest, open, statusOf, fillSlots, clickForAnswer, choose, focusedId,
  NOT_A_WORKBOOK, notAWorkbook,
} from './harness.mjs';

checkEnvironment();
after(closeBrowser);

const MAIN = 'テイマーとペルキア';
const DEVICE_REFUSED = '選択した所持デバイスが見つかりません。データを再確認し、選び直してください。';
const DEVICE_GONE = '選択した所持デバイスが見つかりません。所持デバイスを選び直すと検索できます。';

// axe-core finds nothing serious in light, dark and forced colours.
async function checkModes(page, state) {
  for (const mode of [{ colorScheme: 'light' }, { colorScheme: 'dark' }, { forcedColors: 'active' }]) {
    await page.emulateMedia(mode);
    // Colours change over .15 seconds: axe reads them once they have.
    await page.waitForTimeout(300);
    await checkAccessibility(page, `${state}, ${JSON.stringify(mode)}`);
  }
  await page.emulateMedia({ colorScheme: 'light', forcedColors: 'none' });
}

// Where an element stands in the window, and whether it is the element seen at its centre
// (not covered by anything).
function placeOf(page, selector) {
  return page.$eval(selector, (el) => {
    const box = el.getBoundingClientRect();
    const seen = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return { top: box.top, bottom: box.bottom, inView: box.top >= 0 && box.bottom <= window.innerHeight,
      uncovered: seen !== null && el.contains(seen) };
  });
}

async function actionsInView(page, what) {
  for (const selector of ['#search-button', '#roll-button']) {
    const place = await placeOf(page, selector);
    assert.deepEqual([place.inView, place.uncovered], [true, true], `${selector} ${what}: ${JSON.stringify(place)}`);
  }
}

for (const [width, height] of [[1366, 657], [1280, 720], [1920, 969]]) {
  pageTest(`at ${width}×${height} search and roll are in view at first open and after a search`, async ({ app, page }) => {
    await open(app, page);
    await actionsInView(page, 'at first open');
    assert.equal(await page.evaluate(() => window.scrollY), 0);
    await screenshot(page, `actions-${width}x${height}`, { fullPage: false });
    // Typed and sent from the keyboard, as a person would; the slots in view take it.
    await page.focus('#number-0');
    await page.keyboard.type('3');
    await page.keyboard.press('Tab');
    await page.keyboard.type('13');
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/searchCharacters'));
    await page.keyboard.press('Enter');
    await answered;
    await idle(page);
    await page.waitForTimeout(400);
    await actionsInView(page, 'after a search');
    assert.ok((await placeOf(page, '.results-header')).inView, 'the results heading too');
    await screenshot(page, `actions-after-search-${width}x${height}`, { fullPage: false });
    // Slots under the search buttons come into view above them when focused.
    await page.focus('#number-9');
    const slot = await placeOf(page, '#number-9');
    assert.ok(slot.uncovered && slot.inView, JSON.stringify(slot));
  }, { size: { width, height } });
}

pageTest('on a phone the dice are one tap from the top, and both actions share a screen', async ({ app, page }) => {
  await open(app, page);
  const skip = await placeOf(page, '#skip-to-dice');
  assert.deepEqual([skip.inView, skip.uncovered], [true, true], JSON.stringify(skip));
  await screenshot(page, 'actions-360x640-open', { fullPage: false });
  const [search, roll] = [await placeOf(page, '#search-button'), await placeOf(page, '#roll-button')];
  assert.ok(roll.bottom - search.top <= 640, `search and roll ${roll.bottom - search.top}px apart`);
  await page.click('#skip-to-dice');
  assert.equal(await focusedId(page), 'roll-button');
  await page.waitForTimeout(400);
  await actionsInView(page, 'after the skip link');
  await screenshot(page, 'actions-360x640', { fullPage: false });
}, { size: { width: 360, height: 640 } });

pageTest('the keyboard reaches the dice from the first stop of the page', async ({ app, page }) => {
  await open(app, page);
  await page.keyboard.press('Tab');
  assert.equal(await focusedId(page), 'skip-to-dice');
  assert.ok((await placeOf(page, '#skip-to-dice')).inView, 'the skip link shows when focused');
  await screenshot(page, 'skip-link-1280', { fullPage: false });
  await page.keyboard.press('Enter');
  assert.equal(await focusedId(page), 'roll-button');
  // While the roll cannot be used, the link leads to the count.
  await replaceWorkbook(app, NOT_A_WORKBOOK);
  await page.click('#refresh-button');
  await idle(page);
  await page.focus('#skip-to-dice');
  await page.keyboard.press('Enter');
  assert.equal(await focusedId(page), 'dice-count');
});

pageTest('after a failed call the result on show is the earlier one, and its copy says so', async ({ app, page }) => {
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.origin });
  await open(app, page);
  await fillSlots(page, { 0: '3' });
  await clickForAnswer(page, '#search-button', 'searchCharacters');
  assert.equal(await page.textContent('#result-count'), '1 / 1件が一致');
  assert.equal(await page.textContent('.result-title'), `検索：3${MAIN}`);

  await replaceWorkbook(app, NOT_A_WORKBOOK);
  await fillSlots(page, { 0: '13' });
  await page.press('#number-0', 'Enter');
  await idle(page);
  assert.equal((await statusOf(page)).text, notAWorkbook(app));
  assert.equal(await page.textContent('#result-count'), '前回の結果 1 / 1件が一致');
  assert.equal(await page.textContent('.result-title'), `前回の結果（今回は取得できませんでした）検索：3${MAIN}`);
  assert.equal(await page.textContent('.copy-button'), '前回の結果をコピー');
  await checkModes(page, 'earlier result');
  await screenshot(page, 'earlier-result-1280', { fullPage: false });
  await page.click('.copy-button');
  assert.match(await page.evaluate(() => navigator.clipboard.readText()),
    new RegExp(`^${MAIN}\\n[0-9/]+ [0-9:]+ 検索：3\\n3：ガンマ\\n3：ガンマ二世$`));
  assert.equal((await statusOf(page)).text, '前回の結果をコピーしました。');
});

pageTest('a search refused for a device that has gone says so everywhere and leads to the device', async ({ app, page }) => {
  await open(app, page);
  await choose(page, '#device', 'ゲーム機');
  const footer = await page.textContent('#data-summary');
  await replaceWorkbook(app, await sampleVariant(app, 'device:ゲーム機=据え置き機'));
  await fillSlots(page, { 0: '1' });
  await page.press('#number-0', 'Enter');
  await idle(page);
  assert.deepEqual(await statusOf(page), { text: DEVICE_REFUSED, className: 'status error', hidden: false, spinner: false });
  assert.equal(await page.$eval('#device', (el) => el.selectedOptions[0].text), 'ゲーム機（現在のデータにありません）');
  assert.deepEqual(await page.$$eval('#device-note, #query-summary, #search-description, #max-id, #results .empty p:not(.small)',
    (l) => l.map((el) => el.textContent)),
  ['「ゲーム機」は現在のデータにありません。', `${MAIN} / 所持デバイス：ゲーム機 / 対象 0件`, DEVICE_GONE, '0', DEVICE_GONE]);
  assert.equal(await page.textContent('#data-summary'), footer, 'the footer keeps the counts of its check time');
  assert.doesNotMatch(await page.textContent('main'), /読み込めませんでした/);
  assert.equal(await focusedId(page), 'device');
  await checkModes(page, 'device refused');

  // Checked again, the data says the same; the focus goes where it helps.
  await page.click('#refresh-button');
  await idle(page);
  assert.equal((await statusOf(page)).text, '選択した所持デバイスが見つかりません。選び直してください。');
  assert.equal(await focusedId(page), 'device');
  await choose(page, '#device', '据え置き機');
  assert.equal(await page.isEnabled('#search-button'), true);
});

pageTest('on a phone a result chosen from this tab\'s results comes into view with its query', async ({ app, page }) => {
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await open(app, page);
  await fillSlots(page, { 0: '3' });
  await page.press('#number-0', 'Enter');
  await idle(page);
  await page.selectOption('#gender', '女');
  await idle(page);
  await page.selectOption('#dice-count', '2');
  for (let i = 0; i < 4; i++) {
    await page.click('#roll-button');
    await idle(page);
  }
  await page.click('#history summary');
  const entry = page.locator('#history-list li:nth-child(5) button');
  const time = (await entry.innerText()).slice(0, 8);
  await entry.click();
  assert.ok((await placeOf(page, '.results-header')).inView, 'the results heading in view');
  assert.ok((await placeOf(page, '.result-title')).inView, 'the query of the result in view');
  assert.equal(await focusedId(page), 'results-heading');
  // The slots and conditions hold the roll under 女; the heading says which result this is.
  assert.equal(await page.textContent('.result-title'), `${time}の結果検索：3${MAIN}`);
  assert.equal(await page.textContent('#result-count'), `${time}の結果 1 / 1件が一致`);
  assert.equal(await page.getAttribute('#history-list li:nth-child(5) button', 'aria-current'), 'true');
  await screenshot(page, 'history-shown-360', { fullPage: false });
}, { size: { width: 360, height: 740 } });

// The short copy of the status: its box and whether it shows.
function peekOf(page) {
  return page.$eval('#status-peek', (el) => {
    const box = el.getBoundingClientRect();
    return { shown: el.checkVisibility(), height: box.height, top: box.top, text: el.textContent };
  });
}

pageTest('on a phone the status shows compact, never over what it points to, and goes away', async ({ app, page }) => {
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await open(app, page);
  await replaceWorkbook(app, NOT_A_WORKBOOK);
  await page.evaluate(() => document.getElementById('refresh-button').click());
  await idle(page);
  // A long message that comes while the status is out of view: two lines at the bottom.
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.fill('#number-1', '5');
  await page.press('#number-1', 'Enter');
  const status = await statusOf(page);
  assert.match(status.text, /^今は検索できません。/);
  const peek = await peekOf(page);
  assert.equal(peek.shown, true);
  assert.equal(peek.text, status.text);
  assert.ok(peek.height <= 56, `the copy is ${peek.height}px high`);
  const slot = await placeOf(page, '#number-1');
  assert.ok(slot.bottom <= peek.top, 'the slot in use stays clear of it');
  await screenshot(page, 'peek-error-360', { fullPage: false });
  await checkModes(page, 'status copy');
  // A tap brings the whole status into view, and the copy goes.
  await page.click('#status-peek');
  assert.ok((await placeOf(page, '#status')).inView);
  assert.equal((await peekOf(page)).shown, false);

  // With large text a result's message stands in its place above the cards, not over them.
  await replaceWorkbook(app, await sampleVariant(app));
  await page.click('#refresh-button');
  await idle(page);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Page.setFontSizes', { fontSizes: { standard: 32, fixed: 26 } });
  await page.evaluate(() => window.scrollTo(0, 0));
  await fillSlots(page, { 0: '13' });
  await page.press('#number-0', 'Enter');
  await idle(page);
  assert.ok((await placeOf(page, '#status')).inView);
  assert.equal((await peekOf(page)).shown, false);
  await screenshot(page, 'result-200-360', { fullPage: false });
}, { size: { width: 360, height: 740 } });

pageTest('every target is at least 24 pixels each way on a phone', async ({ app, page }) => {
  await replaceWorkbook(app, await sampleVariant(app, 'cell:G17=https://example.com/g'));
  await open(app, page);
  await fillSlots(page, { 0: '10', 1: '13' });
  await clickForAnswer(page, '#search-button', 'searchCharacters');
  await page.click('#history summary');
  // A check box is tapped with its label, which takes the tap as well.
  const small = await page.$$eval('a, button, select, input, summary', (l) => l.filter((el) => el.checkVisibility())
    .map((el) => {
      const box = (el.type === 'checkbox' && el.closest('label') || el).getBoundingClientRect();
      return { what: el.id || el.className || el.textContent.trim(), width: box.width, height: box.height };
    }).filter((t) => t.width < 24 || t.height < 24));
  assert.deepEqual(small, []);
  assert.ok(await page.$$eval('.fields dd a', (l) => l.length) > 0, 'a field link is measured');
  await screenshot(page, 'targets-360');
}, { size: { width: 360, height: 800 } });

pageTest('a refused copy leaves the text selected to copy by hand; a card without a picture stays low', async ({ app, page }) => {
  await page.addInitScript(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
  });
  await open(app, page);
  await fillSlots(page, { 0: '3', 1: '13' });
  await clickForAnswer(page, '#search-button', 'searchCharacters');
  await page.click('.copy-button');
  assert.equal((await statusOf(page)).className, 'status error');
  const box = await page.$eval('.copy-fallback', (el) => ({ value: el.value, focused: document.activeElement === el,
    selected: el.selectionStart === 0 && el.selectionEnd === el.value.length, readOnly: el.readOnly }));
  assert.deepEqual({ ...box, value: box.value.split('\n').slice(2) }, { value: ['3：ガンマ', '3：ガンマ二世',
    '13：ニュー https://drive.google.com/file/d/NuFile_13/view'], focused: true, selected: true, readOnly: true });
  assert.match(box.value, /^テイマーとペルキア\n[0-9/]+ [0-9:]+ 検索：3、13\n/);
  await checkAccessibility(page, 'copy by hand');

  const areas = await page.$$eval('.character-card', (l) => l.map((card) => [card.querySelector('h3').textContent,
    Math.round(card.querySelector('.image-area').getBoundingClientRect().height)]));
  assert.deepEqual(areas.map(([name]) => name), ['ガンマ', 'ガンマ二世', 'ニュー']);
  assert.ok(areas[0][1] <= 80 && areas[1][1] <= 80, `areas without a picture: ${JSON.stringify(areas)}`);
  assert.equal(areas[2][1], 290);
  await screenshot(page, 'no-picture-1280');
  // The eyebrow is English, and says so to speech.
  assert.equal(await page.getAttribute('.eyebrow', 'lang'), 'en');
});
