// credkeep's frame: the subcommand table, dispatch with per-subcommand flags, the one error
// routine, JSON output, the help pages and the operator-passphrase gate.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.h"
#include "common/json_writer.h"
#include "vault/credkeep/cli/flags.h"
#include "vault/vault/wipe.h"

namespace vault {

// Exit codes of credkeep.
inline constexpr int CodeOK = 0;
inline constexpr int CodeFailure = 1;
inline constexpr int CodeUsage = 2;
inline constexpr int CodeUnknownName = 3;
inline constexpr int CodeNotProvided = 4;
inline constexpr int CodeUndecryptable = 5;
inline constexpr int CodeNameConflict = 6;

}  // namespace vault

namespace credkeep {

inline constexpr std::string_view Version = "1.1.1";

// A runner takes the positional arguments; it returns on success or leaves through fail.
using Runner = std::function<void(const std::vector<std::string>&)>;

struct Built {
  std::unique_ptr<FlagSet> flags;
  Runner run;
};

struct Command {
  std::string name;
  std::string args;
  std::string summary;
  std::string detail;
  std::vector<std::string> examples;
  std::vector<int> codes;
  Built (*build)();
};

// commands: the table in the order of the help pages.
const std::vector<Command>& commands();
// versionCommand: the version request, answered before the table is looked at (so no help
// lists it), with a page of its own for `help version`.
const Command& versionCommand();

// failText writes "credkeep: ", the message and a newline to standard error and exits.
[[noreturn]] void failText(int code, std::string_view message);

template <class... Args>
[[noreturn]] void fail(int code, std::string_view format, const Args&... args) {
  failText(code, common::Sprintf(format, args...));
}

// writeOut / writeErr put text on standard output / standard error as it is. Output that
// cannot be written ends the run with exit code 1; prompts and notices on standard error go
// unchecked. answerErr writes a command's answer to standard error, checked like output.
void writeOut(std::string_view text);
void writeErr(std::string_view text);
void answerErr(std::string_view text);

// blank: whether `s` holds nothing but white space.
bool blank(std::string_view s);

// escapeUnicodeControls writes the C1 and bidirectional control characters of a JSON text
// (vault::UnicodeControlAt) as \u escapes: the writer leaves them as they are, and a terminal
// would obey them.
void escapeUnicodeControls(std::string& json);

// emitJSON writes `payload` indented by two spaces, unescaped, and a newline.
template <class T>
void emitJSON(const T& payload) {
  auto text = common::json::Encode(payload, {.escapeHTML = false, .indent = 2});
  if (!text) fail(vault::CodeFailure, "序列化失败：%v", text.error());
  escapeUnicodeControls(*text);
  *text += "\n";
  writeOut(*text);
  vault::Wipe(*text);  // it may carry a value
}

// shown: a stored text as it may be printed, its control characters escaped, so that no name,
// note or account (whatever an import brought) can move the cursor, retitle the terminal or
// forge a line.
std::string shown(std::string_view text);

// requireOperatorAuth asks for and checks the operator passphrase when it is on.
void requireOperatorAuth();
// failOperatorState ends the run when the state of the operator passphrase cannot be read.
[[noreturn]] void failOperatorState(const common::Error& err);

std::string usageBrief();
std::string commandPage(const Command& row, const FlagSet& flags);
std::string usageFull();

// Main runs one subcommand and returns the exit status.
int Main(int argc, char** argv);

// Builders of the table's rows.
Built buildSet();
Built buildGet();
Built buildResolve();
Built buildObtain();
Built buildUse();
Built buildList();
Built buildExport();
Built buildImport();
Built buildAuth();
Built buildRemove();
Built buildLedger();
Built buildIssuers();
Built buildHelp();

}  // namespace credkeep
