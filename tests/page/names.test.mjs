// Browser tests of finding a character by name, the list of the selection and pictures that
// fail: the same characters whatever kana or width is typed, never a guess, the keyboard
// pattern of a combobox, the list with its positions, and a picture host that refuses
// first (a loopback server standing in for the file host).
import { after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import fs from 'node:fs/promises';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import {
  checkEnvironment, closeBrowser, idle, screenshot, checkAccessibility, pageTest, open, choose,
  slotValues, statusOf, replaceWorkbook, FIXTURES,
} from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

checkEnvironment();
after(closeBrowser);

const NEW_TAB = '（新しいタブで開きます）';
const PICTURE = '<svg xmlns="http://www.w3.org/2000/svg" width="240" height="320">' +
  '<rect width="240" height="320" fill="#7c9a8e"/></svg>';

// What the field lists: [name, number text] of each option, the text below them, and the
// polite count.
async function matchesOf(page) {
  return page.evaluate(() => {
    const popup = document.querySelector('.name-popup');
    const more = document.querySelector('.name-more');
    return {
      options: popup.hidden ? [] : [...document.querySelectorAll('#name-matches [role=option]')].map((o) =>
        [o.querySelector('.name-option-name').textContent, o.querySelector('.name-option-number').textContent]),
      more: popup.hidden || more.hidden ? '' : more.textContent,
      count: document.getElementById('name-count').textContent,
      expanded: document.getElementById('name-query').getAttribute('aria-expanded'),
    };
  });
}

// Types into the name field and waits until what it lists is for that text.
async function typeName(page, text) {
  await page.fill('#name-query', text);
  await page.waitForFunction(() => {
    const count = document.getElementById('name-count').textContent;
    return count !== '' && !count.includes('読み込んでいます');
  });
  return matchesOf(page);
}

async function rosterOf(page) {
  await page.waitForFunction(() => !document.getElementById('roster-caption').textContent.includes('読み込んでいます'));
  return page.evaluate(() => ({
    caption: document.getElementById('roster-caption').textContent,
    head: [...document.querySelectorAll('.roster-head span')].map((s) => s.textContent),
    rows: [...document.querySelectorAll('.roster-entry')].map((b) =>
      [...b.children].map((s) => s.textContent)),
  }));
}

async function cardsOf(page) {
  return page.$$eval('.character-card', (cards) => cards.map((c) => [
    c.querySelector('.card-title h3').textContent, c.querySelector('.card-number').textContent]));
}

// Chooses with a click, or with the keys given, and waits for the search it starts.
async function lookUp(page, choose) {
  const answer = page.waitForResponse((r) => r.url().endsWith('/api/searchCharacters'));
  await choose();
  await answer;
  await idle(page);
}

const PERU = [['ペル', 'No. 4'], ['ペルキア', 'No. 1'], ['ぺるきあ', 'No. 2'], ['ﾍﾟﾙｷｱ', 'No. 3'],
  ['ペルキア二世', 'No. 12']];

pageTest('a name typed in any kana or width finds the same characters, and nothing else', async ({ browser, app, page }) => {
  await open(app, page);
  assert.equal(browser.apiCalls('listCharacters').length, 0, 'the roster loads on demand only');
  // [typed, options, the polite count]
  const cases = [
    ['ぺる', PERU, '5件が一致しました。'],
    ['ペル', PERU, '5件が一致しました。'],
    ['ﾍﾟﾙ', PERU, '5件が一致しました。'],
    [' ＰＥＲ ', [], '「ＰＥＲ」に一致するキャラクターはいません。'],
    ['ちょこ', [['チョコ', 'No. 6']], '1件が一致しました。'],
    ['ちよこ', [['チヨコ', 'No. 7']], '1件が一致しました。'],
    ['るーしー', [['ルーシー', 'No. 5']], '1件が一致しました。'],
    ['るし', [], '「るし」に一致するキャラクターはいません。'],
    ['miku', [['ＭＩＫＵ', 'No. 9'], ['Miku', 'No. 10']], '2件が一致しました。'],
    ['ｷｬｯﾄ', [['キャット', 'No. 11']], '1件が一致しました。'],
    ['未設定', [['名称未設定', 'No. 8']], '1件が一致しました。'],
  ];
  for (const [typed, options, count] of cases) {
    const got = await typeName(page, typed);
    assert.deepEqual(got.options, options, typed);
    assert.equal(got.count, count, typed);
    assert.equal(got.expanded, options.length > 0 ? 'true' : 'false', typed);
    if (options.length === 0) assert.equal(got.more, count, `${typed}: the list says so too`);
  }
  assert.equal(browser.apiCalls('listCharacters').length, 1, 'one roster serves every keystroke');
  await page.fill('#name-query', '');
  assert.deepEqual((await matchesOf(page)).options, []);
}, { workbook: 'names.xlsx' });

pageTest('the keyboard moves through the matches, Esc closes them, Enter looks one up', async ({ browser, app, page }) => {
  await open(app, page);
  await typeName(page, 'ぺる');
  const active = () => page.evaluate(() => {
    const id = document.getElementById('name-query').getAttribute('aria-activedescendant');
    const selected = [...document.querySelectorAll('[role=option][aria-selected=true]')].map((o) => o.id);
    return { id, selected, focus: document.activeElement.id };
  });
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await active(), { id: 'name-option-0', selected: ['name-option-0'], focus: 'name-query' });
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await active(), { id: 'name-option-2', selected: ['name-option-2'], focus: 'name-query' });
  await page.keyboard.press('ArrowUp');
  assert.equal((await active()).id, 'name-option-1');
  await page.keyboard.press('Escape');
  assert.deepEqual((await matchesOf(page)).options, []);
  assert.equal((await active()).id, null);
  // Enter with several matches and none chosen looks nothing up.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.equal(browser.apiCalls('searchCharacters').length, 0);
  assert.equal(await page.textContent('#name-count'), '5件が一致します。矢印キーで選んでください。');
  // Arrow keys again, then Enter: the chosen one, as a search of its number.
  await page.keyboard.press('ArrowDown');
  await lookUp(page, () => page.keyboard.press('Enter'));
  assert.deepEqual(await cardsOf(page), [['ペル', 'No. 4']]);
  // Enter on the only match.
  await typeName(page, 'ちょこ');
  await lookUp(page, () => page.keyboard.press('Enter'));
  assert.deepEqual(await cardsOf(page), [['チョコ', 'No. 6']]);
  const inputs = browser.apiCalls('searchCharacters').map((b) => b.argument.inputs);
  assert.deepEqual(inputs, [['4', '', '', '', '', '', '', '', '', ''], ['6', '', '', '', '', '', '', '', '', '']]);
  assert.deepEqual((await slotValues(page)).slice(0, 2), ['6', '']);
  assert.equal((await statusOf(page)).text, '1件を検索しました。');
}, { workbook: 'names.xlsx' });

