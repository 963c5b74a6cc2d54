// Figures of the workbook reader, each workbook measured in a child process of its own so
// that its peak memory is its own: the processor time of parseWorkbook and its rate over the
// decompressed XML, against four baselines over the same members in the same run —
// (a) inflate alone, (b) inflate feeding expat with empty callbacks (when built with expat),
// (c) inflate feeding a memchr scan for '<', (d) inflate feeding the XML scanner with a
// handler that does nothing, called directly as the workbook's large parts are (xmlHandlerFor)
// — plus peak memory and allocations per call, and (d) again with the handler called through
// its virtual functions, as the small parts are.
//
//   reader_bench [--untuned] [FIXTURES_DIR [WORK_DIR]]
//
// The allocator is set up as the programs set it up (platform::tuneMemory), unless
// --untuned asks for the C library's defaults.
//
// FIXTURES_DIR holds rows-1000.xlsx and rows-50000.xlsx; the largest workbook the limits
// accept (all members together just under 128 MiB uncompressed) and two hostile ones of
// about 130 KB (one shared string of 120 MiB, as text and as a CDATA section) are generated
// into WORK_DIR on first use.
#ifdef GLIMRO_BENCH_EXPAT
#include <expat.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sheet/snapshot.h"
#include "sheet/xlsx/workbook.h"
#include "sheet/xlsx/xml_read_test_util.h"
#include "sheet/xlsx/xml_scanner.h"
#include "sheet/xlsx/xml_straight_run.h"
#include "sheet/xlsx/zip.h"
#include "sheet/xlsx/zip_writer_test_util.h"

namespace {

using namespace glimro::sheet;

// Allocations through operator new (the reader's own; zlib and expat allocate with malloc).
std::atomic<std::size_t> newCalls{0}, newBytes{0};

// The same piece size as the reader uses.
constexpr std::size_t kPiece = 64 * 1024;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field) + 1);
  return -1;
}

// Processor time of this process: the machine may be shared, and waiting for a processor
// is no cost of the reader.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Processor time of one call of f.
template <typename F>
double cpuSeconds(F&& f) {
  double start = cpuSeconds();
  f();
  return cpuSeconds() - start;
}

// The members parseWorkbook reads for the main sheet of the bench workbooks.
const std::vector<std::string> kMembers = {"xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                           "xl/sharedStrings.xml", "xl/worksheets/sheet1.xml",
                                           "xl/worksheets/_rels/sheet1.xml.rels"};

// Streams every member that exists through `consume(piece)`; gives the bytes streamed.
template <typename Consume>
std::uint64_t streamMembers(const zipArchive& archive, Consume&& consume,
                            std::vector<char>& buffer) {
  std::uint64_t total = 0;
  for (const std::string& name : kMembers) {
    for (const zipEntry& e : archive.Entries) {
      if (e.Name != name) continue;
      auto reader = zipReader::open(archive, e, kMemberReadLimit);
      if (!reader) std::abort();
      for (;;) {
        auto n = reader->read(buffer);
        if (!n) std::abort();
        if (*n == 0) break;
        total += *n;
        consume(std::string_view(buffer.data(), *n));
      }
    }
  }
  return total;
}

#ifdef GLIMRO_BENCH_EXPAT
void XMLCALL emptyStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL emptyEnd(void*, const XML_Char*) {}
void XMLCALL emptyText(void*, const XML_Char*, int) {}
#endif

// Descends into every element and keeps nothing; the scanner's run is compiled for it.
struct emptyHandler final : xmlHandlerFor<emptyHandler> {
  xmlAction startElement(std::string_view, const xmlAttributes&) override {
    return xmlAction::descend;
  }
  bool endElement(std::string_view, std::string&) override { return true; }
};

// The same, called through its virtual functions.
struct virtualEmptyHandler final : xmlHandler {
  xmlAction startElement(std::string_view, const xmlAttributes&) override {
    return xmlAction::descend;
  }
  bool endElement(std::string_view, std::string&) override { return true; }
};

