// Finding a character by name, and the list of who is in the selection. The roster (every
// row's numbers and name) is loaded on demand, once for the chosen sheet and conditions,
// and matched here: a match ignores hiragana against katakana, full against half width and
// letter case, and is a plain substring, never a guess. Choosing a character searches its
// number, as the number slots do. Part of the one script of index.html: its files share
// one scope.

// The most matches the field lists; the rest are counted.
const NAME_MATCH_LIMIT = 20;
// Rows of the list drawn beyond each edge of its window: the list draws only the rows in
// view, so that 50,000 of them cost what twenty do.
const LIST_OVERSCAN = 8;
// Names folded in one go while a roster is prepared.
const FOLD_SLICE = 5000;

// The roster on hand: { key, filtered, entries: [{ id, position, name, folded }] }, or null.
let roster = null;
// The load in flight: { key, promise }, or null.
let rosterLoad = null;
// Raised whenever the roster is dropped: a load that started before it is not used.
let rosterGeneration = 0;
// The matches the field lists and the one marked with the arrow keys (-1 for none).
let nameMatches = [];
let nameTotal = 0;
let activeMatch = -1;
// What the list shows, the rows drawn (index → item) and the row that the Tab key reaches.
let listEntries = [];
const listDrawn = new Map();
let listCurrent = 0;
let listFrame = 0;

const nameFinder = byId("name-finder");
const nameHeading = make("h2", "section-title", "名前で探す");
nameHeading.id = "name-heading";
const nameQuery = make("input", "name-query");
const nameMatchList = make("ul", "name-matches");
const nameMore = make("p", "name-more");
const namePopup = make("div", "name-popup");
const nameCount = make("p", "name-count");
const rosterToggle = make("button", "secondary roster-toggle", "一覧");
const rosterPanel = make("div", "roster");
const rosterCaption = make("p", "roster-caption");
const rosterHead = make("div", "roster-head");
const rosterScroller = make("div", "roster-scroller");
const rosterList = make("ol", "roster-list");

// Hiragana for katakana, after Unicode NFKC (half-width katakana and full-width letters
// become their usual forms), in lower case. Long vowel marks and small kana stay as they are.
function foldName(text) {
  return text.normalize("NFKC").toLowerCase()
    .replace(/[\u30a1-\u30f6\u30fd\u30fe]/gu, (c) => String.fromCharCode(c.charCodeAt(0) - 0x60));
}

function rosterKey() {
  return JSON.stringify(currentOptions());
}

// The number that finds an entry: its position under a condition, else its sheet number.
function lookupNumber(entry) {
  return roster.filtered ? entry.position : entry.id;
}

function numberText(entry) {
  return roster.filtered ? `抽出番号 ${entry.position} / 元番号 ${entry.id}` : `No. ${entry.id}`;
}

function spokenEntry(entry) {
  return roster.filtered ? `${entry.name}、抽出後の番号 ${entry.position}、元番号 ${entry.id}`
                         : `${entry.name}、番号 ${entry.id}`;
}

function forgetRoster() {
  roster = null;
  rosterLoad = null;
  rosterGeneration++;
  closeMatches();
  nameCount.textContent = "";
  if (!rosterPanel.hidden && !ended) showRoster();
}

// Folds the names a slice at a time, so that no task runs long.
async function prepareEntries(list) {
  const entries = [];
  for (let from = 0; from < list.length; from += FOLD_SLICE) {
    for (const entry of list.slice(from, from + FOLD_SLICE)) {
      const name = typeof entry.name === "string" ? entry.name : "";
      entries.push({ id: entry.id, position: entry.position, name, folded: foldName(name) });
    }
    if (from + FOLD_SLICE < list.length) await new Promise((resolve) => setTimeout(resolve, 0));
  }
  return entries;
}

