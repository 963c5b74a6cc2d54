// The results area: the empty state, the cards of a search or a roll, the copy of a result
// and the results of this tab. Part of the one script of index.html: its files share one scope.

// Set once the program has ended or gone: the page stays as it is.
let ended = false;
// The results record on show, or null; and what it is: "new" (the answer of the last
// call), "earlier" (the last call after it failed) or "kept" (shown again from the results
// of this tab, at shownTime).
let shownResponse = null;
let shownKind = "new";
let shownTime = "";
// The results of this tab, newest first: { time, response }. Kept only in the page.
const HISTORY_LIMIT = 20;
const history = [];

// What the empty state says: an invitation only while search and roll can be used.
function emptyTexts() {
  if (ended) return ["アプリは終了しています", "このタブでは、もう検索できません。", ""];
  if (busy) return ["読み込んでいます", "終わるまで少しお待ちください。", ""];
  const reason = blockReason(metadata);
  if (reason) return ["今は検索できません", reason, ""];
  return ["キャラクターを探してみましょう",
    "番号を入力して検索するか、\nダイスを振ってキャラクターを表示できます。",
    "画像とシートの情報を、まとめて確認できます。"];
}

function showEmpty() {
  const empty = make("div", "empty");
  const icon = make("div", "empty-icon", "⚄");
  icon.setAttribute("aria-hidden", "true");
  empty.append(icon, make("h3"), make("p"), make("p", "small"));
  results.replaceChildren(empty);
  resultCount.textContent = "";
  shownResponse = null;
  showDrawState(null);
  markShownHistory(null);
  updateEmpty();
}

// Brings the empty state's texts in line with the page's state, when it shows.
function updateEmpty() {
  const empty = results.querySelector(":scope > .empty");
  if (!empty) return;
  const [title, text, small] = emptyTexts();
  const [, heading, paragraph, note] = empty.children;
  heading.textContent = title;
  paragraph.textContent = text;
  note.textContent = small;
  note.hidden = small === "";
}

function clearResults() {
  emptySlots();
  showEmpty();
}

function groupsOf(response) {
  return Array.isArray(response.groups) ? response.groups : [];
}

function charactersOf(group) {
  return Array.isArray(group.characters) ? group.characters : [];
}

// The query of a result in words: what was searched or rolled, then the sheet and its
// conditions.
function queryText(response) {
  const next = response.metadata;
  const filters = next.filters || {};
  const head = [next.sheetName];
  if (filters.gender) head.push(`性別：${filters.gender}`);
  if (filters.device) head.push(`所持デバイス：${filters.device}`);
  const groups = groupsOf(response);
  const numbers = groups.map((group) => group.id).join("、");
  return { conditions: head.join(" / "),
    numbers: response.rolled ? `${groups.length}個の${next.diceSides}面ダイス：${numbers}` : `検索：${numbers}` };
}

// What the result on show is called where the page says which one it is.
function shownName() {
  if (shownKind === "earlier") return "前回の結果";
  if (shownKind === "kept") return `${shownTime}の結果`;
  return "結果";
}

// The line above the groups: which query the result on show answers, and which result it
// is; the match count and the copy button say the same.
function describeShown() {
  const tools = results.querySelector(":scope > .result-tools");
  if (!tools || !shownResponse) return;
  const { conditions, numbers } = queryText(shownResponse);
  const title = tools.querySelector(".result-title");
  const parts = [];
  if (shownKind !== "new") parts.push(make("strong", "", shownKind === "earlier" ? "前回の結果（今回は取得できませんでした）" : `${shownTime}の結果`));
  parts.push(make("span", "unit", numbers), make("span", "", conditions));
  title.replaceChildren(...parts);
  tools.classList.toggle("earlier", shownKind === "earlier");
  tools.classList.toggle("kept", shownKind === "kept");
  tools.querySelector(".copy-button").textContent = `${shownName()}をコピー`;
  const groups = groupsOf(shownResponse);
  const found = groups.filter((group) => charactersOf(group).length > 0).length;
  resultCount.textContent = `${shownKind === "new" ? "" : `${shownName()} `}${found} / ${groups.length}件が一致`;
}

