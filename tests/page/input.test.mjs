// Browser tests of input that must not get lost: arrow keys on the condition selects during
// slow loads, a failed call repeated with what was typed, pasted lists, and the status where
// a phone user looks.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import {
  checkEnvironment, closeBrowser, idle, sleep, replaceWorkbook, sampleVariant, screenshot,
  checkAccessibility, pageTest, open, statusOf, slotValues, fillSlots, focusedId, notAWorkbook,
  NOT_A_WORKBOOK, clickForAnswer,
} from './harness.mjs';

checkEnvironment();
after(closeBrowser);

const MAIN = 'テイマーとペルキア';
const UNLOADED = 'データを読み込めませんでした。「データを再確認」で読み込み直すと検索できます。';

pageTest('arrow keys on a closed select keep choosing during slow loads, and the last choice wins', async ({ app, browser, page }) => {
  await open(app, page);
  // Each load takes longer than the one after it: the older answers come in last.
  const delays = [1500, 1000, 500];
  await page.route('**/api/getMetadata', async (route) => {
    await sleep(delays.shift() ?? 0);
    await route.continue();
  });
  await page.focus('#device');
  for (let press = 0; press < 3; press++) {
    await page.keyboard.press('ArrowDown');
    await sleep(250);
    assert.equal(await focusedId(page), 'device', `focus after press ${press + 1}`);
    assert.deepEqual(await page.$$eval('#device, #gender, #search-button', (l) => l.map((el) => [el.id, el.disabled])),
      [['gender', true], ['device', false], ['search-button', true]], `only the select in use stays usable after press ${press + 1}`);
  }
  await idle(page);
  await sleep(1600);
  assert.equal(await page.inputValue('#device'), 'タブレット');
  assert.deepEqual(browser.apiCalls('getMetadata').map((c) => c.argument.device),
    ['', 'ゲーム機', 'スマホ', 'タブレット']);
  assert.equal(await page.textContent('#query-summary'), `${MAIN} / 所持デバイス：タブレット / 対象 5件`);
  assert.equal(await page.textContent('#max-id'), '5');
  assert.equal(await focusedId(page), 'device');
  assert.equal((await statusOf(page)).hidden, true);
});

// A search and a roll that fail: the same call comes back with what was typed.
const FAILED_CALLS = [
  { name: 'search', method: 'searchCharacters', button: '#search-button',
    async start(page) { await fillSlots(page, { 0: '3', 2: '13' }); } },
  { name: 'roll', method: 'rollDice', button: '#roll-button',
    async start(page) { await page.selectOption('#dice-count', '4'); } },
];

for (const c of FAILED_CALLS) {
  pageTest(`a failed ${c.name} is tried again with the same inputs from the one way back`, async ({ app, browser, page }) => {
    await open(app, page);
    const good = await sampleVariant(app);
    await c.start(page);
    const slotsBefore = await slotValues(page);
    await replaceWorkbook(app, NOT_A_WORKBOOK);
    await page.focus(c.button);
    const failed = page.waitForResponse((r) => r.url().endsWith(`/api/${c.method}`));
    await page.keyboard.press('Enter');
    assert.equal((await (await failed).json()).error, notAWorkbook(app));
    await idle(page);
    // The server's message stays the status; the way back is the refresh button, with the
    // focus, and every text that names a way back names it.
    assert.deepEqual(await statusOf(page), { text: notAWorkbook(app), className: 'status error',
      hidden: false, spinner: false });
    assert.equal(await focusedId(page), 'refresh-button');
    assert.deepEqual(await page.$$eval('#search-description, #results .empty p:not(.small)', (l) => l.map((el) => el.textContent)),
      [UNLOADED, UNLOADED]);
    assert.equal(await page.getByRole('button', { name: 'もう一度試す' }).count(), 0);
    assert.deepEqual(await slotValues(page), slotsBefore);
    await checkAccessibility(page, `failed ${c.name}`);
    for (const width of [360, 1280]) {
      await page.setViewportSize({ width, height: 800 });
      await screenshot(page, `retry-${c.name}-${width}`, { fullPage: false });
    }

    // Enter in a slot while search is disabled says why, naming the same way back.
    await page.press('#number-1', 'Enter');
    assert.deepEqual(await statusOf(page), { text: `今は検索できません。${UNLOADED}`,
      className: 'status error', hidden: false, spinner: false });

    // Tried again while the workbook is still broken: the way back stands, no call is repeated.
    await page.click('#refresh-button');
    await idle(page);
    assert.equal((await statusOf(page)).text, notAWorkbook(app));
    assert.equal(await focusedId(page), 'refresh-button');
    assert.equal(browser.apiCalls(c.method).length, 1);
    assert.deepEqual(await slotValues(page), slotsBefore, 'what was typed stays');

    await replaceWorkbook(app, good);
    const repeated = page.waitForResponse((r) => r.url().endsWith(`/api/${c.method}`));
    await page.click('#refresh-button');
    await repeated;
    await idle(page);
    const [first, second] = browser.apiCalls(c.method);
    assert.deepEqual(second, first, 'the same call with the same argument');
    assert.ok((await page.$$eval('#results .result-group', (l) => l.length)) > 0);
    if (c.name === 'search') assert.deepEqual(await slotValues(page), slotsBefore);

    // Once everything works the refresh button starts afresh, as it always did.
    await page.click('#refresh-button');
    await idle(page);
    assert.deepEqual(await slotValues(page), Array(10).fill(''));
    assert.equal(await page.$$eval('#results .result-group', (l) => l.length), 0);
    assert.equal(browser.apiCalls(c.method).length, 2);
  });
}

