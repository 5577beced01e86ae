// Fetches URL with libcurl over Schannel with the Downloader's receive
// buffer and throws the data away: the most that TLS under Wine delivers
// here. With FILE, each piece is written there with WriteFile as it comes:
// the most that a program writing the file can reach, with no check of the
// server and no second thread. Prints "seconds=S bytes=B".
#include <windows.h>

#include <curl/curl.h>

#include <chrono>
#include <cstdio>

namespace {

const long receiveBufferBytes = 512 * 1024;  // as the Downloader's

struct Received {
  curl_off_t bytes = 0;
  HANDLE file = INVALID_HANDLE_VALUE;  // none: the data is thrown away
};

size_t take(char* data, size_t size, size_t count, void* context) {
  auto* received = static_cast<Received*>(context);
  DWORD written = 0;
  if (received->file != INVALID_HANDLE_VALUE &&
      (!WriteFile(received->file, data, static_cast<DWORD>(size * count), &written, nullptr) ||
       written != size * count)) {
    return 0;
  }
  received->bytes += size * count;
  return size * count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: tls_ceiling URL [FILE]\n");
    return 2;
  }
  Received received;
  if (argc == 3) {
    received.file = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (received.file == INVALID_HANDLE_VALUE) return 1;
  }
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receiveBufferBytes);
  auto start = std::chrono::steady_clock::now();
  CURLcode result = curl_easy_perform(curl);
  if (received.file != INVALID_HANDLE_VALUE) CloseHandle(received.file);
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  curl_easy_cleanup(curl);
  std::printf("seconds=%.3f bytes=%lld\n", elapsed.count(), static_cast<long long>(received.bytes));
  return result == CURLE_OK ? 0 : 1;
}
