// toolrelay: the child process a host drives with JSON frames on standard input and output.
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "bridge/hostapi/hostapi.h"
#include "bridge/serve/serve.h"
#include "common/format.h"
#include "common/memory.h"
#include "datahost/client/actions/actions.h"
#include "datahost/client/actions/market.h"
#include "datahost/client/actions/status.h"
#include "formula/engine/actions/actions.h"
#include "research/actions/actions.h"
#include "vault/secrets/secrets.h"

namespace {

// Every action-owning component registers its actions here, before the command line is read.
void registerActions(hostapi::Registry& registry) {
  formulaactions::registerFormulaActions(registry);
  datafeedactions::registerDatafeedActions(registry);
  researchactions::registerResearchActions(registry);
  researchactions::registerExdatafeedActions(
      registry, {.quote = datafeedactions::datafeedQuote,
                 .bars = datafeedactions::datafeedBars,
                 .minute = datafeedactions::datafeedMinute,
                 .probe = datafeedactions::datafeedProbe});
}

}  // namespace

int main(int argc, char** argv) {
  // Credentials resolved for the research actions stay in memory: no core file may keep them.
  secrets::KeepOutOfCoreFiles();
  registerActions(hostapi::DefaultRegistry());

  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (arg == "actions" || arg == "--actions") {
      std::string out;
      for (const std::string& name : hostapi::Actions()) out += name + "\n";
      std::fwrite(out.data(), 1, out.size(), stdout);
      return 0;
    }
    if (arg == "version" || arg == "--version" || arg == "-version") {
      std::printf("%.*s\n", static_cast<int>(hostapi::Version.size()), hostapi::Version.data());
      return 0;
    }
    const std::string usage = common::Sprintf(
        "usage: %s [--version|--actions]\n不带参数时从标准输入读 JSON 帧、往标准输出回 JSON 帧。\n", argv[0]);
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    return 2;
  }

  // A host that closes its end of the pipe makes writes fail; that is reported, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  common::TuneAllocator();
  common::json::FdSource input(0);
  toolrelay::FdSink output(1);
  if (auto served = toolrelay::serve(input, output); !served) {
    std::fprintf(stderr, "%s\n", served.error().Message().c_str());
    return 1;
  }
  return 0;
}
