// Downloads URL into FOLDER (made as the install run makes it) with the
// installer's Downloader, through BUFFERS write buffers when given, and prints
// "seconds=S peak_bytes=P".
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "archive_download.h"
#include "install_layout.h"
#include "narrow_path.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: download_bench URL FOLDER [BUFFERS]\n");
    return 2;
  }
  const InstallLayout layout{pathFromNarrow(argv[2])};
  std::filesystem::create_directories(layout.folder);
  Downloader downloader;
  if (argc == 4) downloader.setWriteBuffers(std::stoul(argv[3]));
  auto start = std::chrono::steady_clock::now();
  const DownloadOutcome outcome = downloader.download(argv[1], layout.archive(), layout.resumeRecord(), {},
                                                      {[](std::int64_t, std::int64_t) {}, {}});
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  PROCESS_MEMORY_COUNTERS memory = {};
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
  std::printf("seconds=%.3f peak_bytes=%zu\n", elapsed.count(), memory.PeakWorkingSetSize);
  return static_cast<int>(outcome.result());
}
