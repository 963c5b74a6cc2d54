// The sheet download: one HTTPS GET of the workbook from the export endpoint, read into a
// snapshot. Fails with the user's message for each way the fetch can fail, or with the
// reader's. Thread-safe: each call builds and sends its own request and keeps nothing of the
// answer; only open connections to the service are kept for later calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "sheet/download/download_client.h"
#include "sheet/snapshot.h"
#include "sheet/xlsx/workbook.h"

namespace glimro::sheet {

// Sent as the User-Agent header, the only header the program sets itself.
inline constexpr std::string_view kUserAgent = "GlimroCharacterFinder/2.0";
// Bounds the whole exchange, from connecting to the end of the body.
inline constexpr std::chrono::seconds kDownloadTimeLimit{35};
// Redirects followed in a row.
inline constexpr long kMaxRedirects = 10;
// Body bytes read: one more than the reader accepts, so that it can refuse a larger body.
inline constexpr std::size_t kMaxDownloadBytes = kMaxWorkbookBytes + 1;

// No response came (network, TLS, time limit or cancellation before the headers, redirects).
inline constexpr std::string_view kNoResponseMessage =
    "最新のシートを取得できません。インターネット接続を確認して、もう一度お試しください。";
// The body broke off (connection, time limit or cancellation during the body).
inline constexpr std::string_view kBodyFailedMessage =
    "シートのダウンロードに失敗しました。もう一度お試しください。";

// The message for a status other than 200.
std::string statusMessage(int status);

// Where and how the workbook is fetched. The program always uses defaultDownloadSettings();
// tests point it at a loopback server with a root of their own and a time limit of their own.
struct downloadSettings {
  std::string URL;
  // A root certificate in PEM text that tests trust for their loopback server; empty in the
  // program, where the system's trust store alone decides.
  std::string ExtraTrustedRootPEM;
  std::chrono::milliseconds TimeLimit = kDownloadTimeLimit;
};

// The export endpoint, the system's trust store and the fixed time limit.
downloadSettings defaultDownloadSettings();

// The GET that the download sends for these settings.
downloadRequest sheetRequest(const downloadSettings& settings);

// Downloads the workbook as settings say and reads the sheet sheetName from it (the name goes
// to the reader unchanged). Its members are inflated while the body arrives, the rest of the
// read follows the body's end. FetchedAt is the wall clock right after the body was read.
result<snapshot> downloadSheetWith(const context& ctx, std::string_view sheetName,
                                   const downloadSettings& settings);

// The program's loaders: the named sheet, and the main sheet.
result<snapshot> downloadSheet(const context& ctx, std::string_view sheetName);
result<snapshot> downloadSnapshot(const context& ctx);

}  // namespace glimro::sheet