pageTest('under conditions a match is looked up by its position in the selection', async ({ browser, app, page }) => {
  await open(app, page);
  await choose(page, '#gender', '女');
  await choose(page, '#device', 'スマホ');
  const got = await typeName(page, 'ﾍﾟﾙ');
  assert.deepEqual(got.options, [['ペル', '抽出番号 2 / 元番号 4'], ['ペルキア', '抽出番号 1 / 元番号 1'],
    ['ペルキア二世', '抽出番号 5 / 元番号 12']]);
  await lookUp(page, () => page.click('[role=option]:has-text("ペルキア二世")'));
  assert.deepEqual(await cardsOf(page), [['ペルキア二世', '抽出番号 5 / 元番号 12']]);
  const [call] = browser.apiCalls('searchCharacters');
  assert.deepEqual(call.argument, { sheetName: 'テイマーとペルキア', gender: '女', device: 'スマホ',
    inputs: ['5', '', '', '', '', '', '', '', '', ''] });
  assert.deepEqual(browser.apiCalls('listCharacters').map((b) => b.argument),
    [{ sheetName: 'テイマーとペルキア', gender: '女', device: 'スマホ' }]);
  // Other conditions: a fresh roster.
  await choose(page, '#device', 'タブレット');
  assert.deepEqual((await typeName(page, 'ぺる')).options, [['ﾍﾟﾙｷｱ', '抽出番号 1 / 元番号 3']]);
  assert.equal(browser.apiCalls('listCharacters').length, 2);
}, { workbook: 'names.xlsx' });

