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
  updateEmpty();
}

// A call disables the control that has the focus, and the browser then drops the focus;
// when the call ends the focus goes back, unless the user has moved it meanwhile. A
// search or roll button that stays disabled hands it to the button that repeats the call,
// or else to the refresh button, both beside the status that says why.
function restoreFocus(focused) {
  const active = document.activeElement;
  if (!focused || focused === document.body || !focused.isConnected) return;
  if (active && active !== document.body && active !== focused) return;
  const target = focused.disabled && (focused === searchButton || focused === rollButton)
    ? (retryButton.hidden ? refreshButton : retryButton) : focused;
  if (!target.disabled) target.focus({ preventScroll: true });
}

// In one column the status is fixed at the bottom of the window.
function statusFixed() {
  return getComputedStyle(statusBar).position === "fixed";
}

// Keeps the end of the page and a focused field clear of a fixed status.
function reserveStatusSpace() {
  const height = statusFixed() ? statusBar.getBoundingClientRect().height : 0;
  document.documentElement.style.setProperty("--status-space",
                                             height > 0 ? `${Math.ceil(height) + 16}px` : "0px");
}

// Brings the results heading and the status line into view when they are not, without
// touching the focus.
function revealResults() {
  const top = resultsHeader.getBoundingClientRect().top;
  // A status fixed to the window is always in view.
  const last = statusBox.hidden || statusFixed() ? resultsHeader : statusBox;
  const bottom = last.getBoundingClientRect().bottom;
  if (top >= 0 && bottom <= window.innerHeight) return;
  const still = window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  resultsHeader.scrollIntoView({ block: "start", behavior: still ? "auto" : "smooth" });
}

// Makes one call with the controls disabled (but keep) and waitText in the status. onAnswer
// takes the answer unless a newer call has started meanwhile; on a failure (the answer's
// handling included) nothing counts as loaded and the status shows the error, or
// failedText, with the button that runs retry when one is given. Resolves to whether the
// answer was taken.
async function calling(waitText, method, argument, onAnswer, failedText, { keep = null, retry = null } = {}) {
  const version = ++requestVersion;
  const focused = document.activeElement;
  let taken = false;
  setBusy(true, keep);
  status(waitText, false, true);
  try {
    const answer = await call(method, argument);
    if (version === requestVersion) {
      onAnswer(answer);
      taken = true;
    }
  } catch (error) {
    if (version === requestVersion) {
      showUnloaded();
      status(messageOf(error) || failedText, true);
      if (retry) {
        pendingRetry = retry;
        retryButton.hidden = false;
      }
      // In one column the status is in view where it stands.
      if (!statusFixed()) revealResults();
    }
  } finally {
    if (version === requestVersion) {
      setBusy(false);
      restoreFocus(focused);
    }
  }
  return taken;
}

// What the button beside a failed search's or roll's status repeats.
let pendingRetry = null;

// Loads the metadata. A change of a select during the load it started (keep) starts a
// newer load at once, whose answer wins; otherwise nothing happens while busy.
function loadMetadata({ keep = null, retry = null } = {}) {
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
  }, "読み込みに失敗しました。「データを再確認」で再試行してください。", { keep, retry });
}

// A search or a roll with its whole argument (the query options included); shape makes the
// answer into what is shown.
function run(method, argument, shape = (response) => response) {
  if (busy) return Promise.resolve(false);
  pendingRetry = null;
  const rolling = method !== "searchCharacters";
  const again = () => repeat(method, argument, shape);
  return calling(rolling ? "ダイスを振っています…" : "キャラクターを検索しています…", method,
                 argument, (response) => {
                   renderResponse(shape(response));
                   revealResults();
                 }, "取得に失敗しました。データを再確認してください。", { retry: again });
}

// The retry of a failed search or roll: the metadata again, then the same call with the
// same argument. The focus ends on the retry button if it fails again, else on the
// button of the call.
async function repeat(method, argument, shape) {
  if (busy) return;
  const again = () => repeat(method, argument, shape);
  if (await loadMetadata({ retry: again }) && blockReason(metadata) === "") {
    await run(method, argument, shape);
  }
  const active = document.activeElement;
  if (active && active !== document.body && active !== retryButton) return;
  const button = method === "searchCharacters" ? searchButton : rollButton;
  const target = !retryButton.hidden ? retryButton : button.disabled ? refreshButton : button;
  target.focus({ preventScroll: true });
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
    const retrying = !retryButton.hidden;
    status(retrying ? "今は検索できません。「もう一度試す」で、データを読み込み直してやり直せます。"
                    : `今は検索できません。${blockReason(metadata)}`, true);
    retryButton.hidden = !retrying;
  });
  rollButton.addEventListener("click", roll);
  retryButton.addEventListener("click", () => {
    if (pendingRetry) pendingRetry();
  });
  refreshButton.addEventListener("click", () => {
    clearResults();
    loadMetadata();
  });
  sheetSelect.addEventListener("change", () => onConditionChange(true, sheetSelect));
  genderSelect.addEventListener("change", () => onConditionChange(false, genderSelect));
  deviceSelect.addEventListener("change", () => onConditionChange(false, deviceSelect));
  clearButton.addEventListener("click", () => {
    if (busy) return;
    emptySlots();
    showEmpty();
    // While search and roll stay disabled, the status keeps saying why.
    if (blockReason(metadata) === "") status("");
    slots[0].focus();
  });
  window.addEventListener("glimro-exit", () => {
    requestVersion++;
    ended = true;
    pendingRetry = null;
    retryButton.hidden = true;
    if (pictureDialog.open) pictureDialog.close();
    setBusy(true);
    results.setAttribute("aria-busy", "false");
    document.documentElement.classList.remove("calling");
    searchDescription.textContent = "アプリが終了したため、検索できません。";
    document.title = `（終了）${PAGE_TITLE}`;
  });
  wirePicture();
  new ResizeObserver(reserveStatusSpace).observe(statusBar);
  window.addEventListener("resize", reserveStatusSpace);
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
