// The page's find by name on a large roster: the time from a keystroke in the name field to
// the updated matches and list, and the longest task the page ran meanwhile, on the 50,000
// rows of rows-50000.xlsx with the list open. Prints figures; judges nothing.
//
//   GLIMRO_LOCAL=build/glimro-dice-local GLIMRO_FIXTURES=build/fixtures \
//     node bench/page/name_search_bench.mjs
import {
  checkEnvironment, closeBrowser, startApp, openPage, idle,
} from '../../tests/page/harness.mjs';

const WORKBOOK = 'rows-50000.xlsx';
// Typed one character at a time, then taken back: from every row matching to a few.
const TYPED = 'キャラクター1234';
const ROUNDS = 3;

// Runs in the page: records long tasks, and for each input event the time until the list's
// caption changed and until the frame after it.
function instrument() {
  window.benchLong = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.benchLong.push(entry.duration);
  }).observe({ type: 'longtask', buffered: true });
  window.benchKeys = [];
  const caption = document.getElementById('roster-caption');
  document.getElementById('name-query').addEventListener('input', (event) => {
    const start = event.timeStamp;
    const record = { caption: 0, frame: 0 };
    window.benchKeys.push(record);
    const seen = new MutationObserver(() => {
      seen.disconnect();
      record.caption = performance.now() - start;
      requestAnimationFrame(() => setTimeout(() => { record.frame = performance.now() - start; }, 0));
    });
    seen.observe(caption, { childList: true, characterData: true, subtree: true });
  }, { capture: true });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

checkEnvironment();
const app = await startApp(WORKBOOK);
try {
  const browser = await openPage(app);
  const { page } = browser;
  await idle(page);
  await page.evaluate(instrument);

  const opened = Date.now();
  await page.click('#roster-toggle');
  await page.waitForFunction(() => document.getElementById('roster-caption').textContent.startsWith('50,000件'));
  const shown = Date.now() - opened;
  const loadLong = await page.evaluate(() => Math.max(0, ...window.benchLong));
  // The end of the list, as the scroll bar reaches it.
  const scrolled = await page.evaluate(() => new Promise((resolve) => {
    const scroller = document.querySelector('.roster-scroller');
    const start = performance.now();
    scroller.scrollTop = scroller.scrollHeight;
    const last = () => [...document.querySelectorAll('.roster-entry')]
      .reduce((most, b) => Math.max(most, Number(b.dataset.index)), 0);
    const check = () => {
      if (last() === 49999 || performance.now() - start > 2000) {
        resolve({ ms: performance.now() - start, last: last(),
          drawn: document.querySelectorAll('.roster-entry').length });
      } else {
        requestAnimationFrame(check);
      }
    };
    requestAnimationFrame(check);
  }));
  console.log(`${WORKBOOK}: list open with its first rows after ${shown} ms (download, read, roster, folding); ` +
              `longest task meanwhile ${fmt(loadLong)}`);
  console.log(`  scrolled to the end: row ${scrolled.last + 1} drawn after ${fmt(scrolled.ms)}, ` +
              `${scrolled.drawn} rows in the page`);
  await page.evaluate(() => { document.querySelector('.roster-scroller').scrollTop = 0; });

  await page.focus('#name-query');
  const perKey = [];
  let longest = 0;
  for (let round = 0; round < ROUNDS; round++) {
    await page.evaluate(() => { window.benchLong = []; window.benchKeys = []; });
    for (const character of TYPED) {
      await page.keyboard.insertText(character);
      await page.waitForFunction(() => window.benchKeys.at(-1)?.frame > 0);
    }
    for (let n = 0; n < TYPED.length; n++) {
      await page.keyboard.press('Backspace');
      await page.waitForFunction(() => window.benchKeys.at(-1)?.frame > 0 || document.getElementById('name-query').value === '');
    }
    await page.waitForTimeout(300);
    const { keys, long } = await page.evaluate(() => ({ keys: window.benchKeys, long: window.benchLong }));
    keys.forEach((key, index) => { (perKey[index] ??= []).push(key); });
    longest = Math.max(longest, ...long, 0);
  }
  const steps = [...TYPED].map((_, n) => TYPED.slice(0, n + 1))
    .concat([...TYPED].map((_, n) => TYPED.slice(0, TYPED.length - n - 1)));
  console.log(`keystroke → caption and list updated (median of ${ROUNDS}), then → next frame:`);
  steps.forEach((text, index) => {
    const keys = perKey[index] ?? [];
    if (keys.length === 0) return;
    const matches = text === '' ? 50000 : null;
    console.log(`  ${JSON.stringify(text).padEnd(18)} ${fmt(median(keys.map((k) => k.caption))).padStart(9)}` +
                ` ${fmt(median(keys.map((k) => k.frame))).padStart(9)}${matches ? '  (field emptied)' : ''}`);
  });
  const all = perKey.flat();
  console.log(`over all keystrokes: caption p50 ${fmt(median(all.map((k) => k.caption)))}, ` +
              `max ${fmt(Math.max(...all.map((k) => k.caption)))}; frame p50 ${fmt(median(all.map((k) => k.frame)))}, ` +
              `max ${fmt(Math.max(...all.map((k) => k.frame)))}`);
  console.log(`longest task while typing: ${fmt(longest)} (long tasks are those over 50 ms; 0 means none)`);
  await browser.close();
} finally {
  await closeBrowser();
  await app.remove();
}