// One workbook, in this process: prints one line of figures.
int measure(const std::string& path) {
  std::string bytes = readFile(path);
  auto archive = openZip(bytes);
  if (!archive) return 1;
  std::vector<char> buffer(kPiece);
  std::uint64_t xmlBytes = streamMembers(
      *archive, [](std::string_view) {}, buffer);
  double loaded = double(statusKiB("VmRSS:"));

  // Peak memory of one read, first, before anything else has grown the heap.
  std::size_t rows = 0;
  {
    auto s = parseWorkbook(bytes, {});
    if (!s) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), s.error().Message.c_str());
      return 1;
    }
    rows = s->rows().size();
  }
  double peak = double(statusKiB("VmHWM:"));

  auto parseOnce = [&] { auto s = parseWorkbook(bytes, {}); };
  auto inflateOnce = [&] {
    streamMembers(
        *archive, [](std::string_view) {}, buffer);
  };
  auto expatOnce = [&] {
#ifdef GLIMRO_BENCH_EXPAT
    for (const std::string& name : kMembers) {
      for (const zipEntry& e : archive->Entries) {
        if (e.Name != name) continue;
        XML_Parser p = XML_ParserCreate("UTF-8");
        XML_SetElementHandler(p, emptyStart, emptyEnd);
        XML_SetCharacterDataHandler(p, emptyText);
        auto reader = zipReader::open(*archive, e, kMemberReadLimit);
        for (;;) {
          char* piece = static_cast<char*>(XML_GetBuffer(p, kPiece));
          auto n = reader->read(std::span<char>(piece, kPiece));
          if (!n || XML_ParseBuffer(p, int(*n), *n == 0) != XML_STATUS_OK) std::abort();
          if (*n == 0) break;
        }
        XML_ParserFree(p);
      }
    }
#endif
  };
  auto scannerWith = [&]<class Handler>() {
    for (const std::string& name : kMembers) {
      for (const zipEntry& e : archive->Entries) {
        if (e.Name != name) continue;
        auto reader = zipReader::open(*archive, e, kMemberReadLimit);
        Handler handler;
        if (!reader || !testing::readXML(
                           handler, [&](std::span<char> out) { return reader->read(out); }, kPiece))
          std::abort();
      }
    }
  };
  auto scannerOnce = [&] { scannerWith.template operator()<emptyHandler>(); };
  auto virtualScannerOnce = [&] { scannerWith.template operator()<virtualEmptyHandler>(); };
  std::size_t angles = 0;
  auto scanOnce = [&] {
    streamMembers(
        *archive,
        [&](std::string_view piece) {
          for (const char *p = piece.data(), *end = p + piece.size();
               (p = static_cast<const char*>(std::memchr(p, '<', std::size_t(end - p)))); ++p)
            ++angles;
        },
        buffer);
  };

  std::size_t calls0 = newCalls, bytes0 = newBytes;
  parseOnce();
  double callsPerRead = double(newCalls - calls0), bytesPerRead = double(newBytes - bytes0);

  // Rounds of all six in turn, so that each sees the same state of the machine; medians.
  int runs = xmlBytes > (64 << 20) ? 7 : xmlBytes > (8 << 20) ? 11 : 31;
  std::vector<double> t[6];
  for (int i = 0; i < runs; ++i) {
    t[0].push_back(cpuSeconds(parseOnce));
    t[1].push_back(cpuSeconds(inflateOnce));
    t[2].push_back(cpuSeconds(expatOnce));
    t[3].push_back(cpuSeconds(scanOnce));
    t[4].push_back(cpuSeconds(scannerOnce));
    t[5].push_back(cpuSeconds(virtualScannerOnce));
  }
  for (auto& v : t) std::sort(v.begin(), v.end());
  double parse = t[0][t[0].size() / 2], inflateOnly = t[1][t[1].size() / 2],
         withExpat = t[2][t[2].size() / 2], withScan = t[3][t[3].size() / 2],
         withScanner = t[4][t[4].size() / 2], withVirtual = t[5][t[5].size() / 2];

  double mb = double(xmlBytes) / 1e6;
  std::printf(
      "%-18s %7zu rows  xml %7.1f MB  parse %8.2f ms %6.0f MB/s  | (a) inflate %7.2f ms  "
      "(b) +expat %7.2f ms  (c) +memchr %7.2f ms  (d) +scanner %7.2f ms  | parse/(c) %.2f  "
      "(d)/(c) %.2f  | peak %6.1f MiB (read %5.1f MiB = %.2fx xml)  | new %.0f calls %.1f MiB "
      "per read  | (d) virtual %.2f ms = %.2fx (c)\n",
      std::filesystem::path(path).filename().c_str(), rows, mb, parse * 1e3, mb / parse,
      inflateOnly * 1e3, withExpat * 1e3, withScan * 1e3, withScanner * 1e3, parse / withScan,
      withScanner / withScan, peak / 1024.0, (peak - loaded) / 1024.0,
      (peak - loaded) * 1024.0 / double(xmlBytes), callsPerRead, bytesPerRead / (1 << 20),
      withVirtual * 1e3, withVirtual / withScan);
  return 0;
}

