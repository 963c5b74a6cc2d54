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

// The numbers of a pasted list ("1、2、3", "1 2 3", "1,2,3" or one a line), or null when
// the text holds at most one, which the slot takes as typed.
function listedNumbers(text) {
  const parts = text.split(/[\s,、，;；]+/u).filter((part) => part !== "");
  return parts.length > 1 ? parts : null;
}

// A pasted list fills the slots from this one on, as far as the tenth.
function pasteList(event, index) {
  const numbers = listedNumbers(event.clipboardData?.getData("text") ?? "");
  if (!numbers) return;
  event.preventDefault();
  const placed = numbers.slice(0, SLOT_COUNT - index);
  placed.forEach((number, offset) => {
    slots[index + offset].value = number;
    markSlot(index + offset, false);
  });
  const left = numbers.length - placed.length;
  status(`${placed.length}件を入力しました。` +
         (left > 0 ? `入りきらない${left}件は入力していません。` : ""));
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
