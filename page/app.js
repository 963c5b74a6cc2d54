"use strict";
(() => {
  // Number of input slots and the most dice one roll may throw.
  const SLOT_COUNT = 10;
  const MAX_DICE = 10;
  // The largest number the page can carry exactly (2^53 - 1).
  const MAX_NUMBER = 9007199254740991n;
  const SINGLE_SHEET = "ペルキア単体";

  const byId = (id) => document.getElementById(id);
  const heading = byId("app-heading");
  const sourceLink = byId("source-link");
  const sheetSelect = byId("sheet-name");
  const tamerFilters = byId("tamer-filters");
  const genderSelect = byId("gender");
  const deviceSelect = byId("device");
  const querySummary = byId("query-summary");
  const searchForm = byId("search-form");
  const searchDescription = byId("search-description");
  const numberList = byId("number-list");
  const searchButton = byId("search-button");
  const clearButton = byId("clear-button");
  const diceCount = byId("dice-count");
  const rollButton = byId("roll-button");
  const maxId = byId("max-id");
  const resultCount = byId("result-count");
  const refreshButton = byId("refresh-button");
  const statusBox = byId("status");
  const resultsHeader = document.querySelector(".results-header");
  const results = byId("results");
  const dataSummary = byId("data-summary");
  const updatedAt = byId("updated-at");

  // The controls that a call in flight disables; the slot inputs follow them.
  const controls = [
    searchButton, clearButton, rollButton, diceCount,
    refreshButton, sheetSelect, genderSelect, deviceSelect,
  ];
  const slots = [];
  const slotErrors = [];

  let metadata = null;
  let busy = false;
  let requestVersion = 0;

  const grouped = new Intl.NumberFormat("ja-JP");
  const timeParts = new Intl.DateTimeFormat("ja-JP", {
    month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit", hourCycle: "h23",
  });

  // Every text goes into the page as text: this is the only way elements get content.
  function make(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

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

  // Why search and roll cannot be used with this metadata (none after a failed call), or
  // the empty text when they can.
  function blockReason(next) {
    if (!next) return "データを読み込めませんでした。「データを再確認」で読み込み直すと検索できます。";
    if (next.deviceMissing === true) {
      return "選択した所持デバイスが見つかりません。所持デバイスを選び直すと検索できます。";
    }
    if (!(next.diceSides > 0)) {
      return "条件に一致するキャラクターがいません。シートまたは条件を変更すると検索できます。";
    }
    return "";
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

  function status(text, isError = false, loading = false) {
    statusBox.replaceChildren();
    statusBox.hidden = text === "";
    statusBox.className = isError ? "status error" : "status";
    if (loading) {
      const spinner = make("span", "spinner");
      spinner.setAttribute("aria-hidden", "true");
      statusBox.append(spinner);
    }
    statusBox.append(text);
  }

  function showEmpty() {
    const empty = make("div", "empty");
    const icon = make("div", "empty-icon", "⚄");
    icon.setAttribute("aria-hidden", "true");
    empty.append(
      icon,
      make("h3", "", "キャラクターを探してみましょう"),
      make("p", "", "番号を入力して検索するか、\nダイスを振ってキャラクターを表示できます。"),
      make("p", "small", "画像とシートの情報を、まとめて確認できます。"),
    );
    results.replaceChildren(empty);
    resultCount.textContent = "";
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

  function clearResults() {
    emptySlots();
    showEmpty();
  }

  function formatTime(text) {
    const date = new Date(text);
    if (Number.isNaN(date.getTime())) return "";
    const part = {};
    for (const { type, value } of timeParts.formatToParts(date)) part[type] = value;
    return `${part.month}/${part.day} ${part.hour}:${part.minute}`;
  }

  // Texts of a summary line: each short unit is kept on one line, the units may break
  // apart at their separators.
  function showUnits(element, units) {
    const parts = [];
    for (const [index, unit] of units.entries()) {
      if (index > 0) parts.push(" / ");
      parts.push(unit.whole === false ? unit.text : make("span", "unit", unit.text));
    }
    element.replaceChildren(...parts);
  }

  // The conditions as chosen in the selects, as units of the query summary.
  function chosenUnits(sheetName, gender, device) {
    const units = [{ text: sheetName, whole: false }];
    if (gender) units.push({ text: `性別：${gender}` });
    if (device) units.push({ text: `所持デバイス：${device}`, whole: false });
    return units;
  }

  function describeSearch(next) {
    const reason = blockReason(next);
    searchDescription.textContent = reason ||
      (next.filtered ? `抽出後の番号（1〜${next.matchedCount}）を入力してください。`
                     : "A列の番号を入力してください。") +
      "空欄を除いて、最大10件を検索します。";
  }

  // After a failed call nothing counts as loaded: the heading names the chosen sheet, and
  // the summaries say that it could not be read.
  function showUnloaded() {
    metadata = null;
    heading.textContent = sheetSelect.value;
    maxId.textContent = "—";
    describeSearch(null);
    const units = chosenUnits(sheetSelect.value, genderSelect.value, deviceSelect.value);
    units.push({ text: "読み込めませんでした" });
    showUnits(querySummary, units);
    dataSummary.textContent = "シートを読み込めませんでした";
    updatedAt.textContent = "";
  }

  function updateMetadata(next) {
    metadata = next;
    maxId.textContent = grouped.format(next.diceSides);
    heading.textContent = next.sheetName;
    describeSearch(next);

    const remembered = deviceSelect.value;
    const names = Array.isArray(next.deviceOptions) ? next.deviceOptions : [];
    const options = [new Option("指定なし", "")];
    for (const name of names) options.push(new Option(name, name));
    if (remembered !== "" && !names.includes(remembered)) {
      options.push(new Option(`${remembered}（現在のデータにありません）`, remembered));
    }
    deviceSelect.replaceChildren(...options);
    deviceSelect.value = remembered;

    const filters = next.filters || {};
    const query = chosenUnits(next.sheetName, filters.gender, filters.device);
    query.push({ text: `対象 ${grouped.format(next.matchedCount)}件` });
    showUnits(querySummary, query);

    const data = [{ text: `${grouped.format(next.characterCount)}件のキャラクター` }];
    if (!next.filtered && next.missingCount) data.push({ text: `欠番 ${next.missingCount}件` });
    if (next.duplicateCount) data.push({ text: `番号の重複 ${next.duplicateCount}件` });
    if (next.invalidCount) data.push({ text: `無効な番号 ${next.invalidCount}行` });
    showUnits(dataSummary, data);

    const time = formatTime(next.fetchedAt);
    updatedAt.textContent = time ? `確認 ${time}` : "";

    const link = safeUrl(next.sheetUrl);
    if (link) sourceLink.href = link;
  }

  // An address is used only when the browser parses it and it is HTTPS.
  function safeUrl(value) {
    if (typeof value !== "string" || value === "") return "";
    try {
      const url = new URL(value);
      return url.protocol === "https:" ? url.href : "";
    } catch {
      return "";
    }
  }

  function externalLink(text, href) {
    const link = make("a", "", text);
    const target = safeUrl(href);
    if (target) link.href = target;
    link.target = "_blank";
    link.rel = "noopener noreferrer";
    return link;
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

  async function loadMetadata() {
    if (busy) return;
    metadata = null;
    const version = ++requestVersion;
    const focused = document.activeElement;
    setBusy(true);
    status("スプレッドシートを確認しています…", false, true);
    try {
      const next = await call("getMetadata", currentOptions());
      if (version !== requestVersion) return;
      updateMetadata(next);
      if (next.deviceMissing) {
        status("選択した所持デバイスが見つかりません。選び直してください。", true);
      } else if (!(next.diceSides > 0)) {
        status("条件に一致するデータがありません。シートまたは条件を変更してください。", true);
      } else {
        status("");
      }
    } catch (error) {
      if (version === requestVersion) {
        showUnloaded();
        status(messageOf(error) || "読み込みに失敗しました。「データを再確認」で再試行してください。", true);
        revealResults();
      }
    } finally {
      if (version === requestVersion) {
        setBusy(false);
        restoreFocus(focused);
      }
    }
  }

  async function run(method, extra) {
    if (busy) return;
    const version = ++requestVersion;
    const focused = document.activeElement;
    setBusy(true);
    const rolling = method === "rollDice";
    status(rolling ? "ダイスを振っています…" : "キャラクターを検索しています…", false, true);
    try {
      const response = await call(method, { ...currentOptions(), ...extra });
      if (version === requestVersion) {
        renderResponse(response);
        revealResults();
      }
    } catch (error) {
      if (version === requestVersion) {
        showUnloaded();
        status(messageOf(error) || "取得に失敗しました。データを再確認してください。", true);
        revealResults();
      }
    } finally {
      if (version === requestVersion) {
        setBusy(false);
        restoreFocus(focused);
      }
    }
  }

  function renderResponse(response) {
    updateMetadata(response.metadata);
    const filtered = response.metadata.filtered === true;
    const groups = Array.isArray(response.groups) ? response.groups : [];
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
      section.append(label);

      const characters = Array.isArray(group.characters) ? group.characters : [];
      if (characters.length > 0) {
        found++;
        if (characters.length > 1) {
          section.append(make("p", "duplicate", `同じ番号が${characters.length}件あります。すべて表示します。`));
        }
        for (const character of characters) section.append(card(character, group.id, filtered));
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
    results.replaceChildren(grid);
    resultCount.textContent = `${found} / ${groups.length}件が一致`;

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
  }

  function card(character, searchNumber, filtered) {
    const article = make("article", "character-card");

    const title = make("div", "card-title");
    title.append(
      make("h3", "", character.name),
      make("p", "card-number",
           filtered ? `抽出番号 ${searchNumber} / 元番号 ${character.id}` : `No. ${character.id}`),
    );

    const area = make("div", "image-area");
    const failure = make("p", "image-failure",
                         character.imageUrl ? "画像を表示できません。\n下のリンクから確認できます。"
                                            : "画像リンクが設定されていません。");
    const source = safeUrl(character.imageUrl);
    if (source) {
      const image = make("img", "character-image");
      image.alt = `${character.name}の画像`;
      image.loading = "lazy";
      image.decoding = "async";
      image.referrerPolicy = "no-referrer";
      image.addEventListener("error", () => {
        image.hidden = true;
        failure.hidden = false;
      });
      failure.hidden = true;
      image.src = source;
      area.append(image);
    }
    area.append(failure);

    const linkRow = make("div", "image-link-row");
    if (safeUrl(character.imageLink)) {
      linkRow.append(externalLink("画像の元リンクを開く ↗", character.imageLink));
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
      input.setAttribute("aria-label", `入力${k}の番号`);
      const error = make("p", "field-error", "1以上の整数を入力してください");
      error.id = `error-${index}`;
      error.hidden = true;
      input.addEventListener("input", () => markSlot(index, false));
      row.append(label, input, error);
      numberList.append(row);
      slots.push(input);
      slotErrors.push(error);
    }
    for (let n = 1; n <= MAX_DICE; n++) diceCount.append(new Option(`${n}個`, String(n)));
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
})();
