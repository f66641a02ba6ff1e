#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/path.hpp"

namespace {

using tavlo::http::cleanPath;
using tavlo::http::decodedSegments;
using tavlo::http::decodeSegment;

TEST(CleanPath, ReducesToCleanForm) {
  struct Case {
    std::string path;
    std::string clean;
  } cases[] = {
      {"/", "/"},
      {"", "/"},
      {"/tavlo", "/tavlo"},
      {"//tavlo", "/tavlo"},
      {"/a//b///c", "/a/b/c"},
      {"/a/./b", "/a/b"},
      {"/a/.", "/a"},
      {"/a/b/..", "/a"},
      {"/a/b/../c", "/a/c"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/a/../..", "/"},
      {"/tavlo/", "/tavlo/"},
      {"/tavlo/./", "/tavlo/"},
      {"/a/b/../", "/a/"},
      {"//", "/"},
      {"/./", "/"},
      {"tavlo", "/tavlo"},
      {"/..a/.b/a..", "/..a/.b/a.."},
      {"/%2e%2e/x", "/%2e%2e/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(cleanPath(c.path), c.clean);
  }
}

TEST(DecodeSegment, DecodesValidEscapesAndKeepsInvalidSegmentsWhole) {
  struct Case {
    std::string raw;
    std::string decoded;
  } cases[] = {
      {"heal%74hz", "healthz"},
      {"%41%62%7a", "Abz"},
      {"%2F", "/"},
      {"a%2fb", "a/b"},
      {"a%20b+c", "a b+c"},
      {"%e4%b8%ad", "\xe4\xb8\xad"},
      {"%00", std::string(1, '\0')},
      {"100%", "100%"},
      {"a%2", "a%2"},
      {"%zz%41", "%zz%41"},
      {"%41%g1", "%41%g1"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(decodeSegment(c.raw), c.decoded);
  }
}

TEST(DecodedSegments, SplitsAtLiteralSlashesOnly) {
  struct Case {
    std::string path;
    std::vector<std::string> segments;
  } cases[] = {
      {"/", {""}},
      {"/tavlo", {"tavlo"}},
      {"/tavlo/", {"tavlo", ""}},
      {"/groups/a%2Fb", {"groups", "a/b"}},
      {"/groups%2Fx/y", {"groups/x", "y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(decodedSegments(c.path), c.segments);
  }
}

}  // namespace
