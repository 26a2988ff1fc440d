// Security search: one page of code-table rows whose searchable columns contain the query,
// after the candidates of further sources.
#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>

#include "common/format.h"
#include "common/text.h"
#include "reference/reference/codetable.h"

namespace reference {
namespace {

constexpr int64_t kDefaultLimit = 20;
constexpr std::string_view kSecurityKind = "security";

// Clamps at INT64_MAX instead of overflowing, so a huge Offset gives a page end of INT64_MAX; b
// must not be negative, as the limit and the 1 passed here are not.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// Each kind is trimmed and blanks are dropped, so a list of only spaces leaves the set empty and
// the search takes every kind.
std::set<std::string, std::less<>> WantedKinds(const std::vector<std::string>& kinds) {
  std::set<std::string, std::less<>> out;
  for (const auto& k : kinds) {
    const auto trimmed = common::TrimSpace(k);
    if (!trimmed.empty()) out.emplace(trimmed);
  }
  return out;
}

// The kinds reported as searched are "security" plus each non-null source's kind, sorted and
// deduplicated, whatever filter the query gave.
std::vector<std::string> AvailableKinds(const std::vector<std::shared_ptr<const CandidateSource>>& sources) {
  std::set<std::string> kinds{std::string(kSecurityKind)};
  for (const auto& s : sources) {
    if (s != nullptr) kinds.insert(s->Kind());
  }
  return {kinds.begin(), kinds.end()};
}

// Each wanted source is asked in list order, and its Kind is stamped on every candidate it returns
// over whatever the source set; the first source error ends the whole search.
common::Result<std::vector<Candidate>> MergeSources(const common::Context& ctx,
                                                    const std::vector<std::shared_ptr<const CandidateSource>>& sources,
                                                    const std::set<std::string, std::less<>>& wanted,
                                                    std::string_view query) {
  std::vector<Candidate> out;
  for (const auto& source : sources) {
    if (source == nullptr) continue;
    const std::string kind = source->Kind();
    if (!wanted.empty() && !wanted.contains(kind)) continue;
    auto found = TR_TRY(source->Match(ctx, query));
    for (auto& c : found) {
      c.Kind = kind;
      out.push_back(std::move(c));
    }
  }
  return out;
}

// ScanPlan lists the role columns, then the searchable ones not already in the list.
std::vector<Column> ScanPlan(const SecuritiesColumns& cols) {
  // Entries are deduplicated by name, so a role column that is also searchable is selected once. A
  // role with no column (empty name) is skipped, and IndexOf later gives -1 for it.
  std::vector<Column> plan;
  auto add = [&](const Column& c) {
    if (c.name.empty()) return;
    for (const auto& p : plan) {
      if (p.name == c.name) return;
    }
    plan.push_back(c);
  };
  for (const std::string* role : {&cols.code, &cols.name, &cols.longName, &cols.pinyin, &cols.market, &cols.category}) {
    add(Column{"", *role, ""});
  }
  for (const auto& c : cols.searchable) add(c);
  return plan;
}

// A column built from an expression, such as one from the names join, is matched in WHERE through
// that expression; a plain column is matched through its quoted name.
std::string SqlRef(const Column& c) { return c.expr.empty() ? QuoteIdentifier(c.name) : c.expr; }

std::vector<std::string> SearchedFieldNames(const SecuritiesColumns& cols) {
  std::set<std::string> fields;
  for (const auto& c : cols.searchable) fields.insert(c.field);
  return {fields.begin(), fields.end()};
}

// CandidateBytes is the text a candidate holds.
int64_t CandidateBytes(const Candidate& c) {
  int64_t n = 0;
  for (const std::string* field : {&c.Kind, &c.Code, &c.Name, &c.LongName, &c.Pinyin, &c.Market, &c.Category,
                                   &c.MatchedField, &c.MatchedValue}) {
    n += static_cast<int64_t>(field->size());
  }
  return n;
}

// -1 marks a role or column absent from the plan, for which value() in SearchSecurities yields an
// empty string.
int IndexOf(const std::vector<Column>& plan, const std::string& name) {
  if (name.empty()) return -1;
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// The query is validated and the code table opened, with the names file attached when present. One
// SELECT is then built over the plan, with one LIKE clause per searchable column, joined by OR and
// all bound to %text%. Source candidates and then table rows feed one running count that decides
// which candidates land on the page.
common::Result<SearchResult> FileStore::SearchSecurities(const common::Context& ctx, const SearchQuery& query) const {
  const std::string text(common::TrimSpace(query.Query));
  if (text.empty()) return common::Fail(common::Errorf("%w: a query is required", ErrBadQuery));
  if (query.Offset < 0) return common::Fail(common::Errorf("%w: offset must not be negative", ErrBadQuery));
  const auto wanted = WantedKinds(query.Kinds);

  auto opened = TR_TRY(OpenSecurities(*this));
  auto cols = TR_TRY(DiscoverSecuritiesColumns(ctx, opened.db));
  // Both roles are required, because rows lacking a code or a name are dropped below.
  if (cols.code.empty() || cols.name.empty()) {
    return common::Fail(
        common::Errorf("%w: code table %s has no recognisable code or name column", ErrNoGeneration, opened.file));
  }
  std::string join;
  // The names file is optional. When AttachNames succeeds but yields nothing, the code table is
  // searched alone, with no extra columns or join.
  if (!opened.namesPath.empty()) {
    auto names = AttachNames(ctx, opened.db, opened.namesPath);
    if (!names) {
      return common::Fail(
          common::Errorf("%w: open %s: %s", ErrNoGeneration, opened.namesFile, names.error().Message()));
    }
    if (*names) {
      for (auto& c : VirtualNameColumns(**names, cols)) cols.searchable.push_back(std::move(c));
      join = NamesJoin(**names, cols);
    }
  }
  // A Limit below 1 becomes 20; a positive one is taken as given.
  const int64_t limit = query.Limit < 1 ? kDefaultLimit : query.Limit;
  const std::vector<Column> plan = ScanPlan(cols);

  std::string sql = "SELECT ";
  for (size_t i = 0; i < plan.size(); ++i) {
    if (i > 0) sql += ", ";
    if (plan[i].expr.empty()) {
      sql += QuoteIdentifier(plan[i].name);
    } else {
      sql += plan[i].expr + " AS " + QuoteIdentifier(plan[i].name);
    }
  }
  sql += " FROM " + QuoteIdentifier(cols.table) + join + " WHERE ";
  for (size_t i = 0; i < cols.searchable.size(); ++i) {
    if (i > 0) sql += " OR ";
    sql += SqlRef(cols.searchable[i]) + " LIKE ?";
  }
  auto stmt = opened.db.Prepare(ctx, sql);
  if (!stmt) return common::Fail(common::Errorf("query %s: %w", opened.file, stmt.error()));
  const std::string pattern = "%" + text + "%";
  // Parameters are 1-based and all take the same pattern.
  for (size_t i = 0; i < cols.searchable.size(); ++i) stmt->Bind(static_cast<int>(i) + 1, pattern);

  SearchResult out;
  out.Query = text;
  out.Generation = opened.generation;
  out.SourceFile = opened.file;
  out.SearchedFields = SearchedFieldNames(cols);
  out.SearchedKinds = AvailableKinds(sources_);
  out.Offset = query.Offset;
  out.Limit = limit;

  // Only the page is kept. A candidate before it is only counted, and one beyond it only ends the
  // reading, so that a large offset costs the rows' codes and nothing more.
  RowBudget budget(limits_);
  // For example, Offset 40 and Limit 20 make the page the candidates numbered 40 to 59, with
  // pageEnd 60.
  const int64_t pageEnd = SaturatingAdd(query.Offset, limit);
  int64_t found = 0;  // candidates so far, the sources' first
  // Only candidates on the page are charged to the byte budget and kept; every candidate, kept or
  // not, advances found.
  auto keep = [&](Candidate&& c) -> common::Result<void> {
    if (found >= query.Offset && found < pageEnd) {
      TR_TRY(budget.Bytes(opened.file, CandidateBytes(c)));
      out.Items.push_back(std::move(c));
    }
    ++found;
    return {};
  };
  for (auto& c : TR_TRY(MergeSources(ctx, sources_, wanted, text))) TR_TRY(keep(std::move(c)));
  // The lowered query finds which searchable column matched a row, in the same lowering applied to
  // each value.
  const std::string lowered = LowerText(text);

  // Rows are read until one candidate beyond the page is found: counted after duplicates and
  // incomplete rows are dropped, so "hasMore" never promises a page that would come out empty.
  const int64_t enough = SaturatingAdd(pageEnd, 1);
  const bool securityWanted = wanted.empty() || wanted.contains(kSecurityKind);
  const int codeAt = IndexOf(plan, cols.code), nameAt = IndexOf(plan, cols.name),
            longAt = IndexOf(plan, cols.longName), pinyinAt = IndexOf(plan, cols.pinyin),
            marketAt = IndexOf(plan, cols.market), categoryAt = IndexOf(plan, cols.category);
  std::vector<int> searchAt;
  for (const auto& c : cols.searchable) searchAt.push_back(IndexOf(plan, c.name));
  std::unordered_set<std::string> seen;
  std::vector<std::string> values(plan.size());
  auto value = [&](int at) -> const std::string& {
    static const std::string empty;
    return at < 0 ? empty : values[static_cast<size_t>(at)];
  };
  // A failure on the first Step is reported as a query failure, and a later one as an iteration
  // failure.
  for (bool first = true; securityWanted && found < enough; first = false) {
    auto more = stmt->Step();
    if (!more) return common::Fail(common::Errorf(first ? "query %s: %w" : "iterate %s: %w", opened.file, more.error()));
    if (!*more) break;
    // Values are trimmed before use, so a code of spaces counts as empty.
    for (size_t i = 0; i < plan.size(); ++i) values[i].assign(common::TrimSpace(stmt->Text(static_cast<int>(i))));
    const std::string& code = value(codeAt);
    const std::string& name = value(nameAt);
    // Rows without a code or name, or repeating an earlier code, are skipped without being counted
    // or budgeted, so duplicates from the join never fill page slots.
    if (code.empty() || name.empty() || seen.contains(code)) continue;
    // Every distinct row is budgeted, including those outside the page, so a large offset still
    // meets the row limit.
    TR_TRY(budget.Rows(opened.file));
    TR_TRY(budget.Bytes(opened.file, static_cast<int64_t>(code.size())));
    seen.insert(code);
    if (found < query.Offset || found >= pageEnd) {
      ++found;
      continue;
    }
    Candidate c;
    c.Kind = kSecurityKind;
    c.Code = code;
    c.Name = name;
    c.LongName = value(longAt);
    c.Pinyin = value(pinyinAt);
    c.Market = value(marketAt);
    c.Category = value(categoryAt);
    // The first searchable column whose value contains the query, after lowering, becomes the
    // match. If none does, both match fields stay empty and are left out of the JSON.
    for (size_t i = 0; i < cols.searchable.size(); ++i) {
      const std::string& v = value(searchAt[i]);
      if (!v.empty() && LowerText(v).find(lowered) != std::string::npos) {
        c.MatchedField = cols.searchable[i].field;
        c.MatchedValue = v;
        break;
      }
    }
    TR_TRY(keep(std::move(c)));
  }
  // True only when a candidate was found past the page. For example, with Offset 0 and Limit 20, a
  // 21st candidate gives found 21 against pageEnd 20.
  out.HasMore = found > pageEnd;
  return out;
}

}  // namespace reference
