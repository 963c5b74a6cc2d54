// How the dice are thrown and what a draw says of itself: the options beside the dice count,
// the roll again and the re-roll of one die, the R shortcut, and the text a player copies
// into a chat. Part of the one script of index.html: its files share one scope.

// The options, off by default: with both off the page throws the plain dice (rollDice).
function drawOption(id, text, hint) {
  const label = make("label", "draw-option");
  const box = make("input");
  box.type = "checkbox";
  box.id = id;
  box.disabled = true;
  const words = make("span", "draw-option-text", text);
  const scope = make("span", "draw-option-hint", hint);
  scope.id = `${id}-hint`;
  box.setAttribute("aria-describedby", scope.id);
  label.append(box, words, scope);
  return { label, box };
}
const distinctOption = drawOption("draw-distinct", "重複なし", "この回の中で重複なし");
const existingOption = drawOption("draw-existing", "欠番を除く", "番号のない出目を出さない");
const distinctBox = distinctOption.box;
const existingBox = existingOption.box;
const diceNote = document.querySelector(".dice-panel .note");
{
  const group = make("div", "draw-options");
  group.setAttribute("role", "group");
  group.setAttribute("aria-label", "ダイスの振り方");
  group.append(distinctOption.label, existingOption.label);
  document.querySelector(".dice-settings").after(group);
}
// The option words in the result heading.
const drawState = make("span", "draw-state");
byId("results-heading").append(drawState);

const REPEAT_KEY = "R";
const stamp = new Intl.DateTimeFormat("ja-JP", {
  year: "numeric", month: "numeric", day: "numeric",
  hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23",
});

// The options of a draw in words, in the order of the controls; empty when none is on.
function optionWords(argument) {
  const words = [];
  if (argument && argument.distinct) words.push("この回の中で重複なし");
  if (argument && argument.existingOnly) words.push("欠番を除く");
  return words.join("・");
}

// The dice in notation, with their options: 3d38（この回の中で重複なし）.
function diceNotation(response) {
  const draw = response.draw;
  if (!draw || draw.kind === "search") return "";
  const count = groupsOf(response).length;
  const words = optionWords(draw.argument);
  return `${count}d${response.metadata.diceSides}${words ? `（${words}）` : ""}`;
}

function showDrawNote() {
  diceNote.textContent = distinctBox.checked ? "この回の中では、同じ出目は出ません。"
                                             : "同じ出目が複数回出ることもあります。";
}

// The call of the roll button: the plain dice while both options are off.
function rollCall() {
  const argument = { ...currentOptions(), count: Number(diceCount.value) };
  if (!distinctBox.checked && !existingBox.checked) return ["rollDice", argument];
  return ["drawCharacters",
    { ...argument, distinct: distinctBox.checked, existingOnly: existingBox.checked }];
}

// Marks an answer with how it was drawn, for its heading, its copy and the history.
function drawn(kind, argument, extra = {}) {
  return (response) => {
    response.draw = { kind, argument, at: new Date(), ...extra };
    return response;
  };
}

function roll() {
  const [method, argument] = rollCall();
  return run(method, argument, drawn("roll", argument));
}

// The same draw again, as the controls then read it again: the same sheet, conditions,
// count and options, on fresh data.
function rollAgain(response) {
  const argument = response.draw.argument;
  applySettings({ ...argument, count: argument.count, distinct: !!argument.distinct,
    existingOnly: !!argument.existingOnly });
  keepSettings();
  return roll();
}

// One die thrown again: a new face, none of the others' when the draw was distinct. The
// other dice stay as they were.
function rerollDie(response, slot) {
  const argument = response.draw.argument;
  const others = groupsOf(response).filter((g) => g.slot !== slot).map((g) => g.id);
  const again = { sheetName: argument.sheetName, gender: argument.gender, device: argument.device,
    count: 1, distinct: !!argument.distinct, existingOnly: !!argument.existingOnly };
  if (again.distinct) again.keep = others;
  return run("drawCharacters", again, (answer) => {
    const [group] = groupsOf(answer);
    const groups = groupsOf(response).map((g) => (g.slot === slot ? { ...group, slot } : g));
    return { ...answer, groups,
      draw: { kind: "reroll", argument, at: new Date(), slot } };
  });
}

