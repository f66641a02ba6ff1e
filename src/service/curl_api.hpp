#pragma once
// libcurl for the health probe, loaded at run time. Linked into the executable it would
// be mapped, relocated and initialised in every serving process together with the ~35
// libraries it depends on (TLS, Kerberos, LDAP, SSH, ...), which the service never uses;
// loaded here only `tavlo health` pays for it. curl.h still supplies the types and
// constants, and the type of every entry below, so calls through the table are checked
// exactly like direct calls.
#include <curl/curl.h>

#include <expected>
#include <string>

namespace tavlo::service {

// The library as its Debian runtime package (libcurl4) installs it.
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

// The functions the probe calls, all resolved from one loaded copy of the library.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

// Loads `library` (a file name searched like any shared library's, or a path) and
// resolves every entry of the table; otherwise an error naming what failed, and nothing
// stays loaded. On success the library stays loaded for the life of the process. It is
// not initialised here.
std::expected<CurlApi, std::string> loadCurlApi(const char* library);

// kCurlLibrary, loaded and globally initialised on the first call; every later call
// returns the same table, or the same error.
std::expected<const CurlApi*, std::string> curlApi();

}  // namespace tavlo::service
