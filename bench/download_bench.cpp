// Downloads URL into FOLDER with the installer's Downloader, through BUFFERS
// write buffers when given, and prints "seconds=S peak_bytes=P".
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "archive_download.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: download_bench URL FOLDER [BUFFERS]\n");
    return 2;
  }
  Downloader downloader;
  if (argc == 4) downloader.setWriteBuffers(std::stoul(argv[3]));
  auto start = std::chrono::steady_clock::now();
  int result = downloader.download(argv[1], argv[2], [](std::int64_t, std::int64_t) {});
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  PROCESS_MEMORY_COUNTERS memory = {};
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
  std::printf("seconds=%.3f peak_bytes=%zu\n", elapsed.count(), memory.PeakWorkingSetSize);
  return result;
}
