// Downloads URL into FOLDER with the installer's Downloader, so that a test
// can end a download from outside, as Task Manager or a crash would.
#include <cstdio>

#include "archive_download.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: download_run URL FOLDER\n");
    return 2;
  }
  Downloader downloader;
  return downloader.download(argv[1], argv[2], {});
}