// After a failed call the result on show is the earlier one, and says so.
function markEarlier() {
  if (!shownResponse) return;
  shownKind = "earlier";
  describeShown();
}

// Draws the groups of a results record and its match count; touches nothing else.
function drawResults(response, kind = "new", time = "") {
  const filtered = response.metadata.filtered === true;
  const groups = groupsOf(response);
  const grid = make("div", "results-grid");
  let found = 0;
  for (const group of groups) {
    const slotNumber = group.slot + 1;
    const section = make("section", "result-group");
    section.setAttribute("aria-label", `入力${slotNumber}、番号${group.id}`);
    const label = make("div", "group-label");
    const caption = make("span", "group-caption", `入力 ${String(slotNumber).padStart(2, "0")} `);
    caption.append(make("strong", "", String(group.id)));
    label.append(caption);
    if (response.rolled) label.append(make("span", "roll-tag", "ダイスの出目"));
    addRerollButton(label, response, group);
    section.append(label);

    const characters = charactersOf(group);
    if (characters.length > 0) {
      found++;
      if (characters.length > 1) {
        section.classList.add("many");
        section.append(make("p", "duplicate", `同じ番号が${characters.length}件あります。すべて表示します。`));
      }
      const holder = characters.length > 1 ? make("div", "group-cards") : section;
      for (const character of characters) holder.append(card(character, group.id, filtered));
      if (holder !== section) section.append(holder);
    } else {
      const box = make("div", "not-found");
      box.append(
        make("h3", "", "該当するデータがありません"),
        make("p", "", `${filtered ? "抽出後の番号 " : "A列の番号 "}${group.id} が見つかりませんでした。`),
      );
      section.append(box);
    }
    grid.append(section);
  }
  const tools = make("div", "result-tools");
  const copy = make("button", "copy-button", "結果をコピー");
  copy.type = "button";
  copy.addEventListener("click", () => copyResult(response));
  tools.append(make("p", "result-title"), copy);
  addDrawTools(tools, response);
  results.replaceChildren(tools, grid);
  shownResponse = response;
  shownKind = kind;
  shownTime = time;
  describeShown();
  showDrawState(response);
  return found;
}

function renderResponse(response) {
  updateMetadata(response.metadata);
  const groups = groupsOf(response);
  const found = drawResults(response);
  remember(response);

  if (response.rolled) {
    emptySlots();
    for (const group of groups) {
      if (slots[group.slot]) slots[group.slot].value = String(group.id);
    }
    const faces = metadata ? metadata.diceSides : "";
    status(`${groups.length}個の${faces}面ダイスを振りました。出目：${groups.map((g) => g.id).join("、")}`);
  } else {
    status(`${groups.length}件を検索しました。${found < groups.length ? "該当しない番号があります。" : ""}`);
  }
  announceDraw(response);
}

function card(character, searchNumber, filtered) {
  const article = make("article", "character-card");
  article.setAttribute("aria-label", character.name);

  const title = make("div", "card-title");
  title.append(
    make("h3", "", character.name),
    make("p", "card-number",
         filtered ? `抽出番号 ${searchNumber} / 元番号 ${character.id}` : `No. ${character.id}`),
  );

  const area = pictureArea(character);
  // Without a picture the area is only as high as its text.
  if (!safeUrl(character.imageUrl)) area.classList.add("no-picture");

  const linkRow = make("div", "image-link-row");
  if (safeUrl(character.imageLink)) {
    linkRow.append(externalLink("画像の元リンクを開く", character.imageLink, {
      spokenText: `${character.name}の画像の元リンクを開く`,
      children: ["画像の元リンクを開く ", decoration("↗")] }));
  }

  const list = make("dl", "fields");
  for (const field of Array.isArray(character.fields) ? character.fields : []) {
    const row = make("div", "field");
    const value = make("dd");
    if (!field.text) {
      value.className = "blank";
      value.textContent = "—";
    } else if (safeUrl(field.link)) {
      value.append(externalLink(field.text, field.link));
    } else {
      value.textContent = field.text;
    }
    row.append(make("dt", "", field.label), value);
    list.append(row);
  }

  article.append(title, area, linkRow, list);
  return article;
}

