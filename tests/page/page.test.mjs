// Browser tests: the local program serves the page, chromium uses it as a person would.
// Run: GLIMRO_LOCAL=build/glimro-dice-local GLIMRO_FIXTURES=build/fixtures node page.test.mjs
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  checkEnvironment, startApp, closeBrowser, openPage, idle, sleep, replaceWorkbook,
  sampleVariant, screenshot, checkAccessibility, pageTest, open, statusOf, slotValues, fillSlots,
  clickForAnswer, choose, checkQuietTexts, focusedId, notAWorkbook, NOT_A_WORKBOOK,
} from './harness.mjs';

checkEnvironment();
after(closeBrowser);

const MAIN = 'テイマーとペルキア';
const SINGLE = 'ペルキア単体';
const MAIN_LABELS = ['属性', '性別', 'タイプ', '説明', '所持デバイス', 'L列'];
const CONTROLS = ['#search-button', '#clear-button', '#roll-button', '#dice-count',
  '#refresh-button', '#sheet-name', '#gender', '#device'];
const UNLOADED = 'データを読み込めませんでした。「データを再確認」で読み込み直すと検索できます。';
const GONE_STATUS = 'アプリは終了しています。このタブを閉じてください。もう一度使うときは、アプリを起動し直してください。';

// What the results area shows, read from the rendered page.
function readResults(page) {
  return page.$$eval('#results .result-group', (sections) => sections.map((section) => {
    const visible = (el) => el !== null && el.checkVisibility();
    const caption = section.querySelector('.group-label > span:first-child');
    const notFound = section.querySelector('.not-found');
    return {
      label: section.getAttribute('aria-label'),
      caption: caption.firstChild.textContent.trim(),
      number: caption.querySelector('strong').textContent,
      rollTag: section.querySelector('.roll-tag')?.textContent ?? null,
      duplicate: section.querySelector('.duplicate')?.textContent ?? null,
      notFound: notFound && [notFound.querySelector('h3').textContent, notFound.querySelector('p').textContent],
      cards: [...section.querySelectorAll('.character-card')].map((card) => {
        const image = card.querySelector('.character-image');
        const failure = card.querySelector('.image-failure');
        return {
          name: card.querySelector('.card-title h3').textContent,
          titleMarkup: card.querySelector('.card-title h3').children.length,
          number: card.querySelector('.card-number').textContent,
          image: image && { src: image.getAttribute('src'), alt: image.alt, shown: visible(image),
            loading: image.loading, referrer: image.referrerPolicy },
          failure: visible(failure) ? failure.innerText : null,
          links: [...card.querySelectorAll('.image-link-row a')].map((a) => ({
            text: a.textContent, href: a.getAttribute('href'), target: a.target, rel: a.rel })),
          fields: [...card.querySelectorAll('.fields .field')].map((row) => {
            const value = row.querySelector('dd');
            const link = value.querySelector('a');
            return {
              label: row.querySelector('dt').textContent,
              value: value.innerText,
              blank: value.classList.contains('blank'),
              markup: value.querySelectorAll(':not(a)').length,
              link: link && { href: link.getAttribute('href'), target: link.target, rel: link.rel },
            };
          }),
          overflows: card.scrollWidth > card.clientWidth,
        };
      }),
    };
  }));
}

async function looks(page, selectors) {
  return Promise.all(selectors.map((selector) => page.$eval(selector, (el) => {
    const style = getComputedStyle(el);
    return { opacity: style.opacity, cursor: style.cursor };
  })));
}

async function disabledOf(page) {
  return page.$$eval([...CONTROLS, '#number-list input'].join(','),
    (els) => Object.fromEntries(els.map((el) => [el.id, el.disabled])));
}

const field = (label, value, extra = {}) => ({ label, value, blank: false, markup: 0, link: null, ...extra });
const blank = (label) => ({ label, value: '—', blank: true, markup: 0, link: null });

pageTest('loading shows a spinner with every control disabled, then the sheet summary', async ({ app, page }) => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/api/getMetadata', async (route) => { await held; await route.continue(); });
  const answer = page.waitForResponse((r) => r.url().endsWith('/api/getMetadata'));
  await page.goto(app.url);

  await page.waitForSelector('#desktop-exit:not([hidden])');
  assert.deepEqual(await statusOf(page), {
    text: 'スプレッドシートを確認しています…', className: 'status', hidden: false, spinner: true });
  assert.ok(Object.values(await disabledOf(page)).every(Boolean), 'every control disabled while loading');
  assert.equal(await page.getAttribute('#results', 'aria-busy'), 'true');
  // Disabled slots look like the other disabled controls; a call in flight shows the
  // waiting cursor.
  assert.deepEqual(await looks(page, ['#number-0', '#gender', '#search-button']), [
    { opacity: '0.7', cursor: 'wait' }, { opacity: '0.7', cursor: 'wait' }, { opacity: '0.55', cursor: 'wait' }]);
  // The empty state invites no search while nothing can be searched.
  assert.deepEqual(await page.$$eval('#results .empty :is(h3, p)', (l) => l.map((el) => el.innerText)),
    ['読み込んでいます', '終わるまで少しお待ちください。', '']);
  await checkAccessibility(page, 'loading');
  assert.equal(await page.$$eval('#number-list input', (l) => l.length), 10);
  assert.deepEqual(await page.$$eval('#dice-count option', (l) => l.map((o) => [o.value, o.text])),
    Array.from({ length: 10 }, (_, i) => [String(i + 1), `${i + 1}個`]));

  release();
  const metadata = await (await answer).json();
  await idle(page);
  assert.deepEqual(Object.values(await disabledOf(page)).filter(Boolean), [], 'every control enabled');
  assert.equal((await statusOf(page)).hidden, true);
  assert.equal(await page.textContent('#app-heading'), MAIN);
  assert.equal(await page.textContent('#max-id'), '20');
  assert.equal(await page.textContent('#query-summary'), `${MAIN} / 対象 20件`);
  assert.equal(await page.textContent('#data-summary'),
    '20件のキャラクター / 欠番 1件 / 番号の重複 1件 / 無効な番号 1行');
  assert.equal(await page.textContent('#search-description'),
    'A列の番号を入力してください。空欄を除いて、最大10件を検索します。');
  assert.deepEqual(await page.$$eval('#device option', (l) => l.map((o) => [o.value, o.text])),
    [['', '指定なし'], ['ゲーム機', 'ゲーム機'], ['スマホ', 'スマホ'], ['タブレット', 'タブレット'],
      ['パソコン', 'パソコン']]);
  assert.equal(await page.getAttribute('#source-link', 'href'), metadata.sheetUrl);
  assert.match(metadata.sheetUrl, /^https:\/\/[^/]+\/spreadsheets\/d\/[\w-]{44}\/edit#gid=0$/);

  // The check time is shown in the browser's zone (Tokyo here, nine hours ahead of UTC).
  const tokyo = new Date(Date.parse(metadata.fetchedAt) + 9 * 3600 * 1000);
  const two = (n) => String(n).padStart(2, '0');
  assert.equal(await page.textContent('#updated-at'),
    `確認 ${tokyo.getUTCMonth() + 1}/${tokyo.getUTCDate()} ${two(tokyo.getUTCHours())}:${two(tokyo.getUTCMinutes())}`);
});

