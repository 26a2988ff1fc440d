#include "formula/runtime/plotoptions.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "common/format.h"
#include "common/text.h"

namespace runtime {

namespace {

struct NamedColor {
  std::string_view Name;
  std::string_view Color;
};

constexpr std::array kNamedColors = {
    NamedColor{"COLORRED", "#ef5350"},   NamedColor{"COLORGREEN", "#26a69a"}, NamedColor{"COLORYELLOW", "#f0c85a"},
    NamedColor{"COLORBLUE", "#4d8dff"},  NamedColor{"COLORCYAN", "#3fd7d2"},  NamedColor{"COLORMAGENTA", "#d66bff"},
    NamedColor{"COLORWHITE", "#dce4ef"},
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// bgrColor reads six characters as blue, green and red fields of one or two hex digits each, a
// field ending early at a non-digit; a field without a digit at its start makes it unreadable.
std::optional<std::string> bgrColor(std::string_view text) {
  int fields[3] = {0, 0, 0};
  size_t at = 0;
  for (int& field : fields) {
    int digits = 0;
    while (digits < 2 && at < text.size() && hexDigit(text[at]) >= 0) {
      field = field * 16 + hexDigit(text[at]);
      ++at;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
  }
  return common::Sprintf("#%02x%02x%02x", fields[2], fields[1], fields[0]);
}

// leadingNumber reads a decimal number (sign, digits, fraction, exponent) at the start of
// `text`; text after it is ignored. A malformed number (such as "2E") or one that is not finite
// reads as nothing: a width must stay encodable.
std::optional<double> leadingNumber(std::string_view text) {
  size_t at = 0;
  auto digits = [&] {
    size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - start;
  };
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  size_t mantissa = digits();
  if (at < text.size() && text[at] == '.') {
    ++at;
    mantissa += digits();
  }
  if (mantissa == 0) return std::nullopt;
  if (at < text.size() && (text[at] == 'E' || text[at] == 'e')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (digits() == 0) return std::nullopt;
  }
  std::string_view number = text.substr(0, at);
  if (number.front() == '+') number.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void applyModifier(PlotOptions& options, const std::string& name) {
  std::string_view n = name;
  if (n == "COLORSTICK" || n == "VOLSTICK") {
    options.Style.ColumnStyle = n == "COLORSTICK" ? "colorstick" : "volstick";
    options.Kind = plot::kHistogram;
    return;
  }
  if (n == "DRAWABOVE") {
    options.Style.DrawAbove = true;
    return;
  }
  if (n == "MAIN" || n == "PANE0") {
    options.Pane = "main";
    return;
  }
  if (n == "SUBPANE" || n == "PANE1") {
    options.Pane = "pane-1";
    return;
  }
  if (n.starts_with("PANE") && n.size() > 4) {
    options.Pane = "pane-" + std::string(n.substr(4));
    return;
  }
  for (const NamedColor& row : kNamedColors) {
    if (n == row.Name) {
      options.Style.Color = row.Color;
      return;
    }
  }
  if (n.starts_with("COLOR") && n.size() == 11) {
    if (auto color = bgrColor(n.substr(5))) options.Style.Color = *color;
    return;
  }
  if (n.starts_with("LINETHICK")) {
    if (auto width = leadingNumber(n.substr(9))) options.Style.LineWidth = *width;
  }
}

}  // namespace

PlotOptions plotOptions(std::span<const ir::Modifier> modifiers, std::string_view defaultPane) {
  PlotOptions options;
  options.Kind = plot::kLine;
  options.Pane = common::TrimSpace(defaultPane).empty() ? std::string("main") : std::string(defaultPane);
  options.Style.LineWidth = 1;
  for (const ir::Modifier& modifier : modifiers) applyModifier(options, upper(modifier.Name));
  return options;
}

}  // namespace runtime
