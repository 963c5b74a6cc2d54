/*
 * Turns WinHTTP's notifications into the flags that runStep waits on. A callback finds its call
 * through the tie, sets flags under Mu only while its hop is still current, and wakes the waiter
 * when a step ends. Closing first takes the handle out of the call, so the caller's thread and a
 * callback may both ask for it but only one does it.
 */
#include "sheet/download/download_winhttp_call.h"

#include <utility>

namespace glimro::sheet::winhttp {

void closeRequest(call& c, int hop) {
  HINTERNET request = nullptr;
  {
    std::lock_guard lock(c.Mu);
    if (c.Hop == hop) request = std::exchange(c.Request, nullptr);
  }
  // Closed outside Mu, because closing can bring on onStatus, which locks Mu itself.
  if (request != nullptr) WinHttpCloseHandle(request);
}

void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID /*info*/,
                       DWORD length) {
  auto* tie = reinterpret_cast<requestTie*>(context);
  if (tie == nullptr) return;
  call& c = *tie->Call;
  if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) {
    // The handshake is done and the request not yet sent: refuse an unaccepted server here.
    if (!tie->checks()) return;
    const bool accepted = tie->accepts(handle);
    {
      std::lock_guard lock(c.Mu);
      if (c.Hop != tie->Hop) return;
      c.Verified = accepted;
      if (!accepted) {
        c.StepDone = true;
        c.StepFailed = true;
      }
    }
    if (!accepted) {
      c.Changed.notify_all();
      closeRequest(c, tie->Hop);
    }
    return;
  }
  if (status == WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER) {
    std::lock_guard lock(c.Mu);
    if (c.Hop == tie->Hop) c.Opened = true;
    return;
  }
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    {
      std::lock_guard lock(c.Mu);
      // A handle closed in mid-step fails that step; one already finished keeps its result.
      if (c.Hop == tie->Hop && !c.StepDone) {
        c.StepDone = true;
        c.StepFailed = true;
      }
    }
    c.Changed.notify_all();
    // The tie may hold the last reference to c, so it goes after the notify.
    delete tie;
    return;
  }
  bool finished = true;
  bool failed = false;
  DWORD bytes = 0;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      // For a finished read, length is the byte count, 0 at the body's end.
      bytes = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      failed = true;
      break;
    default:
      finished = false;
  }
  if (!finished) return;
  {
    std::lock_guard lock(c.Mu);
    if (c.Hop != tie->Hop) return;
    c.StepDone = true;
    c.StepFailed = failed;
    c.BytesRead = bytes;
  }
  c.Changed.notify_all();
}

}  // namespace glimro::sheet::winhttp
