/*
 * Serves six datafeed actions from a published generation of reference files rather than from a
 * station. Each handler decodes its JSON payload into a record derived from generationFiles,
 * checks its own fields, opens the generation named by the files root, and runs one lookup under a
 * deadline from datafeedContext, releasing it before replying. Members and classify open the
 * generation and load the block dictionary themselves. Dividends, share change, search and
 * calendar go through withFileStore, which wraps the generation in a FileStore. Payload faults are
 * answered with CodeUsage, library errors are mapped by classifyDatafeed, and answer marshals a
 * successful Result.
 */
#include "datahost/client/actions/reference.h"

#include <optional>
#include <tuple>

#include "common/text.h"
#include "datahost/client/actions/core.h"
#include "reference/blocks/blocks.h"
#include "reference/classification/classification.h"
#include "reference/reference/reference.h"

namespace datafeedactions {

namespace {

// Passed to requireText as the field label, so it is also the user-facing text: the tests expect a
// missing or blank files key to be answered with "缺少 " followed by this whole label.
constexpr std::string_view kFilesLabel = "files（代次根目录；这几路的数据在代次文件里，不走站点）";
// Label for parseInstant on asOf. There is no default date, so an absent asOf is answered with
// code 2 and "缺少 " followed by this label.
constexpr std::string_view kAsOfLabel = "asOf（股本按观测日期问，默认成今天会让回测用上未来的股本）";

// generationFiles: the keys every payload of these actions shares; a payload record derives
// from it and puts filesFields() first.
struct generationFiles {
  std::string Files;
  int64_t TimeoutMs = 0;

  // Every derived JsonFields joins this tuple in front of its own Fields, so every action accepts
  // "files" and "timeoutMs". Decode rejects keys that have no Field (the test's "nope" key gets
  // code 2), so a new payload key needs its Field added here or in the derived record.
  static constexpr auto filesFields() {
    using common::json::Field;
    return std::tuple{Field("files", &generationFiles::Files), Field("timeoutMs", &generationFiles::TimeoutMs)};
  }
};

struct membersPayload : generationFiles {
  // Zero means "not given": lookupBlock then falls back to BlockName, and datafeedMembers rejects
  // the request when the name is blank as well.
  uint32_t BlockID = 0;
  std::string BlockName;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple_cat(filesFields(), std::tuple{Field("blockId", &membersPayload::BlockID),
                                                    Field("blockName", &membersPayload::BlockName)});
  }
};

struct classifyPayload : generationFiles {
  std::string Security;
  std::string Dimension;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple_cat(filesFields(), std::tuple{Field("security", &classifyPayload::Security),
                                                    Field("dimension", &classifyPayload::Dimension)});
  }
};

struct dividendsPayload : generationFiles {
  std::string Security;
  std::string From;
  std::string To;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple_cat(filesFields(),
                          std::tuple{Field("security", &dividendsPayload::Security),
                                     Field("from", &dividendsPayload::From), Field("to", &dividendsPayload::To)});
  }
};

struct shareChangePayload : generationFiles {
  std::string Security;
  std::string AsOf;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple_cat(filesFields(), std::tuple{Field("security", &shareChangePayload::Security),
                                                    Field("asOf", &shareChangePayload::AsOf)});
  }
};

struct searchPayload : generationFiles {
  std::string Query;
  // Handed unchanged to SearchQuery; filtering by kind is left to the store.
  std::vector<std::string> Kinds;
  // Not checked here. The store turns limit 0 into 20, as the test reply shows, and rejects a
  // negative offset as an invalid reference query.
  int64_t Limit = 0;
  int64_t Offset = 0;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple_cat(filesFields(),
                          std::tuple{Field("query", &searchPayload::Query), Field("kinds", &searchPayload::Kinds),
                                     Field("limit", &searchPayload::Limit), Field("offset", &searchPayload::Offset)});
  }
};

struct calendarPayload : generationFiles {
  std::string Date;
  std::string Anchor;
  // Read only on the anchor path of datafeedCalendar; a date lookup ignores it.
  int64_t Days = 0;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple_cat(filesFields(),
                          std::tuple{Field("date", &calendarPayload::Date), Field("anchor", &calendarPayload::Anchor),
                                     Field("days", &calendarPayload::Days)});
  }
};

// The reply of "datafeed.members"; keys in byte order.
struct membersReply {
  blocks::Block Block;
  std::string Generation;
  blocks::MemberList Members;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("block", &membersReply::Block), Field("generation", &membersReply::Generation),
                      Field("members", &membersReply::Members)};
  }
};

using GenerationPtr = std::shared_ptr<const reference::Generation>;

