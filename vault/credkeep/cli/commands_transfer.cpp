// The subcommands that move secrets between machines and guard the interactive ones:
// export, import and auth.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "common/text.h"
#include "vault/credkeep/cli/frame.h"
#include "vault/credkeep/transfer/operator_auth.h"
#include "vault/credkeep/transfer/private_file.h"
#include "vault/credkeep/cli/terminal.h"
#include "vault/credkeep/transfer/transfer.h"
#include "vault/vault/datadir.h"
#include "vault/vault/errors.h"
#include "vault/vault/seal.h"
#include "vault/vault/store.h"
#include "vault/vault/wipe.h"

namespace credkeep {

namespace {

using common::Is;

// A package is a few kilobytes per secret; anything this large is not one of ours.
constexpr size_t kPackageCap = 64u << 20;

// Makes a path absolute by joining a relative one to the working directory, then cleans it
// lexically without following links. It gives nullopt only when the working directory cannot be
// read, for instance when it is longer than the buffer.
std::optional<std::string> absoluteClean(const std::string& path) {
  if (!path.empty() && path[0] == '/') return vault::CleanPath(path);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
  return vault::CleanPath(vault::JoinPath(cwd, path));
}

// Folds only ASCII letters. Bytes of multibyte UTF-8 pass unchanged, so "ÄB" becomes "Äb".
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// samePath: both made absolute and cleaned (links not resolved), equal without regard to case.
bool samePath(const std::string& left, const std::string& right) {
  auto l = absoluteClean(left);
  auto r = absoluteClean(right);
  // When either side cannot be made absolute, the paths count as different and the guard lets the
  // command go on.
  return l && r && lower(*l) == lower(*r);
}

// True when path equals dir or lies below it at a component boundary. With dir "/d/v", "/d/v/p" is
// inside but "/d/v2/p" is not, because the byte after the prefix must be '/'. Dir "/" holds every
// longer path that starts with it.
bool within(const std::string& path, const std::string& dir) {
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         (dir == "/" || path[dir.size()] == '/'));
}

// Resolves links and dots through the file system. It gives nullopt when any part is missing,
// which turns the link-following check below off.
std::optional<std::string> real(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

// insideDataDir: the package would land in the vault's own directory, where it would sit
// beside the key that it no longer needs and be swept up by backups of that directory. Both
// the written path and the one its directory's links lead to are checked.
bool insideDataDir(const std::string& out, const std::string& dataDir) {
  auto abs = absoluteClean(out);
  if (!abs) return false;
  // The lexical test comes first, case-folded on both sides like samePath.
  if (within(lower(*abs), lower(dataDir))) return true;
  auto realDir = real(vault::DirName(*abs));
  auto realData = real(dataDir);
  // A file name is appended to the resolved parent, so a parent equal to the data directory also
  // counts as inside. If the parent does not exist yet, only the lexical test above applies.
  return realDir && realData && within(vault::JoinPath(*realDir, "x"), *realData);
}

// Local time to the second as "YYYYMMDDTHHMMSS", then a dot and the sub-second part in nine
// digits, so backups made within the same second differ by that part.
std::string backupStamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() % 1000000000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
  return common::Sprintf("%s.%09d", buf, static_cast<int64_t>(nanos));
}

// backupVaultBeforeImport copies the store file beside itself; "" when there is none.
common::Result<std::string> backupVaultBeforeImport() {
  std::string path = TR_TRY(vault::StorePath());
  // An absent store file reads as nullopt, which gives "" and no backup.
  std::optional<std::string> data = TR_TRY(vault::ReadOwnedFile(path, vault::Access::kPrivate));
  if (!data) return std::string();
  std::string backup =
      vault::JoinPath(vault::DirName(path), std::string(vault::kImportBackupPrefix) + backupStamp() + ".json");
  // Passes false in the place where export passes its -force flag.
  TR_TRY(vault::writePrivateFile(backup, *data, false));
  return backup;
}

}  // namespace

// export checks the operator first, then its arguments. It refuses a target that is the store
// itself or lies in the data directory, all before any passphrase is asked. The passphrase is then
// typed twice, the store is loaded and sealed into a portable package, and the package is written
// as a private file.
Built buildExport() {
  auto flags = std::make_unique<FlagSet>("export");
  std::string* out = flags->String("out", "迁移包输出路径（必填）");
  bool* force = flags->Bool("force", "允许覆盖已存在的迁移包");
  Runner run = [out, force](const std::vector<std::string>& args) {
    requireOperatorAuth();
    if (!args.empty() || blank(*out)) fail(vault::CodeUsage, "用法：export -out <迁移包路径> [-force]");
    auto storePath = vault::StorePath();
    if (!storePath) fail(vault::CodeFailure, "%v", storePath.error());
    if (samePath(*out, *storePath)) fail(vault::CodeUsage, "迁移包路径不得覆盖当前凭据库");
    auto dataDir = vault::DataDir();
    if (!dataDir) fail(vault::CodeFailure, "%v", dataDir.error());
    if (insideDataDir(*out, *dataDir)) fail(vault::CodeUsage, "迁移包路径不得位于数据目录 %s 之内", shown(*dataDir));
    std::string pass = readHidden("迁移口令（输入不回显，回车结束）", "口令");
    vault::WipeOnExit wipePass(pass);
    std::string again = readHidden("再次输入迁移口令", "口令");
    vault::WipeOnExit wipeAgain(again);
    // A mismatch ends the run before the store is read.
    if (pass != again) fail(vault::CodeFailure, "两次迁移口令不一致");
    auto store = vault::Load();
    if (!store) fail(vault::CodeFailure, "%v", store.error());
    auto package = vault::ExportPortable(*store, pass);
    if (!package) {
      // A store record the key cannot open gets its own exit code, so scripts can tell it apart
      // from other failures.
      if (Is(package.error(), vault::ErrUndecryptable)) fail(vault::CodeUndecryptable, "%v", package.error());
      fail(vault::CodeFailure, "%v", package.error());
    }
    if (auto r = vault::writePrivateFile(*out, *package, *force); !r) {
      fail(vault::CodeFailure, "写迁移包失败：%v", r.error());
    }
    // The report goes to standard error through answerErr, which also makes the final close of
    // standard error part of success.
    answerErr(common::Sprintf("已导出 %d 条凭据到 %s（迁移包已加密）\n", store->Secrets.size(), shown(*out)));
  };
  return {std::move(flags), std::move(run)};
}

