#include "common/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "common/format.h"
#include "common/http/cleartext.h"

namespace common::http {

const Error ErrTransport("http transport failure");
const Error ErrStatus("http status not accepted");

namespace {

// libcurl's global state must be set up once, before any handle, and from one thread.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Go's method spelling in transport messages ("Post \"url\": ...").
std::string MethodWord(std::string_view method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    if (i > 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
  }
  return out;
}

// The user information of a URL ("user:password" before the host's "@"), or empty.
std::string_view UserInfo(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const size_t start = scheme_end + 3;
  const size_t auth_end = std::min(url.find_first_of("/?#", start), url.size());
  const auto at = url.substr(0, auth_end).rfind('@');
  if (at == std::string_view::npos || at < start) return {};
  return url.substr(start, at - start);
}

struct Transfer {
  size_t max_body = 0;
  size_t drain = 0;
  size_t dropped = 0;
  Response resp;
  const Context* ctx = nullptr;
  bool under_way = false;  // the request was about to go out on a connection
  bool resend_refused = false;
  bool header_ended = false;  // the blank line after the final reply's header arrived
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t->resp.truncated) {
    t->dropped += len;
    return t->dropped <= t->drain ? len : 0;
  }
  const size_t room = t->max_body - t->resp.body.size();
  if (len > room) {
    t->resp.body.append(data, room);
    t->resp.truncated = true;
    t->dropped = len - room;
    return t->dropped <= t->drain ? len : 0;  // 0 stops the transfer
  }
  t->resp.body.append(data, len);
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after 100 Continue or a proxy's CONNECT reply): only the final
    // reply's headers count.
    t->resp.headers.clear();
    t->header_ended = false;
    return len;
  }
  if (line.empty()) t->header_ended = true;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->resp.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return len;
}

// libcurl sends a request again, on a new connection, when a reused one dies before any reply
// to it. Once the request has gone out, the server may have it and act on it (a POST counted
// twice), so a transfer makes one attempt only: OnPrereq runs before each attempt and stops a
// second one; OnSocket stops the new connection for it from being opened at all. An idle
// connection that libcurl finds closed before it is used is replaced as before: nothing went
// out on it.
constexpr std::string_view kNotResent =
    "the connection closed before a reply arrived; the request is not sent again, as the server may have it";

int OnPrereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->under_way) {
    t->under_way = true;
    return CURL_PREREQFUNC_OK;
  }
  t->resend_refused = true;
  return CURL_PREREQFUNC_ABORT;
}

int OnSocket(void* user, curl_socket_t, curlsocktype purpose) {
  auto* t = static_cast<Transfer*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN || !t->under_way) return CURL_SOCKOPT_OK;
  t->resend_refused = true;
  return CURL_SOCKOPT_ERROR;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Done() ? 1 : 0;
}

