#include "store/groups.hpp"

#include "store/keys.hpp"
#include "text/utf8.hpp"

namespace tavlo::store {
namespace {

bool isHex(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool validAccent(std::string_view accent) noexcept {
  if (accent.size() != 7 || accent.front() != '#') return false;
  for (char c : accent.substr(1)) {
    if (!isHex(c)) return false;
  }
  return true;
}

Result<Group> normalizeGroup(const GroupInput& input, bool keepID, std::size_t paletteIndex) {
  Group out;
  out.name = text::trimRunes(input.name, kMaxNameRunes);
  if (out.name.empty()) return std::unexpected(Errc::invalid);

  out.code = text::toUpperSimple(text::trimRunes(input.code, kMaxCodeRunes));
  if (out.code.empty()) out.code = text::toUpperSimple(text::trimRunes(out.name, 2));

  if (input.startPort < kMinPort || input.startPort > kMaxPort) {
    return std::unexpected(Errc::invalid);
  }
  out.startPort = input.startPort;

  out.accent = validAccent(input.accent) ? input.accent
                                         : std::string(kPalette[paletteIndex % kPalette.size()]);

  if (keepID && validGroupID(input.id)) {
    out.id = input.id;
  } else {
    auto id = newID();
    if (!id) return std::unexpected(id.error());
    out.id = std::move(*id);
  }
  return out;
}

}  // namespace tavlo::store
