// Browser tests of what a result offers: names for assistive technology, many characters of
// one number side by side, a copy for a chat, the results of this tab and the larger picture.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import {
  checkEnvironment, closeBrowser, idle, replaceWorkbook, sampleVariant, screenshot,
  checkAccessibility, pageTest, open, statusOf, fillSlots, clickForAnswer, choose, focusedId,
} from './harness.mjs';

checkEnvironment();
after(closeBrowser);

const NEW_TAB = '（新しいタブで開きます）';

pageTest('links, cards and slots carry names that say what and whose', async ({ app, page }) => {
  await open(app, page);
  await fillSlots(page, { 0: '10', 1: '13' });
  await clickForAnswer(page, '#search-button', 'searchCharacters');
  // [role, accessible name, how many]
  const named = [
    ['link', `カッパの画像の元リンクを開く${NEW_TAB}`, 1],
    ['link', `ニューの画像の元リンクを開く${NEW_TAB}`, 1],
    ['link', `元のスプレッドシート${NEW_TAB}`, 1],
    ['article', 'カッパ', 1],
    ['article', 'ニュー', 1],
    ['button', 'ニューの画像を拡大', 1],
    ['button', 'データを再確認', 1],
    ['textbox', '入力01の番号', 1],
    ['textbox', '入力10の番号', 1],
  ];
  for (const [role, name, count] of named) {
    assert.equal(await page.getByRole(role, { name, exact: true }).count(), count, `${role} ${name}`);
  }
  // Every link that opens a new tab says so; no arrow is read out.
  assert.deepEqual(await page.$$eval('a[target="_blank"]', (l) => l.map((a) => a.getAttribute('aria-label'))
    .filter((label) => !label?.endsWith('（新しいタブで開きます）'))), []);
  const tree = await page.locator('body').ariaSnapshot();
  assert.doesNotMatch(tree, /[↗↻⚄]/u);
  assert.match(tree, /article "ニュー"/);
  await checkAccessibility(page, 'names');
});

pageTest('characters that share a number stand side by side', async ({ app, page }) => {
  // Five rows carry the number 3.
  await replaceWorkbook(app, await sampleVariant(app, 'cell:A2=3', 'cell:A3=3', 'cell:A6=3'));
  await open(app, page);
  await fillSlots(page, { 0: '3', 1: '13' });
  for (const width of [1280, 1600, 360]) {
    await page.setViewportSize({ width, height: 900 });
    await clickForAnswer(page, '#search-button', 'searchCharacters');
    const layout = await page.evaluate(() => {
      const grid = document.querySelector('.results-grid');
      const columns = getComputedStyle(grid).gridTemplateColumns.split(' ').length;
      const [many] = document.querySelectorAll('.result-group');
      const lefts = [...many.querySelectorAll('.character-card')].map((c) => Math.round(c.getBoundingClientRect().left));
      return { columns, cards: lefts.length, lefts: new Set(lefts).size };
    });
    assert.equal(layout.cards, 5);
    assert.equal(layout.lefts, Math.min(layout.columns, 5), `at ${width}: ${JSON.stringify(layout)}`);
    await screenshot(page, `duplicates-${width}`);
  }
});

// [what, how to get it, the text copied, with the time of the answer as <time>]
const COPIES = [
  ['a search', async (page) => {
    await fillSlots(page, { 0: '3', 1: '9', 3: '13' });
    await clickForAnswer(page, '#search-button', 'searchCharacters');
  }, ['テイマーとペルキア', '<time> 検索：3、9、13', '3：ガンマ', '3：ガンマ二世', '9：該当なし',
    '13：ニュー https://drive.google.com/file/d/NuFile_13/view']],
  ['a roll under conditions', async (page) => {
    await choose(page, '#gender', '女');
    await choose(page, '#device', 'パソコン');
    await page.selectOption('#dice-count', '2');
    await clickForAnswer(page, '#roll-button', 'rollDice');
  }, ['テイマーとペルキア / 性別：女 / 所持デバイス：パソコン', '<time> 2d1：1、1',
    '1：ゼータ（元番号 6） https://drive.google.com/file/d/ZetaFile_06/view',
    '1：ゼータ（元番号 6） https://drive.google.com/file/d/ZetaFile_06/view']],
];

for (const [what, make, lines] of COPIES) {
  pageTest(`${what} copies as plain text in one click`, async ({ app, page }) => {
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.origin });
    await open(app, page);
    await make(page);
    await page.click('.copy-button');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied.replace(/^\d{4}\/\d{1,2}\/\d{1,2} \d\d:\d\d:\d\d /m, '<time> '), lines.join('\n'));
    assert.deepEqual(await statusOf(page), { text: '結果をコピーしました。', className: 'status',
      hidden: false, spinner: false });
  });
}

