// The desktop bridge: ties the page to the running program. The program puts it first in
// the page's head, each of the three placeholder string literals below replaced by its
// path prefix as a JSON string. Every address the bridge uses starts with that literal or
// is resolved against the event stream's address, so its requests stay on the page's origin.
var pageConnection = null;
var pageClient = null;
var desktopExiting = false;
// The event stream may fail for this long before the bridge asks whether the program still
// answers its health route; that question waits at most desktopProbeLimit for an answer.
var desktopStreamGrace = 3000;
var desktopProbeLimit = 2000;
var desktopGoneRequest = "アプリに接続できません。アプリが終了している可能性があります。" +
  "使うときは、アプリをもう一度起動してください。";
var desktopGoneStatus = "アプリは終了しています。このタブを閉じてください。" +
  "もう一度使うときは、アプリを起動し直してください。";
window.glimroDesktop = {
  request: async function (method, argument) {
    var body = argument === undefined ? {} : { argument: argument };
    var response;
    try {
      response = await fetch("@PREFIX@" + "api/" + method, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body)
      });
    } catch (e) {
      // The program did not answer at all: the page is told so, and (unless this was the
      // exit, which leaves the page as it was) the health route is asked at once whether
      // the program has gone.
      if (method !== "quit") probeDesktopPage();
      var gone = new Error(desktopGoneRequest);
      gone.unreachable = true;
      throw gone;
    }
    var answer = await response.json();
    if (!response.ok) {
      var message = answer && typeof answer.error === "string" ? answer.error : "";
      throw new Error(message || "取得に失敗しました。");
    }
    return answer;
  }
};
function connectDesktopPage() {
  if (pageConnection || desktopExiting) return;
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var id = "";
  for (var i = 0; i < bytes.length; i++) id += (bytes[i] < 16 ? "0" : "") + bytes[i].toString(16);
  pageClient = id;
  pageConnection = new EventSource("@PREFIX@" + "events?client=" + id);
  watchDesktopPage(pageConnection);
}
function disconnectDesktopPage() {
  var client = pageClient;
  pageClient = null;
  if (pageConnection) {
    pageConnection.close();
    pageConnection = null;
  }
  if (!client || desktopExiting) return;
  var body = JSON.stringify({ argument: { client: client } });
  var endpoint = "@PREFIX@" + "api/closePage";
  var queued = false;
  try {
    queued = navigator.sendBeacon(endpoint, new Blob([body], { type: "application/json" }));
  } catch (e) {
    queued = false;
  }
  if (!queued) {
    fetch(endpoint, {
      method: "POST",
      keepalive: true,
      headers: { "Content-Type": "application/json" },
      body: body
    }).catch(function () {});
  }
}
// Asks the health route whether the program still answers; resolves to true or false.
function desktopAlive(base) {
  var abort = new AbortController();
  var limit = setTimeout(function () { abort.abort(); }, desktopProbeLimit);
  return fetch(new URL("health", base).href, { cache: "no-store", signal: abort.signal })
    .then(function (response) { return response.ok; }, function () { return false; })
    .then(function (alive) {
      clearTimeout(limit);
      return alive;
    });
}
// After a call the program did not answer: a program that has gone ends the page now.
function probeDesktopPage() {
  var source = pageConnection;
  if (!source || desktopExiting) return;
  desktopAlive(source.url).then(function (alive) {
    if (!alive && pageConnection === source) endDesktopPage(desktopGoneStatus, "status error");
  });
}
// Once the stream has failed for desktopStreamGrace, the health route decides: a program
// that answers keeps the page (a stream the browser gave up on is opened again), one that
// does not has gone, and the page shows so instead of retrying for ever.
function watchDesktopPage(source) {
  var timer = null;
  function check() {
    timer = null;
    if (pageConnection !== source || desktopExiting || source.readyState === EventSource.OPEN) return;
    desktopAlive(source.url).then(function (alive) {
      if (pageConnection !== source || desktopExiting) return;
      if (!alive) {
        endDesktopPage(desktopGoneStatus, "status error");
      } else if (source.readyState === EventSource.CLOSED) {
        pageConnection = null;
        source.close();
        connectDesktopPage();
      } else if (source.readyState !== EventSource.OPEN) {
        timer = setTimeout(check, desktopStreamGrace);
      }
    });
  }
  source.addEventListener("open", function () {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  });
  source.addEventListener("error", function () {
    if (timer === null) timer = setTimeout(check, desktopStreamGrace);
  });
}
// The page's final state once the program has ended: disconnected without reporting a
// departure, every control disabled, and the status box (of class className) saying so,
// with the focus.
function endDesktopPage(text, className) {
  if (desktopExiting) return;
  desktopExiting = true;
  disconnectDesktopPage();
  window.dispatchEvent(new Event("glimro-exit"));
  var controls = document.querySelectorAll("button, input, select");
  for (var i = 0; i < controls.length; i++) controls[i].disabled = true;
  var status = document.getElementById("status");
  if (status) {
    status.hidden = false;
    status.className = className;
    status.textContent = text;
    // The focus, dropped with the disabled controls, goes to the message.
    status.tabIndex = -1;
    status.focus();
  }
}
connectDesktopPage();
window.addEventListener("pagehide", function () { disconnectDesktopPage(); });
window.addEventListener("pageshow", function () { connectDesktopPage(); });
document.addEventListener("DOMContentLoaded", function () {
  var button = document.getElementById("desktop-exit");
  if (!button) return;
  button.hidden = false;
  button.addEventListener("click", function () {
    button.disabled = true;
    window.glimroDesktop.request("quit").then(function () {
      endDesktopPage("アプリを終了しました。このタブを閉じてください。", "status");
    }, function () {
      button.disabled = false;
    });
  });
});