pageTest('a search with gaps shows duplicates, misses and cards with everything as text', async ({ browser, page, app }) => {
  await open(app, page);
  await fillSlots(page, { 0: ' 　', 1: '３', 3: '9', 4: '１０', 6: '013', 7: '8', 9: '12' });
  const answer = await clickForAnswer(page, '#search-button', 'searchCharacters');

  assert.deepEqual(browser.apiCalls('searchCharacters'), [{ argument: {
    sheetName: MAIN, gender: '', device: '', inputs: ['', '3', '', '9', '10', '', '013', '8', '', '12'] } }]);
  assert.deepEqual(await statusOf(page), {
    text: '6件を検索しました。該当しない番号があります。', className: 'status', hidden: false, spinner: false });
  assert.equal(await page.textContent('#result-count'), '5 / 6件が一致');

  const groups = await readResults(page);
  assert.deepEqual(groups.map((g) => [g.label, g.caption, g.number, g.rollTag]), [
    ['入力2、番号3', '入力 02', '3', null], ['入力4、番号9', '入力 04', '9', null],
    ['入力5、番号10', '入力 05', '10', null], ['入力7、番号13', '入力 07', '13', null],
    ['入力8、番号8', '入力 08', '8', null], ['入力10、番号12', '入力 10', '12', null]]);

  const [three, nine, ten, thirteen, eight, twelve] = groups;
  assert.equal(three.duplicate, '同じ番号が2件あります。すべて表示します。');
  assert.deepEqual(three.cards.map((c) => [c.name, c.number, c.image, c.failure, c.links]), [
    ['ガンマ', 'No. 3', null, '画像リンクが設定されていません。', []],
    ['ガンマ二世', 'No. 3', null, '画像リンクが設定されていません。', []]]);
  assert.deepEqual(three.cards[0].fields.map((f) => f.label), MAIN_LABELS);

  assert.deepEqual(nine.cards, []);
  assert.deepEqual(nine.notFound, ['該当するデータがありません', 'A列の番号 9 が見つかりませんでした。']);

  // A picture that cannot be loaded gives way to its failure box; the link stays.
  const kappa = ten.cards[0];
  assert.equal(kappa.name, 'カッパ');
  assert.equal(kappa.image.shown, false);
  assert.equal(kappa.failure, '画像を表示できません。\n下のリンクから確認できます。');
  assert.deepEqual(kappa.links, [{ text: '画像の元リンクを開く ↗', href: 'https://example.com/kappa',
    target: '_blank', rel: 'noopener noreferrer' }]);
  assert.deepEqual(kappa.fields[3], field('説明', '一行目\n二行目\n三行目'));

  const nu = thirteen.cards[0];
  const nuAnswer = answer.groups[3].characters[0];
  assert.deepEqual(nu.image, { src: nuAnswer.imageUrl, alt: 'ニューの画像', shown: true,
    loading: 'lazy', referrer: 'no-referrer' });
  assert.equal(nu.failure, null);
  assert.equal(nu.links[0].href, 'https://drive.google.com/file/d/NuFile_13/view');

  assert.deepEqual(eight.cards[0].fields[3], field('説明', '<b>太字</b> & "引用" \'single\''));

  const mu = twelve.cards[0];
  assert.deepEqual(mu.fields[4], blank('所持デバイス'));
  assert.equal(mu.fields[3].value, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'.repeat(30));
  assert.equal(mu.overflows, false, 'a long value wraps inside its card');
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
  await checkAccessibility(page, 'results with a number not found');

  // The clear button empties the slots and brings the empty state back.
  await page.click('#clear-button');
  assert.deepEqual(await slotValues(page), Array(10).fill(''));
  assert.equal(await page.textContent('#results .empty h3'), 'キャラクターを探してみましょう');
  assert.equal(await page.textContent('#result-count'), '');
  assert.equal((await statusOf(page)).hidden, true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'number-0');
});

pageTest('invalid or missing numbers are caught before any call', async ({ browser, page, app }) => {
  await open(app, page);
  const invalid = { 2: '0', 4: '-3', 5: '1.5', 6: 'abc', 7: '9007199254740992' };
  await fillSlots(page, { 0: '5', ...invalid, 8: '９００７１９９２５４７４０９９１' });
  await page.press('#number-0', 'Enter');

  const marks = await page.$$eval('#number-list input', (inputs) => inputs.map((input, i) => [
    input.getAttribute('aria-invalid') === 'true', document.getElementById(`error-${i}`).checkVisibility()]));
  const expected = Array.from({ length: 10 }, (_, i) => i in invalid);
  assert.deepEqual(marks, expected.map((bad) => [bad, bad]));
  // A slot is described by its error line only while that line shows.
  assert.deepEqual(await page.$$eval('#number-list input', (inputs) => inputs.map((input) => input.getAttribute('aria-describedby'))),
    expected.map((bad, i) => (bad ? `error-${i}` : null)));
  assert.equal(await page.textContent('#error-2'), '1以上の整数を入力してください');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'number-2');
  assert.deepEqual(await statusOf(page), { text: '入力内容を確認してください。1以上の整数で検索できます。',
    className: 'status error', hidden: false, spinner: false });

  // Typing into a marked slot drops its mark.
  await page.fill('#number-2', '2');
  assert.equal(await page.getAttribute('#number-2', 'aria-invalid'), null);
  assert.equal(await page.getAttribute('#number-2', 'aria-describedby'), null);
  assert.equal(await page.isVisible('#error-2'), false);
  await checkAccessibility(page, 'input errors');

  await page.click('#clear-button');
  await page.fill('#number-3', '　 ');
  await page.click('#search-button');
  assert.deepEqual(await statusOf(page), { text: '番号を1件以上入力してください。',
    className: 'status error', hidden: false, spinner: false });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'number-0');
  assert.deepEqual(browser.apiCalls('searchCharacters'), []);

  // The largest number the page can carry goes through exactly.
  await fillSlots(page, { 0: '9007199254740991' });
  await clickForAnswer(page, '#search-button', 'searchCharacters');
  const [group] = await readResults(page);
  assert.deepEqual(group.notFound, ['該当するデータがありません', 'A列の番号 9007199254740991 が見つかりませんでした。']);
});

