/*
 * Splits a text such as "Ctrl+Shift+S" at each plus sign, trims the parts and fills a HotkeyCombo:
 * the last part becomes the key, and those before it set one modifier flag each.
 */
#include <cctype>
#include <vector>

#include "platform/screenshot.hpp"

namespace corvane::platform {

std::expected<HotkeyCombo, std::string_view> parse_hotkey(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    std::string_view part = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.remove_prefix(1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.remove_suffix(1);
    parts.push_back(part);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (parts.size() > kMaxHotkeyParts) return std::unexpected(kHotkeyTooManyKeys);
  HotkeyCombo combo;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // Stays null when p matches no modifier name. Both spellings of one modifier share a flag, so
    // "Ctrl+Control+A" is refused at its second part.
    bool* flag = nullptr;
    const std::string_view p = parts[i];
    if (p == "Ctrl" || p == "Control") flag = &combo.ctrl;
    if (p == "Alt") flag = &combo.alt;
    if (p == "Shift") flag = &combo.shift;
    if (p == "Win" || p == "Super" || p == "Meta") flag = &combo.super;
    // An unknown or repeated modifier is no combination the page makes.
    if (!flag || *flag) return std::unexpected(kHotkeyInvalid);
    *flag = true;
  }
  const std::string_view key = parts.back();
  // Reached by an empty text and by "Ctrl+", whose last part is empty; the name of the key is not
  // checked further here.
  if (key.empty()) return std::unexpected(kHotkeyInvalid);
  combo.key = std::string(key);
  return combo;
}

}  // namespace corvane::platform
