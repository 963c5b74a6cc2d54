// The results area: the empty state, and the cards of a search or a roll.
// Part of the one script of index.html: its files share one scope.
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

function clearResults() {
  emptySlots();
  showEmpty();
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
