// In one column the status stands above the results, often out of view: a short copy of
// it (two lines at most) then shows at the bottom of the window, until the status itself
// comes into view or the copy is tapped, which brings the status into view. The copy is
// hidden from assistive technology, for which the status is the live region.
// Part of the one script of index.html: its files share one scope.
const oneColumn = window.matchMedia("(max-width: 37.5em)");

function statusInView() {
  if (statusBox.hidden) return false;
  const box = statusBox.getBoundingClientRect();
  return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;
}

// Keeps the end of the page and a focused field clear of the copy while it shows.
function reservePeekSpace() {
  const height = statusPeek.hidden ? 0 : statusPeek.getBoundingClientRect().height;
  document.documentElement.style.setProperty("--status-space",
                                             height > 0 ? `${Math.ceil(height) + 16}px` : "0px");
}

function hidePeek() {
  if (statusPeek.hidden) return;
  statusPeek.hidden = true;
  reservePeekSpace();
}

// A new status shows in the copy when the status is out of view.
function updatePeek() {
  const text = statusBox.textContent;
  if (!oneColumn.matches || statusBox.hidden || text === "" || statusInView()) {
    hidePeek();
    return;
  }
  statusPeek.className = statusBox.classList.contains("error") ? "status-peek error" : "status-peek";
  const line = make("span", "peek-text", text);
  if (statusBox.querySelector(".spinner")) statusPeek.replaceChildren(make("span", "spinner"), line);
  else statusPeek.replaceChildren(line);
  statusPeek.hidden = false;
  reservePeekSpace();
}

function wirePeek() {
  new MutationObserver(updatePeek).observe(statusBox, {
    childList: true, characterData: true, subtree: true, attributes: true,
    attributeFilter: ["class", "hidden"] });
  new IntersectionObserver((entries) => {
    if (entries.some((entry) => entry.isIntersecting && entry.intersectionRatio > 0.98)) hidePeek();
  }, { threshold: [0, 1] }).observe(statusBox);
  statusPeek.addEventListener("click", () => {
    hidePeek();
    const still = window.matchMedia("(prefers-reduced-motion: reduce)").matches;
    statusBox.scrollIntoView({ block: "center", behavior: still ? "auto" : "smooth" });
  });
  // A window that changes width shows no old status anew.
  oneColumn.addEventListener("change", hidePeek);
  updatePeek();
}
