/*
 * Validates ranking queries and reads ranking results. Filters and universes are checked before a
 * request is sent. Result::Value maps a column id to a position in a row, and the mapping depends
 * on the result's layout. SortLocally uses Value to reorder rows. ResolveSort combines Capability,
 * and through it ServerSortable, with the universe and page to pick station or local sorting.
 */
#include "datahost/client/ranking/model.h"

#include <algorithm>

#include "common/format.h"
#include "datahost/client/ranking/columns.h"

namespace ranking {

std::optional<common::Error> ValidateFilter(Filter f) {
  // Masking with ~filterAll keeps only bits above the six named ones. For example, 65 leaves 64,
  // which is reported as 0x40.
  if (Filter unknown = f & ~filterAll; unknown != 0) {
    return common::Errorf("%w: filter carries unknown bits 0x%X; only six named bits exist", ErrBadQuery,
                          unknown);
  }
  return std::nullopt;
}

std::optional<common::Error> Universe::Validate() const {
  // The checks run in order, and only the first broken rule is reported.
  if (!Securities.empty() && !LocateSecurity.empty()) {
    return common::Errorf("%w: Securities and LocateSecurity are mutually exclusive", ErrBadQuery);
  }
  if (BlockID != 0 && !Securities.empty()) {
    return common::Errorf(
        "%w: a block and an explicit list cannot be combined; use LocateSecurity to find one security's page "
        "inside a block",
        ErrBadQuery);
  }
  if (BlockID == 0 && !LocateSecurity.empty()) {
    return common::Errorf("%w: LocateSecurity requires a BlockID", ErrBadQuery);
  }
  // Neither a block nor a list names any security.
  if (BlockID == 0 && Securities.empty()) {
    return common::Errorf("%w: an empty universe would draw a silent empty success from the station", ErrBadQuery);
  }
  if (Securities.size() > MaxSecurities) {
    return common::Errorf("%w: at most %d securities per request (the station caps there silently)", ErrBadQuery,
                          MaxSecurities);
  }
  return std::nullopt;
}

size_t rowWidth(std::string_view layout) {
  if (layout == "rank") return 101;
  if (layout == "cg") return 22;
  if (layout == "cf") return 7;
  if (layout == "rrk") return 15;
  return 0;
}

std::optional<double> Result::Value(const Row& row, uint32_t id) const {
  const size_t n = row.Values.size();
  auto at = [&](size_t pos) -> std::optional<double> {
    if (pos < n) return row.Values[pos];
    return std::nullopt;
  };
  if (Layout == "rank") {
    // In rank rows the position equals the id. A suspended row keeps only ids 0 and 1.
    if (row.Suspended && id > 1) return std::nullopt;
    return at(id);
  }
  if (Layout == "cg") {
    if (row.Suspended) return std::nullopt;
    return at(id);
  }
  if (Layout == "cf") {
    // cf ids count from 1, so id 1 reads Values[0] and id 0 reads nothing.
    if (id == 0) return std::nullopt;
    return at(size_t{id} - 1);
  }
  if (Layout == "rrk") return at(id);
  if (Layout == "requested") {
    // In the requested layout the id's position in ColumnIDs gives the value's position. The first
    // match wins, and the loop stops at whichever of the two lists is shorter.
    for (size_t i = 0; i < ColumnIDs.size() && i < n; ++i) {
      if (ColumnIDs[i] == id) return row.Values[i];
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<common::Error> Result::SortLocally(uint32_t id, bool descending) {
  // Read each row's value once; the sort then moves indices, not rows.
  std::vector<std::optional<double>> keys;
  keys.reserve(Rows.size());
  bool any = false;
  for (const Row& row : Rows) {
    keys.push_back(Value(row, id));
    any = any || keys.back().has_value();
  }
  // If no row holds the column, Rows is left untouched and the call fails.
  if (!any) {
    return common::Errorf("%w: column %d is not present in this result (layout %s); it cannot be sorted locally",
                          ErrBadQuery, id, Layout);
  }
  std::vector<size_t> order(Rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const auto& ka = keys[a];
    const auto& kb = keys[b];
    // A present value always sorts before an absent one, in either direction. Two absent values
    // compare equal, so the stable sort keeps their order.
    if (!ka || !kb) return ka.has_value() && !kb.has_value();
    return descending ? *ka > *kb : *ka < *kb;
  });
  std::vector<Row> sorted;
  sorted.reserve(Rows.size());
  // Each row is moved, not copied, into its new place.
  for (size_t i : order) sorted.push_back(std::move(Rows[i]));
  Rows = std::move(sorted);
  return std::nullopt;
}

SortCapability Capability(uint32_t id) {
  SortCapability cap{id, ServerSortable(id), "unknown"};
  // Source depends only on the rank table, while ServerSortable depends only on the id ranges.
  if (builtinDictionary().Lookup("rank", id)) cap.Source = "rank";
  return cap;
}

common::Result<SortPlan> ResolveSort(const std::optional<Sort>& sort, const Universe& universe, const Page& page) {
  if (!sort) return SortPlan{};
  const bool sortable = Capability(sort->ColumnID).ServerSortable;
  std::string_view mode = sort->Mode;
  // An empty mode picks local when the station cannot sort this id, or when an explicit list is
  // fetched whole. Otherwise it picks server. For example, id 5 with a block gives server, and id
  // 5 with Securities and a whole page gives local.
  if (mode.empty()) mode = (!sortable || (!universe.Securities.empty() && page.whole())) ? "local" : "server";
  if (mode == "local") {
    // Local sorting needs every row, whether local was asked for or chosen. A page with RowCount
    // 10 fails here even when the choice was made above.
    if (!page.whole()) {
      return common::Fail(
          common::Errorf("%w: SortLocal requires the whole set; it cannot be combined with Page", ErrBadQuery));
    }
    return SortPlan{.wantLocal = true};
  }
  if (mode == "server") {
    if (!sortable) {
      return common::Fail(common::Errorf(
          "%w: column %d is not in the station's sortable set (rank_sort); refusing to silently degrade to local "
          "sorting",
          ErrBadQuery, sort->ColumnID));
    }
    return SortPlan{.sendToServer = true};
  }
  // The mode comparison is exact, so any other string, including "Server", is refused.
  return common::Fail(common::Errorf("%w: unknown sort mode %q", ErrBadQuery, mode));
}

}  // namespace ranking
