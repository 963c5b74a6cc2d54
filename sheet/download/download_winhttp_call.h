// One download call as WinHTTP's callbacks see it: what the caller's thread and the
// callbacks share, the tie from a request handle back to its call, and one asynchronous step
// waited for with the call's deadline and its caller's context. Included by the WinHTTP
// client only.
#pragma once

#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sheet/download/download_winhttp_trust.h"

namespace glimro::sheet::winhttp {

using steadyClock = std::chrono::steady_clock;

// Bytes asked of one read.
constexpr DWORD kChunkBytes = 64 * 1024;

// What the caller's thread and WinHTTP's callbacks share during one call. Hop numbers the
// requests of the call (one per redirect); a callback of an earlier hop changes nothing.
struct call {
  std::mutex Mu;
  std::condition_variable Changed;
  // Guarded by Mu.
  bool Ended = false;  // the caller's context has ended
  int Hop = 0;
  HINTERNET Request = nullptr;  // the current hop's request until someone closes it
  bool StepDone = false;        // the step in flight on the current hop has finished
  bool StepFailed = false;
  DWORD BytesRead = 0;    // of the last read
  bool Verified = false;  // our own check accepted the current hop's server
  bool Opened = false;    // the current hop's request set out to open a connection
};

// Tied to one request handle as its context value; freed when WinHTTP lets go of the handle,
// so that a callback never outlives what it writes to.
struct requestTie {
  std::shared_ptr<call> Call;
  int Hop = 0;
  // How the server is checked beside WinHTTP's own checks: against the extra root when
  // there is one; else, with CheckSystem, against the system's store for Host.
  std::shared_ptr<const extraRoot> Trust;
  bool CheckSystem = false;
  std::wstring Host;
  std::vector<char> Chunk = std::vector<char>(kChunkBytes);

  bool checks() const { return Trust != nullptr || CheckSystem; }
  bool accepts(HINTERNET request) const {
    return Trust != nullptr ? Trust->accepts(request) : systemAccepts(request, Host);
  }
};

// Closes hop's request unless someone already has.
void closeRequest(call& c, int hop);

// Reports WinHTTP's progress on a request to its call; the request's context value is its
// requestTie, which this frees when WinHTTP lets go of the handle.
void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                       DWORD length);

enum class step { done, failed, stopped };

// Starts one asynchronous step with start() and waits for its end, the deadline or the end
// of the caller's context; on the last two the request is closed.
template <typename startFn>
step runStep(call& c, steadyClock::time_point deadline, startFn start) {
  {
    std::lock_guard lock(c.Mu);
    if (c.Ended) return step::stopped;
    c.StepDone = false;
    c.StepFailed = false;
    c.BytesRead = 0;
  }
  if (!start()) return step::failed;
  std::unique_lock lock(c.Mu);
  c.Changed.wait_until(lock, deadline, [&] { return c.StepDone || c.Ended; });
  if (c.Ended || !c.StepDone) {
    const int hop = c.Hop;
    lock.unlock();
    closeRequest(c, hop);
    return step::stopped;
  }
  return c.StepFailed ? step::failed : step::done;
}

}  // namespace glimro::sheet::winhttp
