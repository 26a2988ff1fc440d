// ValueText: the JSON text of an action's value, written piece by piece as a station's reply is
// converted, so that neither the converted rows nor a second copy of the text are ever held whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/json_writer.h"

namespace datahost {

// ErrValueTooLarge: the value would pass maxValueBytes of JSON text.
extern const common::Error ErrValueTooLarge;  // "the answer is too large to send"

// maxValueBytes: the most JSON text a value may take. The largest reply a station can send
// (256 MiB unpacked, of real bars) converts to well under it; only a request for more than any
// real reply holds, or a station's flood, comes near it.
inline constexpr uint64_t maxValueBytes = uint64_t{1} << 30;

class ValueText {
 public:
  // With `inString` the text is kept as the content of its JSON string (quotes and backslashes
  // escaped once more), the form the reply line carries, so that the line needs no copy of it.
  // `limit` is maxValueBytes but in tests.
  explicit ValueText(bool inString, uint64_t limit = maxValueBytes) : inString_(inString), limit_(limit) {}

  // Append adds JSON text at the end. Past the limit (counted on the JSON text, before any
  // escaping) it fails with ErrValueTooLarge and keeps nothing of `json`.
  [[nodiscard]] common::Result<void> Append(std::string_view json);
  // Prepend puts JSON text before everything written so far, under the same limit.
  [[nodiscard]] common::Result<void> Prepend(std::string_view json);
  // Expect fails as Append would once `bytes` more JSON text is written, without writing it: a
  // caller that knows the least its answer takes refuses it before building any of it.
  [[nodiscard]] common::Result<void> Expect(uint64_t bytes) const;
  // Clear drops everything written and gives its memory back (a reply that failed half-way).
  void Clear();

  bool inString() const { return inString_; }
  uint64_t size() const { return size_; }  // bytes of JSON text written
  // TakePieces hands over the text in its pieces, in order; TakeText joins them.
  std::vector<std::string> TakePieces();
  std::string TakeText();

 private:
  common::Result<void> fits(uint64_t bytes) const;
  // escaped: `json` in the form kept (escaped once more when inString).
  std::string_view escaped(std::string_view json);

  bool inString_;
  uint64_t limit_;
  uint64_t size_ = 0;
  std::vector<std::string> pieces_;
  std::string scratch_;
};

// ValueList writes a record whose last field is a list, the list first: its elements as they
// are converted, then, once the record's other fields are known (such as the station that
// answered), the record's opening before them and its end after. Text goes to the ValueText in
// blocks of some KiB, so an element of any size is never held whole; writing looks at the call's
// deadline every few thousand values.
class ValueList {
 public:
  ValueList(const common::Context& ctx, ValueText& out)
      : ctx_(ctx), out_(out), pacer_(&ctx_), writer_(std::in_place, buffer_, writeOptions()) {}
  ValueList(const ValueList&) = delete;
  ValueList& operator=(const ValueList&) = delete;

  // Restart drops what was written (a reply that failed half-way, before the next one).
  void Restart() {
    out_.Clear();
    buffer_.clear();
    writer_.emplace(buffer_, writeOptions());  // without the fault that ended the last reply
    first_ = true;
  }
  // Add writes one element of the list.
  template <class T>
  [[nodiscard]] common::Result<void> Add(const T& element) {
    separate(first_);
    TR_TRY(write(element));
    return flushFull();
  }
  // Open begins an element that is `shell`, a record whose last field is a list, given empty;
  // that list's items then follow through Item, and Close ends the element. An element too large
  // to build whole (a day of a great many points) is written so.
  template <class Record>
  [[nodiscard]] common::Result<void> Open(const Record& shell) {
    separate(first_);
    TR_TRY(openRecord(shell));
    itemFirst_ = true;
    return {};
  }
  template <class T>
  [[nodiscard]] common::Result<void> Item(const T& item) {
    separate(itemFirst_);
    TR_TRY(write(item));
    return flushFull();
  }
  [[nodiscard]] common::Result<void> Close() {
    buffer_ += "]}";
    return flushFull();
  }
  // Finish puts `record`, given with its last list empty, around the elements written.
  template <class Record>
  [[nodiscard]] common::Result<void> Finish(const Record& record) {
    if (auto ended = ctx_.Err()) return common::Fail(*ended);
    TR_TRY(flush());
    TR_TRY(openRecord(record));
    std::string head;
    head.swap(buffer_);
    TR_TRY(out_.Prepend(head));
    return out_.Append("]}");
  }

 private:
  void separate(bool& first) {
    if (!first) buffer_.push_back(',');
    first = false;
  }
  common::json::WriteOptions writeOptions() { return {.pacer = &pacer_}; }
  template <class T>
  common::Result<void> write(const T& value) {
    common::json::WriteValue(*writer_, value);
    if (writer_->error()) return common::Fail(*writer_->error());
    return {};
  }
  // openRecord writes `record` without the end of its last list, which it gives empty.
  template <class Record>
  common::Result<void> openRecord(const Record& record) {
    TR_TRY(write(record));
    buffer_.resize(buffer_.size() - 2);  // the empty list's "]" and the record's "}"
    return {};
  }
  // flushFull hands a full block on; what waits in the block counts against the limit at once.
  common::Result<void> flushFull() {
    TR_TRY(out_.Expect(buffer_.size()));
    return buffer_.size() < kBlock ? common::Result<void>() : flush();
  }
  common::Result<void> flush() {
    TR_TRY(out_.Append(buffer_));
    buffer_.clear();
    return {};
  }

  static constexpr size_t kBlock = 64 << 10;
  const common::Context ctx_;  // a copy shares the call's context: it ends with it
  ValueText& out_;
  common::ContextPacer pacer_;
  std::string buffer_;
  // One writer for every value, each a whole JSON value of its own: one made per value would
  // allocate its nesting stack per bar.
  std::optional<common::json::Writer> writer_;
  bool first_ = true;
  bool itemFirst_ = true;
};

}  // namespace datahost
