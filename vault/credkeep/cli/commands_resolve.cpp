// The subcommands that read credentials and configuration without changing anything:
// resolve, obtain, ledger and issuers.
#include <algorithm>
#include <cstdlib>

#include "common/http/http.h"
#include "common/text.h"
#include "vault/credkeep/cli/frame.h"
#include "vault/credkeep/cli/layout.h"
#include "vault/vault/errors.h"
#include "vault/vault/issuers.h"
#include "vault/vault/obtain.h"
#include "vault/vault/resolve.h"
#include "vault/vault/util.h"
#include "vault/vault/wipe.h"

namespace credkeep {

namespace {

using common::Error;
using common::Is;

// failResolve maps resolution and acquisition errors to exit codes.
[[noreturn]] void failResolve(const Error& err) {
  // Checks run in order and the first match exits, so an error that matches several sentinels gets
  // the earliest code. An identity missing from the ledger is pointed at the ledger command.
  if (Is(err, vault::ErrNotInLedger)) fail(vault::CodeUnknownName, "%v\n  支持的标识：credkeep ledger", err);
  if (Is(err, vault::ErrNotConfigured)) fail(vault::CodeNotProvided, "%v", err);
  if (Is(err, vault::ErrUndecryptable)) fail(vault::CodeUndecryptable, "%v", err);
  // An identity with several configured forms can't be narrowed to one. The hint suggests listing
  // them all, with the placeholder passed as an argument rather than written into the format.
  if (Is(err, vault::ErrAmbiguousForm)) {
    fail(vault::CodeUsage, "%v\n  列出全部：credkeep resolve -all -json %s", err, "<标识>");
  }
  if (Is(err, vault::ErrNotExchangeable)) fail(vault::CodeUsage, "%v", err);
  fail(vault::CodeFailure, "%v", err);
}

// wipePayload wipes the value that a credential's JSON object carries.
void wipePayload(vault::Payload& payload) {
  // Only a string value is wiped. A payload with no value key, or whose value holds another type,
  // is left as it is.
  if (auto it = payload.find("value"); it != payload.end()) {
    if (auto* text = std::get_if<std::string>(&it->second.V)) vault::Wipe(*text);
  }
}

// emitCredential writes the credential's JSON object, or its bare value without a newline,
// and wipes the value.
void emitCredential(vault::Credential& c, bool json) {
  if (json) {
    // The payload's value is wiped after it is emitted, and c.Value is wiped afterwards too, so
    // neither the JSON object nor the credential keeps the secret once output is done.
    vault::Payload payload = vault::CredentialPayload(c);
    emitJSON(payload);
    wipePayload(payload);
  } else {
    writeOut(c.Value);
  }
  vault::Wipe(c.Value);
}

// Holds a non-owning pointer to a routing row so that JsonWrite can serialize it. It must not
// outlive the vector the row lives in.
struct RoutingJSON {
  const vault::IssuerRouting* r;
};

void JsonWrite(common::json::Writer& w, const RoutingJSON& p) {
  w.BeginObject();
  w.Key("Identity");
  w.String(p.r->Identity);
  w.Key("Issuer");
  w.String(p.r->Issuer);
  w.Key("URL");
  // The URL goes through RedactURL, so the JSON carries the same masked address as the table.
  w.String(common::http::RedactURL(p.r->URL));
  w.Key("Source");
  w.String(p.r->Source);
  w.Key("Err");
  w.String(p.r->Err);
  w.EndObject();
}

}  // namespace

Built buildResolve() {
  auto flags = std::make_unique<FlagSet>("resolve");
  bool* json = flags->Bool("json", "输出完整凭据（大类、形态、账号、值、来源）而不是裸值");
  bool* all = flags->Bool("all", "列出该标识已配置的全部形态，由调用方自行挑选");
  std::string* instance = flags->String("inst", "取绑定到该实例的默认密钥；省略即未绑定实例的那把");
  Runner run = [=](const std::vector<std::string>& args) {
    // Exactly one positional argument, the identity, is accepted; none or several exit with a
    // usage error.
    if (args.size() != 1) fail(vault::CodeUsage, "用法：resolve [-json] [-all] [-inst 实例] <标识>");
    // With -all the output is a JSON array whether or not -json is set. Each credential's value is
    // wiped as soon as its payload is built, and every payload is wiped after emitting.
    if (*all) {
      auto creds = vault::ResolveAll(args[0], *instance);
      if (!creds) failResolve(creds.error());
      std::vector<vault::Payload> out;
      for (vault::Credential& c : *creds) {
        out.push_back(vault::CredentialPayload(c));
        vault::Wipe(c.Value);
      }
      emitJSON(out);
      for (vault::Payload& p : out) wipePayload(p);
      return;
    }
    // Without -all, one credential is resolved for the identity and -inst; an empty -inst means
    // the key bound to no instance.
    auto cred = vault::ResolveCredential(args[0], *instance);
    if (!cred) failResolve(cred.error());
    emitCredential(*cred, *json);
  };
  return {std::move(flags), std::move(run)};
}

Built buildObtain() {
  auto flags = std::make_unique<FlagSet>("obtain");
  bool* json = flags->Bool("json", "输出完整凭据而不是裸令牌");
  std::string* instance = flags->String("inst", "取绑定到该实例的；省略即未绑定实例的那把");
  Runner run = [=](const std::vector<std::string>& args) {
    if (args.size() != 1) fail(vault::CodeUsage, "用法：obtain [-json] [-inst 实例] <标识>");
    auto cred = vault::Obtain(args[0], *instance);
    if (!cred) failResolve(cred.error());
    // Notices go to stderr, so stdout carries only the credential. The mock warning needs both an
    // exchange source and a value that IsMockToken recognises. An expired token is still emitted
    // after its notice.
    if (cred->Source == vault::kSourceExchange && vault::IsMockToken(cred->Value)) {
      writeErr("注意：这是模拟换取的令牌，打真服务会被拒；真实换取在 Pallamor\n");
    }
    if (cred->Expired) writeErr(common::Sprintf("注意：这个令牌已于 %s 过期，且换不出新的\n", shown(cred->ExpiresAt)));
    emitCredential(*cred, *json);
  };
  return {std::move(flags), std::move(run)};
}

Built buildIssuers() {
  auto flags = std::make_unique<FlagSet>("issuers");
  bool* json = flags->Bool("json", "输出 JSON 数组");
  Runner run = [json](const std::vector<std::string>&) {
    std::vector<vault::IssuerRouting> rows = vault::ResolveRouting();
    if (*json) {
      std::vector<RoutingJSON> out;
      for (const vault::IssuerRouting& r : rows) out.push_back({&r});
      emitJSON(out);
      return;
    }
    auto path = vault::IssuersPath();
    // The path and the addresses come from the environment and the user's table: shown escaped.
    std::string tablePath = vault::ShownPath(path ? *path : std::string());
    std::string out = "地址表 " + tablePath + "\n";
    const char* env = std::getenv("VEXO_EXCHANGE_URL");
    // A variable that is unset or holds only whitespace counts as empty and prints no override
    // notice.
    std::string_view exchangeURL = common::TrimSpace(env != nullptr ? env : "");
    // An address's password is shown masked, as in every message that quotes an address.
    if (!exchangeURL.empty()) {
      out += "注意：VEXO_EXCHANGE_URL 已设，盖过整张表 → " + shown(common::http::RedactURL(exchangeURL)) + "\n";
    }
    if (rows.empty()) {
      writeOut(out + "清单里没有业务令牌\n");
      return;
    }
    // Each column starts at its header's width and widens to the widest cell; pad then adds two
    // columns of gap.
    int identityW = displayWidth("标识");
    int issuerW = displayWidth("颁发方");
    for (const vault::IssuerRouting& r : rows) {
      identityW = std::max(identityW, displayWidth(r.Identity));
      issuerW = std::max(issuerW, displayWidth(r.Issuer));
    }
    out += "  " + pad("标识", identityW + 2) + pad("颁发方", issuerW + 2) + "换取地址\n";
    int missing = 0;
    for (const vault::IssuerRouting& r : rows) {
      out += "  " + pad(r.Identity, identityW + 2) + pad(r.Issuer, issuerW + 2);
      // A row with a URL shows it redacted, followed by its source unless that is empty or "file".
      // A row without one shows a dash and its error, and is counted as missing.
      if (!r.URL.empty()) {
        out += shown(common::http::RedactURL(r.URL));
        if (!r.Source.empty() && r.Source != "file") out += "  (" + r.Source + ")";
      } else {
        out += "—  " + r.Err;
        ++missing;
      }
      out += "\n";
    }
    writeOut(out);
    // The summary goes to stderr after the table. It suggests a tokenforge command that writes the
    // table to the same path shown in the header.
    if (missing > 0) {
      writeErr(common::Sprintf(
          "\n%d 条没有地址。它们现在换不出令牌，而失败会发生在真去取值的那一刻。\n本地起一个模拟颁发方并写好表：\n  tokenforge "
          "-emit-issuers -addr :9640 > %s\n",
          missing, tablePath));
    }
  };
  return {std::move(flags), std::move(run)};
}

}  // namespace credkeep
