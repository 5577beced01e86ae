// Downloads URL into the archive of FOLDER (which exists) with the
// installer's Downloader, so that a test can end a download from outside, as
// Task Manager or a crash would.
#include <cstdio>

#include "archive_download.h"
#include "install_layout.h"
#include "narrow_path.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: download_run URL FOLDER\n");
    return 2;
  }
  const InstallLayout layout{pathFromNarrow(argv[2])};
  Downloader downloader;
  return static_cast<int>(downloader.download(argv[1], layout.archive(), layout.resumeRecord(), {}, {}).result());
}