pageTest('conditions renumber the matches, and the single sheet drops them', async ({ browser, page, app }) => {
  await open(app, page);
  await choose(page, '#gender', '女');
  assert.deepEqual(browser.apiCalls('getMetadata').at(-1), { argument: { sheetName: MAIN, gender: '女', device: '' } });
  assert.equal(await page.textContent('#query-summary'), `${MAIN} / 性別：女 / 対象 10件`);
  assert.equal(await page.textContent('#search-description'),
    '抽出後の番号（1〜10）を入力してください。空欄を除いて、最大10件を検索します。');
  assert.equal(await page.textContent('#max-id'), '10');
  assert.equal(await page.textContent('#data-summary'), '20件のキャラクター / 番号の重複 1件 / 無効な番号 1行');

  // Women by number: 2 ベータ, 3 ガンマ, 3 ガンマ二世, 6 ゼータ, ... 20 ウプシロン.
  await fillSlots(page, { 0: '1', 1: '3', 2: '11' });
  await clickForAnswer(page, '#search-button', 'searchCharacters');
  const groups = await readResults(page);
  assert.deepEqual(groups.map((g) => g.cards.map((c) => [c.name, c.number])), [
    [['ベータ', '抽出番号 1 / 元番号 2']], [['ガンマ二世', '抽出番号 3 / 元番号 3']], []]);
  assert.deepEqual(groups[2].notFound, ['該当するデータがありません', '抽出後の番号 11 が見つかりませんでした。']);

  // One woman owns a パソコン: every die shows 1.
  await choose(page, '#device', 'パソコン');
  assert.deepEqual(await slotValues(page), Array(10).fill(''), 'a change of conditions clears the slots');
  assert.equal(await page.textContent('#query-summary'), `${MAIN} / 性別：女 / 所持デバイス：パソコン / 対象 1件`);
  await page.selectOption('#dice-count', '3');
  await clickForAnswer(page, '#roll-button', 'rollDice');
  assert.deepEqual(browser.apiCalls('rollDice'), [{ argument: { sheetName: MAIN, gender: '女', device: 'パソコン', count: 3 } }]);
  assert.deepEqual(await slotValues(page), ['1', '1', '1', '', '', '', '', '', '', '']);
  assert.equal((await statusOf(page)).text, '3個の1面ダイスを振りました。出目：1、1、1');
  const rolled = await readResults(page);
  assert.deepEqual(rolled.map((g) => [g.caption, g.rollTag, g.cards[0].name, g.cards[0].number]),
    [0, 1, 2].map((i) => [`入力 0${i + 1}`, 'ダイスの出目', 'ゼータ', '抽出番号 1 / 元番号 6']));

  // Switching sheets resets and hides the conditions before the metadata is asked for.
  const request = page.waitForRequest((r) => r.url().endsWith('/api/getMetadata'));
  await page.selectOption('#sheet-name', SINGLE);
  await request;
  assert.deepEqual(await page.$eval('#tamer-filters', (el) => [el.hidden, el.checkVisibility()]), [true, false]);
  assert.deepEqual(browser.apiCalls('getMetadata').at(-1), { argument: { sheetName: SINGLE, gender: '', device: '' } });
  await idle(page);
  assert.equal(await page.textContent('#app-heading'), SINGLE);
  assert.equal(await page.textContent('#max-id'), '8');
  assert.match(await page.getAttribute('#source-link', 'href'), /\/edit#gid=1062072438$/);
  assert.deepEqual(await page.$$eval('#device option', (l) => l.map((o) => o.value)), ['']);

  await fillSlots(page, { 0: '1' });
  await clickForAnswer(page, '#search-button', 'searchCharacters');
  const [single] = await readResults(page);
  assert.equal(single.cards[0].name, 'ペルキア一号');
  assert.deepEqual(single.cards[0].fields.map((f) => f.label), ['属性', '性別', 'タイプ', '説明']);

  await choose(page, '#sheet-name', MAIN);
  assert.equal(await page.isVisible('#tamer-filters'), true);
});

pageTest('ten dice fill the ten slots with what they show', async ({ page, app }) => {
  await open(app, page);
  await page.selectOption('#dice-count', '10');
  const answer = await clickForAnswer(page, '#roll-button', 'rollDice');
  const ids = answer.groups.map((g) => g.id);
  assert.equal(ids.length, 10);
  assert.ok(ids.every((id) => id >= 1 && id <= 20), `ids within the die: ${ids}`);
  assert.deepEqual(await slotValues(page), ids.map(String));
  assert.equal((await statusOf(page)).text, `10個の20面ダイスを振りました。出目：${ids.join('、')}`);
  const groups = await readResults(page);
  assert.deepEqual(groups.map((g) => [g.label, g.rollTag]),
    ids.map((id, i) => [`入力${i + 1}、番号${id}`, 'ダイスの出目']));
  for (const g of groups) {
    assert.equal(g.cards.length === 0, g.number === '9', `only 9 names no row: ${g.label}`);
  }
  await checkAccessibility(page, 'dice');
});

pageTest('a device that leaves the workbook stays chosen, marked, and blocks the dice', async ({ page, app }) => {
  await open(app, page);
  await choose(page, '#device', 'ゲーム機');
  assert.equal(await page.textContent('#max-id'), '5');

  await replaceWorkbook(app, await sampleVariant(app, 'device:ゲーム機=据え置き機'));
  await page.click('#refresh-button');
  await idle(page);
  assert.deepEqual(await page.$$eval('#device option', (l) => l.map((o) => [o.value, o.text])),
    [['', '指定なし'], ['スマホ', 'スマホ'], ['タブレット', 'タブレット'], ['パソコン', 'パソコン'],
      ['据え置き機', '据え置き機'], ['ゲーム機', 'ゲーム機（現在のデータにありません）']]);
  assert.equal(await page.inputValue('#device'), 'ゲーム機');
  // The closed select is too narrow for the marker: a line under it says it whole.
  for (const width of [768, 1280]) {
    await page.setViewportSize({ width, height: 900 });
    assert.deepEqual(await page.$eval('#device-note', (el) => [el.checkVisibility(), el.textContent,
      el.scrollWidth <= el.clientWidth, document.getElementById('device').getAttribute('aria-describedby')]),
    [true, '「ゲーム機」は現在のデータにありません。', true, 'device-note'], `at ${width}`);
    await screenshot(page, `device-missing-${width}`);
  }
  assert.deepEqual(await statusOf(page), { text: '選択した所持デバイスが見つかりません。選び直してください。',
    className: 'status error', hidden: false, spinner: false });
  const disabled = await disabledOf(page);
  assert.deepEqual([disabled['search-button'], disabled['roll-button']], [true, true]);
  assert.deepEqual(Object.entries(disabled).filter(([id, off]) => off && !['search-button', 'roll-button'].includes(id)), []);
  // The form says why it cannot search, and the reason outlives the clear button.
  assert.equal(await page.textContent('#search-description'),
    '選択した所持デバイスが見つかりません。所持デバイスを選び直すと検索できます。');
  await page.click('#clear-button');
  assert.equal((await statusOf(page)).text, '選択した所持デバイスが見つかりません。選び直してください。');
  assert.deepEqual(await looks(page, ['#roll-button']), [{ opacity: '0.55', cursor: 'not-allowed' }]);
  await checkAccessibility(page, 'device missing');

  await choose(page, '#device', '据え置き機');
  assert.equal((await statusOf(page)).hidden, true);
  assert.equal(await page.isVisible('#device-note'), false);
  assert.equal(await page.isEnabled('#roll-button'), true);
  assert.deepEqual(await page.$$eval('#device option', (l) => l.map((o) => o.value)),
    ['', 'スマホ', 'タブレット', 'パソコン', '据え置き機']);
});

pageTest('a workbook that breaks shows the reader\'s message until the data is checked again', async ({ page, app }) => {
  await open(app, page);
  const good = await sampleVariant(app);
  await replaceWorkbook(app, NOT_A_WORKBOOK);

  await fillSlots(page, { 0: '1' });
  await page.click('#search-button');
  await idle(page);
  assert.deepEqual(await statusOf(page), { text: notAWorkbook(app), className: 'status error', hidden: false, spinner: false });
  await screenshot(page, 'error-1280');
  const disabled = await disabledOf(page);
  assert.deepEqual([disabled['search-button'], disabled['roll-button'], disabled['refresh-button'], disabled['number-0']],
    [true, true, false, false]);
  // Nothing counts as loaded any more, and every text says so.
  assert.deepEqual(await page.$$eval('#app-heading, #query-summary, #search-description, #max-id, #data-summary, #updated-at',
    (l) => l.map((el) => el.textContent)),
  [MAIN, `${MAIN} / 読み込めませんでした`, UNLOADED, '—', 'データを読み込めませんでした', '']);
  assert.deepEqual(await page.$$eval('#results .empty :is(h3, p)', (l) => l.map((el) => el.innerText)),
    ['今は検索できません', UNLOADED, '']);
  assert.deepEqual(await looks(page, ['#search-button']), [{ opacity: '0.55', cursor: 'not-allowed' }]);
  await checkAccessibility(page, 'error');
  await page.click('#clear-button');
  assert.deepEqual(await statusOf(page), { text: notAWorkbook(app), className: 'status error', hidden: false, spinner: false },
    'the reason stays after the clear button');

  await page.click('#refresh-button');
  await idle(page);
  assert.deepEqual(await statusOf(page), { text: notAWorkbook(app), className: 'status error', hidden: false, spinner: false });
  assert.equal(await page.isEnabled('#search-button'), false);

  await replaceWorkbook(app, good);
  await page.click('#refresh-button');
  await idle(page);
  assert.equal((await statusOf(page)).hidden, true);
  assert.equal(await page.isEnabled('#search-button'), true);
  assert.equal(await page.textContent('#data-summary'), '20件のキャラクター / 欠番 1件 / 番号の重複 1件 / 無効な番号 1行');
});

pageTest('sheet texts and links are shown as text, and only https addresses become links', async ({ page, app }) => {
  await replaceWorkbook(app, await sampleVariant(app,
    'cell:B2=<img src=x onerror="document.title=1">アルファ',
    'cell:E2==HYPERLINK("https://example.com/e","")',
    'cell:G2=https://example.com/g?a=1&b=2',
    'cell:H2=javascript:alert(1)'));
  await open(app, page);
  await fillSlots(page, { 0: '1' });
  await clickForAnswer(page, '#search-button', 'searchCharacters');
  const [{ cards: [alpha] }] = await readResults(page);
  assert.equal(alpha.name, '<img src=x onerror="document.title=1">アルファ');
  assert.equal(alpha.titleMarkup, 0);
  assert.equal(alpha.image.alt, '<img src=x onerror="document.title=1">アルファの画像');
  assert.deepEqual(alpha.fields.slice(0, 4), [
    blank('属性'),
    field('性別', '男'),
    field('タイプ', 'https://example.com/g?a=1&b=2', {
      link: { href: 'https://example.com/g?a=1&b=2', target: '_blank', rel: 'noopener noreferrer' } }),
    field('説明', 'javascript:alert(1)'),
  ]);
  assert.equal(await page.$$eval('a[href^="javascript"]', (l) => l.length), 0);
  assert.equal(await page.title(), 'テイマーとペルキア | 検索とダイス');
});

pageTest('the exit button ends the program, and an answer after that changes nothing', async ({ browser, page, app }) => {
  await page.addInitScript(() => {
    window.exitEvents = 0;
    window.addEventListener('glimro-exit', () => { window.exitEvents++; });
  });
  await open(app, page);

  // A search still waiting for its answer when the exit happens.
  let held;
  const arrived = new Promise((resolve) => { held = resolve; });
  await page.route('**/api/searchCharacters', (route) => held(route));
  await fillSlots(page, { 0: '1' });
  await page.click('#search-button');
  const pending = await arrived;

  await page.click('#desktop-exit');
  assert.deepEqual(await app.waitForExit(5000), { code: 0, signal: null });
  await page.waitForFunction(() => document.getElementById('status').textContent === 'アプリを終了しました。このタブを閉じてください。');
  const after = { status: await statusOf(page), exits: await page.evaluate(() => window.exitEvents),
    disabled: await page.$$eval('button, input, select', (l) => l.filter((el) => !el.disabled).map((el) => el.id)),
    busy: await page.getAttribute('#results', 'aria-busy') };
  assert.deepEqual(after, { status: { text: 'アプリを終了しました。このタブを閉じてください。', className: 'status',
    hidden: false, spinner: false }, exits: 1, disabled: [], busy: 'false' });
  // Nothing in the tab says it could still be used, and its title says it has ended.
  assert.deepEqual(await page.$$eval('#search-description, #results .empty h3', (l) => l.map((el) => el.textContent)),
    ['アプリが終了したため、検索できません。', 'アプリは終了しています']);
  assert.equal(await page.title(), '（終了）テイマーとペルキア | 検索とダイス');
  // The focus, dropped with the disabled controls, is on the message.
  assert.equal(await focusedId(page), 'status');
  await screenshot(page, 'exited-1280');
  assert.deepEqual(await looks(page, ['#number-0', '#search-button']),
    [{ opacity: '0.7', cursor: 'not-allowed' }, { opacity: '0.55', cursor: 'not-allowed' }]);
  await checkAccessibility(page, 'exit');

  await pending.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({
    metadata: { filters: { sheetName: MAIN, gender: '', device: '' }, filtered: false, diceSides: 1,
      matchedCount: 1, deviceOptions: [], deviceMissing: false, sheetName: '遅れた答え', sheetUrl: '',
      maxId: 1, characterCount: 1, uniqueCount: 1, missingCount: 0, duplicateCount: 0, invalidCount: 0,
      fetchedAt: '2024-05-01T09:30:00Z' },
    rolled: false, groups: [{ slot: 0, id: 1, characters: [] }] }) });
  await sleep(300);
  assert.equal(await page.textContent('#app-heading'), MAIN);
  assert.equal(await page.$$eval('#results .result-group', (l) => l.length), 0);
  assert.deepEqual(await statusOf(page), after.status);
  assert.deepEqual(browser.apiCalls('closePage'), [], 'no departure is reported after an exit');
  assert.deepEqual(await browser.beacons(), [], 'no departure is reported after an exit');
});

