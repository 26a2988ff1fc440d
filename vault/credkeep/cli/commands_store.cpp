// The subcommands that work on the secret store directly: set, get, use, rm and list.
#include <algorithm>
#include <chrono>

#include "common/text.h"
#include "vault/credkeep/cli/frame.h"
#include "vault/credkeep/cli/layout.h"
#include "vault/credkeep/cli/terminal.h"
#include "vault/vault/datadir.h"
#include "vault/vault/errors.h"
#include "vault/vault/seal.h"
#include "vault/vault/ledger.h"
#include "vault/vault/store.h"
#include "vault/vault/util.h"
#include "vault/vault/wipe.h"

namespace credkeep {

namespace {

using common::Error;
using common::Is;

// A separator is added only once out is non-empty, so leading empty words vanish without one. For
// example, {"", "a"} gives "a", while {"a", "", "b"} with "|" gives "a||b".
std::string joinWords(const std::vector<std::string>& words, std::string_view sep) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += sep;
    out += w;
  }
  return out;
}

// Loads the store or exits with the generic failure code. Commands that will save use lockStore
// instead.
vault::Store loadStore() {
  auto store = vault::Load();
  if (!store) fail(vault::CodeFailure, "%v", store.error());
  return std::move(*store);
}

// lockStore takes the store lock of the data directory and loads the store under it; the lock
// is held until the save, so that two changing commands never drop each other's change. It
// is taken after the prompts, so that a user at a prompt never holds up other writers.
std::pair<vault::StoreLock, vault::Store> lockStore() {
  // The lock is taken before loading, so the state read is the state the later save replaces. A
  // lock failure exits before anything is loaded.
  auto lock = vault::LockStore();
  if (!lock) fail(vault::CodeFailure, "%v", lock.error());
  return {std::move(*lock), loadStore()};
}

void saveStore(vault::Store& store) {
  if (auto r = store.Save(); !r) fail(vault::CodeFailure, "%v", r.error());
}

// failStore maps a store error met while addressing `target` to its exit code.
[[noreturn]] void failStore(const std::string& target, const Error& err) {
  if (Is(err, vault::ErrUndecryptable)) fail(vault::CodeUndecryptable, "%v", err);
  if (Is(err, vault::ErrNameIsIdentity)) fail(vault::CodeNameConflict, "%v", err);
  // A missing secret gets one of two messages. If target is a ledger identity, nothing has been
  // stored under it yet (not-provided code); otherwise the name is unknown altogether.
  if (Is(err, vault::ErrNoSecret)) {
    if (vault::LookupEntry(target) != nullptr) {
      fail(vault::CodeNotProvided, "未录入：标识 %s 下还没有密钥\n  录入：credkeep set -i %s <名称>", target, target);
    }
    fail(vault::CodeUnknownName, "未知的名称或标识：%q\n  已录入的：credkeep list\n  支持的标识：credkeep ledger", target);
  }
  fail(vault::CodeFailure, "%v", err);
}

std::string formsHelp() {
  // The form list comes from FormNames joined with " | ", so the help text follows whatever forms
  // the vault defines.
  return "形态：" + joinWords(vault::FormNames(), " | ") + "；省略即自动推断。业务令牌标识下要存账号密码（供换取令牌）必须显式给";
}

}  // namespace

