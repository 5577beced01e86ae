/*
 * Wraps a libcurl URL handle: the constructor parses once, and the getters give empty text if that
 * failed.
 */
#include "url_parts.h"

UrlParts::UrlParts(const std::string& address, const std::string& base, unsigned parseFlags) : url(curl_url()) {
  // The base goes in first, because curl_url_set resolves a relative address against the URL the
  // handle already holds.
  parsed = url && (base.empty() || curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK) &&
           curl_url_set(url, CURLUPART_URL, address.c_str(), parseFlags) == CURLUE_OK;
}

UrlParts::~UrlParts() { curl_url_cleanup(url); }

std::string UrlParts::part(CURLUPart which, unsigned flags) const {
  char* text = nullptr;
  if (!parsed || curl_url_get(url, which, &text, flags) != CURLUE_OK) return "";
  std::string copy = text;
  curl_free(text);
  return copy;
}

std::string UrlParts::origin() const {
  if (!parsed) return "";
  return part(CURLUPART_SCHEME) + "://" + part(CURLUPART_HOST) + ":" + part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}