pageTest('a number that names someone else since the roster was read is said so, not shown as the match', async ({ browser, app, page }) => {
  await open(app, page);
  await typeName(page, 'ぺる');
  // Number 4 (ペル, sheet row 5) is renamed after the roster was read.
  const out = path.join(app.dir, 'renamed.xlsx');
  await promisify(execFile)(process.env.GLIMRO_PYTHON || '/usr/bin/python3', [path.join(here, 'workbook_variant.py'),
    path.join(FIXTURES, 'names.xlsx'), out, 'cell:B5=別人']);
  await replaceWorkbook(app, await fs.readFile(out));
  await lookUp(page, () => page.click('[role=option]:has-text("ペル") >> nth=0'));
  assert.deepEqual(await cardsOf(page), [['別人', 'No. 4']]);
  assert.deepEqual(await statusOf(page), { text: '番号 4 は今「別人」です。シートが変わったため、名前の一覧を読み込み直しました。',
    className: 'status error', hidden: false, spinner: false });
  assert.deepEqual((await typeName(page, 'ぺる')).options.map(([name]) => name),
    ['ペルキア', 'ぺるきあ', 'ﾍﾟﾙｷｱ', 'ペルキア二世']);
  assert.equal(browser.apiCalls('listCharacters').length, 2);
}, { workbook: 'names.xlsx' });

pageTest('many matches: twenty listed and the rest counted', async ({ app, page }) => {
  await open(app, page);
  const got = await typeName(page, 'ｷｬﾗｸﾀｰ1');
  assert.equal(got.options.length, 20);
  assert.deepEqual(got.options.slice(0, 3), [['キャラクター1号', 'No. 1'], ['キャラクター10号', 'No. 10'],
    ['キャラクター11号', 'No. 11']]);
  // 1, 10–19, 100–199 and 1000.
  assert.equal(got.more, 'ほかに92件が一致します。続けて入力すると絞り込めます。');
  assert.equal(got.count, '112件が一致しました。上位20件を表示しています。');

  // The list of all 1,000 draws the rows in view; the keys reach every one of them.
  await page.fill('#name-query', '');
  await page.click('#roster-toggle');
  assert.equal((await rosterOf(page)).caption, '1,000件を表示しています。');
  const focused = () => page.evaluate(() => ({ name: document.activeElement.getAttribute('aria-label'),
    position: document.activeElement.parentElement.getAttribute('aria-posinset'),
    drawn: document.querySelectorAll('.roster-entry').length,
    tabbable: document.querySelectorAll('.roster-entry[tabindex="0"]').length }));
  await page.locator('.roster-entry').first().focus();
  await page.keyboard.press('End');
  const end = await focused();
  assert.deepEqual({ ...end, drawn: end.drawn < 60 }, { name: 'キャラクター1000号、番号 1000', position: '1000',
    drawn: true, tabbable: 1 });
  await page.keyboard.press('ArrowUp');
  assert.equal((await focused()).name, 'キャラクター999号、番号 999');
  await page.keyboard.press('Home');
  assert.equal((await focused()).name, 'キャラクター1号、番号 1');
  assert.equal(await page.getAttribute('.roster-list li', 'aria-setsize'), '1000');
}, { workbook: 'rows-1000.xlsx' });

