#include "service/curl_api.hpp"

#include <dlfcn.h>

#include <memory>
#include <type_traits>

namespace tavlo::service {
namespace {

struct LibraryCloser {
  void operator()(void* library) const { dlclose(library); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

std::string lastLoaderError(std::string_view fallback) {
  const char* text = dlerror();
  return text ? std::string(text) : std::string(fallback);
}

}  // namespace

std::expected<CurlApi, std::string> loadCurlApi(const char* library) {
  // Every reference is bound now: a library that lacks one fails here, with an error,
  // instead of aborting the process in the middle of a probe.
  LibraryHandle handle(dlopen(library, RTLD_NOW | RTLD_LOCAL));
  if (!handle) return std::unexpected(lastLoaderError(std::string("cannot load ") + library));

  CurlApi api{};
  const char* missing = nullptr;
  const auto bind = [&](const char* name, auto& entry) {
    if (missing) return;
    // Only this library and its dependencies are searched, never the executable's.
    void* symbol = dlsym(handle.get(), name);
    if (!symbol) {
      missing = name;
      return;
    }
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(symbol);
  };
  bind("curl_global_init", api.global_init);
  bind("curl_easy_init", api.easy_init);
  bind("curl_easy_cleanup", api.easy_cleanup);
  bind("curl_easy_setopt", api.easy_setopt);
  bind("curl_easy_getinfo", api.easy_getinfo);
  bind("curl_easy_perform", api.easy_perform);
  bind("curl_easy_strerror", api.easy_strerror);
  bind("curl_url", api.url);
  bind("curl_url_cleanup", api.url_cleanup);
  bind("curl_url_get", api.url_get);
  bind("curl_url_set", api.url_set);
  bind("curl_url_strerror", api.url_strerror);
  bind("curl_free", api.free);
  if (missing) return std::unexpected(std::string(library) + " has no " + missing);

  // Never closed: handles and strings of the library may be in use until exit.
  handle.release();
  return api;
}

std::expected<const CurlApi*, std::string> curlApi() {
  // Loading and curl_global_init happen once; the latter is not safe to run concurrently,
  // which the static's initialisation guarantees.
  static const std::expected<CurlApi, std::string> loaded = []() -> std::expected<CurlApi, std::string> {
    auto api = loadCurlApi(kCurlLibrary);
    if (!api) return api;
    if (const CURLcode code = api->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      return std::unexpected(api->easy_strerror(code));
    }
    return api;
  }();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace tavlo::service