pageTest('a first load that fails offers the same way back, with the focus', async ({ app, page }) => {
  const good = await sampleVariant(app);
  await replaceWorkbook(app, NOT_A_WORKBOOK);
  await open(app, page);
  assert.equal((await statusOf(page)).text, notAWorkbook(app));
  assert.equal(await focusedId(page), 'refresh-button');
  assert.deepEqual(await page.$$eval('#search-description, #results .empty p:not(.small)', (l) => l.map((el) => el.textContent)),
    [UNLOADED, UNLOADED]);
  // Typed while nothing can be searched, kept through the way back.
  await page.fill('#number-0', '4');
  await replaceWorkbook(app, good);
  await page.click('#refresh-button');
  await idle(page);
  assert.equal((await statusOf(page)).hidden, true);
  assert.equal(await page.inputValue('#number-0'), '4');
  assert.equal(await page.isEnabled('#search-button'), true);
});

pageTest('Enter in a slot with search disabled for another reason says that reason', async ({ app, page }) => {
  await open(app, page);
  await page.selectOption('#device', 'ゲーム機');
  await idle(page);
  await replaceWorkbook(app, await sampleVariant(app, 'device:ゲーム機=据え置き機'));
  await page.click('#refresh-button');
  await idle(page);
  await page.fill('#number-0', '1');
  await page.press('#number-0', 'Enter');
  assert.deepEqual(await statusOf(page), {
    text: '今は検索できません。選択した所持デバイスが見つかりません。所持デバイスを選び直すと検索できます。',
    className: 'status error', hidden: false, spinner: false });
  assert.equal(await page.isVisible('#retry-button'), false);
});

// Pasted lists: [slot pasted into, text, slots after, status]. A list fills the empty slots
// from the one pasted into, then from the top; ranges of up to ten numbers are spread out.
const PASTES = [
  [0, '1、2、3', ['1', '2', '3'], '3件を入力しました。'],
  [2, '4 5 6', ['', '', '4', '5', '6'], '3件を入力しました。'],
  [0, '7,8,9', ['7', '8', '9'], '3件を入力しました。'],
  [0, '１，２　３', ['１', '２', '３'], '3件を入力しました。'],
  [0, '1・2・3', ['1', '2', '3'], '3件を入力しました。'],
  [1, '1/2／3', ['', '1', '2', '3'], '3件を入力しました。'],
  [0, '1〜5', ['1', '2', '3', '4', '5'], '5件を入力しました。'],
  [0, '1～5', ['1', '2', '3', '4', '5'], '5件を入力しました。'],
  [0, '1-3、7', ['1', '2', '3', '7'], '4件を入力しました。'],
  [0, '11-20', ['11', '12', '13', '14', '15', '16', '17', '18', '19', '20'], '10件を入力しました。'],
  [7, '11\n12\r\n13\n14\n15\n', ['14', '15', '', '', '', '', '', '11', '12', '13'], '5件を入力しました。'],
  [5, '1 2 3 4 5 6 7', ['6', '7', '', '', '', '1', '2', '3', '4', '5'], '7件を入力しました。'],
];

// With slots filled already: [filled, slot pasted into, text, slots after, status, error].
const CROWDED = [
  [{ 0: '8', 1: '9' }, 5, '1 2 3 4 5 6 7 8 9', ['8', '9', '6', '7', '8', '1', '2', '3', '4', '5'],
    '8件を入力しました。入りきらない1件（9）は入力していません。', true],
  [{}, 0, '1-11', ['1-11', '', '', '', '', '', '', '', '', ''], '', false],
  [{}, 0, '2、1-30', ['2', '1-30', '', '', '', '', '', '', '', ''], '2件を入力しました。範囲は10件までです：1-30', true],
];