pageTest('the results of this tab can be shown again without a call', async ({ app, browser, page }) => {
  await open(app, page);
  const history = () => page.$$eval('#history-list .history-item', (l) => l.map((b) => b.innerText));
  assert.equal(await page.isVisible('#history'), false);
  await fillSlots(page, { 0: '3' });
  await clickForAnswer(page, '#search-button', 'searchCharacters');
  await page.selectOption('#dice-count', '2');
  const rolled = await clickForAnswer(page, '#roll-button', 'rollDice');
  await page.click('#history summary');
  const items = await history();
  assert.equal(items.length, 2);
  const ids = rolled.groups.map((g) => g.id).join('、');
  assert.match(items[0], new RegExp(`^\\d\\d:\\d\\d:\\d\\d ダイス 2d\\d+：${ids}\\n`));
  assert.match(items[1], /^\d\d:\d\d:\d\d 検索：3\nガンマ、ガンマ二世$/);
  assert.equal(await page.textContent('#history summary'), 'これまでの結果（2件）');
  for (const width of [360, 1280]) {
    await page.setViewportSize({ width, height: 900 });
    await page.$eval('#history', (el) => el.scrollIntoView());
    await screenshot(page, `history-${width}`);
  }
  await checkAccessibility(page, 'results of this tab');

  const calls = browser.requests.length;
  await page.click('#history-list li:nth-child(2) button');
  assert.equal(browser.requests.length, calls, 'no call to show a kept result');
  assert.deepEqual(await page.$$eval('#results .character-card h3', (l) => l.map((h) => h.textContent)),
    ['ガンマ', 'ガンマ二世']);
  // The kept result says which it is and which query it answers: the slots and the
  // conditions still hold the current one.
  const time = items[1].slice(0, 8);
  assert.equal(await page.textContent('#result-count'), `${time}の結果 1 / 1件が一致`);
  assert.equal(await page.textContent('.result-title'), `${time}の結果検索：3テイマーとペルキア`);
  assert.equal(await page.textContent('.copy-button'), `${time}の結果をコピー`);
  assert.match((await statusOf(page)).text, /^\d\d:\d\d:\d\dの結果を表示しています。$/);
  assert.equal(await page.getAttribute('#history-list li:nth-child(2) button', 'aria-current'), 'true');

  // Twenty are kept, the newest first, by the program and not the browser: a new tab lists
  // them, but shows no cards for them.
  for (let i = 0; i < 20; i++) await clickForAnswer(page, '#roll-button', 'rollDice');
  assert.equal((await history()).length, 20);
  assert.equal(await page.textContent('#history summary'), 'これまでの結果（20件）');
  assert.equal(await page.evaluate(() => localStorage.length), 0);
  await page.reload();
  await idle(page);
  assert.equal(await page.isVisible('#history'), true);
  assert.equal(await page.textContent('#history summary'), 'これまでの結果（20件）');
  assert.equal(await page.locator('#history-list button').count(), 0);
});

pageTest('a picture opens larger and gives the focus back when closed', async ({ app, page }) => {
  await open(app, page);
  await fillSlots(page, { 0: '13' });
  await clickForAnswer(page, '#search-button', 'searchCharacters');
  const opener = '.image-button';
  const source = await page.getAttribute('.character-image', 'src');
  const closes = [
    ['Esc', () => page.keyboard.press('Escape')],
    ['a click outside', () => page.mouse.click(3, 3)],
    ['the close button', () => page.click('#picture-close')],
  ];
  for (const [how, close] of closes) {
    await page.focus(opener);
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.$eval('#picture-dialog', (d) => [d.open, d.querySelector('h2').textContent,
      d.querySelector('img').getAttribute('src'), d.querySelector('img').alt]), [true, 'ニュー', source, 'ニューの画像']);
    assert.equal(await focusedId(page), 'picture-close');
    if (how === 'Esc') {
      await checkAccessibility(page, 'picture dialog');
      for (const width of [360, 1280]) {
        await page.setViewportSize({ width, height: 800 });
        await screenshot(page, `picture-${width}`);
      }
    }
    await close();
    assert.equal(await page.$eval('#picture-dialog', (d) => d.open), false, how);
    // The focus goes back with the dialog's close event, a moment after it closes.
    await page.waitForFunction(() => document.activeElement.classList.contains('image-button'), null,
      { timeout: 2000 });
  }
});