// import reads the package under a size cap and checks that the current store loads before asking
// for the passphrase, so a bad file or store fails without a prompt. The result of this first load
// is dropped.
Built buildImport() {
  auto flags = std::make_unique<FlagSet>("import");
  std::string* in = flags->String("in", "迁移包输入路径（必填）");
  bool* replace = flags->Bool("replace", "允许替换同名凭据和已有默认槽位");
  Runner run = [in, replace](const std::vector<std::string>& args) {
    requireOperatorAuth();
    if (!args.empty() || blank(*in)) fail(vault::CodeUsage, "用法：import -in <迁移包路径> [-replace]");
    auto package = vault::readFileCapped(*in, kPackageCap);
    if (!package) fail(vault::CodeFailure, "读取迁移包失败：%v", package.error());
    if (auto early = vault::Load(); !early) fail(vault::CodeFailure, "%v", early.error());
    std::string pass = readHidden("迁移口令（输入不回显，回车结束）", "口令");
    vault::WipeOnExit wipePass(pass);
    // The store is loaded again under the lock, held until the save, after the prompt.
    auto lock = vault::LockStore();
    if (!lock) fail(vault::CodeFailure, "%v", lock.error());
    auto store = vault::Load();
    if (!store) fail(vault::CodeFailure, "%v", store.error());
    auto count = vault::ImportPortable(*store, *package, pass, *replace);
    if (!count) {
      // A key file that does not open the store's records seals nothing new.
      if (Is(count.error(), vault::ErrUndecryptable)) fail(vault::CodeUndecryptable, "%v", count.error());
      fail(vault::CodeFailure, "%v", count.error());
    }
    // The size limit is checked before the backup, so a store that would not fit leaves no backup
    // file behind.
    if (auto fits = store->Fits(); !fits) fail(vault::CodeFailure, "%v", fits.error());
    // The backup is taken after the import has succeeded in memory and before the save. If the
    // backup fails, the store on disk stays untouched.
    auto backup = backupVaultBeforeImport();
    if (!backup) fail(vault::CodeFailure, "导入前备份失败，当前凭据库未更新：%v", backup.error());
    if (auto r = store->Save(); !r) fail(vault::CodeFailure, "%v", r.error());
    // An empty backup path means no store file existed before this import.
    if (backup->empty()) {
      answerErr(common::Sprintf("已导入 %d 条凭据（%s）；原库不存在，无需备份\n", *count, vault::kScheme));
    } else {
      answerErr(common::Sprintf("已导入 %d 条凭据（%s）；原库备份：%s\n", *count, vault::kScheme, shown(*backup)));
    }
  };
  return {std::move(flags), std::move(run)};
}

// auth takes exactly one word and reads the current state before acting. enable requires the check
// to be off and asks for a new passphrase twice; disable requires it to be on and passes the
// existing passphrase to DisableOperatorAuth. status prints a bare word on standard output. It
// never calls requireOperatorAuth.
Built buildAuth() {
  auto flags = std::make_unique<FlagSet>("auth");
  Runner run = [](const std::vector<std::string>& args) {
    if (args.size() != 1) fail(vault::CodeUsage, "用法：auth <enable|status|disable>");
    auto on = vault::OperatorAuthEnabled();
    if (!on) failOperatorState(on.error());
    const std::string& word = args[0];
    if (word == "enable") {
      if (*on) fail(vault::CodeFailure, "操作员二次验证已经开启");
      std::string pass = readHidden("新操作员二次验证口令（输入不回显，回车结束）", "口令");
      vault::WipeOnExit wipePass(pass);
      std::string again = readHidden("再次输入新口令", "口令");
      vault::WipeOnExit wipeAgain(again);
      if (pass != again) fail(vault::CodeFailure, "两次操作员二次验证口令不一致");
      if (auto r = vault::EnableOperatorAuth(pass); !r) fail(vault::CodeFailure, "%v", r.error());
      answerErr("操作员二次验证已开启\n");
    } else if (word == "status") {
      writeOut(*on ? "enabled\n" : "disabled\n");
    } else if (word == "disable") {
      if (!*on) fail(vault::CodeFailure, "操作员二次验证尚未开启");
      std::string pass = readHidden("现有操作员二次验证口令（输入不回显，回车结束）", "口令");
      vault::WipeOnExit wipePass(pass);
      if (auto r = vault::DisableOperatorAuth(pass); !r) fail(vault::CodeFailure, "%v", r.error());
      answerErr("操作员二次验证已关闭\n");
    } else {
      fail(vault::CodeUsage, "未知 auth 操作 %q；可用：enable | status | disable", word);
    }
  };
  return {std::move(flags), std::move(run)};
}

}  // namespace credkeep
