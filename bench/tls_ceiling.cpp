// Fetches URL with libcurl over Schannel with the Downloader's receive
// buffer and throws the data away: the most that TLS under Wine delivers
// here. Prints "seconds=S bytes=B".
#include <curl/curl.h>

#include <chrono>
#include <cstdio>

namespace {

const long receiveBufferBytes = 512 * 1024;  // as the Downloader's

size_t discard(char*, size_t size, size_t count, void* received) {
  *static_cast<curl_off_t*>(received) += size * count;
  return size * count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tls_ceiling URL\n");
    return 2;
  }
  CURL* curl = curl_easy_init();
  curl_off_t received = 0;
  curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receiveBufferBytes);
  auto start = std::chrono::steady_clock::now();
  CURLcode result = curl_easy_perform(curl);
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  curl_easy_cleanup(curl);
  std::printf("seconds=%.3f bytes=%lld\n", elapsed.count(), static_cast<long long>(received));
  return result == CURLE_OK ? 0 : 1;
}