pageTest('the list shows who is in the selection, filtered by the name field', async ({ browser, app, page }) => {
  await open(app, page);
  await choose(page, '#gender', '女');
  await choose(page, '#device', 'スマホ');
  assert.equal(browser.apiCalls('listCharacters').length, 0);
  await page.click('#roster-toggle');
  assert.equal(await page.getAttribute('#roster-toggle', 'aria-expanded'), 'true');
  assert.deepEqual(await rosterOf(page), {
    caption: '5件を表示しています。', head: ['抽出後', '元番号', '名前'],
    rows: [['1', '1', 'ペルキア'], ['2', '4', 'ペル'], ['3', '6', 'チョコ'], ['4', '8', '名称未設定'],
      ['5', '12', 'ペルキア二世']] });
  assert.equal(await page.getByRole('button', { name: '名称未設定、抽出後の番号 4、元番号 8', exact: true }).count(), 1);
  await typeName(page, 'ぺるきあ');
  assert.deepEqual(await rosterOf(page), {
    caption: '「ぺるきあ」に一致する2件を表示しています（全5件）。', head: ['抽出後', '元番号', '名前'],
    rows: [['1', '1', 'ペルキア'], ['5', '12', 'ペルキア二世']] });
  await page.keyboard.press('Escape');
  await lookUp(page, () => page.click('.roster-entry:has-text("ペルキア二世")'));
  assert.deepEqual(await cardsOf(page), [['ペルキア二世', '抽出番号 5 / 元番号 12']]);
  // Without conditions the list has the sheet's numbers only, every row of the sheet.
  await page.fill('#name-query', '');
  await choose(page, '#gender', '');
  await choose(page, '#device', '');
  const whole = await rosterOf(page);
  assert.equal(whole.caption, '12件を表示しています。');
  assert.deepEqual(whole.head, ['番号', '名前']);
  assert.deepEqual(whole.rows.slice(0, 3), [['1', 'ペルキア'], ['2', 'ぺるきあ'], ['3', 'ﾍﾟﾙｷｱ']]);
  await page.click('#roster-toggle');
  assert.equal(await page.isVisible('#roster'), false);
}, { workbook: 'names.xlsx' });

