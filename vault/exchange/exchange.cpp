#include "vault/exchange/exchange.h"

#include <curl/curl.h>

#include <cstdio>

#include "common/format.h"
#include "common/http/cleartext.h"
#include "common/json_reader.h"
#include "vault/vault/errors.h"
#include "vault/vault/issuers.h"
#include "vault/vault/util.h"
#include "vault/vault/wipe.h"

namespace exchange {

using common::Errorf;
using common::Fail;
using common::Result;

namespace {

// The path of a URL as libcurl parses it ("/" when the URL has none).
Result<std::string> URLPath(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return Fail("out of memory");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK) {
    return Fail(curl_url_strerror(rc));
  }
  char* path = nullptr;
  if (CURLUcode rc = curl_url_get(u.get(), CURLUPART_PATH, &path, 0); rc != CURLUE_OK) {
    return Fail(curl_url_strerror(rc));
  }
  std::string out(path);
  curl_free(path);
  return out;
}

}  // namespace

namespace {

// expiryInstant reads an issuer's "expiresAt"; the failure says, in the vault's words, why.
Result<common::Instant> expiryInstant(std::string_view text) {
  auto at = common::ParseRFC3339(text);
  if (at) return at;
  if (common::Is(at.error(), common::ErrInstantRange)) {
    return Fail(Errorf("时刻 %q 超出 0001 到 9999 年", text));
  }
  return Fail(Errorf("时刻 %q 不是 RFC 3339 形式（如 2026-12-31T23:59:00+08:00）", text));
}

}  // namespace

Result<std::string> Exchanger::endpoint(std::string_view identity) const {
  std::string base = URL;
  if (base.empty()) base = TR_TRY(vault::IssuerURL(identity));
  auto path = URLPath(base);
  if (!path) return Fail(Errorf("换取地址 %q 不可解：%w", common::http::RedactURL(base), path.error()));
  // libcurl reports an empty path as "/".
  if (*path == "/" || path->empty()) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/exchange";
  }
  return base;
}

Result<vault::Exchanged> Exchanger::Exchange(std::string_view identity, std::string_view account,
                                             std::string_view password) {
  exchangeRequest request{std::string(identity), std::string(account), std::string(password)};
  vault::WipeOnExit wipePassword(request.Password);
  // The body carries the account password: it is wiped once sent, and in the clear it goes
  // to this machine only.
  common::http::Request post{.method = "POST", .headers = {{"Content-Type", "application/json"}}};
  vault::WipeOnExit wipeBody(post.body);
  post.body = TR_TRY(common::json::Encode(request));
  post.url = TR_TRY(endpoint(identity));
  const std::string& url = post.url;
  if (common::http::ClearBeyondMachine(url)) {
    return Fail(Errorf("换取地址 %q 走明文 http 且不指向本机：账号密码只发往 https:// 地址或本机回环地址",
                       common::http::RedactURL(url)));
  }

  auto reply = HTTP->Do(common::Context::Background(), post);
  if (!reply) {
    // The client keeps the address's user information out of its texts.
    return Fail(Errorf("%w：%v", vault::ErrExchangeUnavailable, vault::CleanText(reply.error().Message(), {})));
  }

  exchangeResponse resp;
  if (reply->truncated) {
    return Fail(Errorf("颁发服务响应不可解：%w", common::Error("回复超过 1 MiB")));
  }
  if (auto decoded = common::json::Decode(reply->body, resp, common::json::Policy::kLenient); !decoded) {
    // A redirect is never followed (it would carry the password elsewhere); it is a refusal
    // even when it comes without a readable body.
    if (reply->status >= 300 && reply->status < 400) return Fail(Errorf("换取被拒：http %d", reply->status));
    return Fail(Errorf("颁发服务响应不可解：%w", common::Error(vault::CleanText(decoded.error().Message(), {}))));
  }
  const auto clean = [&](std::string_view text) { return vault::CleanText(text, {password, resp.Token}); };
  if (reply->status != 200) {
    const std::string reason =
        resp.Error.empty() ? common::Sprintf("http %d", reply->status) : clean(resp.Error);
    return Fail(Errorf("换取被拒：%s", reason));
  }
  // A success without a token would hand callers an empty credential as if it were one.
  if (resp.Token.empty()) return Fail(Errorf("换取被拒：%s", "颁发服务没给令牌"));
  std::optional<common::Instant> expiresAt;
  if (!resp.ExpiresAt.empty()) {
    auto at = expiryInstant(resp.ExpiresAt);
    if (!at) {
      return Fail(Errorf("颁发服务给的到期时刻不可解：%w", common::Error(clean(at.error().Message()))));
    }
    expiresAt = *at;
  }
  return vault::Exchanged{.User = std::move(resp.User), .Token = std::move(resp.Token), .ExpiresAt = expiresAt};
}

bool Install() {
  if (vault::EnvTrimmed("VEXO_EXCHANGE_URL").empty()) {
    // A data directory that is refused or cannot be found is reported by the command that
    // needs it, not twice.
    if (auto path = vault::IssuersPath(); !path) return false;
    auto table = vault::LoadIssuers();
    if (!table) {
      // Written as credkeep's one error routine writes its messages.
      std::fprintf(stderr, "credkeep: %s\n", vault::ShownMessage(table.error().Message()).c_str());
      return false;
    }
    if (table->Issuers.empty() && vault::Trimmed(table->Default).empty()) return false;
  }
  auto client = std::make_shared<const common::http::Client>(common::http::Options{
      .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout), .max_body = kMaxReply});
  vault::SetExchanger(std::make_shared<Exchanger>("", std::move(client)));
  return true;
}

}  // namespace exchange
