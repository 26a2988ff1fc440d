#include "formula/engine/actions/actions.h"

#include "formula/engine/engineapi/engine.h"

namespace formulaactions {

namespace {

using hostapi::Request;
using hostapi::Response;

// finish copies the engine API's outcome into the reply; a failed reply carries no value and
// no handle, while diagnostics and length stay as the handler set them.
Response finish(Response reply, const engineapi::Failure& failure) {
  reply.OK = failure.OK();
  reply.Code = failure.Code;
  reply.Message = failure.Message;
  if (!failure.OK()) {
    reply.Value.clear();
    reply.Handle = 0;
  }
  return reply;
}

Response textReply(engineapi::TextReply out) {
  return finish(Response{.Value = std::move(out.Text)}, out.Failure);
}

Response version(hostapi::Engine&, const Request&) {
  return Response{.OK = true, .Code = hostapi::CodeOK, .Value = std::string(hostapi::Version)};
}

Response compile(engineapi::Engine& engine, const Request& request) {
  engineapi::CompileReply out = engine.Compile(request.Dialect, request.Source);
  return finish(Response{.Handle = out.ID, .Diagnostics = std::move(out.Diagnostics)}, out.Failure);
}

Response execute(engineapi::Engine& engine, const Request& request) {
  // The frame reader leaves room after the payload, so the bars are read in place; a result
  // bound for a reply line is written in the form it takes there.
  const size_t padding = request.Payload.capacity() - request.Payload.size();
  const auto form = request.ValueInString ? engineapi::TextForm::kInString : engineapi::TextForm::kJson;
  Response reply = textReply(engine.Execute(request.Handle, request.Payload, request.Options, padding, form));
  reply.ValueInString = request.ValueInString && reply.OK;
  return reply;
}

Response free(engineapi::Engine& engine, const Request& request) {
  engine.Free(request.Handle);
  return Response{.OK = true, .Code = hostapi::CodeOK};
}

Response functionCatalog(engineapi::Engine& engine, const Request& request) {
  return textReply(engine.FunctionCatalog(request.Dialect));
}

Response sessionOpen(engineapi::Engine& engine, const Request& request) {
  engineapi::IdReply out = engine.SessionOpen(request.Handle, request.Options);
  return finish(Response{.Handle = out.ID}, out.Failure);
}

Response sessionPush(engineapi::Engine& engine, const Request& request) {
  return textReply(engine.SessionPush(request.Session, request.Payload));
}

Response sessionReplace(engineapi::Engine& engine, const Request& request) {
  return textReply(engine.SessionReplace(request.Session, request.Payload));
}

// sessionLen writes "length" on failure too (-1).
Response sessionLen(engineapi::Engine& engine, const Request& request) {
  engineapi::LengthReply out = engine.SessionLen(request.Session);
  return finish(Response{.Length = out.Length}, out.Failure);
}

Response sessionClose(engineapi::Engine& engine, const Request& request) {
  engine.SessionClose(request.Session);
  return Response{.OK = true, .Code = hostapi::CodeOK};
}

// on binds an action to the formula engine that the registration made.
hostapi::Handler on(std::shared_ptr<engineapi::Engine> engine, Response (*action)(engineapi::Engine&, const Request&)) {
  return [engine = std::move(engine), action](hostapi::Engine&, const Request& request) {
    return action(*engine, request);
  };
}

}  // namespace

void registerFormulaActions(hostapi::Registry& registry) {
  // The actions of one registration share one formula engine, which their handlers own.
  const std::shared_ptr<engineapi::Engine> engine = engineapi::New();
  registry.registerAction("formula.version", version);
  registry.registerAction("formula.compile", on(engine, compile));
  registry.registerAction("formula.execute", on(engine, execute));
  registry.registerAction("formula.free", on(engine, free));
  registry.registerAction("formula.functionCatalog", on(engine, functionCatalog));
  registry.registerAction("formula.sessionOpen", on(engine, sessionOpen));
  registry.registerAction("formula.sessionPush", on(engine, sessionPush));
  registry.registerAction("formula.sessionReplace", on(engine, sessionReplace));
  registry.registerAction("formula.sessionLen", on(engine, sessionLen));
  registry.registerAction("formula.sessionClose", on(engine, sessionClose));
}

}  // namespace formulaactions
