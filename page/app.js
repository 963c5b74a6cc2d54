// The page's calls and its controls: one call at a time through the desktop bridge, the
// controls disabled while it runs, then the page started. Comes last in the one script of
// index.html, whose files share one scope.
// The controls that a call in flight disables; the slot inputs follow them.
const controls = [
  searchButton, clearButton, rollButton, diceCount,
  refreshButton, sheetSelect, genderSelect, deviceSelect,
];
let busy = false;
let requestVersion = 0;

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

function setBusy(value) {
  busy = value;
  for (const control of controls) control.disabled = value;
  for (const slot of slots) slot.disabled = value;
  results.setAttribute("aria-busy", value ? "true" : "false");
  // The waiting cursor belongs to a call in flight, not to controls disabled for good.
  document.documentElement.classList.toggle("calling", value);
  const blocked = value || blockReason(metadata) !== "";
  searchButton.disabled = blocked;
  rollButton.disabled = blocked;
}

// A call disables the control that has the focus, and the browser then drops the focus;
// when the call ends the focus goes back, unless the user has moved it meanwhile. A
// search or roll button that stays disabled hands it to the refresh button beside the
// status that says why.
function restoreFocus(focused) {
  const active = document.activeElement;
  if (!focused || focused === document.body || !focused.isConnected) return;
  if (active && active !== document.body && active !== focused) return;
  const target = focused.disabled && (focused === searchButton || focused === rollButton)
    ? refreshButton : focused;
  if (!target.disabled) target.focus({ preventScroll: true });
}

// Brings the results heading and the status line into view when they are not, without
// touching the focus.
function revealResults() {
  const top = resultsHeader.getBoundingClientRect().top;
  const bottom = (statusBox.hidden ? resultsHeader : statusBox).getBoundingClientRect().bottom;
  if (top >= 0 && bottom <= window.innerHeight) return;
  const still = window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  resultsHeader.scrollIntoView({ block: "start", behavior: still ? "auto" : "smooth" });
}

// Makes one call with the controls disabled and waitText in the status. onAnswer takes the
// answer unless a newer call has started meanwhile; on a failure (the answer's handling
// included) nothing counts as loaded and the status shows the error, or failedText.
async function calling(waitText, method, argument, onAnswer, failedText) {
  const version = ++requestVersion;
  const focused = document.activeElement;
  setBusy(true);
  status(waitText, false, true);
  try {
    const answer = await call(method, argument);
    if (version === requestVersion) onAnswer(answer);
  } catch (error) {
    if (version === requestVersion) {
      showUnloaded();
      status(messageOf(error) || failedText, true);
      revealResults();
    }
  } finally {
    if (version === requestVersion) {
      setBusy(false);
      restoreFocus(focused);
    }
  }
}

function loadMetadata() {
  if (busy) return;
  metadata = null;
  calling("スプレッドシートを確認しています…", "getMetadata", currentOptions(), (next) => {
    updateMetadata(next);
    if (next.deviceMissing) {
      status("選択した所持デバイスが見つかりません。選び直してください。", true);
    } else if (!(next.diceSides > 0)) {
      status("条件に一致するデータがありません。シートまたは条件を変更してください。", true);
    } else {
      status("");
    }
  }, "読み込みに失敗しました。「データを再確認」で再試行してください。");
}

function run(method, extra) {
  if (busy) return;
  const rolling = method === "rollDice";
  calling(rolling ? "ダイスを振っています…" : "キャラクターを検索しています…", method,
          { ...currentOptions(), ...extra }, (response) => {
            renderResponse(response);
            revealResults();
          }, "取得に失敗しました。データを再確認してください。");
}

function onConditionChange(sheetChanged) {
  if (busy) return;
  if (sheetChanged) {
    genderSelect.value = "";
    deviceSelect.value = "";
  }
  tamerFilters.hidden = sheetSelect.value === SINGLE_SHEET;
  querySummary.textContent = "条件を確認しています…";
  maxId.textContent = "—";
  clearResults();
  loadMetadata();
}

function wire() {
  searchForm.addEventListener("submit", (event) => {
    event.preventDefault();
    if (busy) return;
    const inputs = readInputs();
    if (inputs) run("searchCharacters", { inputs });
  });
  rollButton.addEventListener("click", () => run("rollDice", { count: Number(diceCount.value) }));
  refreshButton.addEventListener("click", () => {
    clearResults();
    loadMetadata();
  });
  sheetSelect.addEventListener("change", () => onConditionChange(true));
  genderSelect.addEventListener("change", () => onConditionChange(false));
  deviceSelect.addEventListener("change", () => onConditionChange(false));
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
    setBusy(true);
    results.setAttribute("aria-busy", "false");
    document.documentElement.classList.remove("calling");
  });
}

buildSlots();
wire();
showEmpty();
loadMetadata();