pageTest('an exit that fails gives the button back and leaves the page as it was', async ({ page, app }) => {
  await open(app, page);
  const before = await disabledOf(page);
  await app.stop();
  await page.click('#desktop-exit');
  await page.waitForFunction(() => !document.getElementById('desktop-exit').disabled);
  assert.deepEqual(await disabledOf(page), before);
  assert.equal(await page.evaluate(() => document.getElementById('status').hidden), true);
});

pageTest('a reload keeps the program, closing the tab ends it', async ({ browser, page, app }) => {
  const clients = () => [...new Set(browser.requests.filter((r) => r.url().startsWith(`${app.url}events?`))
    .map((r) => new URL(r.url()).searchParams.get('client')))];
  await open(app, page);
  await page.reload();
  await idle(page);
  const [first, second] = clients();
  assert.match(first, /^[0-9a-f]{32}$/);
  assert.match(second, /^[0-9a-f]{32}$/);
  assert.notEqual(first, second);
  // The departure goes out by beacon, as JSON, naming the client that left.
  assert.deepEqual(await browser.beacons(), [{ url: `${app.url}api/closePage`, type: 'application/json',
    body: JSON.stringify({ argument: { client: first } }), queued: true }]);

  await sleep(4000);
  assert.equal(app.running(), true, 'the program outlives a reload');

  await page.close();
  assert.deepEqual(await app.waitForExit(8000), { code: 0, signal: null });
});

