#pragma once
// An address taken apart by libcurl's URL parser, the one reader of
// addresses for the transfer and its proxy.

#include <curl/curl.h>

#include <string>

class UrlParts {
 public:
  // url, resolved against base when base is given and url is relative;
  // parseFlags are libcurl's CURLU_* flags for reading url.
  explicit UrlParts(const std::string& url, const std::string& base = "", unsigned parseFlags = 0);
  ~UrlParts();
  UrlParts(const UrlParts&) = delete;
  UrlParts& operator=(const UrlParts&) = delete;

  bool valid() const { return parsed; }

  // Empty when the address has no such part or did not parse.
  std::string part(CURLUPart which, unsigned flags = 0) const;

  // "scheme://host:port", the port given also when it is the scheme's default.
  std::string origin() const;

  // The address as a log may show it: no user name or password, no
  // fragment, and of the query only its parameters' names ("?file&dl").
  std::string forLog() const;

 private:
  CURLU* url;
  bool parsed;
};
