/*
 * Decodes an "rd" reply body, in which each top-level field 1 is one security group holding its
 * security text (field 1), its bars (field 2) and its price precision (field 3), and each bar is a
 * run of varint fields. ForEachRealDataSecurity walks the groups with one DecodeMeter for the
 * whole body and one reused RealDataSecurity record, and hands each finished group to a callback.
 * DecodeRealDataResponse is that walk with a callback that moves every group into a vector. At
 * every level, a field the code does not list is declined by returning false.
 */
#include "datahost/protocol/realdata.h"

#include "datahost/protocol/columnar.h"
#include "datahost/protocol/decoding.h"

namespace dhproto {

namespace {

// Bar fields are read by number, each as a varint; another form is refused (see wrongForm).
Result<RealDataBar> decodeRealDataBar(std::string_view message) {
  RealDataBar b;
  TR_TRY(forEachField(message, [&b](const FieldTag& tag, Reader& r) -> Result<bool> {
    // Numbers outside 1 to 8 are declined, so the switch below sees only 1 to 8 and its default
    // case is field 8.
    if (tag.number < 1 || tag.number > 8) return false;
    // Every listed field must be a varint; a length-delimited field 2 fails with "real-data bar
    // field 2: unsupported protobuf wire type: 2".
    const uint64_t v = TR_TRY(entryVarint("real-data bar", tag, r));
    switch (tag.number) {
      case 1: b.TimeMillis = v; break;
      // Prices keep only the low 32 bits: a varint of 2^32 + 5 gives Open 5.
      case 2: b.Open = lowUint32(v); break;
      case 3: b.High = lowUint32(v); break;
      case 4: b.Low = lowUint32(v); break;
      case 5: b.Close = lowUint32(v); break;
      case 6: b.Volume = v; break;
      // Money goes through readSigned, so the ten-byte all-ones varint gives -1.
      case 7: b.Money = readSigned(v); break;
      default: b.Adjusted = lowUint32(v); break;
    }
    return true;
  }));
  // A zero time and a missing field 1 both leave TimeMillis at 0, so both are refused here, before
  // the range check.
  if (b.TimeMillis == 0) return common::Fail("real-data bar carries no time");
  TR_TRY(checkInstant("real-data bar time", b.TimeMillis));
  return b;
}

// decodeRealDataSecurity reads one group into `g`, whose bars keep their room from the group
// before.
Result<void> decodeRealDataSecurity(std::string_view message, DecodeMeter& meter, RealDataSecurity& g) {
  // Every member is reset because the same record serves each group in turn; clear() keeps the
  // Bars capacity left by the previous group.
  g.Security.clear();
  g.Bars.clear();
  g.Scale = 0;
  g.HasScale = false;
  TR_TRY(forEachField(message, [&](const FieldTag& tag, Reader& r) -> Result<bool> {
    // Field 2 decodes one nested bar and appends it, then the running row count of the group is
    // checked against the meter after each bar.
    if (TR_TRY(appendMessage(tag, r, 2, g.Bars, meter, decodeRealDataBar))) {
      TR_TRY(meter.GroupRows(g.Bars.size()));
      return true;
    }
    if (TR_TRY(scaleField(tag, r, 3, g.Scale, g.HasScale))) return true;
    if (tag.number != 1 || tag.wire != WireBytes) return false;
    g.Security = TR_TRY(r.Bytes());
    return true;
  }));
  // The security is checked only after the whole group is read, so a missing security is reported
  // ahead of any precision error.
  if (g.Security.empty()) return common::Fail("real-data group carries no security");
  TR_TRY(checkSecurityText(g.Security));
  // A group without bars may lack the precision field; only with bars must a valid one have been
  // seen.
  if (!g.Bars.empty()) TR_TRY(requireScale("real data " + g.Security, g.Bars.size(), g.HasScale, g.Scale));
  return {};
}

}  // namespace

Result<void> ForEachRealDataSecurity(std::string_view body, const common::Context* ctx, const ReplyBudget& budget,
                                     const std::function<Result<void>(RealDataSecurity&)>& each) {
  // One meter spans all groups, so its counts accumulate over the whole body, and one record is
  // reused for every group.
  DecodeMeter meter(budget, ctx);
  RealDataSecurity group;
  return forEachField(body, [&](const FieldTag& tag, Reader& r) -> Result<bool> {
    if (tag.number != 1 || tag.wire != WireBytes) return false;
    // The group is counted before it is decoded.
    TR_TRY(meter.Groups());
    TR_TRY(decodeRealDataSecurity(TR_TRY(r.Bytes()), meter, group));
    // An error from the callback ends the walk and is returned as it is.
    TR_TRY(each(group));
    return true;
  });
}

Result<std::vector<RealDataSecurity>> DecodeRealDataResponse(std::string_view body, const common::Context* ctx,
                                                             const ReplyBudget& budget) {
  std::vector<RealDataSecurity> out;
  out.reserve(32);
  TR_TRY(ForEachRealDataSecurity(body, ctx, budget, [&out](RealDataSecurity& g) -> Result<void> {
    // Moving out leaves the shared record valid but unspecified; the clear() calls at the start of
    // the next group's decode make it empty again.
    out.push_back(std::move(g));
    return {};
  }));
  return out;
}

uint64_t CountRealDataBars(std::string_view body) { return CountNested(body, 1, 1, 2); }

}  // namespace dhproto
