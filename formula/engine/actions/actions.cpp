#include "formula/engine/actions/actions.h"

#include "formula/engine/engineapi/engine.h"

namespace formulaactions {

namespace {

using hostapi::Request;
using hostapi::Response;

static_assert(hostapi::CodeOK == engineapi::CodeOK && hostapi::CodeInternal == engineapi::CodeInternal &&
                  hostapi::CodeUsage == engineapi::CodeUsage && hostapi::CodeCompile == engineapi::CodeCompile &&
                  hostapi::CodeExecute == engineapi::CodeExecute &&
                  hostapi::CodeUnsupported == engineapi::CodeUnsupported,
              "the engine API's codes travel to the host unchanged");

engineapi::Engine& formulaEngine(hostapi::Engine& bridge) { return *bridge.formula->engine; }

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

Response compile(hostapi::Engine& bridge, const Request& request) {
  engineapi::CompileReply out = formulaEngine(bridge).Compile(request.Dialect, request.Source);
  return finish(Response{.Handle = out.ID, .Diagnostics = std::move(out.Diagnostics)}, out.Failure);
}

Response execute(hostapi::Engine& bridge, const Request& request) {
  return textReply(formulaEngine(bridge).Execute(request.Handle, request.Payload, request.Options));
}

Response free(hostapi::Engine& bridge, const Request& request) {
  formulaEngine(bridge).Free(request.Handle);
  return Response{.OK = true, .Code = hostapi::CodeOK};
}

Response functionCatalog(hostapi::Engine& bridge, const Request& request) {
  return textReply(formulaEngine(bridge).FunctionCatalog(request.Dialect));
}

}  // namespace

void registerFormulaActions(hostapi::Registry& registry) {
  registry.registerAction("formula.version", version);
  registry.registerAction("formula.compile", compile);
  registry.registerAction("formula.execute", execute);
  registry.registerAction("formula.free", free);
  registry.registerAction("formula.functionCatalog", functionCatalog);
  // The session actions follow here, in this order: "formula.sessionOpen", "formula.sessionPush",
  // "formula.sessionReplace", "formula.sessionLen", "formula.sessionClose".
}

}  // namespace formulaactions
