// Failure codes and replies of the engine API, and the JSON encoding of its results.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "bridge/hostapi/failure.h"
#include "common/error.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "formula/engine/formula/program.h"

namespace engineapi {

// The codes this API answers with (the bridge's codes 0 to 5) and its Failure are the bridge's
// own, so a reply carries them unchanged.
using hostapi::CodeCompile;
using hostapi::CodeExecute;
using hostapi::CodeInternal;
using hostapi::CodeOK;
using hostapi::CodeUnsupported;
using hostapi::CodeUsage;
using hostapi::Failure;

// ErrUndecodable: the kind of an argument (market data, a bar, the options) that does not
// decode; the reader's error stays in the chain.
inline const common::Error ErrUndecodable{"argument does not decode"};

// withKind gives "<context>: <cause text>" that is `kind` (for Is) and keeps `cause` in the
// chain, so a reader that ran out of memory is still told apart from a malformed text.
inline common::Error withKind(const common::Error& kind, std::string_view context, common::Error cause) {
  class kindDetail final : public common::ErrorDetail {
   public:
    explicit kindDetail(const common::Error& kind) : kind_(kind) {}
    bool Is(const common::Error& target) const override { return target.SameAs(kind_); }

   private:
    common::Error kind_;
  };
  std::string message(context);
  message += ": ";
  message += cause.Message();
  return common::Error(std::move(message), std::make_shared<const kindDetail>(kind), std::move(cause));
}

// argumentFailure: the reply to an argument the API refuses. Running out of memory is the
// process's fault (CodeInternal), a mode not offered is CodeUnsupported, any other refusal the
// host's (CodeUsage).
inline Failure argumentFailure(const common::Error& err) {
  int code = CodeUsage;
  if (common::Is(err, common::json::ErrOutOfMemory)) {
    code = CodeInternal;
  } else if (common::Is(err, formula::ErrUnsupportedExecutionMode)) {
    code = CodeUnsupported;
  }
  return Failure{code, err.Message()};
}

// TextReply: a JSON text result (empty on failure) and the outcome.
struct TextReply {
  std::string Text;
  engineapi::Failure Failure;
};

// TextForm: how a JSON text result is given: as it is, or as the content of a JSON string
// literal (escaped once more), ready to stand between the quotes of a reply's "value".
enum class TextForm { kJson, kInString };

// marshal encodes `value` as one line of JSON; a value the writer refuses (NaN or an infinity)
// gives CodeInternal with the writer's message and no text.
template <class T>
TextReply marshal(const T& value, TextForm form = TextForm::kJson) {
  // Results of one host tend to be alike in size: starting from the size of the last one, in
  // memory a text of the last frame has touched, spares the copies of a growing text and the
  // faults of fresh pages.
  thread_local size_t sizeHint = 0;
  std::string text = common::json::TakeBuffer(sizeHint + sizeHint / 8);
  common::json::Writer writer(text, common::json::WriteOptions{.inString = form == TextForm::kInString});
  writer.RepeatArrays();  // `value` stays as it is until the text is made
  common::json::WriteValue(writer, value);
  if (writer.error()) {
    common::json::GiveBack(std::move(text));
    return TextReply{{}, Failure{CodeInternal, writer.error()->Message()}};
  }
  sizeHint = text.size();
  return TextReply{std::move(text), Failure{}};
}

}  // namespace engineapi
