// A card's picture and what stands in for it: a picture that fails to load (the file host
// refuses thumbnails under load) gives way to a labelled box that retries it or opens the
// original, a row without a picture says so, and no broken picture ever shows. Pictures
// below the fold load only as they come near. Part of the one script of index.html: its
// files share one scope.

// What a picture that cannot be shown says; its box always holds the link it points to.
const kPictureFailure = ["画像を表示できません。", "下のリンクから確認できます。"];

// A neutral box with a text and, when given, its actions.
function pictureBox(className, lines, actions = []) {
  const box = make("div", `image-failure-box ${className}`);
  box.append(make("p", "image-failure", lines.join("\n")));
  if (actions.length > 0) {
    const row = make("div", "image-actions");
    row.append(...actions);
    box.append(row);
  }
  return box;
}

// The link to the picture as its source has it: the cell's link, else the picture itself.
function originalLink(character, source) {
  const address = safeUrl(character.imageLink) || source;
  if (!address) return null;
  return externalLink("元の画像を開く", address, {
    spokenText: `${character.name}の元の画像を開く`, children: ["元の画像を開く ", decoration("↗")] });
}

// The picture area of a card.
function pictureArea(character) {
  const area = make("div", "image-area");
  const source = safeUrl(character.imageUrl);
  if (!character.imageUrl) {
    area.append(pictureBox("image-none", ["画像リンクが設定されていません。"]));
    return area;
  }
  if (!source) {
    const link = originalLink(character, "");
    area.append(pictureBox("image-failed", kPictureFailure, link ? [link] : []));
    return area;
  }

  const opener = make("button", "image-button");
  opener.type = "button";
  opener.setAttribute("aria-label", `${character.name}の画像を拡大`);
  opener.addEventListener("click", () => showPicture(opener, character.name, source));
  const retry = make("button", "secondary image-retry", "再読み込み");
  retry.type = "button";
  retry.setAttribute("aria-label", `${character.name}の画像を再読み込み`);
  const link = originalLink(character, source);
  const failed = pictureBox("image-failed", kPictureFailure, link ? [retry, link] : [retry]);
  failed.hidden = true;

  // A fresh element for every try: the browser then asks the host again.
  const load = () => {
    const image = make("img", "character-image");
    image.alt = `${character.name}の画像`;
    image.loading = "lazy";
    image.decoding = "async";
    image.referrerPolicy = "no-referrer";
    image.addEventListener("error", () => {
      const focused = document.activeElement === opener;
      opener.hidden = true;
      failed.hidden = false;
      area.classList.add("failed");
      if (focused) retry.focus({ preventScroll: true });
    });
    image.addEventListener("load", () => area.classList.remove("failed"));
    image.src = source;
    opener.replaceChildren(image);
  };
  retry.addEventListener("click", () => {
    failed.hidden = true;
    opener.hidden = false;
    load();
    // The focus goes to the picture, or back to the retry once it has failed again.
    opener.focus({ preventScroll: true });
  });
  load();
  area.append(opener, failed);
  return area;
}

// The larger picture fails as quietly: a text instead of a broken picture.
function wirePictureFailure() {
  const failure = make("p", "image-failure picture-dialog-failure", "画像を読み込めませんでした");
  failure.hidden = true;
  pictureLarge.after(failure);
  pictureLarge.addEventListener("error", () => {
    if (!pictureLarge.getAttribute("src")) return;
    pictureLarge.hidden = true;
    failure.hidden = false;
  });
  pictureDialog.addEventListener("close", () => {
    pictureLarge.hidden = false;
    failure.hidden = true;
  });
}
