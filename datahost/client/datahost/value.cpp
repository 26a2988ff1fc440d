#include "datahost/client/datahost/value.h"

#include <algorithm>
#include <cstring>

#include "common/format.h"
#include "common/json_writer.h"

namespace datahost {

const common::Error ErrValueTooLarge("the answer is too large to send");

namespace {

// Pieces are filled to this size before the next is begun: large enough that the pieces of a
// large value cost nothing to write one by one, small enough that the unused room of the last
// one does not count.
constexpr size_t kPieceBytes = 4 << 20;

}  // namespace

common::Result<void> ValueText::fits(uint64_t bytes) const {
  if (bytes <= limit_ - std::min(size_, limit_)) return {};
  return common::Fail(common::Errorf(
      "%w: its JSON text would pass %d bytes, the most a reply carries; a smaller block or range answers",
      ErrValueTooLarge, limit_));
}

common::Result<void> ValueText::Expect(uint64_t bytes) const { return fits(bytes); }

std::string_view ValueText::escaped(std::string_view json) {
  if (!inString_) return json;
  // The text is JSON already: the writer escapes it as it escapes raw JSON in a string's form.
  scratch_.clear();
  common::json::Writer(scratch_, {.inString = true}).Raw(json);
  return scratch_;
}

common::Result<void> ValueText::Append(std::string_view json) {
  TR_TRY(fits(json.size()));
  size_ += json.size();
  std::string_view text = escaped(json);
  while (!text.empty()) {
    // A piece is never grown past the room it was made with: growing would copy it.
    if (pieces_.empty() || pieces_.back().size() == pieces_.back().capacity()) {
      pieces_.emplace_back();
      pieces_.back().reserve(kPieceBytes);
    }
    std::string& piece = pieces_.back();
    const size_t n = std::min(piece.capacity() - piece.size(), text.size());
    piece.append(text.substr(0, n));
    text.remove_prefix(n);
  }
  return {};
}

common::Result<void> ValueText::Prepend(std::string_view json) {
  TR_TRY(fits(json.size()));
  size_ += json.size();
  pieces_.insert(pieces_.begin(), std::string(escaped(json)));
  return {};
}

void ValueText::Clear() {
  std::vector<std::string>().swap(pieces_);
  std::string().swap(scratch_);
  size_ = 0;
}

std::vector<std::string> ValueText::TakePieces() {
  std::vector<std::string> out;
  out.swap(pieces_);
  size_ = 0;
  return out;
}

std::string ValueText::TakeText() {
  std::vector<std::string> pieces = TakePieces();
  size_t total = 0;
  for (const std::string& p : pieces) total += p.size();
  std::string out;
  out.reserve(total);
  for (std::string& p : pieces) {
    out += p;
    std::string().swap(p);
  }
  return out;
}

}  // namespace datahost