Built buildSet() {
  auto flags = std::make_unique<FlagSet>("set");
  // fs stays valid after flags is moved into the return value, because moving a unique_ptr leaves
  // the FlagSet where it is. The runner uses fs for Given.
  FlagSet* fs = flags.get();
  std::string* identity = fs->String("i", "该密钥服务的凭据标识；省略则暂不挂载，之后用 use 挂载");
  std::string* instance = fs->String("inst", "绑定到标识下的某个实例；省略即未绑定实例（resolve 不带 -inst 取到的那把）");
  std::string* account = fs->String("u", "成对形态的非秘密那半：user-token 的用户、account-password 的账号。明文存");
  std::string* who =
      fs->String("who", "主体：这把密钥属于谁（如 vexoplom）。明文存，用来把同一个人在不同标识下的凭据串起来");
  std::string* value = fs->String("p", "直接给秘密那半，不走交互。注意它会进 shell 历史与进程列表，人手录入请用交互");
  std::string* form = fs->String("form", formsHelp());
  std::string* expires = fs->String("expires", "到期：时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）；省略即不过期");
  bool* asDefault = fs->Bool("as-default", "录入后立即设为该标识的默认；省略时仅当该标识尚无默认才自动成为默认");
  bool* keep = fs->Bool("keep", "保留库中现有的值，只改账号、标识、形态、到期、备注；不读取值");
  Runner run = [=](const std::vector<std::string>& args) {
    // Operator authorization is checked before the arguments are even validated.
    requireOperatorAuth();
    if (args.empty()) fail(vault::CodeUsage, "用法：set [-i 标识] [-u 账号] [-p 值] <名称> [备注...]");
    const std::string& name = args[0];
    // Words after the name form the note. clearNote is true only when words were given and their
    // join is blank: set k "" sets it, while giving no words leaves it false.
    std::vector<std::string> noteWords(args.begin() + 1, args.end());
    std::string note = joinWords(noteWords, " ");
    bool clearNote = !noteWords.empty() && blank(note);

    loadStore();  // a store that does not load fails before anything is asked
    // Given tells -p "" apart from no -p, so an explicit empty value skips the prompt. Likewise,
    // -who with a blank value asks to clear the principal.
    bool valueGiven = fs->Given("p");
    bool clearPrincipal = fs->Given("who") && blank(*who);
    if (*keep && valueGiven) fail(vault::CodeUsage, "-keep 与 -p 是相反的意思：一个要保留原值，一个要换新值");

    std::string acct = *account;
    // The account is prompted only when all of these hold: not keeping, stdin is a terminal, no -u
    // was given, and the ledger registers the identity as user-token or account-password. The
    // prompt label follows that form.
    if (!*keep && stdinIsTerminal() && blank(acct)) {
      const vault::Entry* entry = vault::LookupEntry(*identity);
      if (entry != nullptr && (entry->Form == vault::kFormUserToken || entry->Form == vault::kFormAccountPassword)) {
        acct = readAccount(entry->Form == vault::kFormUserToken ? "用户" : "账号", vault::maxTextBytes);
      }
    }
    std::string secret;
    vault::WipeOnExit wipeSecret(secret);
    if (valueGiven) {
      secret = *value;
    } else if (!*keep) {
      secret = readHidden("值（输入不回显，回车结束）", "值", vault::maxValueBytes);
      // An empty typed value is accepted only when an account is present, so the record can hold
      // just the account. This check does not run for -p.
      if (secret.empty() && blank(acct)) {
        fail(vault::CodeUsage, "空值不入库\n  只想先记账号：credkeep set -u <账号> %s", name);
      }
    }
    // Durations are measured from now. Parsing happens before the lock, so a bad -expires exits
    // without taking it.
    auto stamp = vault::ParseExpiry(*expires, common::Instant::Now());
    if (!stamp) fail(vault::CodeUsage, "%v", stamp.error());

    auto [lock, store] = lockStore();
    vault::PutRequest req;
    req.Name = name;
    req.Identity = *identity;
    req.Instance = *instance;
    req.Account = acct;
    req.Principal = *who;
    req.ClearPrincipal = clearPrincipal;
    req.ExpiresAt = *stamp;
    req.Form = *form;
    req.Note = note;
    req.ClearNote = clearNote;
    // The secret is moved into the request, and req.Value is then registered with WipeOnExit, as
    // secret was.
    req.Value = std::move(secret);
    vault::WipeOnExit wipeValue(req.Value);
    req.KeepValue = *keep;
    // Put errors map to exit codes in this order, with the first match winning. Anything
    // unrecognised is treated as a usage error rather than a failure.
    if (auto r = store.Put(req); !r) {
      // A key file that does not open the store's records seals nothing new.
      if (Is(r.error(), vault::ErrUntrusted)) fail(vault::CodeFailure, "%v", r.error());
      if (Is(r.error(), vault::ErrUndecryptable)) fail(vault::CodeUndecryptable, "%v", r.error());
      if (Is(r.error(), vault::ErrSealFailed)) fail(vault::CodeFailure, "%v", r.error());
      if (Is(r.error(), vault::ErrNameIsIdentity)) fail(vault::CodeNameConflict, "%v", r.error());
      if (Is(r.error(), vault::ErrNoSecret)) fail(vault::CodeUnknownName, "%v", r.error());
      fail(vault::CodeUsage, "%v", r.error());
    }

    // Put succeeded, so the name is present. stored is fetched again after SetDefault so that
    // later lines read the record as SetDefault left it.
    const vault::Secret* stored = &store.Secrets.at(name);
    std::string replaced;
    if (*asDefault) {
      if (stored->Identity.empty()) {
        fail(vault::CodeUsage, "%s 没有挂标识，无法设为默认\n  同时挂标识：credkeep set -i <标识> -as-default %s", name,
             name);
      }
      // Before SetDefault changes anything, replaced captures the other name, if any, that held
      // the slot keyed by identity, form and instance. It drives the closing notice.
      auto held = store.Defaults.find(vault::DefaultKey(stored->Identity, stored->Form, stored->Instance));
      if (held != store.Defaults.end() && held->second != name) replaced = held->second;
      if (auto r = store.SetDefault(stored->Identity, name); !r) fail(vault::CodeUsage, "%v", r.error());
      stored = &store.Secrets.at(name);
    }
    // One save writes both the Put and the default change while the lock is still held.
    saveStore(store);

    std::string place = "未挂标识";
    // The place text marks the name as default whenever it holds its slot after the save, whether
    // -as-default or Put made it so.
    if (!stored->Identity.empty()) {
      place = "标识 " + shown(stored->Identity);
      if (!stored->Instance.empty()) place += " 实例 " + shown(stored->Instance);
      place += " " + shown(stored->Form);
      auto held = store.Defaults.find(vault::DefaultKey(stored->Identity, stored->Form, stored->Instance));
      if (held != store.Defaults.end() && held->second == name) place += "（默认）";
    }
    if (*keep) {
      answerErr(common::Sprintf("已更新 %s（%s），值未改动\n", shown(name), place));
    } else {
      answerErr(common::Sprintf("已保存 %s（%s，%s）\n", shown(name), place, vault::kScheme));
    }
    if (!replaced.empty()) {
      answerErr(common::Sprintf("标识 %s 的默认密钥已由 %s 改为 %s\n", shown(stored->Identity), shown(replaced),
                               shown(name)));
    }
  };
  return {std::move(flags), std::move(run)};
}