// The buttons a drawn result offers: roll again beside the copy button, and a re-roll on
// each die's group.
function addDrawTools(tools, response) {
  if (!response.rolled || !response.draw || !response.draw.argument) return;
  const again = make("button", "again-button", "もう一度振る");
  again.type = "button";
  again.setAttribute("aria-keyshortcuts", REPEAT_KEY);
  const hint = make("span", "again-hint", `ショートカット：${REPEAT_KEY}キー（入力欄の外で）`);
  hint.id = "again-hint";
  again.setAttribute("aria-describedby", hint.id);
  again.disabled = busy || ended;
  again.addEventListener("click", () => rollAgain(response));
  tools.prepend(again, hint);
}

function addRerollButton(label, response, group) {
  if (!response.rolled || !response.draw || !response.draw.argument) return;
  if (response.draw.kind === "reroll" && response.draw.slot === group.slot) {
    label.append(make("span", "roll-tag reroll-tag", "振り直し"));
  }
  const button = make("button", "reroll-button", "この出目だけ振り直す");
  button.type = "button";
  button.setAttribute("aria-label", `入力${group.slot + 1}の出目${group.id}だけ振り直す`);
  button.disabled = busy || ended;
  button.addEventListener("click", () => rerollDie(response, group.slot));
  label.append(button);
}

// The heading says how the result on show was drawn.
function showDrawState(response) {
  const text = response ? diceNotation(response) : "";
  const reroll = response && response.draw && response.draw.kind === "reroll"
    ? `・入力${response.draw.slot + 1}を振り直し` : "";
  drawState.textContent = text ? `${text}${reroll}` : "";
  drawState.hidden = drawState.textContent === "";
}

// The status after a draw: the dice with their options, and which one was thrown again.
function announceDraw(response) {
  if (!response.rolled || !response.draw) return;
  const numbers = groupsOf(response).map((g) => g.id).join("、");
  const words = optionWords(response.draw.argument);
  if (response.draw.kind === "reroll") {
    const group = groupsOf(response).find((g) => g.slot === response.draw.slot);
    status(`入力${response.draw.slot + 1}のダイスを振り直しました。出目：${group ? group.id : ""}` +
           `（全体：${numbers}）`);
  } else if (words) {
    status(`${groupsOf(response).length}個の${response.metadata.diceSides}面ダイスを振りました` +
           `（${words}）。出目：${numbers}`);
  }
}

function setDrawBusy(value) {
  clearHistoryButton.disabled = value || ended;
  for (const button of results.querySelectorAll(".again-button, .reroll-button")) {
    button.disabled = value || ended;
  }
}

// A result as text for a chat: the conditions, when and how it was drawn, then one line per
// character with its picture link when it has one.
function shareText(response) {
  const next = response.metadata;
  const { conditions } = queryText(response);
  const groups = groupsOf(response);
  const numbers = groups.map((group) => group.id).join("、");
  const at = response.draw ? `${stamp.format(response.draw.at)} ` : "";
  const how = response.rolled
    ? `${diceNotation(response) || `${groups.length}d${next.diceSides}`}` +
      (response.draw && response.draw.kind === "reroll"
        ? `（入力${response.draw.slot + 1}を振り直し）` : "")
    : "検索";
  const lines = [conditions, `${at}${how}：${numbers}`];
  for (const group of groups) {
    const characters = charactersOf(group);
    if (characters.length === 0) lines.push(`${group.id}：該当なし`);
    for (const character of characters) {
      const link = safeUrl(character.imageLink) || safeUrl(character.imageUrl);
      lines.push(`${group.id}：${character.name}` +
                 `${next.filtered ? `（元番号 ${character.id}）` : ""}${link ? ` ${link}` : ""}`);
    }
  }
  return lines.join("\n");
}

// R rolls again when the focus is not in a field that takes text.
function wireDraw() {
  for (const box of [distinctBox, existingBox]) {
    box.addEventListener("change", () => {
      showDrawNote();
      keepSettings();
    });
  }
  diceCount.addEventListener("change", keepSettings);
  document.addEventListener("keydown", (event) => {
    if (event.key.toUpperCase() !== REPEAT_KEY || event.ctrlKey || event.metaKey || event.altKey ||
        event.isComposing || event.repeat) return;
    const target = event.target;
    if (target instanceof HTMLElement &&
        (target.isContentEditable || target.matches("input:not([type=checkbox]), textarea, select"))) {
      return;
    }
    if (pictureDialog.open) return;
    const again = results.querySelector(".again-button");
    if (!again || again.disabled) return;
    event.preventDefault();
    again.click();
  });
  showDrawNote();
}
