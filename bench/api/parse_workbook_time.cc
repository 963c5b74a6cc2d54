// Prints how long parseWorkbook takes on one file: latency percentiles on one thread, then
// reads per second with several threads at once. The baseline of api_bench.py.
//   parse_workbook_time FILE [SECONDS] [THREADS]
//   parse_workbook_time FILE --reads N      processor time per read over N reads only
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "sheet/xlsx/workbook.h"

namespace {

using steady = std::chrono::steady_clock;

double millis(steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the calling thread in milliseconds: unlike the wall clock, it does not grow when
// other processes share the cores.
double threadCPUMillis() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: parse_workbook_time FILE [SECONDS] [THREADS]\n");
    return 2;
  }
  // The allocator as the programs set it up, so that the reads compare like with like.
  glimro::platform::tuneMemory();
  std::ifstream in(argv[1], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
  const auto span =
      std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(seconds));

  // One read first, released before any is measured: it grows the heap to its working size,
  // as a running program's earlier calls have.
  std::size_t rows = 0;
  {
    auto first = glimro::sheet::parseWorkbook(bytes, std::chrono::system_clock::now());
    if (!first) {
      std::fprintf(stderr, "parseWorkbook: %s\n", first.error().Message.c_str());
      return 1;
    }
    rows = first->rows().size();
  }

  if (argc > 3 && std::string(argv[2]) == "--reads") {
    const int n = std::max(1, std::atoi(argv[3]));
    double cpuStart = threadCPUMillis();
    for (int i = 0; i < n; ++i)
      (void)glimro::sheet::parseWorkbook(bytes, std::chrono::system_clock::now());
    std::printf("cpu_ms %.3f\n", (threadCPUMillis() - cpuStart) / n);
    return 0;
  }

  // One thread: the latency of one read.
  std::vector<double> times;
  double cpu = 0;
  for (auto until = steady::now() + span; steady::now() < until || times.size() < 5;) {
    auto start = steady::now();
    double cpuStart = threadCPUMillis();
    // The snapshot is released inside the measure, as a call releases its own.
    (void)glimro::sheet::parseWorkbook(bytes, std::chrono::system_clock::now());
    cpu += threadCPUMillis() - cpuStart;
    times.push_back(millis(steady::now() - start));
  }
  std::sort(times.begin(), times.end());
  auto at = [&](double q) { return times[static_cast<std::size_t>(q * double(times.size() - 1))]; };
  std::printf("rows %zu\n", rows);
  std::printf("single p50_ms %.3f p99_ms %.3f reads %zu cpu_ms %.3f\n", at(0.50), at(0.99),
              times.size(), cpu / double(times.size()));

  // Several threads: reads per second, as concurrent API calls would do them.
  std::atomic<long> reads = 0;
  std::vector<std::thread> pool;
  const auto begin = steady::now();
  const auto until = begin + span;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      while (steady::now() < until) {
        auto s = glimro::sheet::parseWorkbook(bytes, std::chrono::system_clock::now());
        ++reads;
      }
    });
  }
  for (auto& t : pool) t.join();
  const double elapsed = std::chrono::duration<double>(steady::now() - begin).count();
  std::printf("threads %d reads_per_s %.2f\n", threads, double(reads.load()) / elapsed);
  return 0;
}