// libcurl refuses a header line longer than CURL_MAX_HTTP_HEADER with its out-of-memory code
// (a code of its own from 8.6 on); met while the header is still coming, that is what it means.
bool OverLongHeader(CURLcode rc, const Transfer& t) {
#if LIBCURL_VERSION_NUM >= 0x080600
  if (rc == CURLE_TOO_LARGE) return !t.header_ended;
#endif
  return rc == CURLE_OUT_OF_MEMORY && !t.header_ended;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<std::string_view> Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

// Idle easy handles; a handle keeps its connection cache, so a later request to the same
// host reuses the connection.
struct Client::Pool {
  static constexpr size_t kMaxIdle = 8;
  std::mutex mu;
  std::vector<CURL*> idle;

  CURL* Take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }
  void Give(CURL* h) {
    {
      std::lock_guard lock(mu);
      if (idle.size() < kMaxIdle) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }
  ~Pool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
};

Client::Client(Options options) : options_(options), pool_(std::make_unique<Pool>()) { GlobalInit(); }

Client::~Client() = default;

Result<Response> Client::Do(const Context& ctx, const Request& req) const {
  const std::string where = Sprintf("%s %q", MethodWord(req.method), RedactURL(req.url));
  if (auto err = ctx.Err()) return Fail(Errorf("%s: %w", where, *err));

  // The whole-request limit: the client's own, cut down to the caller's deadline.
  using std::chrono::milliseconds;
  std::optional<milliseconds> limit;
  bool limit_is_callers = false;
  if (options_.timeout > milliseconds::zero()) limit = options_.timeout;
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::ceil<milliseconds>(*deadline - Context::Clock::now());
    if (left <= milliseconds::zero()) return Fail(Errorf("%s: %w", where, ErrDeadlineExceeded));
    if (!limit || left < *limit) {
      limit = left;
      limit_is_callers = true;
    }
  }

  CURL* h = pool_->Take();
  if (h == nullptr) {
    auto detail = std::make_shared<TransportError>();
    detail->curl_code = CURLE_FAILED_INIT;
    return Fail(Error(where + ": cannot start a transfer", detail, ErrTransport));
  }
  struct Giver {
    Pool* pool;
    CURL* h;
    ~Giver() { pool->Give(h); }
  } giver{pool_.get(), h};

  Transfer t;
  t.max_body = options_.max_body;
  t.drain = options_.drain;
  t.ctx = &ctx;
  char errbuf[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, SlistFree> list;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next != nullptr) {
      (void)list.release();
      list.reset(next);
    }
  };
  bool has_content_type = false;
  for (const auto& [k, v] : req.headers) {
    if (EqualFold(k, "Content-Type")) has_content_type = true;
    add_header(k + ": " + v);
  }
  const bool post = req.method == "POST";
  if (post) {
    if (!has_content_type) add_header("Content-Type: application/json");
    add_header("Expect:");  // no 100-continue round trip for larger bodies
  }

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Plain HTTP is allowed in the clear to this machine only; a proxy from the environment
  // would carry it beyond. HTTPS keeps the proxy: its tunnel stays encrypted.
  if (ClearToLoopback(req.url)) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, OnPrereq);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, OnSocket);
  curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &t);
  if (limit) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, limit->count())));
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
  } else if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.resp.truncated)) {
    // A caller whose time ran out or who cancelled hears about its own context, not about
    // the transport.
    if (auto err = ctx.Err()) return Fail(Errorf("%s: %w", where, *err));
    if (rc == CURLE_OPERATION_TIMEDOUT && limit_is_callers) {
      return Fail(Errorf("%s: %w", where, ErrDeadlineExceeded));
    }
    auto detail = std::make_shared<TransportError>();
    detail->curl_code = static_cast<int>(rc);
    detail->timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    std::string text = t.resend_refused ? std::string(kNotResent)
                       : OverLongHeader(rc, t) ? Sprintf("a reply header is longer than %d bytes, the most this client takes",
                                                         CURL_MAX_HTTP_HEADER)
                       : errbuf[0] != 0   ? std::string(errbuf)
                                          : std::string(curl_easy_strerror(rc));
    // libcurl's texts may quote the URL; keep its user information out of them.
    if (auto info = UserInfo(req.url); !info.empty()) {
      for (size_t at = text.find(info); at != std::string::npos; at = text.find(info, at + 5)) {
        text.replace(at, info.size(), "xxxxx");
      }
    }
    return Fail(Error(where + ": " + text, detail, ErrTransport));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.resp.status = static_cast<int>(status);
  return std::move(t.resp);
}

Result<Response> Client::Get(const Context& ctx, std::string url, Headers headers) const {
  Request req;
  req.method = "GET";
  req.url = std::move(url);
  req.headers = std::move(headers);
  return Do(ctx, req);
}

Result<Response> Client::PostJSON(const Context& ctx, std::string url, std::string body, Headers headers) const {
  Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = std::move(headers);
  req.body = std::move(body);
  return Do(ctx, req);
}

Result<void> CheckStatus(const Response& resp) {
  if (resp.status >= 200 && resp.status < 300) return {};
  auto detail = std::make_shared<StatusError>();
  detail->status = resp.status;
  detail->body = resp.body;
  return Fail(Error(Sprintf("http %d", resp.status), detail, ErrStatus));
}

std::string RedactURL(std::string_view url) {
  const std::string_view info = UserInfo(url);
  if (info.empty()) return std::string(url);
  const size_t start = static_cast<size_t>(info.data() - url.data());
  std::string out(url.substr(0, start));
  out += "xxxxx";
  out += url.substr(start + info.size());
  return out;
}

}  // namespace common::http
