#pragma once
// Request paths: the clean form that routing expects, and percent-decoding of segments.
#include <string>
#include <string_view>

namespace tavlo::http {

// The path with a leading slash, single slashes between segments and no "." or ".."
// segments (".." removes the segment before it and stops at the root). A trailing slash
// stays, except that the root is "/".
std::string cleanPath(std::string_view path);
// Whether cleanPath(path) == path, without building it.
bool isCleanPath(std::string_view path);


// Percent-decodes one segment; a segment with an invalid escape is returned as it is.
std::string decodeSegment(std::string_view segment);
// Whether decodeSegment(segment) == text, without building it.
bool decodedSegmentEquals(std::string_view segment, std::string_view text);

}  // namespace tavlo::http
