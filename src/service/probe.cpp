#include "service/probe.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include "net/address.hpp"
#include "net/ascii.hpp"
#include "service/config.hpp"
#include "service/curl_api.hpp"

namespace tavlo::service {
namespace {

using Clock = std::chrono::steady_clock;

// One limit over the whole exchange: connecting, every redirect, the final header block.
constexpr std::chrono::milliseconds kTimeLimit{2000};
// The first request and up to nine redirects.
constexpr int kMaxRequests = 10;
constexpr std::array<long, 5> kRedirectStatuses{301, 302, 303, 307, 308};

std::string_view trimHeaderValue(std::string_view value) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = value.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of(blanks) - first + 1);
}

using EasyHandle = std::unique_ptr<CURL, decltype(CurlApi::easy_cleanup)>;
using UrlHandle = std::unique_ptr<CURLU, decltype(CurlApi::url_cleanup)>;
using CurlString = std::unique_ptr<char, decltype(CurlApi::free)>;

// What the header callback learns of one answer.
struct Answer {
  const CurlApi* curl = nullptr;
  CURL* easy = nullptr;
  bool headersComplete = false;
  std::optional<std::string> location;
};

// Collects the first Location of the final answer and stops the transfer at the end of
// its header block, so that the body is never read and cannot hold up the probe.
std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& answer = *static_cast<Answer*>(userdata);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    answer.curl->easy_getinfo(answer.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) {  // an interim answer; the real one follows
      answer.location.reset();
      return length;
    }
    answer.headersComplete = true;
    return 0;  // aborts the transfer
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && !answer.location &&
      net::equalsIgnoringAsciiCase(line.substr(0, colon), "location")) {
    const auto value = trimHeaderValue(line.substr(colon + 1));
    if (!value.empty()) answer.location = std::string(value);
  }
  return length;
}

std::size_t discardBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

std::string urlPart(const CurlApi& curl, CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl.url_get(url, part, &raw, 0) != CURLUE_OK) return {};
  const CurlString owned(raw, curl.free);
  return owned.get();
}

// Proxies come from the usual environment variables, which libcurl reads itself; a
// loopback host is always asked directly, whatever those variables say.
void chooseProxy(const CurlApi& curl, CURL* easy, CURLU* url) {
  const bool direct = net::isLoopbackHost(urlPart(curl, url, CURLUPART_HOST));
  curl.easy_setopt(easy, CURLOPT_PROXY, direct ? "" : nullptr);
}

void setFixedOptions(const CurlApi& curl, CURL* easy, CURLU* url, Answer& answer) {
  curl.easy_setopt(easy, CURLOPT_CURLU, url);
  curl.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, not by libcurl, which would also follow 300, 304, 305 and 306.
  curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
  curl.easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl.easy_setopt(easy, CURLOPT_HEADERDATA, &answer);
  curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, discardBody);
  // A proxy's answer to CONNECT is not the service's answer.
  curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

bool isFollowedRedirect(long status) { return std::ranges::find(kRedirectStatuses, status) != kRedirectStatuses.end(); }

// One request to the URL `easy` is set to, within what is left of the time limit; the
// status of the answer, whose Location (if any) is left in `answer`.
std::expected<long, std::string> askOnce(const CurlApi& curl, CURL* easy, CURLU* url, Answer& answer,
                                         Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return std::unexpected("timed out");
  curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  chooseProxy(curl, easy, url);

  std::array<char, CURL_ERROR_SIZE> errorText{};
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText.data());
  answer.headersComplete = false;
  answer.location.reset();
  const CURLcode result = curl.easy_perform(easy);
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  if (!answer.headersComplete) {
    return std::unexpected(errorText[0] != '\0' ? errorText.data() : curl.easy_strerror(result));
  }
  long status = 0;
  curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

std::string healthURLFor(std::string_view listenAddress) {
  std::string address(listenAddress);
  if (address.starts_with(':')) address.insert(0, "127.0.0.1");
  if (address.find("://") == std::string::npos) {
    if (const auto split = net::splitHostPort(address); split && split->host.empty()) {
      address = "127.0.0.1:" + split->port;
    }
  }
  return "http://" + address + "/healthz";
}

std::string healthURL() { return healthURLFor(listenAddr()); }

std::expected<void, std::string> checkHealth() {
  // The library is loaded before the time limit starts, as it was when linked in.
  const auto loaded = curlApi();
  if (!loaded) return std::unexpected(loaded.error());
  const CurlApi& curl = **loaded;

  const auto deadline = Clock::now() + kTimeLimit;
  const EasyHandle easy(curl.easy_init(), curl.easy_cleanup);
  const UrlHandle url(curl.url(), curl.url_cleanup);
  if (!easy || !url) return std::unexpected("out of memory");
  if (const auto bad = curl.url_set(url.get(), CURLUPART_URL, healthURL().c_str(), 0); bad != CURLUE_OK) {
    return std::unexpected(curl.url_strerror(bad));
  }

  Answer answer;
  answer.curl = &curl;
  answer.easy = easy.get();
  setFixedOptions(curl, easy.get(), url.get(), answer);
  for (int request = 1;; ++request) {
    const auto status = askOnce(curl, easy.get(), url.get(), answer, deadline);
    if (!status) return std::unexpected(status.error());
    if (*status == 200) return {};
    if (!isFollowedRedirect(*status) || !answer.location) {
      return std::unexpected("health status " + std::to_string(*status));
    }
    if (request == kMaxRequests) return std::unexpected("stopped after " + std::to_string(kMaxRequests) + " requests");
    // Resolves the Location, relative or absolute, against the URL just asked.
    if (const auto bad = curl.url_set(url.get(), CURLUPART_URL, answer.location->c_str(), 0); bad != CURLUE_OK) {
      return std::unexpected(std::string("bad redirect location: ") + curl.url_strerror(bad));
    }
  }
}

}  // namespace tavlo::service
