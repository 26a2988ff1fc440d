// The ledger subcommand: the compiled-in identities as a table or JSON.
#include "vault/credkeep/cli/frame.h"
#include "vault/credkeep/cli/ledger_table.h"
#include "vault/vault/ledger.h"

namespace credkeep {

// Builds the ledger command. The runner keeps pointers to the flags and reads them only when it
// runs. Those pointers stay valid because the FlagSet is returned together with the runner.
Built buildLedger() {
  auto flags = std::make_unique<FlagSet>("ledger");
  bool* json = flags->Bool("json", "输出 JSON 数组，含使用方");
  bool* full = flags->Bool("full", "用途给全文；缺省截断到一行内");
  std::string* scope = flags->String("scope", "只看某个范围：internal | external");
  Runner run = [=](const std::vector<std::string>&) {
    // The -scope value goes to FilterLedger unchanged. The -full flag only shapes the table; the
    // JSON output ignores it.
    std::vector<vault::Entry> entries = vault::FilterLedger(vault::Ledger(), *scope);
    if (*json) {
      emitJSON(entries);
      return;
    }
    writeOut(ledgerTable(entries, *full));
  };
  return {std::move(flags), std::move(run)};
}

}  // namespace credkeep