// The roster of the chosen sheet and conditions: the one on hand, or a fresh download.
// Resolves to null when it could not be had, after saying why.
function ensureRoster() {
  const key = rosterKey();
  if (roster && roster.key === key) return Promise.resolve(roster);
  if (rosterLoad && rosterLoad.key === key) return rosterLoad.promise;
  const generation = ++rosterGeneration;
  const promise = (async () => {
    try {
      const answer = await call("listCharacters", currentOptions());
      const entries = await prepareEntries(Array.isArray(answer.entries) ? answer.entries : []);
      if (generation !== rosterGeneration || ended) return null;
      roster = { key, filtered: answer.metadata?.filtered === true, entries };
      return roster;
    } catch (error) {
      if (generation !== rosterGeneration || ended) return null;
      rosterLoad = null;
      const why = messageOf(error) || "名前の一覧を読み込めませんでした。もう一度お試しください。";
      nameCount.textContent = why;
      if (nameQuery.value.trim() !== "") showNameMessage(why);
      if (!rosterPanel.hidden) rosterCaption.textContent = why;
      return null;
    }
  })();
  rosterLoad = { key, promise };
  return promise;
}

// The entries whose name holds the folded query, those named exactly so first, then those
// whose name begins with it, each in the order of the selection.
function matchingEntries(query) {
  if (!roster || query === "") return roster ? roster.entries : [];
  const exact = [];
  const starts = [];
  const within = [];
  for (const entry of roster.entries) {
    const at = entry.folded.indexOf(query);
    if (at < 0) continue;
    if (at > 0) within.push(entry);
    else if (entry.folded.length === query.length) exact.push(entry);
    else starts.push(entry);
  }
  return exact.concat(starts, within);
}

function currentQuery() {
  return foldName(nameQuery.value.trim());
}

function closeMatches() {
  namePopup.hidden = true;
  nameQuery.setAttribute("aria-expanded", "false");
  nameQuery.removeAttribute("aria-activedescendant");
  activeMatch = -1;
}

// Shows the matches, scrolled into the window when they reach below its edge.
function revealPopup() {
  namePopup.hidden = false;
  if (namePopup.getBoundingClientRect().bottom > window.innerHeight) {
    namePopup.scrollIntoView({ block: "nearest" });
  }
}

function showNameMessage(text) {
  nameMatches = [];
  nameMatchList.replaceChildren();
  nameMatchList.hidden = true;
  nameMore.textContent = text;
  nameMore.hidden = false;
  revealPopup();
  nameQuery.setAttribute("aria-expanded", "false");
  nameQuery.removeAttribute("aria-activedescendant");
  activeMatch = -1;
}

function markActive(index) {
  activeMatch = index;
  nameMatchList.querySelectorAll("[role=option]").forEach((option, at) => {
    option.setAttribute("aria-selected", at === index ? "true" : "false");
    if (at === index) option.scrollIntoView({ block: "nearest" });
  });
  if (index >= 0) nameQuery.setAttribute("aria-activedescendant", `name-option-${index}`);
  else nameQuery.removeAttribute("aria-activedescendant");
}

// Lists the matches of what the field holds, and has their count read out.
function showMatches() {
  const query = currentQuery();
  if (query === "" || !roster) {
    closeMatches();
    nameCount.textContent = "";
    return;
  }
  const all = matchingEntries(query);
  if (all.length === 0) {
    const text = `「${nameQuery.value.trim()}」に一致するキャラクターはいません。`;
    showNameMessage(text);
    nameCount.textContent = text;
    return;
  }
  nameMatches = all.slice(0, NAME_MATCH_LIMIT);
  nameTotal = all.length;
  nameMatchList.replaceChildren(...nameMatches.map((entry, index) => {
    const option = make("li", "name-option");
    option.id = `name-option-${index}`;
    option.setAttribute("role", "option");
    option.setAttribute("aria-selected", "false");
    option.setAttribute("aria-label", spokenEntry(entry));
    option.append(make("span", "name-option-name", entry.name),
                  make("span", "name-option-number", numberText(entry)));
    option.addEventListener("click", () => chooseEntry(entry));
    return option;
  }));
  const more = all.length - nameMatches.length;
  nameMatchList.hidden = false;
  nameMore.textContent = more > 0 ? `ほかに${grouped.format(more)}件が一致します。続けて入力すると絞り込めます。` : "";
  nameMore.hidden = more === 0;
  revealPopup();
  nameQuery.setAttribute("aria-expanded", "true");
  markActive(-1);
  nameCount.textContent = more > 0
    ? `${grouped.format(all.length)}件が一致しました。上位${nameMatches.length}件を表示しています。`
    : `${all.length}件が一致しました。`;
}

