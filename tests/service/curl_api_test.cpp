// libcurl loaded at run time: every entry bound to the function of its name, and the
// failures when the library is missing or is not libcurl.
#include "service/curl_api.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace tavlo::service {
namespace {

TEST(CurlApi, BindsEveryEntryToItsFunction) {
  const auto loaded = loadCurlApi(kCurlLibrary);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  const CurlApi& curl = *loaded;

  // Texts only the intended function returns for these codes. Their words change between
  // libcurl's versions ("Couldn't connect to server" in 7.88, "Could not connect to
  // server" in 8.14): the part every version has.
  const struct {
    const char* text;
    std::string_view part;
  } texts[] = {{curl.easy_strerror(CURLE_COULDNT_CONNECT), "connect to server"},
               {curl.url_strerror(CURLUE_BAD_PORT_NUMBER), "Port number"}};
  for (const auto& t : texts) {
    ASSERT_NE(t.text, nullptr);
    EXPECT_NE(std::string_view(t.text).find(t.part), std::string_view::npos) << t.text;
  }

  const std::unique_ptr<CURLU, decltype(curl.url_cleanup)> url(curl.url(), curl.url_cleanup);
  ASSERT_NE(url, nullptr);
  ASSERT_EQ(curl.url_set(url.get(), CURLUPART_URL, "http://[::1]:8080/healthz", 0), CURLUE_OK);
  ASSERT_EQ(curl.url_set(url.get(), CURLUPART_URL, "../ready?x=1", 0), CURLUE_OK);
  struct Part {
    CURLUPart part;
    const char* text;
  };
  const Part parts[] = {
      {CURLUPART_HOST, "[::1]"}, {CURLUPART_PORT, "8080"}, {CURLUPART_PATH, "/ready"}, {CURLUPART_QUERY, "x=1"}};
  for (const auto& p : parts) {
    SCOPED_TRACE(p.text);
    char* raw = nullptr;
    ASSERT_EQ(curl.url_get(url.get(), p.part, &raw, 0), CURLUE_OK);
    const std::unique_ptr<char, decltype(curl.free)> text(raw, curl.free);
    EXPECT_STREQ(text.get(), p.text);
  }

  const std::unique_ptr<CURL, decltype(curl.easy_cleanup)> easy(curl.easy_init(), curl.easy_cleanup);
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(curl.easy_setopt(easy.get(), CURLOPT_CURLU, url.get()), CURLE_OK);
  EXPECT_EQ(curl.easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "no-such-protocol"), CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(curl.easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http"), CURLE_OK);
  long status = -1;
  EXPECT_EQ(curl.easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
  EXPECT_EQ(status, 0);
  // Nothing listens on port 1 of the loopback; asked directly whatever the environment says.
  EXPECT_EQ(curl.easy_setopt(easy.get(), CURLOPT_PROXY, ""), CURLE_OK);
  ASSERT_EQ(curl.url_set(url.get(), CURLUPART_URL, "http://127.0.0.1:1/", 0), CURLUE_OK);
  EXPECT_EQ(curl.easy_perform(easy.get()), CURLE_COULDNT_CONNECT);
}

TEST(CurlApi, FailsForALibraryThatIsMissingOrNotLibcurl) {
  testing::TempDir dir;
  const std::string empty = (dir.path() / "empty.so").string();
  const std::string text = (dir.path() / "text.so").string();
  std::ofstream(empty).flush();
  std::ofstream(text) << "not a shared library\n";

  struct Case {
    std::string library;
    std::string errorPart;
  };
  const Case cases[] = {
      {"libtavlo-absent.so.1", "libtavlo-absent.so.1"},
      {"/nonexistent/libcurl.so.4", "/nonexistent/libcurl.so.4"},
      {empty, empty},
      {text, text},
      // A library that loads, yet has none of the functions.
      {"libc.so.6", "libc.so.6 has no curl_global_init"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    const auto loaded = loadCurlApi(c.library.c_str());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_NE(loaded.error().find(c.errorPart), std::string::npos) << loaded.error();
  }
}

TEST(CurlApi, LoadsAndInitialisesOnce) {
  const auto first = curlApi();
  const auto second = curlApi();
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*first, *second);
  EXPECT_STREQ((*first)->easy_strerror(CURLE_OK), "No error");
}

}  // namespace
}  // namespace tavlo::service
