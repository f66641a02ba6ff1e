/*
 * Checks the path functions: reducing a path to its clean form, decoding the percent escapes of
 * one segment, and the two shortcuts isCleanPath and decodedSegmentEquals. Each shortcut is also
 * compared with the full function it stands for, so the pairs cannot drift apart unnoticed on
 * these inputs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/path.hpp"

namespace {

using tavlo::http::cleanPath;
using tavlo::http::decodedSegmentEquals;
using tavlo::http::isCleanPath;
using tavlo::http::decodeSegment;

// A ".." at the root is dropped, and a missing leading slash is added. A trailing slash survives,
// so "/tavlo/./" gives "/tavlo/", while "/a/." gives "/a". Escapes are not decoded: "%2e%2e" is an
// ordinary name here.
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

// One invalid escape keeps the whole segment as sent: "%41%g1" does not become "A%g1". A plus sign
// is not a space, and "%00" decodes to a string of one zero byte.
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

TEST(DecodedSegmentEquals, ComparesAsTheDecodedSegment) {
  struct Case {
    std::string segment;
    std::string text;
    bool equal;
  } cases[] = {
      {"tavlo", "tavlo", true},
      {"tav%6co", "tavlo", true},
      {"tav%6Co", "tavlo", true},
      {"tav%6co", "tav%6co", false},
      {"a%2Fb", "a/b", true},
      {"%41", "%41", false},
      {"%41%g1", "%41%g1", true},  // an invalid escape leaves the whole segment as it is
      {"%41%g1", "A%g1", false},
      {"100%", "100%", true},
      {"tavlo", "tavl", false},
      {"tavl", "tavlo", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segment + " vs " + c.text);
    EXPECT_EQ(decodedSegmentEquals(c.segment, c.text), c.equal);
    EXPECT_EQ(decodeSegment(c.segment) == c.text, c.equal);
  }
}

// The expected value is computed: a path is clean exactly when cleanPath returns it unchanged.
// "/tavlo/" is, "/a/./b" is not.
TEST(IsCleanPath, AgreesWithCleanPath) {
  for (std::string_view path : {"/", "", "/tavlo", "/tavlo/", "//tavlo", "/a/../tavlo", "/a/./b", "/.", "/..", "/a/.",
                                "/a/..", "/a//", "tavlo", "/.a/..b/", "/a/b/c"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(isCleanPath(path), cleanPath(path) == path);
  }
}

}  // namespace