// Looks the character up as a search of its number does: the number in the first slot, a
// fresh download, its card. Should the sheet have changed since the roster was read, the
// number may now name someone else: the page says so instead of passing it off.
async function chooseEntry(entry) {
  if (ended || !roster) return;
  if (busy) {
    nameCount.textContent = "読み込みが終わってから、もう一度選んでください。";
    return;
  }
  const number = String(lookupNumber(entry));
  closeMatches();
  emptySlots();
  slots[0].value = number;
  const inputs = slots.map((slot) => slot.value);
  const taken = await run("searchCharacters", { ...currentOptions(), inputs });
  if (!taken || !shownResponse) return;
  const names = groupsOf(shownResponse).flatMap((group) => charactersOf(group).map((c) => c.name));
  if (!names.includes(entry.name)) {
    status(`番号 ${number} は今「${names.join("、") || "該当なし"}」です。` +
           "シートが変わったため、名前の一覧を読み込み直しました。", true);
    forgetRoster();
  }
}

async function onNameInput() {
  if (ended) return;
  if (nameQuery.value.trim() === "") {
    closeMatches();
    nameCount.textContent = "";
    if (!rosterPanel.hidden) showRoster();
    return;
  }
  if (!roster || roster.key !== rosterKey()) {
    showNameMessage("名前の一覧を読み込んでいます…");
    if (!(await ensureRoster())) return;
  }
  showMatches();
  if (!rosterPanel.hidden) drawRoster();
}

function onNameKey(event) {
  if (event.isComposing) return;
  const open = !nameMatchList.hidden && !namePopup.hidden && nameMatches.length > 0;
  switch (event.key) {
    case "ArrowDown":
    case "ArrowUp": {
      event.preventDefault();
      if (!open) {
        if (nameQuery.value.trim() !== "") showMatches();
        return;
      }
      const step = event.key === "ArrowDown" ? 1 : -1;
      const count = nameMatches.length;
      markActive(activeMatch < 0 ? (step > 0 ? 0 : count - 1) : (activeMatch + step + count) % count);
      return;
    }
    case "Enter":
      event.preventDefault();
      if (open && activeMatch >= 0) chooseEntry(nameMatches[activeMatch]);
      else if (open && nameMatches.length === 1) chooseEntry(nameMatches[0]);
      else if (open) nameCount.textContent = `${grouped.format(nameTotal)}件が一致します。矢印キーで選んでください。`;
      return;
    case "Escape":
      if (!namePopup.hidden) {
        event.preventDefault();
        closeMatches();
      }
      return;
    default:
  }
}

// The height of one row of the list, as the style sets it (2.25rem).
function rowHeight() {
  return 2.25 * parseFloat(getComputedStyle(document.documentElement).fontSize);
}

// One entry of the list: a control that looks the character up.
function rosterItem(index) {
  const entry = listEntries[index];
  const item = make("li");
  item.style.top = `${index * rowHeight()}px`;
  item.setAttribute("aria-posinset", String(index + 1));
  item.setAttribute("aria-setsize", String(listEntries.length));
  const button = make("button", "roster-entry");
  button.type = "button";
  button.dataset.index = String(index);
  button.tabIndex = index === listCurrent ? 0 : -1;
  button.disabled = ended;
  button.setAttribute("aria-label", spokenEntry(entry));
  if (roster.filtered) button.append(make("span", "roster-position", String(entry.position)));
  button.append(make("span", "roster-id", String(entry.id)), make("span", "roster-name", entry.name));
  button.addEventListener("click", () => chooseEntry(entry));
  item.append(button);
  return item;
}