// The larger picture, in a dialog that gives the focus back to the picture that opened it.
let pictureOpener = null;

function showPicture(opener, name, source) {
  pictureOpener = opener;
  pictureTitle.textContent = name;
  pictureLarge.alt = `${name}の画像`;
  pictureLarge.src = source;
  pictureDialog.showModal();
  pictureClose.focus();
}

function wirePicture() {
  pictureClose.addEventListener("click", () => pictureDialog.close());
  // A click on the dialog itself is a click on the backdrop: its content covers the rest.
  pictureDialog.addEventListener("click", (event) => {
    if (event.target === pictureDialog) pictureDialog.close();
  });
  // The close event comes a moment later: a picture opened again meanwhile stays.
  pictureDialog.addEventListener("close", () => {
    if (pictureDialog.open) return;
    pictureLarge.removeAttribute("src");
    if (pictureOpener && pictureOpener.isConnected) pictureOpener.focus();
    pictureOpener = null;
  });
}

// Copies the result on show. Where the browser refuses, the text stands selected in a box
// under the button, to be copied by hand.
async function copyResult(response) {
  const text = shareText(response);
  const name = response === shownResponse ? shownName() : "結果";
  results.querySelector(":scope > .copy-fallback")?.remove();
  try {
    await navigator.clipboard.writeText(text);
    status(`${name}をコピーしました。`);
  } catch {
    const box = make("textarea", "copy-fallback");
    box.readOnly = true;
    box.value = text;
    box.rows = Math.min(text.split("\n").length, 12);
    box.setAttribute("aria-label", `${name}のテキスト`);
    results.querySelector(":scope > .result-tools")?.after(box);
    status("コピーできませんでした。下の欄で選択されている文字を、そのままコピーしてください。", true);
    box.focus();
    box.select();
  }
}

const clockParts = new Intl.DateTimeFormat("ja-JP", {
  hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23",
});

function remember(response) {
  history.unshift({ time: clockParts.format(new Date()), response });
  history.length = Math.min(history.length, HISTORY_LIMIT);
  drawHistory();
  markShownHistory(response);
  keepResult(response);
}

function drawHistory() {
  historyPanel.hidden = history.length === 0;
  historySummary.textContent = `これまでの結果（${history.length}件）`;
  historyList.replaceChildren(...history.map((entry) => {
    const [head, names] = historyTexts(entry);
    const item = make("li");
    // A result of an earlier launch is kept as its texts: it lists, but shows no cards.
    const button = make(entry.saved ? "div" : "button", entry.saved ? "history-item saved" : "history-item");
    if (!entry.saved) {
      button.type = "button";
      button.disabled = busy || ended;
    }
    button.append(make("span", "history-head", head), names);
    if (!entry.saved) button.addEventListener("click", () => showHistory(entry));
    item.append(button);
    return item;
  }));
}

function markShownHistory(response) {
  history.forEach((entry, index) => {
    const button = historyList.children[index]?.firstChild;
    if (!button) return;
    if (entry.response === response) button.setAttribute("aria-current", "true");
    else button.removeAttribute("aria-current");
  });
}

// Shows a kept result again as it was, without a call, headed by its own query (the slots
// and conditions stay), and brings it into view; the focus follows when the page moves.
function showHistory(entry) {
  if (busy || ended) return;
  drawResults(entry.response, "kept", entry.time);
  markShownHistory(entry.response);
  status(`${entry.time}の結果を表示しています。`);
  if (revealResults()) resultsHeading.focus({ preventScroll: true });
}
