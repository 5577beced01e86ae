// Extracts ARCHIVE into FOLDER with the installer's extractZip, with WRITERS
// threads (default: as the installer chooses), and prints
// "seconds=S peak_bytes=P".
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "narrow_path.h"
#include "zip_extract.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: extract_bench ARCHIVE FOLDER [WRITERS]\n");
    return 2;
  }
  if (argc == 4) useExtractionWriters(static_cast<unsigned>(std::atoi(argv[3])));
  auto start = std::chrono::steady_clock::now();
  const bool extracted = extractZip(pathFromNarrow(argv[1]), pathFromNarrow(argv[2])).whole();
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  PROCESS_MEMORY_COUNTERS memory = {};
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
  std::printf("seconds=%.3f peak_bytes=%zu\n", elapsed.count(), memory.PeakWorkingSetSize);
  return extracted ? 0 : 1;
}
