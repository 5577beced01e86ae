/*
 * Parses an address once into a libcurl URL handle that the object owns; a failed parse is
 * remembered, so the readers then give an empty or placeholder string.
 */
#include "url_parts.h"

#include "text.h"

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

std::string UrlParts::forLog() const {
  if (!parsed) return "(an address that does not parse)";
  std::string shown = part(CURLUPART_SCHEME) + "://" + part(CURLUPART_HOST);
  const std::string port = part(CURLUPART_PORT);
  if (!port.empty()) shown += ":" + port;
  shown += part(CURLUPART_PATH);
  std::string names;
  for (const std::string& parameter : splitAt(part(CURLUPART_QUERY), "&")) {
    // Without a "=", find gives npos and substr keeps the whole parameter, so "file=a&dl" is shown
    // as "?file&dl".
    const std::string name = parameter.substr(0, parameter.find('='));
    if (!name.empty()) names += (names.empty() ? "?" : "&") + name;
  }
  return shown + names;
}