pageTest('a pasted list fills the slots from there on, and the status counts it', async ({ app, page }) => {
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.origin });
  await open(app, page);
  const paste = async (slot, text) => {
    await page.evaluate((t) => navigator.clipboard.writeText(t), text);
    await page.focus(`#number-${slot}`);
    await page.keyboard.press('Control+V');
  };
  for (const [slot, text, want, said] of PASTES) {
    await page.click('#clear-button');
    await paste(slot, text);
    const expected = [...want, ...Array(10 - want.length).fill('')];
    assert.deepEqual(await slotValues(page), expected, JSON.stringify(text));
    assert.deepEqual(await statusOf(page), { text: said, className: 'status', hidden: false, spinner: false },
      JSON.stringify(text));
  }
  for (const [filled, slot, text, want, said, error] of CROWDED) {
    await page.click('#clear-button');
    await fillSlots(page, filled);
    await paste(slot, text);
    assert.deepEqual(await slotValues(page), want, JSON.stringify(text));
    if (said) {
      assert.deepEqual(await statusOf(page), { text: said, className: error ? 'status error' : 'status',
        hidden: false, spinner: false }, JSON.stringify(text));
    }
  }
  // One number is pasted as typed, where the cursor is.
  await page.click('#clear-button');
  await page.fill('#number-4', '1');
  await paste(4, '23');
  assert.equal(await page.inputValue('#number-4'), '123');
  assert.equal((await statusOf(page)).hidden, true);

  // A list typed into one slot is spread out before the search.
  await page.click('#clear-button');
  await page.fill('#number-0', '3・13');
  await clickForAnswer(page, '#search-button', 'searchCharacters');
  assert.deepEqual((await slotValues(page)).slice(0, 3), ['3', '13', '']);
  assert.equal(await page.textContent('#result-count'), '2 / 2件が一致');
});

// The status, or its short copy at the bottom of the window saying the same, stands wholly
// within the window.
function statusInView(page) {
  return page.evaluate(() => {
    const within = (el) => {
      const box = el.getBoundingClientRect();
      return el.checkVisibility() && box.top >= 0 && box.bottom <= window.innerHeight;
    };
    const status = document.getElementById('status');
    const peek = document.getElementById('status-peek');
    return within(status) || (within(peek) && peek.textContent === status.textContent);
  });
}

pageTest('in one column the status shows without scrolling in every state', async ({ app, page }) => {
  let hold = null;
  await page.route('**/api/*', async (route) => {
    if (hold) await hold;
    await route.continue();
  });
  const good = await sampleVariant(app);
  for (const width of [320, 600]) {
    await page.setViewportSize({ width, height: 640 });
    let release;
    hold = new Promise((resolve) => { release = resolve; });
    await page.goto(app.url);
    await page.waitForSelector('#desktop-exit:not([hidden])');
    assert.ok(await statusInView(page), `loading at ${width}`);
    await screenshot(page, `status-loading-${width}`, { fullPage: false });
    release();
    hold = null;
    await idle(page);

    // A slow search, typed far down the page.
    hold = new Promise((resolve) => { release = resolve; });
    await page.fill('#number-9', '3');
    await page.press('#number-9', 'Enter');
    assert.equal((await statusOf(page)).text, 'キャラクターを検索しています…');
    assert.ok(await statusInView(page), `searching at ${width}`);
    release();
    hold = null;
    await idle(page);
    assert.ok(await statusInView(page), `result at ${width}`);

    await replaceWorkbook(app, NOT_A_WORKBOOK);
    await page.evaluate(() => document.getElementById('roll-button').scrollIntoView());
    await page.click('#roll-button');
    await idle(page);
    assert.ok(await statusInView(page), `error at ${width}`);
    // The way back has the focus, in view and not under the copy of the status.
    assert.ok(await page.evaluate(() => {
      const back = document.activeElement.getBoundingClientRect();
      const peek = document.getElementById('status-peek');
      return document.activeElement.id === 'refresh-button' && back.top >= 0 &&
        back.bottom <= (peek.hidden ? window.innerHeight : peek.getBoundingClientRect().top);
    }), `way back at ${width}`);
    await screenshot(page, `status-error-${width}`, { fullPage: false });
    await replaceWorkbook(app, good);
    // A status that changes out of view shows in the copy; the end of the page is not
    // hidden under it.
    hold = new Promise((resolve) => { release = resolve; });
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await page.evaluate(() => document.getElementById('refresh-button').click());
    assert.ok(await statusInView(page), `loading from the end at ${width}`);
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    assert.ok(await page.evaluate(() => document.querySelector('.footer').getBoundingClientRect().bottom <=
      document.getElementById('status-peek').getBoundingClientRect().top), `page end clear at ${width}`);
    release();
    hold = null;
    await idle(page);
  }
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.click('#desktop-exit');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'アプリを終了しました。このタブを閉じてください。');
  assert.ok(await statusInView(page), 'exit');
  await screenshot(page, 'status-exit-600', { fullPage: false });
  await checkAccessibility(page, 'exit in one column');
});
