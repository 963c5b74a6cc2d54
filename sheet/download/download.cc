/*
 * Fetches the workbook with one HTTPS GET and passes the body to the reader, giving each kind of
 * failed exchange its own message. The shorter entry points fill in defaults and end in
 * downloadSheetWith. There the inflater is fed during the transfer and used by the parse, so it
 * must outlive both.
 */
#include "sheet/download/download.h"

#include <optional>

#include "sheet/service.h"
#include "sheet/xlsx/workbook.h"
#include "sheet/xlsx/zip_ahead.h"

namespace glimro::sheet {

std::string statusMessage(int status) {
  return "シートを取得できません（HTTP " + std::to_string(status) +
         "）。シートの公開状態を確認してください。";
}

downloadSettings defaultDownloadSettings() {
  downloadSettings settings;
  settings.URL = exportURL();
  return settings;
}

downloadRequest sheetRequest(const downloadSettings& settings) {
  downloadRequest request;
  request.URL = settings.URL;
  request.UserAgent = std::string(kUserAgent);
  request.TimeLimit = settings.TimeLimit;
  request.MaxRedirects = kMaxRedirects;
  // A 40 MiB body is cut at 33,554,433 bytes yet still arrives as a 200, one byte too long for the
  // reader.
  request.MaxBodyBytes = kMaxDownloadBytes;
  request.ExtraTrustedRootPEM = settings.ExtraTrustedRootPEM;
  return request;
}

result<snapshot> downloadSheetWith(const context& ctx, std::string_view sheetName,
                                   const downloadSettings& settings) {
  // The workbook's members are inflated while the rest of it arrives; the read takes them.
  zipInflateAhead ahead;
  downloadRequest request = sheetRequest(settings);
  // Each view is the whole body so far, not just the new bytes.
  request.OnBody = [&ahead](std::string_view body) { ahead.feed(body); };
  downloadOutcome outcome = httpsGet(ctx, request);
  // Kind is checked before Status because a body that broke off also carries 200 and would pass
  // the status check below.
  switch (outcome.Kind) {
    case downloadOutcome::kind::noResponse:
      return fail(kNoResponseMessage);
    case downloadOutcome::kind::bodyFailed:
      return fail(kBodyFailedMessage);
    case downloadOutcome::kind::response:
      break;
  }
  // Even 204 fails here, since only a 200 body is read.
  if (outcome.Status != 200) return fail(statusMessage(outcome.Status));
  // The time of the download: after the body's end, before the reading begins.
  const auto fetchedAt = std::chrono::system_clock::now();
  return parseWorkbook(ctx, outcome.Body, fetchedAt, sheetName, &ahead);
}

result<snapshot> downloadSheet(const context& ctx, std::string_view sheetName) {
  return downloadSheetWith(ctx, sheetName, defaultDownloadSettings());
}

result<snapshot> downloadSnapshot(const context& ctx) { return downloadSheet(ctx, kMainSheet); }

}  // namespace glimro::sheet