// Fails with CodeUsage when files is empty or blank, as the "  " test case shows. An error from
// OpenGenerations goes through classifyDatafeed, which chooses the code from the error. On success
// the Failure is default-built, so callers must test OK() before using the pointer.
std::pair<GenerationPtr, hostapi::Failure> openGeneration(const generationFiles& p) {
  if (auto f = hostapi::requireText(p.Files, kFilesLabel); !f.OK()) return {nullptr, f};
  auto opened = reference::OpenGenerations(p.Files);
  if (!opened) return {nullptr, classifyDatafeed(opened.error())};
  return {std::move(*opened), hostapi::Failure{}};
}

// The generation pointer is moved into the FileStore, which then shares ownership of it. The
// optional is empty only together with a failing Failure, so callers dereference it only after
// checking OK().
std::pair<std::optional<reference::FileStore>, hostapi::Failure> openFileStore(const generationFiles& p) {
  auto [generation, failure] = openGeneration(p);
  if (!failure.OK()) return {std::nullopt, failure};
  auto store = reference::NewFileStore(std::move(generation));
  if (!store) return {std::nullopt, classifyDatafeed(store.error())};
  return {std::move(*store), hostapi::Failure{}};
}

// lookupBlock: a non-zero id wins over the name; the name is matched exactly as sent.
common::Result<blocks::Block> lookupBlock(const blocks::Dictionary& dict, uint32_t id, std::string_view name) {
  return id != 0 ? dict.Lookup(id) : dict.ByName(name);
}

// A failing Result yields the code and message chosen by classifyDatafeed. A value is marshalled
// as is, so an empty optional (classify with no match) is answered as "null".
template <class T>
hostapi::Response answer(const common::Result<T>& result) {
  if (!result) return classifyDatafeed(result.error()).ToResponse();
  return hostapi::marshal(*result);
}

// withFileStore decodes P, runs `check` (payload checks before the generation is opened), opens
// the file store, sets the deadline and answers what `run` gives.
template <class P, class Check, class Run>
hostapi::Response withFileStore(const hostapi::Request& request, Check check, Run run) {
  P payload;
  if (auto f = hostapi::decode(request.Payload, payload); !f.OK()) return f.ToResponse();
  // Runs before any file is opened. A payload fault therefore reports CodeUsage even when the root
  // does not exist: the test sends asOf-less share change with "/nonexistent". Check may also fill
  // state captured by the caller (the dividends and share change queries), which run then reads.
  if (auto f = check(payload); !f.OK()) return f.ToResponse();
  auto [store, opened] = openFileStore(payload);
  if (!opened.OK()) return opened.ToResponse();
  // The deadline starts only after the store is open, so opening the generation is not bounded by
  // TimeoutMs.
  auto [ctx, release] = datafeedContext(payload.TimeoutMs);
  hostapi::Response out = run(*store, ctx, payload);
  // Released after run returns and before the reply is handed back, on every path that reaches
  // here.
  release();
  return out;
}

}  // namespace

hostapi::Response datafeedMembers(hostapi::Engine&, const hostapi::Request& request) {
  membersPayload p;
  if (auto f = hostapi::decode(request.Payload, p); !f.OK()) return f.ToResponse();
  // Only this emptiness test trims the name. The lookup uses it as sent, so " 人工智能" passes this
  // check and then fails the lookup with code 2.
  if (p.BlockID == 0 && common::TrimSpace(p.BlockName).empty()) {
    return hostapi::Failure{hostapi::CodeUsage, "缺少 blockId 或 blockName"}.ToResponse();
  }
  auto [generation, opened] = openGeneration(p);
  if (!opened.OK()) return opened.ToResponse();
  // The deadline covers only blocks::Load. It is released right after, and the lookup and member
  // listing below take no context.
  auto [ctx, release] = datafeedContext(p.TimeoutMs);
  auto dict = blocks::Load(ctx, generation.get());
  release();
  if (!dict) return classifyDatafeed(dict.error()).ToResponse();
  auto block = lookupBlock(**dict, p.BlockID, p.BlockName);
  // A block that is not there is the caller's wrong id or name, never the station's failure.
  if (!block) return hostapi::Failure{hostapi::CodeUsage, block.error().Message()}.ToResponse();
  // Can fail for some block kinds: a rule block gives code 7 with "block-members". A block with no
  // members can come back as null or [] depending on what the dictionary holds.
  auto members = (*dict)->Members(block->ID);
  if (!members) return classifyDatafeed(members.error()).ToResponse();
  // Reports the generation the dictionary was loaded from, not the files root.
  return hostapi::marshal(membersReply{.Block = std::move(*block),
                                       .Generation = (*dict)->Generation(),
                                       .Members = std::move(*members)});
}

