// Browser tests of draws a player trusts and keeps: distinct dice without gaps, a re-roll of
// one die, roll again (and its R key), a copy that says when and how it was drawn, and the
// settings and last results that the program keeps across a restart.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import {
  checkEnvironment, closeBrowser, startApp, openBrowser, open, idle, statusOf, choose,
  clickForAnswer, replaceWorkbook, sampleVariant, screenshot, checkAccessibility,
} from './harness.mjs';

checkEnvironment();
after(closeBrowser);

const SHOTS = process.env.GLIMRO_DRAW_SHOTS || '/tmp/draws-shots';
const OPTIONS = '（この回の中で重複なし・欠番を除く）';
// 女・スマホ over the sample with three more phones: ベータ (2), ガンマ (3), ガンマ二世 (3),
// クサイ (14) and シグマ (18) are the positions 1 to 5.
const PHONES = ['cell:I3=スマホ', 'cell:I7=スマホ', 'cell:I18=スマホ'];
const NAMES = ['ベータ', 'ガンマ', 'ガンマ二世', 'クサイ', 'シグマ'];

async function shot(page, name) {
  await fs.mkdir(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`), fullPage: true });
}

const ids = (response) => response.groups.map((g) => g.id);
const historyTexts = (page) => page.$$eval('#history-list .history-item', (l) => l.map((b) => b.innerText));
// What a history item says of a result, without the time (which an earlier launch shows
// with its date).
const withoutTime = (items) => items.map((t) => t.replace(/^(\d+\/\d+ )?\d\d:\d\d:\d\d /, ''));

test('distinct dice over 女・スマホ, a re-roll, a trusted copy, and all of it after a restart', async () => {
  let app = await startApp();
  const home = app.dir;
  let browser = null;
  try {
    await replaceWorkbook(app, await sampleVariant(app, ...PHONES));
    browser = await openBrowser(app);
    let { page } = browser;
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.origin });
    await open(app, page);
    // The options are off at first, each labelled with its scope.
    assert.deepEqual(await page.$$eval('.draw-option', (l) => l.map((o) => [o.innerText.replace(/\s+/g, ' '),
      o.querySelector('input').checked])),
    [['重複なし この回の中で重複なし', false], ['欠番を除く 番号のない出目を出さない', false]]);

    await choose(page, '#gender', '女');
    await choose(page, '#device', 'スマホ');
    await page.selectOption('#dice-count', '3');
    await page.check('#draw-distinct');
    await page.check('#draw-existing');
    assert.equal(await page.textContent('.dice-panel .note'), 'この回の中では、同じ出目は出ません。');

    const first = await clickForAnswer(page, '#roll-button', 'drawCharacters');
    assert.deepEqual(browser.apiCalls('drawCharacters')[0], { argument: { sheetName: 'テイマーとペルキア',
      gender: '女', device: 'スマホ', count: 3, distinct: true, existingOnly: true } });
    assert.equal(new Set(ids(first)).size, 3, `no number twice: ${ids(first)}`);
    for (const id of ids(first)) assert.ok(id >= 1 && id <= 5, `${id} is a position of 1…5`);
    assert.equal(await page.textContent('.draw-state'), `3d5${OPTIONS}`);
    assert.match((await statusOf(page)).text, new RegExp(`^3個の5面ダイスを振りました（この回の中で重複なし・欠番を除く）。出目：${ids(first).join('、')}$`));
    await shot(page, 'drawn-1280');
    await checkAccessibility(page, 'a distinct draw');

    // The second die again: a new face that none of the others shows; they stay.
    const reroll = page.getByRole('button', { name: `入力2の出目${first.groups[1].id}だけ振り直す` });
    const answer = page.waitForResponse((r) => r.url().endsWith('/api/drawCharacters'));
    await reroll.click();
    const one = await (await answer).json();
    await idle(page);
    const kept = [first.groups[0].id, first.groups[2].id];
    assert.deepEqual(browser.apiCalls('drawCharacters')[1], { argument: { sheetName: 'テイマーとペルキア',
      gender: '女', device: 'スマホ', count: 1, distinct: true, existingOnly: true, keep: kept } });
    assert.equal(one.groups.length, 1);
    assert.ok(!kept.includes(one.groups[0].id), `the new face ${one.groups[0].id} is none of ${kept}`);
    const shown = await page.$$eval('.result-group .group-caption strong', (l) => l.map((s) => Number(s.textContent)));
    assert.deepEqual(shown, [kept[0], one.groups[0].id, kept[1]]);
    assert.deepEqual(await page.$$eval('.reroll-tag', (l) => l.map((t) => t.closest('.result-group').getAttribute('aria-label'))),
      [`入力2、番号${one.groups[0].id}`]);
    assert.equal(await page.textContent('.draw-state'), `3d5${OPTIONS}・入力2を振り直し`);
    assert.equal((await statusOf(page)).text,
      `入力2のダイスを振り直しました。出目：${one.groups[0].id}（全体：${shown.join('、')}）`);
    await page.click('#history summary');
    assert.match((await historyTexts(page))[0], new RegExp(`^\\d\\d:\\d\\d:\\d\\d 振り直し 3d5${OPTIONS}：${shown.join('、')}\\n`));
    await shot(page, 'rerolled-1280');

    // The copy says when and how it was drawn; one line per character, with its picture link.
    await page.click('.copy-button');
    const copied = (await page.evaluate(() => navigator.clipboard.readText())).split('\n');
    assert.equal(copied[0], 'テイマーとペルキア / 性別：女 / 所持デバイス：スマホ');
    assert.match(copied[1], new RegExp(`^\\d{4}/\\d{1,2}/\\d{1,2} \\d\\d:\\d\\d:\\d\\d 3d5${OPTIONS}（入力2を振り直し）：${shown.join('、')}$`));
    assert.equal(copied.length, 2 + shown.length);
    shown.forEach((position, i) => {
      const name = NAMES[position - 1];
      assert.ok(copied[2 + i].startsWith(`${position}：${name}（元番号 `), copied[2 + i]);
      if (name === 'ベータ') assert.match(copied[2 + i], / https:\/\/drive\.google\.com\/open\?id=BetaFile_02/);
    });

    // R rolls again the same way, and the button says so; not while typing in a slot.
    const again = page.locator('.again-button');
    assert.equal(await again.getAttribute('aria-keyshortcuts'), 'R');
    assert.equal(await page.getByRole('button', { name: 'もう一度振る' }).getAttribute('aria-describedby'), 'again-hint');
    assert.equal(await page.textContent('#again-hint'), 'ショートカット：Rキー（入力欄の外で）');
    await page.focus('#number-0');
    await page.keyboard.press('r');
    assert.equal(browser.apiCalls('drawCharacters').length, 2, 'r typed in a slot rolls nothing');
    await page.fill('#number-0', '');
    await page.focus('.copy-button');
    const byKey = page.waitForResponse((r) => r.url().endsWith('/api/drawCharacters'));
    await page.keyboard.press('r');
    const third = await (await byKey).json();
    await idle(page);
    assert.equal(browser.apiCalls('drawCharacters')[2].argument.count, 3);
    assert.equal(new Set(ids(third)).size, 3);

    // Twenty more: the last twenty are what is kept.
    for (let i = 0; i < 20; i++) await clickForAnswer(page, '.again-button', 'drawCharacters');
    const before = withoutTime(await historyTexts(page));
    assert.equal(before.length, 20);
    const stateFile = path.join(home, 'xdg_state_home', 'GlimroDice', 'state.json');
    const mode = (await fs.stat(stateFile)).mode & 0o777;
    assert.equal(mode, 0o600);

    // Quit, and start again with the same state folder.
    await page.click('#desktop-exit');
    assert.deepEqual(await app.waitForExit(5000), { code: 0, signal: null });
    await browser.close();
    app = await startApp('sample.xlsx', { home });
    await replaceWorkbook(app, await sampleVariant(app, ...PHONES));
    browser = await openBrowser(app);
    ({ page } = browser);
    await open(app, page);
    const controls = await page.evaluate(() => ({
      sheet: document.getElementById('sheet-name').value, gender: document.getElementById('gender').value,
      device: document.getElementById('device').value, count: document.getElementById('dice-count').value,
      distinct: document.getElementById('draw-distinct').checked,
      existing: document.getElementById('draw-existing').checked,
    }));
    assert.deepEqual(controls, { sheet: 'テイマーとペルキア', gender: '女', device: 'スマホ', count: '3',
      distinct: true, existing: true });
    assert.match(await page.textContent('#query-summary'), /性別：女 \/ 所持デバイス：スマホ \/ 対象 5件/);
    await page.click('#history summary');
    assert.equal(await page.textContent('#history summary'), 'これまでの結果（20件）');
    assert.deepEqual(withoutTime(await historyTexts(page)), before);
    await shot(page, 'restarted-1280');
    await checkAccessibility(page, 'restarted');

    // 「履歴を消去」 deletes the file; the next launch starts afresh.
    await page.click('#clear-history');
    await page.waitForFunction(() => document.getElementById('history').hidden);
    assert.equal((await statusOf(page)).text, '履歴を消去しました。保存されていた設定と結果も削除しました。');
    await assert.rejects(fs.stat(stateFile));

    // A state file that is not one (here broken JSON) is ignored with a quiet notice.
    await fs.writeFile(stateFile, '{"version":1,');
    await page.reload();
    await idle(page);
    assert.deepEqual(await statusOf(page), { text: '前回の設定と結果を読み込めなかったため、初めの状態で始めます。次の保存で置き換わります。',
      className: 'status', hidden: false, spinner: false });
    assert.equal(await page.isVisible('#history'), false);
    browser.checkRequests();
  } finally {
    if (browser) await browser.close();
    await app.remove();
  }
});

// With both options off the dice are the plain ones (rollDice), and the copy names them.
test('with the options off the page throws the plain dice', async () => {
  const app = await startApp();
  let browser = null;
  try {
    browser = await openBrowser(app);
    const { page } = browser;
    await open(app, page);
    await page.selectOption('#dice-count', '2');
    await clickForAnswer(page, '#roll-button', 'rollDice');
    assert.equal(browser.apiCalls('drawCharacters').length, 0);
    assert.match(await page.textContent('.draw-state'), /^2d\d+$/);
    await page.check('#draw-distinct');
    await page.uncheck('#draw-distinct');
    await clickForAnswer(page, '.again-button', 'rollDice');
    assert.equal(browser.apiCalls('drawCharacters').length, 0);
    browser.checkRequests();
  } finally {
    if (browser) await browser.close();
    await app.remove();
  }
});
