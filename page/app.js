// The page's calls and its controls: one call at a time through the desktop bridge, the
// controls disabled while it runs, then the page started. Comes last in the one script of
// index.html, whose files share one scope.
// The controls that a call in flight disables; the slot inputs follow them.
const controls = [
  searchButton, clearButton, rollButton, diceCount,
  refreshButton, sheetSelect, genderSelect, deviceSelect, distinctBox, existingBox,
];
let busy = false;
let requestVersion = 0;
// The select that stays usable during the load its change started, so that arrow keys on
// it go on choosing; null otherwise.
let keptControl = null;
const PAGE_TITLE = document.title;

function call(method, argument) {
  const desktop = window.glimroDesktop;
  if (!desktop || typeof desktop.request !== "function") {
    return Promise.reject(new Error(""));
  }
  return desktop.request(method, argument);
}

// The message of an error that the bridge made from an answer (or its own Japanese
// text); the browser's own errors, such as a parser's, are in English and not shown.
function messageOf(error) {
  return error instanceof Error && error.name === "Error" ? error.message : "";
}

function currentOptions() {
  return { sheetName: sheetSelect.value, gender: genderSelect.value, device: deviceSelect.value };
}

function setBusy(value, keep = null) {
  busy = value;
  keptControl = value ? keep : null;
  for (const control of controls) control.disabled = value && control !== keep;
  for (const slot of slots) slot.disabled = value;
  for (const item of historyList.querySelectorAll("button")) item.disabled = value;
  setDrawBusy(value);
  results.setAttribute("aria-busy", value ? "true" : "false");
  // The waiting cursor belongs to a call in flight, not to controls disabled for good.
  document.documentElement.classList.toggle("calling", value);
  const blocked = value || blockReason(metadata) !== "";
  searchButton.disabled = blocked;
  rollButton.disabled = blocked;
  // After a failure the refresh button is the way back, and stands out as such.
  refreshButton.classList.toggle("wanted", !value && !metadata && !unreachable && !refusedDevice);
  updateEmpty();
}

// The server's refusal of a search or roll whose device has left the data.
const DEVICE_REFUSED = "選択した所持デバイスが見つかりません。データを再確認し、選び直してください。";

// Where the page sends the user when search and roll cannot be used: the device select
// when the chosen device has gone, the sheet select when nothing matches, the status when
// the program does not answer, else the refresh button, the one way back after any failure.
function wayBack() {
  if (refusedDevice || metadata?.deviceMissing === true) return deviceSelect;
  if (unreachable) return statusBox;
  if (!metadata) return refreshButton;
  return metadata.diceSides > 0 ? null : sheetSelect;
}

// A call disables the control that has the focus, and the browser then drops the focus;
// when the call ends the focus goes back, unless the user has moved it meanwhile. After a
// failure, or when search and roll stay disabled, it goes to the way back instead, except
// from the select whose change started the call (arrow keys on it go on choosing).
function restoreFocus(focused, { failed = false, moved = false } = {}) {
  const active = document.activeElement;
  if (active && active !== document.body && active !== focused) return;
  const back = wayBack();
  let target = focused && focused !== document.body && focused.isConnected ? focused : null;
  if (moved) target = resultsHeading;
  else if (back && focused !== keptSelect && (failed || !target || target.disabled ||
           target === refreshButton)) target = back;
  if (!target || target.disabled) return;
  if (target === statusBox) statusBox.tabIndex = -1;
  // The control the focus goes back to is where it was; a way back is brought into view.
  target.focus({ preventScroll: target === focused || target === resultsHeading });
}

// Brings the results heading, the status line and the line naming the result on show into
// view when they are not, without touching the focus. Tells whether it scrolled.
function revealResults() {
  const top = resultsHeader.getBoundingClientRect().top;
  // The line that says which query the result answers, else the status, else the heading.
  const last = results.querySelector(":scope > .result-tools") ?? (statusBox.hidden ? resultsHeader : statusBox);
  const bottom = last.getBoundingClientRect().bottom;
  if (top >= 0 && bottom <= window.innerHeight) return false;
  const still = window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  resultsHeader.scrollIntoView({ block: "start", behavior: still ? "auto" : "smooth" });
  return true;
}

// The select whose change started the load in flight (it stays usable), or null.
let keptSelect = null;
// The search or roll that failed last, which the refresh button repeats: { method, argument }.
let failedCall = null;

// Makes one call with the controls disabled (but keep) and waitText in the status. onAnswer
// takes the answer unless a newer call has started meanwhile, and tells whether it brought
// the results into view by scrolling (the focus then goes to their heading, which says
// what came). On a failure (the answer's handling included) nothing counts as loaded, a
// result on show is marked as the earlier one, and the status shows the error, or
// failedText. Resolves to whether the answer was taken.
async function calling(waitText, method, argument, onAnswer, failedText, { keep = null } = {}) {
  const version = ++requestVersion;
  const focused = document.activeElement;
  let taken = false;
  let failed = false;
  let moved = false;
  keptSelect = keep;
  refusedDevice = "";
  unreachable = false;
  setBusy(true, keep);
  status(waitText, false, true);
  try {
    const answer = await call(method, argument);
    if (version === requestVersion) {
      moved = onAnswer(answer) === true;
      taken = true;
    }
  } catch (error) {
    if (version === requestVersion) {
      failed = true;
      const message = messageOf(error);
      if (error && error.unreachable === true) {
        metadata = null;
        unreachable = true;
        describeSearch(null);
      } else if (message === DEVICE_REFUSED) {
        showDeviceRefused();
      } else {
        showUnloaded();
      }
      markEarlier();
      status(message || failedText, true);
    }
  } finally {
    if (version === requestVersion) {
      setBusy(false);
      restoreFocus(focused, { failed, moved });
      keptSelect = null;
    }
  }
  return taken;
}