Built buildGet() {
  auto flags = std::make_unique<FlagSet>("get");
  Runner run = [](const std::vector<std::string>& args) {
    requireOperatorAuth();
    if (args.size() != 1) fail(vault::CodeUsage, "用法：get <名称|标识>");
    const std::string& target = args[0];
    vault::Store store = loadStore();
    std::string value;
    vault::WipeOnExit wipeValue(value);
    // An exact secret name wins. Otherwise target is treated as an identity, and RevealAll is
    // asked for its defaults with no instance.
    if (store.Secrets.count(target) > 0) {
      auto v = store.Reveal(target);
      if (!v) failStore(target, v.error());
      value = std::move(*v);
    } else {
      auto rows = store.RevealAll(target, "");
      if (!rows) failStore(target, rows.error());
      // Several configured forms make the choice ambiguous. Every revealed value is wiped while
      // the form→name pairs are listed, then the command exits with a usage error.
      if (rows->size() > 1) {
        std::string listed;
        for (vault::SlotDefault& row : *rows) {
          if (!listed.empty()) listed += "、";
          listed += shown(row.Form) + "→" + shown(row.Name);
          vault::Wipe(row.Value);
        }
        fail(vault::CodeUsage,
             "标识 %s 配了多种形态，get 无法决定用哪种：%s\n  指名要某一把：credkeep get <名称>\n  看全部：credkeep resolve "
             "-all -json %s",
             target, listed, target);
      }
      // The single value is moved out, and its source is wiped as well.
      value = std::move(rows->front().Value);
      vault::Wipe(rows->front().Value);
    }
    writeOut(value);
  };
  return {std::move(flags), std::move(run)};
}

