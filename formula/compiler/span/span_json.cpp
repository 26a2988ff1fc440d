/*
 * Writes a Position as {"offset","line","column"} and a Span as {"start","end"} holding two of
 * them, through the writer's begin, key, value and end calls.
 */
#include "common/json_writer.h"
#include "formula/compiler/span/span.h"

namespace span {

void JsonWrite(common::json::Writer& w, const Position& p) {
  w.BeginObject();
  w.Key("offset");
  w.Int(p.Offset);
  w.Key("line");
  w.Int(p.Line);
  w.Key("column");
  w.Int(p.Column);
  w.EndObject();
}

void JsonWrite(common::json::Writer& w, const Span& s) {
  w.BeginObject();
  w.Key("start");
  JsonWrite(w, s.Start);
  w.Key("end");
  JsonWrite(w, s.End);
  w.EndObject();
}

}  // namespace span