pageTest('the bridge passes the server\'s error messages on', async ({ page, app }) => {
  await open(app, page);
  const outcome = await page.evaluate(async () => {
    const failure = async (method, argument) => {
      try {
        await window.glimroDesktop.request(method, argument);
        return null;
      } catch (error) {
        return { name: error.name, message: error.message };
      }
    };
    const raw = await fetch(`${location.pathname}api/rollDice`, { method: 'POST',
      headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ argument: { count: 11 } }) });
    return { refused: await failure('rollDice', { count: 11 }), server: await raw.json(),
      notFound: await failure('noSuchMethod', {}) };
  });
  assert.equal(outcome.refused.message, outcome.server.error);
  assert.notEqual(outcome.refused.message, '取得に失敗しました。');
  assert.equal(outcome.notFound.name, 'SyntaxError', 'a plain-text answer fails as JSON');
});

test('the page fits at 1280, 800, 500 and 320 pixels', async () => {
  const app = await startApp();
  const browser = await openPage(app, { width: 1280, height: 900 });
  try {
    const { page } = browser;
    await fillSlots(page, { 0: '3', 1: '13', 2: '9', 3: '12' });
    await clickForAnswer(page, '#search-button', 'searchCharacters');
    const box = (selector) => page.$eval(selector, (el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width };
    });
    for (const width of [1280, 800, 500, 320]) {
      await page.setViewportSize({ width, height: 900 });
      await screenshot(page, `results-${width}`);
      if (width === 1280 || width === 320) await checkAccessibility(page, `results at ${width} pixels`);
      // The controls column is as wide as its panels.
      const controls = await box('.query-settings');
      const results = await box('.results-section');
      const brand = await box('.brand');
      const actions = await box('.header-actions');
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
        `no sideways scrolling at ${width}`);
      if (width > 600) {
        assert.equal(controls.width, width > 850 ? 276 : 240, `controls column at ${width}`);
        assert.ok(results.left > controls.right, `results beside the controls at ${width}`);
        assert.ok(actions.left > brand.right, `header in one row at ${width}`);
      } else {
        assert.ok(results.top > controls.bottom, 'results below the controls');
        assert.ok(actions.top >= brand.bottom && actions.left === brand.left, 'header stacked');
      }
    }
    await checkQuietTexts(page);
    // The query selects, the count select and the slots share one text size.
    assert.deepEqual(new Set(await page.$$eval('select, #number-list input', (l) => l.map((el) => getComputedStyle(el).fontSize))),
      new Set(['14px']));
    await page.click('#clear-button');
    await screenshot(page, 'empty-320');
    await page.setViewportSize({ width: 1280, height: 900 });
    await screenshot(page, 'empty-1280');
    await checkAccessibility(page, 'empty at 1280 pixels');
    browser.checkRequests();
  } finally {
    await browser.close();
    await app.remove();
  }
});

