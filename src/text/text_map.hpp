#pragma once
// Text-to-text maps, kept sorted by key in byte order: the maps of the client's state,
// as the JSON reader fills them and the store takes them.
#include <functional>
#include <map>
#include <string>

namespace tavlo::text {

using TextMap = std::map<std::string, std::string, std::less<>>;

}  // namespace tavlo::text
