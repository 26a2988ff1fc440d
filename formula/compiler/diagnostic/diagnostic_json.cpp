/*
 * Writes one diagnostic as a JSON object with code, message, severity and span always present, and
 * dialect and hint only when non-empty.
 */
#include "common/json_writer.h"
#include "formula/compiler/diagnostic/diagnostic.h"

namespace diagnostic {

void JsonWrite(common::json::Writer& w, const Diagnostic& d) {
  w.BeginObject();
  w.Key("code");
  w.String(d.Code);
  w.Key("message");
  w.String(d.Message);
  w.Key("severity");
  w.String(d.Severity);
  // An empty dialect or hint writes no key at all, not an empty string.
  if (!d.Dialect.empty()) {
    w.Key("dialect");
    w.String(d.Dialect);
  }
  w.Key("span");
  span::JsonWrite(w, d.Span);
  if (!d.Hint.empty()) {
    w.Key("hint");
    w.String(d.Hint);
  }
  w.EndObject();
}

}  // namespace diagnostic