// The results heading and the status line stand wholly within the window.
function resultsInView(page) {
  return page.evaluate(() => {
    const header = document.querySelector('.results-header').getBoundingClientRect();
    const status = document.getElementById('status').getBoundingClientRect();
    return header.top >= 0 && header.bottom <= window.innerHeight && status.bottom <= window.innerHeight;
  });
}

// The focused element stands wholly within the window.
function focusInView(page) {
  return page.evaluate(() => {
    const box = document.activeElement.getBoundingClientRect();
    return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;
  });
}

pageTest('results and errors come into view, and so does the focus', async ({ app, page }) => {
  await open(app, page);
  // Beside the conditions the roll button and the results share the first screen: a
  // keyboard roll moves nothing.
  await page.focus('#roll-button');
  const rolled = page.waitForResponse((r) => r.url().endsWith('/api/rollDice'));
  await page.keyboard.press('Enter');
  await rolled;
  await idle(page);
  assert.deepEqual([await resultsInView(page), await page.evaluate(() => window.scrollY)], [true, 0]);
  assert.equal(await focusedId(page), 'roll-button');

  // In one column the controls stand above everything: the page moves to the results, and
  // the focus with it, onto their heading (which says what came); without motion it jumps.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.setViewportSize({ width: 320, height: 700 });
  await page.fill('#number-0', '13');
  await page.fill('#number-1', '9');
  assert.equal(await resultsInView(page), false);
  await page.press('#number-1', 'Enter');
  await idle(page);
  assert.equal(await resultsInView(page), true);
  assert.equal(await focusedId(page), 'results-heading');
  assert.ok(await focusInView(page));
  assert.match(await page.textContent('#results-heading'), /^検索結果 1 \/ 2件が一致$/);
  await screenshot(page, 'results-in-view-320');

  // A failed search: the focus goes to the way back, which comes into view with the status.
  await replaceWorkbook(app, NOT_A_WORKBOOK);
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.press('#number-1', 'Enter');
  await idle(page);
  assert.equal((await statusOf(page)).text, notAWorkbook(app));
  assert.equal(await focusedId(page), 'refresh-button');
  assert.ok(await focusInView(page));
  assert.equal(await resultsInView(page), true);
  await screenshot(page, 'error-320');
  await checkAccessibility(page, 'error at 320 pixels');
});