Built buildUse() {
  auto flags = std::make_unique<FlagSet>("use");
  std::string* identityFlag = flags->String("i", "改挂到该标识下；省略则使用该密钥当前所属的标识");
  Runner run = [identityFlag](const std::vector<std::string>& args) {
    requireOperatorAuth();
    if (args.size() != 1) fail(vault::CodeUsage, "用法：use [-i 标识] <名称>");
    const std::string& name = args[0];
    auto [lock, store] = lockStore();
    auto it = store.Secrets.find(name);
    // A missing name is wrapped in ErrNoSecret, so failStore prints the same messages and codes as
    // other commands. This includes the hint for a name that is a ledger identity.
    if (it == store.Secrets.end()) failStore(name, common::Errorf("%w：%q", vault::ErrNoSecret, name));
    std::string identity = *identityFlag;
    // Without -i, the secret's current identity is used. A secret with no identity can't become
    // any identity's default.
    if (identity.empty()) identity = it->second.Identity;
    if (identity.empty()) {
      fail(vault::CodeUsage, "%s 还没挂到任何标识上\n  指定标识：credkeep use -i <标识> %s", name, name);
    }
    if (auto r = store.SetDefault(identity, name); !r) failStore(name, r.error());
    saveStore(store);
    const vault::Secret& secret = store.Secrets.at(name);
    std::string slot = shown(identity);
    if (!secret.Instance.empty()) slot += " 实例 " + shown(secret.Instance);
    answerErr(common::Sprintf("标识 %s 的默认密钥现为 %s\n", slot, shown(name)));
    // The form check runs after the save, so a mismatch with the ledger only warns; the default
    // has already changed.
    const vault::Entry* entry = vault::LookupEntry(identity);
    if (entry != nullptr && !entry->Form.empty() && secret.Form != entry->Form) {
      writeErr(common::Sprintf("注意：%s 的形态是 %s，而 %s 在清单里登记的是 %s\n", shown(name), shown(secret.Form),
                               shown(identity), entry->Form));
    }
  };
  return {std::move(flags), std::move(run)};
}

Built buildRemove() {
  auto flags = std::make_unique<FlagSet>("rm");
  Runner run = [](const std::vector<std::string>& args) {
    requireOperatorAuth();
    if (args.size() != 1) fail(vault::CodeUsage, "用法：rm <名称>");
    const std::string& name = args[0];
    auto [lock, store] = lockStore();
    // A name that isn't a secret but is an identity is refused. The identity's secret names are
    // listed, escaped, and the first one is offered in the rm hint.
    if (store.Secrets.count(name) == 0 && store.IsIdentity(name)) {
      std::vector<std::string> names = store.Names(name);
      if (names.empty()) fail(vault::CodeUsage, "%q 是标识，不是名称；它下面还没有密钥", name);
      for (std::string& n : names) n = shown(n);
      fail(vault::CodeUsage, "%q 是标识，不是名称\n  它下面的密钥：%s\n  删其中一把：credkeep rm %s", name,
           joinWords(names, "、"), names.front());
    }
    if (auto r = store.Remove(name); !r) failStore(name, r.error());
    saveStore(store);
    answerErr(common::Sprintf("已删除 %s\n", shown(name)));
  };
  return {std::move(flags), std::move(run)};
}

