/*
 * Turns caller-typed security text into the canonical market-plus-code form and wraps input errors
 * as caller mistakes. NormalizeSecurity trims the text and drops separators, then peels a known
 * two-letter market word from the front, or failing that the back, lower-casing only that word.
 * The rest must pass isSecurityCode, and when no market word was found, the exchange is inferred
 * from the first digit. breadthRepresentative maps a market word to a fixed index code.
 */
#include "datahost/client/datahost/query.h"

#include <algorithm>
#include <array>

#include "common/format.h"
#include "common/text.h"
#include "datahost/client/station/url.h"

namespace datahost {

namespace {

// Market words accepted as a prefix or suffix, matched after lower-casing.
constexpr std::array<std::string_view, 8> kMarkets = {"bj", "ds", "gq", "sh", "sq", "sz", "zj", "zs"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isMarket(std::string_view word) {
  for (std::string_view m : kMarkets) {
    if (m == word) return true;
  }
  return false;
}

}  // namespace

common::Error queryError(common::Error err) {
  std::string text = err.Message();
  return common::Error(std::move(text), std::make_shared<QueryError>(err), err);
}

bool isSecurityCode(std::string_view code) {
  // "600000" passes here; "IF2406" passes below; "2406" (digits only, not six), "SH" (letters
  // only) and "" all fail.
  if (code.size() == 6 && std::all_of(code.begin(), code.end(), isDigit)) return true;
  size_t i = 0;
  while (i < code.size() && isLetter(code[i])) ++i;
  if (i == 0 || i == code.size()) return false;
  return std::all_of(code.begin() + static_cast<std::ptrdiff_t>(i), code.end(), isDigit);
}

common::Result<std::string> NormalizeSecurity(std::string_view text) {
  std::string s;
  // Separators are dropped anywhere, so "600000.SH" and "SH_600000" become "600000SH" and
  // "SH600000".
  for (char c : common::TrimSpace(text)) {
    if (c != '.' && c != '_' && c != '-') s += c;
  }
  std::string market;
  std::string code = s;
  // At most two characters never yield a market. "SH600000" gives "sh" and "600000"; "600000SH"
  // gives the same; "zjIF2406" keeps the code's case, giving "zjIF2406". An explicit market is
  // kept even if the digits would infer another.
  if (s.size() > 2) {
    if (const std::string head = common::AsciiLower(s.substr(0, 2)); isMarket(head)) {
      market = head;
      code = s.substr(2);
    } else if (const std::string tail = common::AsciiLower(s.substr(s.size() - 2)); isMarket(tail)) {
      market = tail;
      code = s.substr(0, s.size() - 2);
    }
  }
  if (!isSecurityCode(code)) {
    return common::Fail("security must be a six-digit stock code or a market-prefixed futures contract");
  }
  if (market.empty()) {
    // Without a market only six-digit codes remain, since isSecurityCode already passed: "000001"
    // becomes "sz000001", "830000" becomes "bj830000", and "100000" fails.
    if (!std::all_of(code.begin(), code.end(), isDigit)) {
      return common::Fail(common::Errorf("futures contract %s requires an explicit market prefix", code));
    }
    switch (code[0]) {
      case '0':
      case '2':
      case '3':
        market = "sz";
        break;
      case '4':
      case '8':
        market = "bj";
        break;
      case '6':
      case '9':
        market = "sh";
        break;
      default:
        return common::Fail(common::Errorf("cannot infer exchange for security %s", code));
    }
  }
  return market + code;
}

std::string_view breadthRepresentative(std::string_view market) {
  // Returned views point at literals, so they outlive the call; an unknown word gives an empty
  // view.
  if (market == "sh" || market == "sse") return "sh000001";
  if (market == "sz" || market == "szse") return "sz399001";
  if (market == "bj" || market == "bse") return "bj899050";
  return {};
}

}  // namespace datahost
