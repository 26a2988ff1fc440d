/*
 * Finds where a JSON document holds text its reader alters: ChangedPaths screens the whole text,
 * parses it, then walk descends only into elements whose own raw text reads changed, pairing each
 * parsed child with its raw slice by position.
 */
#include "vault/vault/changed_text.h"

#include <simdjson.h>

#include <string>

#include "common/json_raw.h"
#include "common/json_reader.h"
#include "common/utf8.h"

namespace vault {

namespace {

using Path = std::vector<std::string>;

// walk visits `el`, whose text is `raw`, looking only into the parts whose text is changed.
void walk(simdjson::dom::element el, std::string_view raw, Path& path, std::vector<Path>& out) {
  // Prunes the walk, since a subtree whose raw text reads unchanged can hold no changed key or
  // value.
  if (!ReadChanged(raw)) return;
  const auto type = el.type();
  if (type != simdjson::dom::element_type::OBJECT && type != simdjson::dom::element_type::ARRAY) {
    out.push_back(path);
    return;
  }
  const std::vector<std::string_view> raws = common::json::RawElements(raw);
  size_t i = 0;
  const char* from = raw.data() + 1;  // past the opening bracket: a key lies before each value
  auto visit = [&](std::string key, simdjson::dom::element item) {
    // Stops if the raw split yields fewer slices than the parser found items.
    if (i >= raws.size()) return;
    const std::string_view itemRaw = raws[i++];
    path.push_back(std::move(key));
    // The gap since the previous item holds this item's key and separators, so a change there
    // means the key itself is changed.
    if (ReadChanged(std::string_view(from, static_cast<size_t>(itemRaw.data() - from)))) out.push_back(path);
    walk(item, itemRaw, path, out);
    path.pop_back();
    from = itemRaw.data() + itemRaw.size();
  };
  if (type == simdjson::dom::element_type::OBJECT) {
    const simdjson::dom::object object = el.get_object().value_unsafe();
    for (auto [key, item] : object) visit(std::string(key), item);
  } else {
    const simdjson::dom::array array = el.get_array().value_unsafe();
    size_t n = 0;
    for (simdjson::dom::element item : array) visit(std::to_string(n++), item);
  }
}

}  // namespace

bool ReadChanged(std::string_view raw) { return !common::ValidUTF8(raw) || common::json::HasLoneSurrogate(raw); }

std::vector<Path> ChangedPaths(std::string_view raw) {
  std::vector<Path> out;
  if (!ReadChanged(raw)) return out;
  common::json::Parser parser;
  auto root = common::json::ParseOne(parser, raw, common::json::Trailing::kNothing);
  if (!root) return out;
  // Trimming the surrounding whitespace makes the root slice start at its bracket, as walk's
  // `from` expects.
  const size_t first = raw.find_first_not_of(" \t\r\n"), last = raw.find_last_not_of(" \t\r\n");
  Path path;
  walk(*root, raw.substr(first, last + 1 - first), path, out);
  return out;
}

}  // namespace vault