// A stand-in for the file host on 127.0.0.1: flaky.png is refused with 429 once, then served;
// gone.png is always refused; ok.png is served. The page asks for https addresses, which the
// browser hands to this server.
async function pictureHost(page) {
  const asked = {};
  const server = http.createServer((request, response) => {
    const name = new URL(request.url, 'http://127.0.0.1').pathname.slice(1);
    asked[name] = (asked[name] ?? 0) + 1;
    const refuse = name === 'gone.png' ? 403 : name === 'flaky.png' && asked[name] === 1 ? 429 : 0;
    if (refuse) {
      response.writeHead(refuse, { 'Content-Type': 'text/plain' });
      response.end('refused');
      return;
    }
    response.writeHead(200, { 'Content-Type': 'image/svg+xml', 'Cache-Control': 'no-store' });
    response.end(PICTURE);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await page.route('https://pictures.test/**', async (route) => {
    const url = new URL(route.request().url());
    await route.fulfill({ response: await route.fetch({ url: `http://127.0.0.1:${port}${url.pathname}` }) });
  });
  return { asked, close: () => new Promise((resolve) => server.close(resolve)) };
}

async function picturesOf(page) {
  return page.$$eval('.character-card', (cards) => cards.map((card) => {
    const image = card.querySelector('.character-image');
    const box = [...card.querySelectorAll('.image-failure-box')].find((b) => b.checkVisibility());
    return {
      name: card.querySelector('h3').textContent,
      picture: image !== null && image.checkVisibility() && image.complete && image.naturalWidth > 0,
      box: box ? box.querySelector('.image-failure').innerText : null,
      actions: box ? [...box.querySelectorAll('button, a')].map((a) => a.getAttribute('aria-label')) : [],
    };
  }));
}

// No picture shows broken: every picture on show has loaded.
async function noBrokenPicture(page) {
  const broken = await page.$$eval('img', (l) => l.filter((img) => img.checkVisibility() && img.complete &&
    img.getAttribute('src') && img.naturalWidth === 0).map((img) => img.src));
  assert.deepEqual(broken, []);
}

async function searchNumbers(page, numbers) {
  for (const [index, number] of numbers.entries()) await page.fill(`#number-${index}`, String(number));
  const answer = page.waitForResponse((r) => r.url().endsWith('/api/searchCharacters'));
  await page.click('#search-button');
  await answer;
  await idle(page);
}

pageTest('a picture that fails is a labelled box with a retry, apart from a row without one', async ({ app, page }) => {
  const host = await pictureHost(page);
  try {
    await open(app, page);
    await searchNumbers(page, [1, 2, 3, 4]);
    await page.waitForFunction(() => document.querySelectorAll('.image-area.failed').length === 2);
    assert.deepEqual(await picturesOf(page), [
      { name: 'ペルキア', picture: false, box: '画像を表示できません。\n下のリンクから確認できます。',
        actions: ['ペルキアの画像を再読み込み', `ペルキアの元の画像を開く${NEW_TAB}`] },
      { name: 'ぺるきあ', picture: true, box: null, actions: [] },
      { name: 'ﾍﾟﾙｷｱ', picture: false, box: '画像リンクが設定されていません。', actions: [] },
      { name: 'ペル', picture: false, box: '画像を表示できません。\n下のリンクから確認できます。',
        actions: ['ペルの画像を再読み込み', `ペルの元の画像を開く${NEW_TAB}`] },
    ]);
    assert.equal(await page.locator('.character-card').first().locator('.image-actions a').getAttribute('href'),
      'https://pictures.test/flaky.png');
    await noBrokenPicture(page);
    await screenshot(page, 'pictures-states-light-1280');
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const width of [1280, 360]) {
        await page.setViewportSize({ width, height: 900 });
        await page.locator('.image-retry').first().scrollIntoViewIfNeeded();
        await screenshot(page, `pictures-failed-${scheme}-${width}`, { fullPage: false });
      }
      await checkAccessibility(page, `failed pictures, ${scheme}`);
    }
    await page.emulateMedia({ colorScheme: 'light' });

    // The retry asks the host again, and the second answer is the picture.
    await page.getByRole('button', { name: 'ペルキアの画像を再読み込み' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.image-area.failed').length === 1);
    assert.equal((await picturesOf(page))[0].picture, true);
    assert.equal(host.asked['flaky.png'], 2);
    // A picture refused again gives its box back, with the focus on the retry.
    const before = host.asked['gone.png'];
    await page.getByRole('button', { name: 'ペルの画像を再読み込み' }).click();
    await page.waitForFunction((n) => document.querySelectorAll('.image-area.failed').length === 1 &&
      document.activeElement?.classList.contains('image-retry'), before);
    assert.equal(host.asked['gone.png'], before + 1);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'ペルの画像を再読み込み');
    await noBrokenPicture(page);
  } finally {
    await host.close();
  }
}, { workbook: 'names.xlsx' });

pageTest('pictures below the fold load only as they come near', async ({ app, page }) => {
  const host = await pictureHost(page);
  try {
    await page.setViewportSize({ width: 360, height: 700 });
    await open(app, page);
    // Ten cards in one column; the one of flaky.png is the last.
    await searchNumbers(page, [2, 3, 5, 6, 7, 8, 9, 10, 11, 1]);
    await page.waitForTimeout(500);
    assert.equal(host.asked['flaky.png'], undefined, 'the last card\'s picture was not asked for');
    await page.locator('.character-card').last().scrollIntoViewIfNeeded();
    await page.waitForFunction(() => document.querySelectorAll('.image-area.failed').length === 1);
    assert.equal(host.asked['flaky.png'], 1);
    await noBrokenPicture(page);
  } finally {
    await host.close();
  }
}, { workbook: 'names.xlsx' });

for (const scheme of ['light', 'dark']) {
  pageTest(`the field and the list read well at 1280 and 360 px (${scheme})`, async ({ app, page }) => {
    await page.emulateMedia({ colorScheme: scheme });
    for (const width of [1280, 360]) {
      await page.setViewportSize({ width, height: 900 });
      await open(app, page);
      await choose(page, '#gender', '女');
      await typeName(page, 'ぺる');
      await page.keyboard.press('ArrowDown');
      await screenshot(page, `names-matches-${scheme}-${width}`, { fullPage: false });
      await checkAccessibility(page, `matches, ${scheme}, ${width}`);
      // The field's matches stay within the window.
      const box = await page.locator('.name-popup').boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= width, `${width}: ${JSON.stringify(box)}`);

      await typeName(page, 'xyz');
      await screenshot(page, `names-none-${scheme}-${width}`, { fullPage: false });
      await checkAccessibility(page, `no match, ${scheme}, ${width}`);
      await page.keyboard.press('Escape');

      await page.fill('#name-query', '');
      await page.click('#roster-toggle');
      await rosterOf(page);
      // The toggle's colours settle once its transition is over.
      await page.mouse.move(0, 0);
      await page.waitForTimeout(300);
      await page.locator('#roster').scrollIntoViewIfNeeded();
      await screenshot(page, `names-list-${scheme}-${width}`, { fullPage: false });
      await checkAccessibility(page, `list, ${scheme}, ${width}`);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
      assert.equal(overflow, false, `${width}: the page scrolls sideways`);
    }
  }, { workbook: 'names.xlsx' });
}
