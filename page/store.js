// The settings and the last results, kept by the program across launches: the page's own
// address changes at every launch, so the browser's storage could not keep them. Saves go
// out one after another; of two tabs, the later save wins. Part of the one script of
// index.html: its files share one scope.

// The bounds of the texts a kept result may carry, in UTF-8 bytes (the program's too).
const KEPT_BYTES = { conditions: 400, dice: 200, names: 1200 };
const KIND_WORDS = { search: "検索", roll: "ダイス", reroll: "振り直し" };
const savedStamp = new Intl.DateTimeFormat("ja-JP", {
  month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit", second: "2-digit",
  hourCycle: "h23",
});
let keeping = Promise.resolve();
let keepFailed = false;

const clearHistoryButton = make("button", "secondary clear-history", "履歴を消去");
clearHistoryButton.type = "button";
clearHistoryButton.id = "clear-history";
historyPanel.append(clearHistoryButton);

function currentSettings() {
  return { ...currentOptions(), count: Number(diceCount.value), distinct: distinctBox.checked,
    existingOnly: existingBox.checked };
}

// Puts kept settings into the controls; a device the sheet may no longer have stays chosen
// until the metadata says so.
function applySettings(settings) {
  if ([...sheetSelect.options].some((o) => o.value === settings.sheetName)) {
    sheetSelect.value = settings.sheetName;
  }
  tamerFilters.hidden = sheetSelect.value === SINGLE_SHEET;
  const single = sheetSelect.value === SINGLE_SHEET;
  genderSelect.value = single ? "" : settings.gender || "";
  const device = single ? "" : settings.device || "";
  if (device && ![...deviceSelect.options].some((o) => o.value === device)) {
    deviceSelect.append(new Option(device, device));
  }
  deviceSelect.value = device;
  const count = Number(settings.count);
  if (count >= 1 && count <= MAX_DICE) diceCount.value = String(count);
  distinctBox.checked = settings.distinct === true;
  existingBox.checked = settings.existingOnly === true;
  showDrawNote();
}

function keep(update) {
  keeping = keeping.then(() => call("saveState", update).then(() => {
    keepFailed = false;
  }, (error) => {
    // Said once, until a save works again.
    if (!keepFailed && !ended) status(messageOf(error) || "設定と結果を保存できませんでした。", true);
    keepFailed = true;
  }));
  return keeping;
}

function keepSettings() {
  if (!ended) keep({ settings: currentSettings() });
}

// text cut to at most max UTF-8 bytes, whole characters only.
function fitBytes(text, max) {
  const encoder = new TextEncoder();
  if (encoder.encode(text).length <= max) return text;
  let out = "";
  let used = 0;
  for (const c of text) {
    const size = encoder.encode(c).length;
    if (used + size + 3 > max) break;
    out += c;
    used += size;
  }
  return `${out}…`;
}

function conditionsLine(next) {
  const filters = next.filters || {};
  const head = [next.sheetName];
  if (filters.gender) head.push(`性別：${filters.gender}`);
  if (filters.device) head.push(`所持デバイス：${filters.device}`);
  return head.join(" / ");
}

function namesOf(groups) {
  const names = [...new Set(groups.flatMap((g) => charactersOf(g).map((c) => c.name)))];
  return names.length > 0 ? names.join("、") : "該当なし";
}

// A result as the program keeps it: what the history list shows of it.
function keptResult(response) {
  const draw = response.draw || { kind: response.rolled ? "roll" : "search", at: new Date() };
  const groups = groupsOf(response).slice(0, MAX_DICE);
  return {
    at: draw.at.toISOString(),
    kind: draw.kind,
    conditions: fitBytes(conditionsLine(response.metadata), KEPT_BYTES.conditions),
    dice: fitBytes(diceNotation(response), KEPT_BYTES.dice),
    numbers: groups.map((g) => g.id),
    names: fitBytes(namesOf(groups).replace(/\s+/gu, " "), KEPT_BYTES.names),
  };
}

function keepResult(response) {
  if (!ended) keep({ settings: currentSettings(), result: keptResult(response) });
}

// The two lines of a history item: when and what, then who.
function historyTexts(entry) {
  if (entry.saved) {
    const kept = entry.saved;
    const when = savedStamp.format(new Date(kept.at));
    return [`${when} ${KIND_WORDS[kept.kind] || ""}${kept.dice ? ` ${kept.dice}` : ""}` +
            `：${kept.numbers.join("、")}`, kept.names];
  }
  const response = entry.response;
  const kind = response.draw ? response.draw.kind : response.rolled ? "roll" : "search";
  const dice = diceNotation(response);
  return [`${entry.time} ${KIND_WORDS[kind]}${dice ? ` ${dice}` : ""}` +
          `：${groupsOf(response).map((g) => g.id).join("、")}`, namesOf(groupsOf(response))];
}

// The kept state: settings into the controls, results into the history. Gives the notice
// of a kept file that could not be used, or the empty text.
async function restoreState() {
  let kept;
  try {
    kept = await call("loadState");
  } catch {
    return "";
  }
  if (kept.settings) applySettings(kept.settings);
  const saved = Array.isArray(kept.results) ? kept.results : [];
  for (const result of saved.slice(0, HISTORY_LIMIT)) history.push({ saved: result });
  drawHistory();
  return typeof kept.notice === "string" ? kept.notice : "";
}

async function clearHistory() {
  if (busy || ended) return;
  await keeping;
  try {
    await call("clearState");
  } catch (error) {
    status(messageOf(error) || "履歴を消去できませんでした。", true);
    return;
  }
  history.length = 0;
  drawHistory();
  status("履歴を消去しました。保存されていた設定と結果も削除しました。");
  rollButton.disabled ? refreshButton.focus() : rollButton.focus();
}

function wireStore() {
  clearHistoryButton.addEventListener("click", clearHistory);
  for (const select of [sheetSelect, genderSelect, deviceSelect]) {
    select.addEventListener("change", keepSettings);
  }
}

// The start: the kept state first, so that the metadata is loaded for the kept conditions.
async function startKept() {
  const notice = await restoreState();
  await loadMetadata();
  if (notice && statusBox.hidden) status(notice);
}