pageTest('keyboard users keep their place across calls', async ({ app, browser, page }) => {
  await open(app, page);
  // Arrow keys step through a select's options, one load after the other.
  for (const gender of ['男', '女']) {
    const loaded = page.waitForResponse((r) => r.url().endsWith('/api/getMetadata'));
    await page.focus('#gender');
    await page.keyboard.press('ArrowDown');
    await loaded;
    await idle(page);
    assert.equal(await focusedId(page), 'gender');
  }
  assert.equal(await page.inputValue('#gender'), '女');
  assert.deepEqual(browser.apiCalls('getMetadata').map((c) => c.argument.gender), ['', '男', '女']);

  await page.fill('#number-0', '2');
  // Each wait is set up before its key, so that a quick answer cannot come before it.
  const searched = page.waitForResponse((r) => r.url().endsWith('/api/searchCharacters'));
  await page.press('#number-0', 'Enter');
  await searched;
  await idle(page);
  assert.equal(await focusedId(page), 'number-0');

  await page.focus('#roll-button');
  const rolled = page.waitForResponse((r) => r.url().endsWith('/api/rollDice'));
  await page.keyboard.press('Enter');
  await rolled;
  await idle(page);
  assert.equal(await focusedId(page), 'roll-button');

  // A search that fails leaves its button disabled: the focus goes to the way back.
  await replaceWorkbook(app, NOT_A_WORKBOOK);
  await page.focus('#search-button');
  const failed = page.waitForResponse((r) => r.url().endsWith('/api/searchCharacters'));
  await page.keyboard.press('Enter');
  await failed;
  await idle(page);
  assert.equal(await page.isEnabled('#search-button'), false);
  assert.equal(await focusedId(page), 'refresh-button');
});

const SUMMARY_TEXTS = '#app-heading, #query-summary, #search-description, #max-id, #data-summary, #updated-at';

pageTest('after a failure the heading, summaries and footer say what is true', async ({ app, page }) => {
  const good = await sampleVariant(app);
  const noSingle = await sampleVariant(app, `drop:${SINGLE}=`);
  await replaceWorkbook(app, NOT_A_WORKBOOK);
  await open(app, page);
  assert.equal((await statusOf(page)).text, notAWorkbook(app));
  assert.deepEqual(await page.$$eval(SUMMARY_TEXTS, (l) => l.map((el) => el.textContent)),
    [MAIN, `${MAIN} / 読み込めませんでした`, UNLOADED, '—', 'データを読み込めませんでした', '']);

  await replaceWorkbook(app, noSingle);
  await page.click('#refresh-button');
  await idle(page);
  assert.equal(await page.textContent('#data-summary'), '20件のキャラクター / 欠番 1件 / 番号の重複 1件 / 無効な番号 1行');
  await choose(page, '#sheet-name', SINGLE);
  const failed = await statusOf(page);
  assert.equal(failed.className, 'status error');
  assert.match(failed.text, /^[^A-Za-z]+$/, 'the server says in Japanese what went wrong');
  assert.deepEqual(await page.$$eval(SUMMARY_TEXTS, (l) => l.map((el) => el.textContent)),
    [SINGLE, `${SINGLE} / 読み込めませんでした`, UNLOADED, '—', 'データを読み込めませんでした', '']);
  assert.deepEqual([await page.isEnabled('#search-button'), await page.isEnabled('#roll-button')], [false, false]);

  await replaceWorkbook(app, good);
  await page.click('#refresh-button');
  await idle(page);
  assert.equal(await page.textContent('#app-heading'), SINGLE);
  assert.equal(await page.textContent('#query-summary'), `${SINGLE} / 対象 8件`);
});

pageTest('conditions that match nobody say so and keep search and roll disabled', async ({ app, page }) => {
  await open(app, page);
  await choose(page, '#gender', '女');
  await choose(page, '#device', 'パソコン');
  // Its one woman becomes a man: women with a パソコン are gone, the device is not.
  await replaceWorkbook(app, await sampleVariant(app, 'cell:F9=男'));
  await page.click('#refresh-button');
  await idle(page);
  assert.deepEqual(await statusOf(page), { text: '条件に一致するデータがありません。シートまたは条件を変更してください。',
    className: 'status error', hidden: false, spinner: false });
  assert.equal(await page.textContent('#search-description'),
    '条件に一致するキャラクターがいません。シートまたは条件を変更すると検索できます。');
  assert.equal(await page.textContent('#max-id'), '0');
  assert.deepEqual([await page.isEnabled('#search-button'), await page.isEnabled('#roll-button')], [false, false]);
  await page.click('#clear-button');
  assert.equal((await statusOf(page)).hidden, false, 'the reason stays after the clear button');
  await checkAccessibility(page, 'no match');
});

