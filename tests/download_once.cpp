// One download in a process of its own: answers the boxes it shows, prints
// each one on standard output and exits with download's result. The tests
// use it to see what a fresh run of the installer decides.
// Usage: download_once URL FOLDER
#include <iostream>

#include "archive_download.h"
#include "message_boxes.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: download_once URL FOLDER\n";
    return 100;
  }
  MessageBoxObserver boxes;
  int result = Downloader().download(argv[1], argv[2], {});
  for (const MessageBoxRecord& box : boxes.boxes()) std::cout << box << "\n";
  return result;
}
