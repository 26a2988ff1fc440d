/*
 * Frames every run of the command-line tool. Main keeps secrets out of core files, fills closed
 * standard streams, dispatches through runCommand and, on success, checks that the output was
 * really taken. runCommand finds the subcommand in commands(), builds its flag set and runner,
 * parses the flags and runs it. Subcommands report through writeOut, answerErr and fail, and
 * gAnswerOnErr links answerErr to the final close check. The help texts are built here from the
 * command table, each command's flag set and the exit-code table.
 */
#include "vault/credkeep/cli/frame.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/text.h"
#include "vault/credkeep/cli/layout.h"
#include "vault/credkeep/cli/ledger_table.h"
#include "vault/credkeep/cli/terminal.h"
#include "vault/credkeep/transfer/operator_auth.h"
#include "vault/exchange/exchange.h"
#include "vault/vault/errors.h"
#include "vault/vault/store.h"
#include "vault/vault/util.h"
#include "vault/vault/wipe.h"

namespace credkeep {

namespace {

// Shared by the per-command exit-code lists and the full reference, which prints the codes in this
// order.
const std::vector<std::pair<int, std::string_view>>& exitMeanings() {
  static const std::vector<std::pair<int, std::string_view>> meanings = {
      {vault::CodeOK, "成功"},           {vault::CodeFailure, "失败"},       {vault::CodeUsage, "用法错误"},
      {vault::CodeUnknownName, "名称未知"}, {vault::CodeNotProvided, "未配置"}, {vault::CodeUndecryptable, "密文无法解开"},
      {vault::CodeNameConflict, "名称与标识重名"},
  };
  return meanings;
}

// An exit code that is not in the table prints with an empty meaning.
std::string_view meaningOf(int code) {
  for (const auto& [c, text] : exitMeanings()) {
    if (c == code) return text;
  }
  return "";
}

std::string formsJoined() {
  std::string out;
  for (const std::string& f : vault::FormNames()) {
    if (!out.empty()) out += " | ";
    out += f;
  }
  return out;
}

const Command* findCommand(std::string_view name) {
  for (const Command& c : commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Built once at start-up from 72 copies of the dash character, and printed between the sections of
// the full reference.
const std::string kRule = [] {
  std::string r;
  for (int i = 0; i < 72; ++i) r += "─";
  return r;
}();

// The answer went (also) to standard error, whose close is then checked too.
bool gAnswerOnErr = false;

// put writes `text` to `stream` and flushes it; the errno of a failure, or 0.
int put(std::FILE* stream, std::string_view text) {
  // errno is cleared and then saved right after fwrite, because fflush may overwrite it. A short
  // write with no errno reports EIO, and a failed flush takes precedence over the write's result.
  errno = 0;
  const bool whole = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  const int err = errno;
  if (std::fflush(stream) != 0) return errno != 0 ? errno : EIO;
  return whole ? 0 : (err != 0 ? err : EIO);
}

// Names the stream in the message and leaves through fail, so it never returns.
[[noreturn]] void failOutput(std::string_view stream, int err) {
  fail(vault::CodeFailure, "写%s失败：%s", stream, std::strerror(err));
}

// holdStandardStreams: a standard stream the caller closed is held by a descriptor that fails
// every use as the closed one would (standard input by the write end of a pipe nobody reads,
// so that it is no terminal either; the outputs by the null device opened for reading), so
// that no file or connection opened later takes its number: the answer would land in it.
void holdStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Only a descriptor that is actually closed (EBADF) is replaced. Open ones are left alone,
    // whatever they point to.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int held = -1;
    if (fd == STDIN_FILENO) {
      int ends[2];
      if (pipe(ends) != 0) continue;
      // Closing the read end leaves a pipe that nobody reads. Its write end is what gets held on
      // standard input.
      close(ends[0]);
      held = ends[1];
    } else {
      held = open("/dev/null", O_RDONLY);
    }
    // When the new descriptor already took the number fd, held equals fd and nothing needs to
    // move. A failed pipe or open leaves the stream closed.
    if (held > fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

// closeOutput: after a successful run, what was written must also have been taken: a failed
// close of standard output (or of standard error holding the answer) fails the run.
void closeOutput() {
  // A failed flush or close of standard output is reported on standard error through failOutput.
  if (std::fflush(stdout) != 0 || close(STDOUT_FILENO) != 0) failOutput("标准输出", errno);
  // When standard error itself fails there is nowhere left to report, so the run ends with the
  // failure code and no message.
  if (gAnswerOnErr && (std::fflush(stderr) != 0 || close(STDERR_FILENO) != 0)) std::_Exit(vault::CodeFailure);
}

}  // namespace

void writeOut(std::string_view text) {
  if (const int err = put(stdout, text); err != 0) failOutput("标准输出", err);
}

// For diagnostics only: a failed write to standard error is ignored.
void writeErr(std::string_view text) { (void)put(stderr, text); }

// For answers a subcommand gives on standard error. A failed write fails the run, and setting the
// flag makes closeOutput check standard error too.
void answerErr(std::string_view text) {
  gAnswerOnErr = true;
  if (const int err = put(stderr, text); err != 0) failOutput("标准错误", err);
}

bool blank(std::string_view s) { return common::TrimSpace(s).empty(); }

void escapeUnicodeControls(std::string& json) {
  // Every such control begins with one of these bytes; most texts hold none.
  if (json.find_first_of("\xc2\xd8\xe2") == std::string::npos) return;
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    if (const vault::UnicodeControl u = vault::UnicodeControlAt(json, i); u.Bytes > 0) {
      out += common::Sprintf("\\u%04x", static_cast<unsigned>(u.Rune));
      i += u.Bytes - 1;
    } else {
      out += json[i];
    }
  }
  // The original buffer goes to vault::Wipe before the swap, so only the escaped copy remains in
  // json.
  vault::Wipe(json);
  json.swap(out);
}

std::string shown(std::string_view text) { return vault::CleanText(text, {}); }

void failText(int code, std::string_view message) {
  // Whatever a message carries (a folder's name, a text from a file) steers no terminal.
  writeErr("credkeep: " + vault::ShownMessage(message) + "\n");
  // Standard output is flushed by hand because _Exit skips the stdio flush that exit would do.
  std::fflush(stdout);
  std::_Exit(code);
}

std::string usageBrief() {
  std::string out = "credkeep —— 凭据管理\n\n用法：credkeep <子命令> [flags] [参数]\n\n子命令：\n";
  int w = 0;
  // The argument column is as wide as the widest args text, measured in display width, plus two
  // spaces.
  for (const Command& c : commands()) w = std::max(w, displayWidth(c.args));
  for (const Command& c : commands()) {
    out += "  " + pad(c.name, 8) + pad(c.args, w + 2) + c.summary + "\n";
  }
  out += "\n常见操作：\n";
  static const std::pair<std::string_view, std::string_view> kCommon[] = {
      {"录入单值令牌", "credkeep set -i <标识> <名称>"},
      {"录入账号+密码 / 用户+令牌", "credkeep set -i <标识> -u <账号> <名称>"},
      {"为同一标识录入多个密钥", "对同一标识用不同 <名称> 分别 set"},
      {"录入并立即启用", "credkeep set -i <标识> -as-default <名称>"},
      {"录入并记到期", "credkeep set -i <标识> -expires 720h <名称>"},
      {"切换该形态使用的密钥", "credkeep use <名称>"},
      {"为已录入的密钥挂标识", "credkeep use -i <标识> <名称>"},
      {"查看已录入的密钥", "credkeep list"},
      {"看某标识的全部认证方式", "credkeep resolve -all -json <标识>"},
      {"取可用令牌（必要时换取）", "credkeep obtain <标识>"},
  };
  for (const auto& [label, cmd] : kCommon) out += "    " + pad(label, 26) + std::string(cmd) + "\n";
  out += "\n";
  out += "四层：标识  search-api-key，程序取值的对象，来自支持清单\n";
  out += "      形态  一个标识可同时配多种认证方式，各存各的密钥\n";
  out += "      名称  K1，单个密钥在库中的标识，由使用者自定，全库唯一\n";
  out += "      默认  每个形态各有一个；resolve 与 SDK 取的是它，用 use 切换\n";
  out += "形态：" + formsJoined() + "\n";
  out += "      不用显式给：按给没给 -u 与该标识的大类自动推断\n";
  out += "取值顺序：先查凭据库，未录入时查环境变量，两者皆无则报未配置。\n";
  out += "到期：只标记不拦截——过期的照常返回，标记留给调用方判断。\n";
  out += "库文件：~/.vexo/secrets.json（口令与令牌加密；账号、标识、时间明文）\n";
  out += "      ~/.vexo/token-cache.json（obtain 换回的令牌，同样加密，可随时删）\n";
  out += "      受控进程的 Home 被映射到其他用户目录时，用 VEXO_CREDKEEP_DIR 指定绝对目录；\n";
  out += "      凭据库、二次验证、地址表与令牌缓存会统一使用该目录。\n";
  out += "\n某个子命令的详细说明：credkeep help <子命令>，或 <子命令> -h\n";
  out += "完整参考（概念、退出码、加密方式、支持的凭据）：credkeep help -full\n";
  return out;
}

std::string commandPage(const Command& row, const FlagSet& flags) {
  std::string out = "用法：credkeep " + row.name + (row.args.empty() ? "" : " " + row.args) + "\n\n" + row.detail + "\n";
  out += "\n参数：\n";
  out += flags.empty() ? std::string("  （无）\n") : flags.Defaults();
  if (!row.examples.empty()) {
    out += "\n示例：\n";
    for (const std::string& e : row.examples) out += "    " + e + "\n";
  }
  if (!row.codes.empty()) {
    // Sorted on a copy, so the order of codes in the command table does not matter.
    std::vector<int> codes = row.codes;
    std::sort(codes.begin(), codes.end());
    out += "\n退出码：\n";
    for (int c : codes) out += common::Sprintf("    %d  %s\n", c, meaningOf(c));
  }
  return out;
}

// Builds every command once just to render its flag table; no runner is called.
std::string usageFull() {
  std::string out = usageBrief();
  for (const Command& c : commands()) {
    Built b = c.build();
    out += "\n" + kRule + "\n子命令 " + c.name + "\n\n" + commandPage(c, *b.flags);
  }
  out += "\n" + kRule + "\n概念\n\n";
  out +=
      "标识、形态、名称、默认\n"
      "    标识是程序要取的对象（比如 search-api-key），来自支持清单。形态是一把密钥有几个字段：单值令牌、用户加令牌、\n"
      "    账号加密码、连接串；一个标识可以接受多种形态，各自分开存。名称（K1、K2）标记库里的一把密钥，全库唯一，\n"
      "    由使用者自定，单用它就能 get 与 rm。默认按标识与形态各记一个，所以账号密码与令牌可以并存；resolve 与两个\n"
      "    客户端库读的都是默认，不收名称；用 use 切换。\n"
      "    名称不得与任何标识相同，录入时即拒绝，否则 \"get <参数>\" 会有两种读法。标识可以后挂：先 set，再 use -i。\n"
      "\n"
      "用哪种认证方式，由应用决定\n"
      "    配了多种形态时，只返回一个值的入口（resolve、按标识 get）报错而不替你挑。resolve -all 返回已配置的全部形态，\n"
      "    按形态名排序只为结果可复现，由应用自己挑（账号密码拿去换取，未过期的令牌直接用）。\n"
      "\n"
      "凭据库与支持清单\n"
      "    凭据库记录本机存了哪些密钥，支持清单记录本工程认识哪些标识；两者不必一致：库里可以有清单外的标识（list\n"
      "    标 \"?\"），清单里的标识也可以什么都没录。只有报错时才拿两者比对，用来区分谁都不认识的名称与认识但没录入的\n"
      "    标识。\n"
      "\n"
      "取值顺序\n"
      "    先查凭据库，环境变量只是兜底。环境变量暴露面更大（进程列表、子进程、CI 日志、core dump），只作过渡通道；\n"
      "    清单没登记变量的标识（比如数据库口令）没有兜底。\n";
  out += "\n退出码\n";
  for (const auto& [c, text] : exitMeanings()) out += common::Sprintf("    %d  %s\n", c, text);
  out += "\n加密：AES-256-GCM（密钥文件 ~/.vexo/secrets.key，0600）\n";
  out += "权限：库目录 0700，库文件与密钥文件 0600；每个密钥单独加密，库文件可备份而不泄密。\n";
  out +=
      "\n存放：口令与令牌的密文在数据目录下 secrets.json 每个条目的 cipher 字段里；名称、标识、形态、账号、时间与备注是\n"
      "明文（账号不是秘密，藏起来只会藏住输错）。obtain 换回的令牌在 token-cache.json 里，同样加密，删掉后会重新换取。\n"
      "VEXO_CREDKEEP_DIR 把这些文件连同密钥文件一起挪到一个绝对目录。\n";
  out +=
      "\n程序取值请用 SDK，不要拼命令：进程内用凭据库的公开包 secrets；脚本侧用 vexo_secrets 包，它调用本工具，\n"
      "先按环境变量 CREDKEEP_BIN 找，找不到再到搜索路径里找。\n";
  out += "\n本工程支持的凭据标识：\n\n" + ledgerTable(vault::Ledger(), true);
  return out;
}

void failOperatorState(const common::Error& err) {
  // A directory or record that is not the user's own says so itself.
  if (common::Is(err, vault::ErrUntrusted)) fail(vault::CodeFailure, "%v", err);
  fail(vault::CodeFailure, "读取操作员二次验证状态失败：%v", err);
}

// Reading the state can fail, and that ends the run whatever the state is. When the check is off
// it returns without a prompt; when it is on, one passphrase is asked and a failed verification
// ends the run.
void requireOperatorAuth() {
  auto on = vault::OperatorAuthEnabled();
  if (!on) failOperatorState(on.error());
  if (!*on) return;
  std::string pass = readHidden("操作员二次验证口令（输入不回显，回车结束）", "口令");
  vault::WipeOnExit wipe(pass);
  if (auto r = vault::VerifyOperatorAuth(pass); !r) fail(vault::CodeFailure, "%v", r.error());
}

Built buildHelp() {
  auto flags = std::make_unique<FlagSet>("help");
  bool* full = flags->Bool("full", "完整参考：子命令详解、概念、退出码、加密方式与凭据清单");
  Runner run = [full](const std::vector<std::string>& args) {
    if (!args.empty()) {
      // version is matched against versionCommand by name before the table search.
      const Command* row = args[0] == versionCommand().name ? &versionCommand() : findCommand(args[0]);
      if (row == nullptr) fail(vault::CodeUsage, "未知子命令 %q", args[0]);
      Built b = row->build();
      // A help page asked for by name goes to standard output.
      writeOut(commandPage(*row, *b.flags));
      return;
    }
    writeOut(*full ? usageFull() : usageBrief());
  };
  return {std::move(flags), std::move(run)};
}

namespace {

int runCommand(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // version runs before the exchange set-up and any table lookup, and its arguments are ignored.
  if (!args.empty() && (args[0] == "version" || args[0] == "-version" || args[0] == "--version")) {
    versionCommand().build().run({});
    return vault::CodeOK;
  }
  exchange::Install();  // reports a broken issuer table itself and never stops the run
  // With no subcommand, the brief usage goes to standard error and the run returns the usage code.
  if (args.empty()) {
    writeErr(usageBrief());
    return vault::CodeUsage;
  }
  std::string word = args[0];
  // A leading -h or --help means the help subcommand.
  if (word == "-h" || word == "--help") word = "help";
  const Command* row = findCommand(word);
  if (row == nullptr) {
    writeErr(common::Sprintf("credkeep: 未知子命令 %q\n\n", args[0]) + usageBrief());
    return vault::CodeUsage;
  }
  Built built = row->build();
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // A help word anywhere after the subcommand, even where a flag's value would go, shows the page
  // on standard output with success before any flag is parsed. The help subcommand is exempt, so
  // its own arguments reach its runner.
  if (row->name != "help") {
    for (const std::string& a : rest) {
      if (a == "-h" || a == "--help" || a == "-help") {
        writeOut(commandPage(*row, *built.flags));
        return vault::CodeOK;
      }
    }
  }
  FlagSet::Parsed parsed = built.flags->Parse(rest);
  switch (parsed.outcome) {
    case FlagSet::Outcome::kHelp:
      // Help that only Parse recognises, such as "--h" or "-h=x", goes to standard error instead.
      writeErr(commandPage(*row, *built.flags));
      return vault::CodeOK;
    case FlagSet::Outcome::kError:
      // The error quotes an argument as it was given.
      writeErr(vault::ShownMessage(parsed.error) + "\n" + commandPage(*row, *built.flags));
      return vault::CodeUsage;
    case FlagSet::Outcome::kOK:
      break;
  }
  // A runner that returns counts as success; failures leave through fail.
  built.run(parsed.args);
  return vault::CodeOK;
}

}  // namespace

int Main(int argc, char** argv) {
  // Core-file protection comes first. The standard streams are held before anything opens a file,
  // so a new file cannot take number 0, 1 or 2.
  vault::KeepOutOfCoreFiles();
  holdStandardStreams();
  const int code = runCommand(argc, argv);
  // A usage failure returns its code without the close check.
  if (code == vault::CodeOK) closeOutput();
  return code;
}

}  // namespace credkeep