// What both generated workbooks share: the main namespace, and the workbook part with its
// relationships naming the main sheet as xl/worksheets/sheet1.xml.
constexpr const char* kMainNamespace =
    R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";

std::string workbookPart() {
  return std::string("<workbook") + kMainNamespace +
         R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
         R"(<sheet name="テイマーとペルキア" sheetId="1" r:id="rId1"/></sheets></workbook>)";
}

std::string workbookRelationships() {
  return R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)";
}

// The largest workbook the limits accept: unique texts in a shared strings part, rows of
// ten cells, members adding up to just under 128 MiB uncompressed.
void generateLargest(const std::string& path) {
  using testing::zipMember;
  const std::string ns = kMainNamespace;
  const std::string workbook = workbookPart(), rels = workbookRelationships();
  const char* devices[] = {"スマホ",       "タブレット", "パソコン",         "ゲーム機",
                           "携帯ゲーム機", "テレビ",     "スマートウォッチ", "VRゴーグル"};
  const char* elements[] = {"炎", "水", "風", "土", "雷", "光", "闇", "氷"};
  std::string sst, sheet;
  std::vector<std::string> common;
  for (const char* d : devices) common.push_back(d);
  for (const char* e : elements) common.push_back(e);
  common.push_back("男");
  common.push_back("女");
  for (const auto& c : common) sst += "<si><t>" + c + "</t></si>";
  std::size_t next = common.size();
  sheet = "<worksheet" + ns + "><sheetData>";
  const std::string end = "</sheetData></worksheet>";
  const std::uint64_t budget = kMaxUnpackedBytes - workbook.size() - rels.size() - 64 - 1024;
  auto cell = [&](std::string& row, char column, std::size_t r, const std::string& v, bool shared) {
    row += "<c r=\"";
    row += column;
    row += std::to_string(r) + "\"" + (shared ? " t=\"s\"" : "") + "><v>" + v + "</v></c>";
  };
  for (std::size_t n = 1;; ++n) {
    std::size_t r = n + 1;
    std::string newStrings = "<si><t>キャラクター" + std::to_string(n) + "号</t></si>" +
                             "<si><t>https://drive.google.com/file/d/RowFile_" + std::to_string(n) +
                             "/view?usp=sharing</t></si>" + "<si><t>" + std::to_string(n) +
                             "番目のキャラクターの説明文です。" + elements[n % 8] +
                             "の力を持つ。</t></si>";
    std::string row = "<row r=\"" + std::to_string(r) + "\">";
    cell(row, 'A', r, std::to_string(n), false);
    cell(row, 'B', r, std::to_string(next), true);
    cell(row, 'D', r, std::to_string(next + 1), true);
    cell(row, 'E', r, std::to_string(8 + n % 8), true);
    cell(row, 'F', r, std::to_string(16 + n % 2), true);
    cell(row, 'G', r, std::to_string(8 + (n + 3) % 8), true);
    cell(row, 'H', r, std::to_string(next + 2), true);
    if (n % 13) cell(row, 'I', r, std::to_string(n % 8), true);
    cell(row, 'L', r, std::to_string(n % 1000), false);
    row += "</row>";
    if (sst.size() + newStrings.size() + sheet.size() + row.size() + end.size() + 64 > budget ||
        r > std::size_t(kMaxRowNumber))
      break;
    sst += newStrings;
    sheet += row;
    next += 3;
  }
  sheet += end;
  sst = "<sst" + ns + ">" + sst + "</sst>";
  std::string bytes = testing::makeZip({zipMember("xl/workbook.xml", workbook),
                                        zipMember("xl/_rels/workbook.xml.rels", rels),
                                        zipMember("xl/sharedStrings.xml", sst).level(1),
                                        zipMember("xl/worksheets/sheet1.xml", sheet).level(1)});
  std::ofstream(path, std::ios::binary) << bytes;
  std::printf("generated %s: %.1f MB archive, %.1f MB uncompressed\n", path.c_str(),
              double(bytes.size()) / 1e6,
              double(workbook.size() + rels.size() + sst.size() + sheet.size()) / 1e6);
}