Built buildList() {
  auto flags = std::make_unique<FlagSet>("list");
  bool* json = flags->Bool("json", "输出 JSON 数组（仍然不含值）");
  std::string* who = flags->String("who", "只列属于该主体的；省略即全部");
  Runner run = [json, who](const std::vector<std::string>&) {
    vault::Store store = loadStore();
    // JSON is emitted from the unescaped items. Only the table path escapes every text field with
    // shown, so the widths below are measured on the escaped text.
    std::vector<vault::Item> items = store.List();
    std::string_view principal = common::TrimSpace(*who);
    if (!principal.empty()) items = vault::FilterItems(items, principal);
    if (*json) {
      emitJSON(items);
      return;
    }
    for (vault::Item& it : items) {
      for (std::string* text : {&it.Name, &it.Identity, &it.Instance, &it.Form, &it.Account, &it.Principal,
                                &it.ExpiresAt, &it.SavedAt, &it.Note}) {
        *text = shown(*text);
      }
    }
    // An empty result reads differently when a principal filter was applied than when the store
    // itself is empty.
    if (items.empty()) {
      if (!principal.empty()) {
        writeOut("没有属于主体 " + shown(*who) + " 的密钥\n");
      } else {
        auto path = vault::StorePath();
        writeOut("库为空：" + vault::ShownPath(path ? *path : std::string()) + "\n");
      }
      return;
    }
    auto label = [](const vault::Item& it) { return it.Instance.empty() ? it.Name : it.Name + "@" + it.Instance; };
    int nameW = displayWidth("名称");
    int accountW = displayWidth("账号");
    // The principal column exists only if some item has a principal. Its width then starts at the
    // header's and grows to the widest principal.
    int principalW = 0;
    for (const vault::Item& it : items) {
      nameW = std::max(nameW, displayWidth(label(it)));
      accountW = std::max(accountW, displayWidth(it.Account));
      if (!it.Principal.empty()) principalW = std::max(principalW, displayWidth("主体"));
    }
    if (principalW > 0) {
      for (const vault::Item& it : items) principalW = std::max(principalW, displayWidth(it.Principal));
    }
    std::string out = "    " + pad("名称", nameW + 2) + pad("形态", 18) + pad("账号", accountW + 2) +
                      (principalW > 0 ? pad("主体", principalW + 2) : std::string()) + "录入时间 / 到期\n";
    for (size_t i = 0; i < items.size(); ++i) {
      const vault::Item& it = items[i];
      // A heading is printed whenever the identity differs from the previous row. One identity
      // therefore shares a single heading only when List returns its rows next to each other.
      if (i == 0 || it.Identity != items[i - 1].Identity) {
        if (it.Identity.empty()) {
          out += "未挂标识\n";
        } else if (it.InLedger) {
          out += "标识 " + it.Identity + "\n";
        } else {
          out += "标识 " + it.Identity + "  ?未在支持清单\n";
        }
      }
      std::string when = it.SavedAt;
      if (!it.ExpiresAt.empty()) {
        when += " → " + it.ExpiresAt;
        if (it.Expired) when += "（已过期）";
      }
      // An asterisk marks a slot's default, and an empty account or principal shows a dash. A note
      // is cut to 36 by truncate.
      out += (it.Default ? "  * " : "    ") + pad(label(it), nameW + 2) + pad(it.Form, 18) +
             pad(it.Account.empty() ? "—" : it.Account, accountW + 2) +
             (principalW > 0 ? pad(it.Principal.empty() ? "—" : it.Principal, principalW + 2) : std::string()) + when +
             (it.Note.empty() ? std::string() : "  # " + truncate(it.Note, 36)) + "\n";
    }
    writeOut(out);
  };
  return {std::move(flags), std::move(run)};
}

}  // namespace credkeep