// Loads the metadata. A change of a select during the load it started (keep) starts a
// newer load at once, whose answer wins; otherwise nothing happens while busy.
function loadMetadata({ keep = null } = {}) {
  if (busy && (keep === null || keep !== keptControl)) return Promise.resolve(false);
  metadata = null;
  return calling("スプレッドシートを確認しています…", "getMetadata", currentOptions(), (next) => {
    updateMetadata(next);
    if (next.deviceMissing) {
      status("選択した所持デバイスが見つかりません。選び直してください。", true);
    } else if (!(next.diceSides > 0)) {
      status("条件に一致するデータがありません。シートまたは条件を変更してください。", true);
    } else {
      status("");
    }
  }, "読み込みに失敗しました。「データを再確認」で再試行してください。", { keep });
}

// A search or a roll with its whole argument (the query options included); shape makes the
// answer into what is shown.
async function run(method, argument, shape = (response) => response) {
  if (busy) return false;
  const rolling = method !== "searchCharacters";
  const taken = await calling(rolling ? "ダイスを振っています…" : "キャラクターを検索しています…", method,
                              argument, (response) => {
                                renderResponse(shape(response));
                                return revealResults();
                              }, "取得に失敗しました。データを再確認してください。");
  failedCall = taken || busy ? null : { method, argument, shape };
  return taken;
}

// The refresh button. While everything works it starts afresh (the slots and results are
// cleared); after a failure it is the way back and keeps what was typed: the metadata
// again and then, if a search or roll had failed, the same call with the same argument.
async function refresh() {
  if (busy) return;
  const again = failedCall;
  if (metadata && !again) {
    clearResults();
    await loadMetadata();
    return;
  }
  failedCall = null;
  const loaded = await loadMetadata();
  if (!loaded) {
    if (!ended) failedCall = again;
  } else if (again && blockReason(metadata) === "") {
    await run(again.method, again.argument, again.shape);
  }
}

function onConditionChange(sheetChanged, select) {
  if (busy && select !== keptControl) return;
  if (sheetChanged) {
    genderSelect.value = "";
    deviceSelect.value = "";
  }
  tamerFilters.hidden = sheetSelect.value === SINGLE_SHEET;
  querySummary.textContent = "条件を確認しています…";
  maxId.textContent = "—";
  noteMissingDevice("");
  clearResults();
  loadMetadata({ keep: select });
}

function wire() {
  searchForm.addEventListener("submit", (event) => {
    event.preventDefault();
    if (busy) return;
    const inputs = readInputs();
    if (inputs) {
      const argument = { ...currentOptions(), inputs };
      run("searchCharacters", argument, drawn("search", argument));
    }
  });
  // With search disabled the browser drops Enter in a slot: the status says why.
  numberList.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.isComposing || busy || !searchButton.disabled) return;
    event.preventDefault();
    status(`今は検索できません。${blockReason(metadata)}`, true);
  });
  rollButton.addEventListener("click", roll);
  refreshButton.addEventListener("click", refresh);
  // The skip link goes to the roll button, or to the count while the roll cannot be used.
  // Its address (within the page) is given here: the markup carries only the source link's.
  skipLink.href = "#dice-heading";
  // The window then ends just below the roll button, so that the search buttons above it
  // stay in view where they fit.
  skipLink.addEventListener("click", (event) => {
    event.preventDefault();
    (rollButton.disabled ? diceCount : rollButton).focus({ preventScroll: true });
    rollButton.scrollIntoView({ block: "end" });
  });
  sheetSelect.addEventListener("change", () => onConditionChange(true, sheetSelect));
  genderSelect.addEventListener("change", () => onConditionChange(false, genderSelect));
  deviceSelect.addEventListener("change", () => onConditionChange(false, deviceSelect));
  clearButton.addEventListener("click", () => {
    if (busy) return;
    // A failed search or roll cleared away is not repeated by the way back.
    failedCall = null;
    emptySlots();
    showEmpty();
    // While search and roll stay disabled, the status keeps saying why.
    if (blockReason(metadata) === "") status("");
    slots[0].focus();
  });
  // The program has ended: one message, in the status (the bridge's); the summaries keep
  // what was last read, or go blank when nothing was.
  window.addEventListener("glimro-exit", () => {
    requestVersion++;
    ended = true;
    failedCall = null;
    if (pictureDialog.open) pictureDialog.close();
    setBusy(true);
    results.setAttribute("aria-busy", "false");
    document.documentElement.classList.remove("calling");
    searchDescription.textContent = "アプリが終了したため、検索できません。";
    if (!loadedOnce) {
      querySummary.textContent = "";
      dataSummary.textContent = "";
      maxId.textContent = "—";
    }
    document.title = `（終了）${PAGE_TITLE}`;
  });
  wirePicture();
  wirePeek();
}

// The source link opens a new tab, and says so; its arrow is hidden in the markup.
sourceLink.setAttribute("aria-label", "元のスプレッドシート（新しいタブで開きます）");
buildSlots();
wire();
buildNameFinder();
wirePictureFailure();
wireDraw();
wireStore();
showEmpty();
startKept();
