// What the loaded metadata says: the heading, the condition and data summaries, the
// search description, and whether search and roll can be used at all.
// Part of the one script of index.html: its files share one scope.
let metadata = null;
// Why the last call left no metadata, when it was not a failure to read the data: the
// device that a search or roll was refused for (it has left the data), or the program
// that did not answer at all.
let refusedDevice = "";
let unreachable = false;
// Whether any metadata has arrived in this tab.
let loadedOnce = false;

// Why search and roll cannot be used with this metadata (none after a failed call), or
// the empty text when they can.
function blockReason(next) {
  if (!next) {
    if (unreachable) return "アプリに接続できません。アプリを起動し直すと検索できます。";
    if (refusedDevice) return DEVICE_GONE;
    return "データを読み込めませんでした。「データを再確認」で読み込み直すと検索できます。";
  }
  if (next.deviceMissing === true) return DEVICE_GONE;
  if (!(next.diceSides > 0)) {
    return "条件に一致するキャラクターがいません。シートまたは条件を変更すると検索できます。";
  }
  return "";
}

const DEVICE_GONE = "選択した所持デバイスが見つかりません。所持デバイスを選び直すと検索できます。";

// The conditions as chosen in the selects, as units of the query summary.
function chosenUnits(sheetName, gender, device) {
  const units = [{ text: sheetName, whole: false }];
  if (gender) units.push({ text: `性別：${gender}` });
  if (device) units.push({ text: `所持デバイス：${device}`, whole: false });
  return units;
}

// "最大10件" stays on one line.
function describeSearch(next) {
  const reason = blockReason(next);
  if (reason) {
    searchDescription.textContent = reason;
    return;
  }
  searchDescription.replaceChildren(
    next.filtered ? `抽出後の番号（1〜${next.matchedCount}）を入力してください。`
                  : "A列の番号を入力してください。",
    "空欄を除いて、", make("span", "unit", "最大10件"), "を検索します。");
}

// Under the device select, the chosen device that the sheet no longer has: the select
// itself is too narrow to show its marker whole.
function noteMissingDevice(device) {
  deviceNote.hidden = device === "";
  deviceNote.textContent = device === "" ? "" : `「${device}」は現在のデータにありません。`;
  if (device === "") deviceSelect.removeAttribute("aria-describedby");
  else deviceSelect.setAttribute("aria-describedby", deviceNote.id);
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
  dataSummary.textContent = "データを読み込めませんでした";
  updatedAt.textContent = "";
}

// A search or roll refused because the chosen device has left the data: every part says
// so, as after a load that found it missing; the footer keeps the counts of its check time.
function showDeviceRefused() {
  metadata = null;
  const device = deviceSelect.value;
  refusedDevice = device;
  const option = deviceSelect.selectedOptions[0];
  if (option && option.value === device) option.text = `${device}（現在のデータにありません）`;
  noteMissingDevice(device);
  maxId.textContent = "0";
  describeSearch(null);
  const units = chosenUnits(sheetSelect.value, genderSelect.value, device);
  units.push({ text: "対象 0件" });
  showUnits(querySummary, units);
}

function updateMetadata(next) {
  metadata = next;
  loadedOnce = true;
  refusedDevice = "";
  unreachable = false;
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
  noteMissingDevice(remembered !== "" && !names.includes(remembered) ? remembered : "");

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