// Draws the rows in view (and the one the Tab key reaches), keeping those drawn already.
function drawListWindow() {
  listFrame = 0;
  const row = rowHeight();
  const top = rosterScroller.scrollTop;
  const first = Math.max(0, Math.floor(top / row) - LIST_OVERSCAN);
  const last = Math.min(listEntries.length,
                        Math.ceil((top + rosterScroller.clientHeight) / row) + LIST_OVERSCAN);
  const wanted = (index) => (index >= first && index < last) || index === listCurrent;
  for (const [index, item] of listDrawn) {
    if (!wanted(index)) {
      item.remove();
      listDrawn.delete(index);
    }
  }
  const fresh = [];
  for (let index = first; index < last; index++) {
    if (!listDrawn.has(index)) fresh.push(index);
  }
  if (listCurrent < listEntries.length && !listDrawn.has(listCurrent) && !fresh.includes(listCurrent)) {
    fresh.push(listCurrent);
  }
  for (const index of fresh) {
    const item = rosterItem(index);
    listDrawn.set(index, item);
    rosterList.append(item);
  }
}

// Arrow keys, Home and End move through the whole list, drawing the rows they reach.
function onListKey(event) {
  const button = event.target.closest(".roster-entry");
  if (!button) return;
  const index = Number(button.dataset.index);
  const last = listEntries.length - 1;
  const page = Math.max(1, Math.floor(rosterScroller.clientHeight / rowHeight()) - 1);
  const moves = { ArrowDown: index + 1, ArrowUp: index - 1, Home: 0, End: last,
    PageDown: index + page, PageUp: index - page };
  if (!(event.key in moves)) return;
  event.preventDefault();
  focusListRow(Math.min(last, Math.max(0, moves[event.key])));
}

function focusListRow(index) {
  const previous = listDrawn.get(listCurrent);
  if (previous) previous.firstChild.tabIndex = -1;
  listCurrent = index;
  const row = rowHeight();
  const top = index * row;
  if (top < rosterScroller.scrollTop) rosterScroller.scrollTop = top;
  else if (top + row > rosterScroller.scrollTop + rosterScroller.clientHeight) {
    rosterScroller.scrollTop = top + row - rosterScroller.clientHeight;
  }
  drawListWindow();
  const button = listDrawn.get(index).firstChild;
  button.tabIndex = 0;
  button.focus({ preventScroll: true });
}

// Shows the entries that match the field, from the top of the list.
function drawRoster() {
  const query = currentQuery();
  listEntries = matchingEntries(query);
  const total = roster.entries.length;
  rosterPanel.classList.toggle("filtered", roster.filtered);
  rosterHead.replaceChildren(...(roster.filtered ? [make("span", "", "抽出後")] : []),
                             make("span", "", roster.filtered ? "元番号" : "番号"), make("span", "", "名前"));
  rosterCaption.textContent = query === ""
    ? `${grouped.format(total)}件を表示しています。`
    : `「${nameQuery.value.trim()}」に一致する${grouped.format(listEntries.length)}件を表示しています（全${grouped.format(total)}件）。`;
  clearList();
  rosterList.style.height = `${listEntries.length * rowHeight()}px`;
  rosterScroller.scrollTop = 0;
  drawListWindow();
}

function clearList() {
  listDrawn.clear();
  listCurrent = 0;
  rosterList.replaceChildren();
}

async function showRoster() {
  listEntries = [];
  clearList();
  rosterList.style.height = "0px";
  rosterHead.replaceChildren();
  rosterCaption.textContent = "名前の一覧を読み込んでいます…";
  if (await ensureRoster() && !rosterPanel.hidden) drawRoster();
}