hostapi::Response datafeedClassify(hostapi::Engine&, const hostapi::Request& request) {
  classifyPayload p;
  if (auto f = hostapi::decode(request.Payload, p); !f.OK()) return f.ToResponse();
  // Security is checked before the dimension, so a request missing both reports security.
  if (auto f = hostapi::requireText(p.Security, "security"); !f.OK()) return f.ToResponse();
  // Parsed before the generation is opened. An empty dimension fails with "unknown dimension",
  // while " Concept " is accepted and answered as "concept".
  auto dimension = classification::ParseDimension(p.Dimension);
  if (!dimension) return hostapi::Failure{hostapi::CodeUsage, dimension.error().Message()}.ToResponse();
  auto [generation, opened] = openGeneration(p);
  if (!opened.OK()) return opened.ToResponse();
  auto [ctx, release] = datafeedContext(p.TimeoutMs);
  // Builds dictionary, classification and service in that order, all under ctx. Any error is
  // passed back unchanged so that answer can classify it. A security with no match yields an empty
  // optional, not an error.
  auto classify = [&]() -> common::Result<std::optional<std::vector<classification::Block>>> {
    auto dict = blocks::Load(ctx, generation.get());
    if (!dict) return std::unexpected(dict.error());
    auto classified = classification::FromBlocks(*dict, ctx);
    if (!classified) return std::unexpected(classified.error());
    auto service = classification::NewService(classified->dictionary, classified->membership);
    if (!service) return std::unexpected(service.error());
    return service->Classify(ctx, p.Security, *dimension);
  };
  auto result = classify();
  // Released only after the whole chain has run, so the deadline spans every load step.
  release();
  return answer(result);
}

hostapi::Response datafeedDividends(hostapi::Engine&, const hostapi::Request& request) {
  // Declared here so it outlives both lambdas: check fills it and run reads it.
  reference::CorporateActionQuery query;
  return withFileStore<dividendsPayload>(
      request,
      [&](const dividendsPayload& p) {
        if (auto f = hostapi::requireText(p.Security, "security"); !f.OK()) return f;
        query.Security = p.Security;
        // A bound sent as blanks is a malformed bound, not an open one.
        if (!p.From.empty()) {
          auto [at, f] = parseInstant(p.From, "from");
          if (!f.OK()) return f;
          query.From = at;
        }
        if (!p.To.empty()) {
          auto [at, f] = parseInstant(p.To, "to");
          if (!f.OK()) return f;
          query.To = at;
        }
        return hostapi::Failure{};
      },
      [&](const reference::FileStore& store, const common::Context& ctx, const dividendsPayload&) {
        return answer(store.CorporateActions(ctx, query));
      });
}

hostapi::Response datafeedShareChange(hostapi::Engine&, const hostapi::Request& request) {
  reference::ShareChangeQuery query;
  return withFileStore<shareChangePayload>(
      request,
      [&](const shareChangePayload& p) {
        if (auto f = hostapi::requireText(p.Security, "security"); !f.OK()) return f;
        // Always parsed, with no default date: an empty asOf fails here with the kAsOfLabel
        // message.
        auto [at, f] = parseInstant(p.AsOf, kAsOfLabel);
        if (!f.OK()) return f;
        // The whole query is replaced, so nothing from an earlier assignment survives.
        query = reference::ShareChangeQuery{.Security = p.Security, .AsOf = at};
        return hostapi::Failure{};
      },
      [&](const reference::FileStore& store, const common::Context& ctx, const shareChangePayload&) {
        return answer(store.ShareChange(ctx, query));
      });
}

hostapi::Response datafeedSearch(hostapi::Engine&, const hostapi::Request& request) {
  return withFileStore<searchPayload>(
      request, [](const searchPayload& p) { return hostapi::requireText(p.Query, "query"); },
      [](const reference::FileStore& store, const common::Context& ctx, const searchPayload& p) {
        return answer(store.SearchSecurities(
            ctx, reference::SearchQuery{.Query = p.Query, .Limit = p.Limit, .Offset = p.Offset, .Kinds = p.Kinds}));
      });
}

hostapi::Response datafeedCalendar(hostapi::Engine&, const hostapi::Request& request) {
  return withFileStore<calendarPayload>(
      request, [](const calendarPayload&) { return hostapi::Failure{}; },
      [](const reference::FileStore& store, const common::Context& ctx, const calendarPayload& p) {
        // Date takes precedence when both are sent. Trimming only decides which path is taken; the
        // raw text goes to the store, which rejects "2024/03/01" as an invalid reference query.
        if (!common::TrimSpace(p.Date).empty()) return answer(store.TradingDay(ctx, p.Date));
        if (!common::TrimSpace(p.Anchor).empty()) {
          return answer(store.TradingCalendar(ctx, reference::CalendarQuery{.Anchor = p.Anchor, .Days = p.Days}));
        }
        // Reached only when both date and anchor are blank after trimming.
        return hostapi::Failure{hostapi::CodeUsage, "缺少 date（查单日）或 anchor（查区间）"}.ToResponse();
      });
}

}  // namespace datafeedactions
