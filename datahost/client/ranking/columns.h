// The column dictionary: what each column id means in each function space of the data host, and
// the rank ids a station sorts by itself. An id means different columns in different spaces, so
// every lookup names its space.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace ranking {

struct Column {
  uint32_t ID = 0;
  std::string Symbol;
  std::string Name;
};

// Dictionary: one id table per function space ("rank", "cf", "cg", "rrk", "fin"); read-only once built.
class Dictionary {
 public:
  [[nodiscard]] common::Result<Column> Lookup(std::string_view function, uint32_t id) const;

 private:
  friend common::Result<Dictionary> NewDictionary(const std::map<std::string, std::vector<Column>>&);
  std::map<std::string, std::map<uint32_t, Column>, std::less<>> tables_;
};

// NewDictionary builds the built-in tables and adds the extensions; extensions may only add ids.
[[nodiscard]] common::Result<Dictionary> NewDictionary(
    const std::map<std::string, std::vector<Column>>& extensions = {});

// builtinDictionary: made once, on first use, shared read-only.
const Dictionary& builtinDictionary();

// ServerSortable: whether a station sorts the rank, capital-game and replay tables by this id.
bool ServerSortable(uint32_t id);

}  // namespace ranking
