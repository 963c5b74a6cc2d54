// The ten number slots: built once, read and checked before a search, marked while wrong.
// Part of the one script of index.html: its files share one scope.
const slots = [];
const slotErrors = [];

function buildSlots() {
  for (let k = 1; k <= SLOT_COUNT; k++) {
    const index = k - 1;
    const row = make("div", "number-row");
    const label = make("label", "slot-label", String(k).padStart(2, "0"));
    label.htmlFor = `number-${index}`;
    const input = make("input");
    input.type = "text";
    input.id = `number-${index}`;
    input.inputMode = "numeric";
    input.autocomplete = "off";
    input.placeholder = "番号を入力";
    input.maxLength = 16;
    // The name holds the visible label ("01"), for speech and voice control alike.
    input.setAttribute("aria-label", `入力${label.textContent}の番号`);
    const error = make("p", "field-error", "1以上の整数を入力してください");
    error.id = `error-${index}`;
    error.hidden = true;
    input.addEventListener("input", () => markSlot(index, false));
    input.addEventListener("paste", (event) => pasteList(event, index));
    row.append(label, input, error);
    numberList.append(row);
    slots.push(input);
    slotErrors.push(error);
  }
  for (let n = 1; n <= MAX_DICE; n++) diceCount.append(new Option(`${n}個`, String(n)));
}

// The most numbers a range such as 1〜5 stands for.
const RANGE_LIMIT = 10;

// The entries of a list as people write them: split at commas, ideographic commas, middle
// dots, slashes, semicolons and white space (after NFKC, which makes the full-width forms
// plain), a range of whole numbers (1〜5, 1～5, 1-5) standing for each of its numbers when
// it holds at most RANGE_LIMIT of them. Gives the entries (as typed, or the numbers of a
// range) and the ranges left whole because they were too long.
function typedEntries(text) {
  const entries = [];
  const tooLong = [];
  for (const part of text.split(/[\s,、，・･;；/／]+/u)) {
    if (part === "") continue;
    const range = /^([0-9]+)[-~〜‐－―–—]([0-9]+)$/u.exec(part.normalize("NFKC"));
    if (!range) {
      entries.push(part);
      continue;
    }
    const [from, to] = [BigInt(range[1]), BigInt(range[2])];
    if (from < 1n || to < from || to - from >= BigInt(RANGE_LIMIT) || to > MAX_NUMBER) {
      tooLong.push(part);
      entries.push(part);
      continue;
    }
    for (let n = from; n <= to; n++) entries.push(String(n));
  }
  return { entries, tooLong };
}

// Puts a list into the empty slots, first from index down, then from the top; the slot at
// index counts as empty when replacing is true. Says what went in and what did not fit.
function placeList(entries, index, replacing, tooLong = []) {
  const free = [];
  for (let offset = 0; offset < SLOT_COUNT; offset++) {
    const at = (index + offset) % SLOT_COUNT;
    if (slots[at].value.trim() === "" || (at === index && replacing)) free.push(at);
  }
  const placed = entries.slice(0, free.length);
  placed.forEach((entry, i) => {
    slots[free[i]].value = entry;
    markSlot(free[i], false);
  });
  const left = entries.slice(placed.length);
  status(`${placed.length}件を入力しました。` +
         (left.length > 0 ? `入りきらない${left.length}件（${left.join("、")}）は入力していません。` : "") +
         (tooLong.length > 0 ? `範囲は${RANGE_LIMIT}件までです：${tooLong.join("、")}` : ""),
         left.length > 0 || tooLong.length > 0);
  return left.length === 0 && tooLong.length === 0;
}

// A pasted list, or range, is spread over the slots; a single number is pasted as typed.
function pasteList(event, index) {
  const { entries, tooLong } = typedEntries(event.clipboardData?.getData("text") ?? "");
  if (entries.length < 2) return;
  event.preventDefault();
  const slot = slots[index];
  const replacing = slot.value.trim() === "" ||
    (slot.selectionStart === 0 && slot.selectionEnd === slot.value.length);
  placeList(entries, index, replacing, tooLong);
}

// Before a search, a slot that holds a list or a range (typed there) is spread as if
// pasted. Tells whether everything found a slot.
function spreadLists() {
  for (const [index, slot] of slots.entries()) {
    const { entries, tooLong } = typedEntries(slot.value);
    if (entries.length > 1 && !placeList(entries, index, true, tooLong)) return false;
  }
  return true;
}

// A slot is described by its error line only while that line shows.
function markSlot(index, invalid) {
  if (invalid) {
    slots[index].setAttribute("aria-invalid", "true");
    slots[index].setAttribute("aria-describedby", slotErrors[index].id);
  } else {
    slots[index].removeAttribute("aria-invalid");
    slots[index].removeAttribute("aria-describedby");
  }
  slotErrors[index].hidden = !invalid;
}

function emptySlots() {
  slots.forEach((slot, index) => {
    slot.value = "";
    markSlot(index, false);
  });
}

function isCharacterNumber(text) {
  if (!/^[0-9]+$/.test(text)) return false;
  const value = BigInt(text);
  return value > 0n && value <= MAX_NUMBER;
}

// The ten normalised slot texts, or null after marking what is wrong.
function readInputs() {
  if (!spreadLists()) return null;
  const inputs = [];
  let firstInvalid = null;
  let filled = 0;
  slots.forEach((slot, index) => {
    const text = slot.value.normalize("NFKC").trim();
    const invalid = text !== "" && !isCharacterNumber(text);
    markSlot(index, invalid);
    if (invalid && !firstInvalid) firstInvalid = slot;
    if (text !== "") filled++;
    inputs.push(text);
  });
  if (firstInvalid) {
    firstInvalid.focus();
    status("入力内容を確認してください。1以上の整数で検索できます。", true);
    return null;
  }
  if (filled === 0) {
    slots[0].focus();
    status("番号を1件以上入力してください。", true);
    return null;
  }
  return inputs;
}
