/*
 * Decodes the column-shaped replies of a station: ranking and block rows, capital flow rows, index
 * quotes, column-mode snapshot and rank tables, trading days and trading times. Row bodies go from
 * decodeColumns through appendMessage to decodeRow, which maps field numbers to columns by a
 * columnLayout. Every stored value counts on a DecodeMeter, capped by columnBudget at
 * maxRequestedRows rows and maxReplyElements elements. checkSecurityText refuses long or
 * unprintable security codes, which mark a layout that does not fit. Column-mode bodies map field
 * numbers to vectors through floatColumn member pointers.
 */
#include "datahost/protocol/columnar.h"

#include <span>
#include <utility>

#include "datahost/protocol/decoding.h"

namespace dhproto {

using common::Errorf;
using common::Fail;

namespace {

// A station security code is short; anything longer sits in a slot of another layout.
constexpr size_t kMaxSecurityBytes = 32;

// ---- Column readers: each appends the values of one field to its column -----------------------

// Each value counts on the meter before it is stored; a packed run counts as a whole before its
// room is reserved.
Result<void> readFloats(Reader& r, int64_t wire, std::vector<float>& column, DecodeMeter& meter) {
  // A packed run must be a multiple of 4 bytes; 12 bytes give 3 floats. The whole run counts on
  // the meter before reserve, so a run over budget fails before any room is taken.
  if (wire == WireBytes) {
    const std::string_view run = TR_TRY(r.Bytes());
    if (run.size() % 4 != 0) {
      return Fail(Errorf("packed float run is %d bytes, not a multiple of 4", run.size()));
    }
    TR_TRY(meter.Elements(run.size() / 4));
    Reader values(run);
    column.reserve(column.size() + run.size() / 4);
    while (!values.Done()) column.push_back(floatBits(TR_TRY(values.Fixed32())));
    return {};
  }
  if (wire == WireFixed32) {
    TR_TRY(meter.Elements());
    column.push_back(floatBits(TR_TRY(r.Fixed32())));
    return {};
  }
  // Any other wire type fails wrapping ErrUnsupportedWireType, naming the type.
  return Fail(Errorf("%w: float field used wire type %d", ErrUnsupportedWireType, wire));
}

Result<void> readInt64s(Reader& r, int64_t wire, std::vector<int64_t>& column, DecodeMeter& meter) {
  if (wire == WireVarint) {
    TR_TRY(meter.Elements());
    column.push_back(readSigned(TR_TRY(r.Varint())));
    return {};
  }
  if (wire == WireBytes) {
    // The count of a packed varint run is unknown until it is read, so each value counts on the
    // meter as it comes.
    Reader values(TR_TRY(r.Bytes()));
    while (!values.Done()) {
      TR_TRY(meter.Elements());
      column.push_back(readSigned(TR_TRY(values.Varint())));
    }
    return {};
  }
  return Fail(Errorf("%w: int64 field used wire type %d", ErrUnsupportedWireType, wire));
}

Result<void> readStrings(Reader& r, int64_t wire, std::vector<std::string>& column, DecodeMeter& meter) {
  // A string value must be length-delimited. Any other wire type fails.
  if (wire != WireBytes) return Fail(Errorf("%w: string column used wire type %d", ErrUnsupportedWireType, wire));
  TR_TRY(meter.Elements());
  column.emplace_back(TR_TRY(r.Bytes()));
  return {};
}

// decodeColumns reads the rows of a body (every `rowsField` of wire type 2). Other fields go to
// `extra` first, which answers whether it consumed the field; the rest are skipped.
Result<Column> decodeRow(std::string_view row, const columnLayout& layout, DecodeMeter& meter) {
  // A field counts as security, floats or integers by the layout's field numbers, and a negative
  // layout.integers means the row has no integer column. Float and integer columns take both
  // packed and single values. A security field sent again replaces the earlier one.
  Column col;
  TR_TRY(forEachField(row, [&](const FieldTag& tag, Reader& r) -> Result<bool> {
    if (tag.number == layout.security && tag.wire == WireBytes) {
      col.Security = TR_TRY(r.Bytes());
    } else if (tag.number == layout.floats) {
      TR_TRY(readFloats(r, tag.wire, col.Floats, meter));
    } else if (layout.integers >= 0 && tag.number == layout.integers) {
      TR_TRY(readInt64s(r, tag.wire, col.Integers, meter));
    } else {
      return false;
    }
    return true;
  }));
  // A row without a security is refused. A present one must pass checkSecurityText.
  if (col.Security.empty()) return Fail("column row carries no security");
  TR_TRY(checkSecurityText(col.Security));
  return col;
}

constexpr ReplyBudget columnBudget(std::string_view what) { return {what, maxRequestedRows, maxReplyElements}; }

template <class Extra>
Result<std::vector<Column>> decodeColumns(std::string_view body, const columnLayout& layout, int64_t rowsField,
                                          DecodeMeter& meter, Extra&& extra) {
  std::vector<Column> rows;
  rows.reserve(32);
  auto decode = [&](std::string_view row) { return decodeRow(row, layout, meter); };
  TR_TRY(forEachField(body, [&](const FieldTag& tag, Reader& r) -> Result<bool> {
    // A bytes field numbered rowsField becomes a row through decodeRow. Any other field is offered
    // to extra, and if extra returns false forEachField skips it.
    if (TR_TRY(appendMessage(tag, r, rowsField, rows, meter, decode))) return true;
    return extra(tag, r);
  }));
  return rows;
}

// noExtra consumes nothing, so every non-row field is skipped.
constexpr auto noExtra = [](const FieldTag&, Reader&) -> Result<bool> { return false; };

// decodeRanking: rows in field 1; a varint in field 1 or 2 is the start index (the last wins).
Result<Ranking> decodeRanking(std::string_view body, const columnLayout& layout, std::string_view what,
                              const common::Context* ctx) {
  DecodeMeter meter(columnBudget(what), ctx);
  Ranking out;
  // Rows also sit in field 1 but as bytes, so the wire type alone separates a start index from a
  // row.
  auto startIndex = [&out](const FieldTag& tag, Reader& r) -> Result<bool> {
    if ((tag.number != 1 && tag.number != 2) || tag.wire != WireVarint) return false;
    out.StartIndex = lowUint32(TR_TRY(r.Varint()));
    return true;
  };
  out.Rows = TR_TRY(decodeColumns(body, layout, 1, meter, startIndex));
  return out;
}

Result<IndexQuote> decodeIndexEntry(std::string_view entry) {
  IndexQuote q;
  TR_TRY(forEachField(entry, [&q](const FieldTag& tag, Reader& r) -> Result<bool> {
    if (tag.number == 1 && tag.wire == WireBytes) {
      q.Security = TR_TRY(r.String());
      return true;
    }
    if (tag.number == 6 && tag.wire == WireVarint) {
      q.Volume = TR_TRY(r.Varint());
      return true;
    }
    // Fields 2 to 5 fill Close, PrevClose, TotalMoney and Open in that order, and only as fixed32.
    float* const slots[] = {&q.Close, &q.PrevClose, &q.TotalMoney, &q.Open};
    if (tag.number < 2 || tag.number > 5 || tag.wire != WireFixed32) return false;
    *slots[tag.number - 2] = floatBits(TR_TRY(r.Fixed32()));
    return true;
  }));
  // An entry without a security is refused, and a present one must pass checkSecurityText.
  if (q.Security.empty()) return Fail("index entry carries no security");
  TR_TRY(checkSecurityText(q.Security));
  return q;
}

// floatColumn: the field number of one float column of a column-mode record.
template <class Record>
struct floatColumn {
  int64_t number;
  // The member pointer lets one loop in decodeColumnMode fill any float vector of Record.
  std::vector<float> Record::*column;
};

// decodeColumnMode reads a column-mode body: every field is one column (Time, Sec or a float
// column of the table), and a field that comes again appends to its column. An error in a
// field's value is wrapped with `wrap` and the field number.
template <class Record>
Result<Record> decodeColumnMode(std::string_view body, int64_t timeField, int64_t secField,
                                std::span<const floatColumn<Record>> floats, const char* wrap, DecodeMeter& meter) {
  Record c;
  TR_TRY(forEachField(
      body,
      [&](const FieldTag& tag, Reader& r) -> Result<bool> {
        // Time is tested first, then Sec, then the float table. The first entry whose number
        // matches wins.
        if (tag.number == timeField) {
          TR_TRY(readInt64s(r, tag.wire, c.Time, meter));
          return true;
        }
        if (tag.number == secField) {
          TR_TRY(readStrings(r, tag.wire, c.Sec, meter));
          return true;
        }
        for (const floatColumn<Record>& f : floats) {
          if (f.number != tag.number) continue;
          TR_TRY(readFloats(r, tag.wire, c.*(f.column), meter));
          return true;
        }
        // A field in none of these columns is skipped.
        return false;
      },
      wrap));
  return c;
}

}  // namespace

Result<void> checkSecurityText(std::string_view security) {
  // A code longer than 32 bytes fails.
  if (security.size() > kMaxSecurityBytes) {
    return Fail(Errorf("security code is %d bytes long; the column layout is probably wrong", security.size()));
  }
  for (const char c : security) {
    const auto b = static_cast<unsigned char>(c);
    // Any byte outside 0x20 to 0x7E fails.
    if (b < 0x20 || b >= 0x7F) {
      return Fail(Errorf("security code %q is not printable ASCII; the column layout is probably wrong", security));
    }
  }
  return {};
}

Result<Column> decodeColumn(std::string_view row, const columnLayout& layout) {
  // This single-row decode has no context and its own meter, so nothing counts against a reply's
  // budget.
  DecodeMeter meter(columnBudget("column row"), nullptr);
  return decodeRow(row, layout, meter);
}

Result<Ranking> DecodeRankResponse(std::string_view body, const common::Context* ctx) {
  // Rank, capital game and rank replay share layoutSecondSlot and differ only in the name used by
  // the meter. Range rank, below, uses layoutFirstSlot.
  return decodeRanking(body, layoutSecondSlot, "rank", ctx);
}
Result<Ranking> DecodeCapitalGameResponse(std::string_view body, const common::Context* ctx) {
  return decodeRanking(body, layoutSecondSlot, "capital game", ctx);
}
Result<Ranking> DecodeRankReplayResponse(std::string_view body, const common::Context* ctx) {
  return decodeRanking(body, layoutSecondSlot, "rank replay", ctx);
}
Result<Ranking> DecodeRangeRankResponse(std::string_view body, const common::Context* ctx) {
  return decodeRanking(body, layoutFirstSlot, "range rank", ctx);
}

Result<std::vector<Column>> DecodeBlockDataResponse(std::string_view body, const common::Context* ctx) {
  DecodeMeter meter(columnBudget("block data"), ctx);
  return decodeColumns(body, layoutSecondSlot, 1, meter, noExtra);
}

Result<CapitalFlow> DecodeCapitalFlowResponse(std::string_view body, const common::Context* ctx) {
  DecodeMeter meter(columnBudget("capital flow"), ctx);
  CapitalFlow out;
  // The date is a varint in field 4, and a repeated date keeps the last.
  auto date = [&out](const FieldTag& tag, Reader& r) -> Result<bool> {
    if (tag.number != 4 || tag.wire != WireVarint) return false;
    out.Date = lowUint32(TR_TRY(r.Varint()));
    return true;
  };
  out.Rows = TR_TRY(decodeColumns(body, layoutSecondSlot, 1, meter, date));
  return out;
}

Result<std::vector<IndexQuote>> DecodeIndexResponse(std::string_view body, const common::Context* ctx) {
  DecodeMeter meter(columnBudget("index"), ctx);
  std::vector<IndexQuote> out;
  out.reserve(8);
  TR_TRY(forEachField(body, [&](const FieldTag& tag, Reader& r) -> Result<bool> {
    // Index entries are bytes fields numbered 1, and every other field is skipped.
    return appendMessage(tag, r, 1, out, meter, decodeIndexEntry);
  }));
  return out;
}

Result<SnapshotCMColumns> DecodeSnapshotCMResponse(std::string_view body, const common::Context* ctx) {
  DecodeMeter meter(columnBudget("scm"), ctx);
  using C = SnapshotCMColumns;
  static constexpr floatColumn<C> floats[] = {
      {2, &C::Open},  {3, &C::Now},      {4, &C::High},       {5, &C::Low},        {6, &C::Volume},
      {7, &C::Money}, {32, &C::UpLimit}, {33, &C::DownLimit}, {34, &C::PrevClose},
  };
  // Time is field 1 and Sec is field 10000, and each error is wrapped with the column number.
  return decodeColumnMode<C>(body, 1, 10000, floats, "scm column %d: %w", meter);
}

Result<RankCMColumns> DecodeRankCMResponse(std::string_view body, const common::Context* ctx) {
  DecodeMeter meter(columnBudget("rcm"), ctx);
  using C = RankCMColumns;
  static constexpr floatColumn<C> floats[] = {
      {1, &C::Price}, {20, &C::SF}, {22, &C::Accer}, {23, &C::LB}, {24, &C::ZF}, {999, &C::ZSJ},
  };
  // Time is field 1001 and Sec is field 10001.
  return decodeColumnMode<C>(body, 1001, 10001, floats, "rcm column %d: %w", meter);
}

Result<TradingDayResponse> DecodeTradingDayResponse(std::string_view body, const common::Context* ctx) {
  // This budget allows no rows and caps the dates, counted as elements, at maxRequestedRows.
  DecodeMeter meter({"tradingday", 0, maxRequestedRows}, ctx);
  TradingDayResponse out;
  TR_TRY(forEachField(
      body,
      [&](const FieldTag& tag, Reader& r) -> Result<bool> {
        // Every wire type of field 1 goes to readInt64s, so a fixed32 or fixed64 date fails
        // instead of being skipped.
        if (tag.number != 1) return false;
        TR_TRY(readInt64s(r, tag.wire, out.Dates, meter));
        return true;
      },
      "tradingday column %d: %w"));
  return out;
}

Result<TradingTimeResponse> DecodeTradingTimeResponse(std::string_view body, const common::Context* ctx) {
  DecodeMeter meter({"tradingtime", 0, maxRequestedRows}, ctx);
  TradingTimeResponse out;
  TR_TRY(forEachField(
      body,
      [&](const FieldTag& tag, Reader& r) -> Result<bool> {
        if (tag.number != 1) return false;
        TR_TRY(readInt64s(r, tag.wire, out.Times, meter));
        return true;
      },
      "tradingtime column %d: %w"));
  // Times are checked only after all are read, and the first one out of range fails the whole
  // reply.
  for (const int64_t t : out.Times) TR_TRY(checkSignedSeconds("trading time", t));
  return out;
}

}  // namespace dhproto
