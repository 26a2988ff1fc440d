/*
 * Filters ledger entries by scope and renders them as an aligned table. ledgerTable sorts its own
 * copy of the entries, then pads each cell by display width so columns line up. It maps kind and
 * stage to labels and cuts purposes with truncate unless full is set.
 */
#include "vault/credkeep/cli/ledger_table.h"

#include <algorithm>
#include <tuple>

#include "vault/credkeep/cli/layout.h"

namespace vault {

std::vector<Entry> FilterLedger(std::vector<Entry> entries, std::string_view scope) {
  if (scope.empty()) return entries;
  // The comparison is exact, with no trimming or case folding.
  std::erase_if(entries, [&](const Entry& e) { return e.Scope != scope; });
  return entries;
}

}  // namespace vault

namespace credkeep {

namespace {

std::string kindLabel(const std::string& kind) {
  if (kind == vault::kKindCredential) return "凭据";
  if (kind == vault::kKindBusinessToken) return "业务令牌";
  return kind;
}

std::string systemOf(const vault::Entry& e) {
  if (e.Kind == vault::kKindCredential) return "适用 " + e.AppliesTo;
  if (e.Kind == vault::kKindBusinessToken) return "颁发 " + e.Issuer;
  return "";
}

std::string stageLabel(const std::string& stage) {
  if (stage == "mock") return "模拟";
  if (stage == "test") return "测试";
  if (stage == "prod") return "生产";
  // Any other stage, empty included, shows as a dash.
  return "—";
}

}  // namespace

std::string ledgerTable(std::vector<vault::Entry> entries, bool full) {
  if (entries.empty()) return "（没有匹配的凭据）\n";
  // Credentials come first. Within each group the order is kind, then system text, then name, and
  // stable_sort keeps fully equal entries in input order.
  std::stable_sort(entries.begin(), entries.end(), [](const vault::Entry& a, const vault::Entry& b) {
    bool ac = a.Kind == vault::kKindCredential;
    bool bc = b.Kind == vault::kKindCredential;
    if (ac != bc) return ac;
    return std::tuple(a.Kind, systemOf(a), a.Name) < std::tuple(b.Kind, systemOf(b), b.Name);
  });
  std::string out = pad("标识", 20) + pad("大类", 10) + pad("颁发/适用系统", 26) + pad("形态", 18) + pad("环境", 6) + "用途\n";
  for (const vault::Entry& e : entries) {
    out += pad(e.Name, 20) + pad(kindLabel(e.Kind), 10) + pad(systemOf(e), 26) + pad(e.Form, 18) +
           pad(stageLabel(e.Stage), 6) + (full ? e.Purpose : truncate(e.Purpose, 40)) + "\n";
  }
  return out;
}

}  // namespace credkeep
