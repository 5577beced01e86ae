// One download in a process of its own: prints its outcome on standard output
// and exits with its result. The tests use it to see what a fresh run of the
// installer decides.
// Usage: download_once URL FOLDER
#include <iostream>

#include "download_outcomes.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: download_once URL FOLDER\n";
    return 100;
  }
  Downloader downloader;
  const DownloadOutcome outcome = downloadInto(downloader, argv[1], argv[2]);
  std::cout << "outcome: " << outcome << "\n";
  return static_cast<int>(outcome.result());
}