pageTest('a program that has gone is named in Japanese, and its tabs end in the exit state', async ({ app, browser, page }) => {
  await page.addInitScript(() => {
    window.exitEvents = 0;
    window.addEventListener('glimro-exit', () => { window.exitEvents++; });
  });
  await open(app, page);
  const other = await openPage(app);
  try {
    await other.page.click('#desktop-exit');
    assert.deepEqual(await app.waitForExit(5000), { code: 0, signal: null });
  } finally {
    await other.close();
  }

  const summaries = () => page.$$eval('#query-summary, #data-summary', (l) => l.map((el) => el.textContent));
  const before = await summaries();
  // Everything the page says from here on, as it says it.
  await page.evaluate(() => {
    window.said = [];
    const texts = '#status, #search-description, #query-summary, #data-summary, #results';
    const note = () => window.said.push([...document.querySelectorAll(texts)].map((el) => el.textContent).join(' | '));
    new MutationObserver(note).observe(document.querySelector('main'), { subtree: true, childList: true, characterData: true });
  });
  await fillSlots(page, { 0: '1' });
  await page.click('#search-button');
  // The failed call makes the page ask the health route at once: the tab is done, and says
  // one thing, the right one: no way back, nothing about data that could not be read.
  await page.waitForFunction((text) => document.getElementById('status').textContent === text, GONE_STATUS,
    { timeout: 5000 });
  const said = await page.evaluate(() => window.said);
  assert.ok(said.length > 0);
  for (const text of said) assert.doesNotMatch(text, /読み込めませんでした|データを再確認|もう一度試す/, text);
  assert.deepEqual(await summaries(), before, 'the summaries keep what was last read');
  assert.equal(await focusedId(page), 'status');
  assert.deepEqual(await page.$$eval('button, input, select', (l) => l.filter((el) => !el.disabled).map((el) => el.id)), []);
  assert.equal(await page.evaluate(() => window.exitEvents), 1);
  // A program gone unasked is an error, and the tab's title says it has ended.
  assert.equal((await statusOf(page)).className, 'status error');
  assert.equal(await page.title(), '（終了）テイマーとペルキア | 検索とダイス');
  assert.equal(await page.textContent('#search-description'), 'アプリが終了したため、検索できません。');
  const streams = () => browser.requests.filter((r) => r.url().startsWith(`${app.url}events?`)).length;
  const tries = streams();
  await sleep(2000);
  assert.equal(streams(), tries, 'the stream is tried no more');
  await screenshot(page, 'gone-1280');
  await checkAccessibility(page, 'program gone');
  await page.setViewportSize({ width: 360, height: 640 });
  await screenshot(page, 'gone-360', { fullPage: false });
});

pageTest('a stream that fails while the program answers keeps the page', async ({ app, browser, page }) => {
  await page.route('**/events?*', (route) => route.abort('connectionrefused'));
  await open(app, page);
  await sleep(7000);
  assert.equal((await statusOf(page)).hidden, true);
  const tries = browser.requests.filter((r) => r.url().startsWith(`${app.url}events?`)).length;
  assert.ok(tries >= 2, `the stream is tried again: ${tries}`);
  await fillSlots(page, { 0: '1' });
  await clickForAnswer(page, '#search-button', 'searchCharacters');
  assert.equal((await readResults(page))[0].cards[0].name, 'アルファ');
});

// The text of an element line by line, as the browser has laid it out.
function linesOf(page, selector) {
  return page.$$eval(selector, (elements) => elements.map((element) => {
    const lines = [];
    let top = null;
    const range = document.createRange();
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        if (node.data[i] === '\n') continue;
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const rect = range.getClientRects()[0];
        if (!rect) continue;
        if (top === null || rect.top > top + 2) {
          lines.push('');
          top = rect.top;
        }
        lines[lines.length - 1] += node.data[i];
      }
    }
    return lines.map((line) => line.trim()).filter((line) => line !== '');
  }));
}

// Characters that Japanese text never starts a line with.
const NO_LINE_START = /^[ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶー。、）」』：！？・]/u;

pageTest('Japanese text breaks between phrases and keeps short units together', async ({ app, page }) => {
  const name = 'スーパーウルトラハイパーミラクルロマンチックキャラクターマスター';
  await replaceWorkbook(app, await sampleVariant(app, `cell:B2=${name}`));
  await open(app, page);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  for (const width of [320, 375, 601, 640]) {
    await page.setViewportSize({ width, height: 800 });
    const blocks = await linesOf(page, '.empty h3, .empty p, .description, .note, .query-summary, .footer span');
    for (const lines of blocks) {
      for (const line of lines) assert.doesNotMatch(line, NO_LINE_START, `at ${width}: ${JSON.stringify(lines)}`);
      if (lines.length > 1) {
        assert.ok(lines.every((line) => line.length > 2), `no stray line end at ${width}: ${JSON.stringify(lines)}`);
      }
    }
    const [limit] = await linesOf(page, '#search-description .unit');
    assert.deepEqual(limit, ['最大10件'], `at ${width}`);
    const [time] = await linesOf(page, '#updated-at');
    assert.equal(time.length, 1, `the time on one line at ${width}: ${time}`);
  }
  await page.setViewportSize({ width: 320, height: 800 });
  await fillSlots(page, { 0: '1' });
  await clickForAnswer(page, '#search-button', 'searchCharacters');
  const [title] = await linesOf(page, '.card-title h3');
  assert.ok(title.length > 1, 'the long name wraps');
  for (const line of title) assert.doesNotMatch(line, NO_LINE_START, JSON.stringify(title));
  assert.equal(title.join(''), name);
  await screenshot(page, 'long-name-320');
});
