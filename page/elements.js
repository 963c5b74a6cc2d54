// The page script's shared ground: its limits, the page's elements, and the only ways text
// goes into the page. Part of the one script of index.html: its files share one scope.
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
const statusPeek = byId("status-peek");
const skipLink = byId("skip-to-dice");
const resultsHeading = byId("results-heading");
const deviceNote = byId("device-note");
const historyPanel = byId("history");
const historySummary = byId("history-summary");
const historyList = byId("history-list");
const pictureDialog = byId("picture-dialog");
const pictureTitle = byId("picture-dialog-title");
const pictureLarge = byId("picture-large");
const pictureClose = byId("picture-close");
const resultsHeader = document.querySelector(".results-header");
const results = byId("results");
const dataSummary = byId("data-summary");
const updatedAt = byId("updated-at");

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

// Decorative text, kept from assistive technology.
function decoration(text) {
  const span = make("span", "", text);
  span.setAttribute("aria-hidden", "true");
  return span;
}

// A link into a new browsing context, which its name says. The name is spokenText (the
// visible text unless given, which it must then contain) and the notice; children (the
// visible text unless given) are what shows.
function externalLink(text, href, { spokenText = text, children = [text] } = {}) {
  const link = make("a", "");
  link.append(...children);
  link.setAttribute("aria-label", `${spokenText}（新しいタブで開きます）`);
  const target = safeUrl(href);
  if (target) link.href = target;
  link.target = "_blank";
  link.rel = "noopener noreferrer";
  return link;
}