// A hostile workbook of about 130 KB: one shared string of 120 MiB (as plain text, or as
// one CDATA section), which deflate packs a thousandfold.
void generateGiantText(const std::string& path, bool cdata) {
  using testing::zipMember;
  const std::string ns = kMainNamespace;
  const std::string workbook = workbookPart(), rels = workbookRelationships();
  std::string sst = "<sst" + ns + "><si><t>" + (cdata ? "<![CDATA[" : "");
  sst.append(std::size_t{120} << 20, 'x');
  sst += std::string(cdata ? "]]>" : "") + "</t></si></sst>";
  std::string sheet = "<worksheet" + ns +
                      R"(><sheetData><row r="2"><c r="A2"><v>1</v></c><c r="B2" t="s"><v>0</v>)"
                      R"(</c></row></sheetData></worksheet>)";
  std::string bytes = testing::makeZip(
      {zipMember("xl/workbook.xml", workbook), zipMember("xl/_rels/workbook.xml.rels", rels),
       zipMember("xl/sharedStrings.xml", sst), zipMember("xl/worksheets/sheet1.xml", sheet)});
  std::ofstream(path, std::ios::binary) << bytes;
  std::printf("generated %s: %.1f KB archive, %.1f MB uncompressed\n", path.c_str(),
              double(bytes.size()) / 1e3,
              double(workbook.size() + rels.size() + sst.size() + sheet.size()) / 1e6);
}

}  // namespace

void* operator new(std::size_t n) {
  ++newCalls;
  newBytes += n;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  bool tuned = !(argc > 1 && std::string(argv[1]) == "--untuned");
  if (!tuned) {
    --argc;
    ++argv;
  }
  if (argc == 3 && std::string(argv[1]) == "--measure") {
    if (tuned) glimro::platform::tuneMemory();
    return measure(argv[2]);
  }
  std::string fixtures = argc > 1 ? argv[1] : "fixtures";
  std::string work = argc > 2 ? argv[2] : ".";
  std::printf("allocator: %s\n", tuned ? "as the programs set it up" : "C library defaults");
  std::string largest = work + "/largest.xlsx";
  if (!std::filesystem::exists(largest)) generateLargest(largest);
  std::string giantText = work + "/giant-text.xlsx", giantCDATA = work + "/giant-cdata.xlsx";
  if (!std::filesystem::exists(giantText)) generateGiantText(giantText, false);
  if (!std::filesystem::exists(giantCDATA)) generateGiantText(giantCDATA, true);
  int status = 0;
  for (const std::string& path : {fixtures + "/rows-1000.xlsx", fixtures + "/rows-50000.xlsx",
                                  largest, giantText, giantCDATA}) {
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      if (tuned)
        execl("/proc/self/exe", argv[0], "--measure", path.c_str(), static_cast<char*>(nullptr));
      else
        execl("/proc/self/exe", argv[0], "--untuned", "--measure", path.c_str(),
              static_cast<char*>(nullptr));
      _exit(127);
    }
    int st = 0;
    waitpid(child, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) status = 1;
  }
  return status;
}