function toggleRoster() {
  const open = rosterPanel.hidden;
  rosterPanel.hidden = !open;
  rosterToggle.setAttribute("aria-expanded", open ? "true" : "false");
  if (open) showRoster();
}

function buildNameFinder() {
  nameFinder.setAttribute("aria-labelledby", nameHeading.id);
  const description = make("p", "description",
                           "名前の一部を入力すると、一致するキャラクターを番号とともに表示します。ひらがなとカタカナ、全角と半角は区別しません。");
  description.id = "name-description";
  nameQuery.id = "name-query";
  nameQuery.type = "text";
  nameQuery.autocomplete = "off";
  nameQuery.spellcheck = false;
  nameQuery.placeholder = "例：ペル";
  nameQuery.setAttribute("role", "combobox");
  nameQuery.setAttribute("aria-autocomplete", "list");
  nameQuery.setAttribute("aria-expanded", "false");
  nameQuery.setAttribute("aria-controls", "name-matches");
  nameQuery.setAttribute("aria-labelledby", nameHeading.id);
  nameQuery.setAttribute("aria-describedby", description.id);
  nameMatchList.id = "name-matches";
  nameMatchList.setAttribute("role", "listbox");
  nameMatchList.setAttribute("aria-label", "名前の候補");
  // The list scrolls, but the focus stays in the field (aria-activedescendant): a press
  // anywhere on the matches does not take it.
  nameMatchList.tabIndex = -1;
  namePopup.addEventListener("mousedown", (event) => event.preventDefault());
  namePopup.hidden = true;
  nameMore.hidden = true;
  namePopup.append(nameMatchList, nameMore);
  nameCount.id = "name-count";
  nameCount.className = "name-count visually-hidden";
  nameCount.setAttribute("role", "status");
  nameCount.setAttribute("aria-live", "polite");
  const combo = make("div", "name-combo");
  combo.append(nameQuery, namePopup);
  rosterToggle.type = "button";
  rosterToggle.id = "roster-toggle";
  rosterToggle.setAttribute("aria-expanded", "false");
  rosterToggle.setAttribute("aria-controls", "roster");
  const row = make("div", "name-row");
  row.append(combo, rosterToggle);
  rosterPanel.id = "roster";
  rosterPanel.hidden = true;
  rosterCaption.id = "roster-caption";
  rosterList.setAttribute("aria-labelledby", rosterCaption.id);
  rosterHead.setAttribute("aria-hidden", "true");
  rosterScroller.append(rosterList);
  rosterPanel.append(rosterCaption, rosterHead, rosterScroller);
  rosterScroller.addEventListener("scroll", () => {
    if (!listFrame) listFrame = requestAnimationFrame(drawListWindow);
  });
  rosterList.addEventListener("keydown", onListKey);
  // A row reached by a click or a screen reader becomes the one the Tab key returns to.
  rosterList.addEventListener("focusin", (event) => {
    const button = event.target.closest(".roster-entry");
    if (!button || Number(button.dataset.index) === listCurrent) return;
    const previous = listDrawn.get(listCurrent);
    if (previous) previous.firstChild.tabIndex = -1;
    listCurrent = Number(button.dataset.index);
    button.tabIndex = 0;
  });
  nameFinder.append(nameHeading, description, row, nameCount, rosterPanel);

  nameQuery.addEventListener("input", onNameInput);
  nameQuery.addEventListener("keydown", onNameKey);
  nameQuery.addEventListener("blur", closeMatches);
  rosterToggle.addEventListener("click", toggleRoster);
  // Other conditions or fresh data make the roster stale.
  for (const select of [sheetSelect, genderSelect, deviceSelect]) select.addEventListener("change", forgetRoster);
  refreshButton.addEventListener("click", forgetRoster);
  window.addEventListener("glimro-exit", () => {
    rosterGeneration++;
    closeMatches();
    nameQuery.disabled = true;
    rosterToggle.disabled = true;
    for (const button of rosterList.querySelectorAll("button")) button.disabled = true;
  });
}
