#include "datahost/protocol/session.h"

#include <algorithm>
#include <array>

#include "common/format.h"
#include "common/text.h"

namespace dhproto {

const Error ErrSessionClosed("datahost session is closed");
const Error ErrReplyStalled("reply stalled");

namespace {

using Clock = std::chrono::steady_clock;

// Ascending by bytes, as Functions returns them.
constexpr std::array<std::string_view, 24> kFunctions = {
    "a",  "bd",  "cf", "cg",  "i",   "k",      "kcm", "m",  "p",      "r", "rcm",        "rd",
    "rr", "rrk", "s",  "scf", "scm", "secset", "si",  "ss", "status", "t", "tradingday", "tradingtime"};

// Waiting callers look at their context at least this often: it has no way to wake them.
constexpr auto kCallerSlice = std::chrono::milliseconds(50);

// What an unfinished chunk holds in memory: its bytes and a fixed share for its bookkeeping, so
// that a flood of empty chunks is bounded too.
uint64_t frameCost(const Frame& frame) {
  uint64_t cost = 64 + frame.Body.size();
  for (const auto& [key, value] : frame.Options) cost += 64 + key.size() + value.size();
  return cost;
}

Clock::time_point waitUntil(const common::Context& ctx) {
  auto until = Clock::now() + kCallerSlice;
  if (auto d = ctx.Deadline(); d && *d < until) until = *d;
  return until;
}

// "5 s", or "250 ms" for a window that is no whole number of seconds.
std::string windowText(Clock::duration window) {
  using namespace std::chrono;
  if (window % seconds(1) == Clock::duration::zero()) return common::Sprintf("%d s", duration_cast<seconds>(window).count());
  return common::Sprintf("%d ms", duration_cast<milliseconds>(window).count());
}

}  // namespace

bool Function::Known() const {
  return std::binary_search(kFunctions.begin(), kFunctions.end(), std::string_view(Name));
}

std::vector<Function> Functions() {
  std::vector<Function> out;
  out.reserve(kFunctions.size());
  for (std::string_view name : kFunctions) out.push_back(Function{std::string(name)});
  return out;
}

Result<Function> ParseFunction(std::string_view value) {
  std::string_view name = common::TrimSpace(value);
  if (name.size() >= 4 && name.starts_with("/dh/")) name.remove_prefix(4);
  Function f{std::string(name)};
  if (!f.Known()) return common::Fail(common::Errorf("unknown DH function %q", value));
  return f;
}

Result<std::string> wireFunctionName(std::string_view value) {
  if (common::TrimSpace(value) == "fc/f") return std::string("fc/f");
  const Function f = TR_TRY(ParseFunction(value));
  return f.URI();
}

bool Signal::Fired() const {
  std::lock_guard lock(mu_);
  return fired_;
}

void Signal::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return fired_; });
}

bool Signal::WaitFor(Clock::duration timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return fired_; });
}

void Signal::Fire() {
  std::lock_guard lock(mu_);
  fired_ = true;
  cv_.notify_all();
}

void Session::Slot::put(Reply r) {
  std::lock_guard lock(mu);
  reply = std::move(r);
  cv.notify_all();
}

Result<std::shared_ptr<Session>> Dial(const common::Context& ctx, std::string_view address, Clock::duration timeout) {
  if (timeout <= Clock::duration::zero()) timeout = std::chrono::seconds(10);
  // Wrong labels would fail every handshake in a way no station explains; refuse before dialling.
  const KeyLabels labels = TR_TRY(KeyLabelsFromEnv());

  auto conn = Conn::Connect(ctx, address, Clock::now() + timeout);
  if (!conn) return common::Fail(common::Errorf("dial %s: %w", address, conn.error()));

  auto [privateKey, hello] = TR_TRY(NewClientHello());
  // The handshake has its own limit, cut short by the caller's deadline when that comes first.
  auto deadline = Clock::now() + timeout;
  bool callersDeadline = false;
  if (auto d = ctx.Deadline(); d && *d < deadline) {
    deadline = *d;
    callersDeadline = true;
  }
  // A time-out at the caller's deadline is the caller's end, and says so: the caller must not
  // take it for the station's failure when its own clock has not yet caught up.
  const auto handshakeFailed = [callersDeadline](const char* step, const Error& cause) {
    Error err = common::Errorf("%s: %w", step, cause);
    if (callersDeadline && common::Is(cause, ErrTimeout)) err = Error(err.Message(), common::ErrDeadlineExceeded);
    return common::Fail(std::move(err));
  };
  (*conn)->SetReadDeadline(deadline);

  size_t written = 0;
  auto sent =
      (*conn)->WriteAll(EncodeFrame(0, TypeHandshake, 0, 0, MarshalClientHello(hello)), deadline, nullptr, written);
  if (!sent) return handshakeFailed("send client hello", sent.error());

  auto reader = std::make_unique<BufferedReader>(**conn, 4096);
  auto frame = ReadWireFrame(*reader);
  if (!frame) return handshakeFailed("read server hello", frame.error());
  if (frame->Flags != 0 || frame->Type != TypeHandshake || frame->Sequence != 0 || frame->OptionLength != 0) {
    return common::Fail(common::Errorf("unexpected handshake frame flags=%d type=%d sequence=%d option_length=%d",
                                       frame->Flags, frame->Type, frame->Sequence, frame->OptionLength));
  }
  const ServerHello serverHello = TR_TRY(ParseServerHello(frame->Payload));
  const TrafficSecrets secrets = TR_TRY(DeriveTrafficSecrets(privateKey, serverHello, hello.Random, labels));
  Sealer client = TR_TRY(NewSealer(secrets.ClientKey, secrets.ClientIV));
  Sealer server = TR_TRY(NewSealer(secrets.ServerKey, secrets.ServerIV));
  (*conn)->SetReadDeadline(std::nullopt);

  std::shared_ptr<Session> session(
      new Session(std::move(*conn), std::move(reader), std::move(client), std::move(server)));
  session->readerThread_ = std::thread([s = session.get()] { s->read(); });
  return session;
}

Session::Session(std::unique_ptr<Conn> conn, std::unique_ptr<BufferedReader> reader, Sealer client, Sealer server)
    : conn_(std::move(conn)), reader_(std::move(reader)), client_(std::move(client)), server_(std::move(server)) {}

Session::~Session() {
  (void)Close();
  if (readerThread_.joinable()) readerThread_.join();
}

Result<std::vector<Frame>> Session::Invoke(const common::Context& ctx, std::string_view function,
                                           std::string_view body, std::optional<Pace> pace) {
  const std::string wireName = TR_TRY(wireFunctionName(function));
  auto [sequence, slot] = TR_TRY(registerRequest());
  struct Forget {
    Session* session;
    uint32_t sequence;
    ~Forget() { session->forget(sequence); }
  } forget{this, sequence};

  // The pace's clock starts with the request: a station that does not take it counts as silent.
  auto mark = Clock::now();
  if (pace) {
    auto [sending, cancel] = common::Context::WithTimeout(ctx, pace->window);
    auto sent = send(sending, sequence, wireName, body);
    cancel();
    if (!sent) {
      if (!ctx.Done() && common::Is(sent.error(), common::ErrDeadlineExceeded)) {
        return common::Fail(Error("no reply within " + windowText(pace->window), ErrReplyStalled));
      }
      return common::Fail(sent.error());
    }
  } else {
    TR_TRY(send(ctx, sequence, wireName, body));
  }

  // The pace is judged in windows counted from the request: the first must bring the reply's
  // first bytes, each later one minBytes or the reply's end; and no window's length may pass
  // without a byte, so a station that stops mid-reply is not waited for into the next window.
  auto windowEnd = mark + (pace ? pace->window : Clock::duration::zero());
  uint64_t windowBytes = 0;  // received at the start of the current window
  uint64_t lastBytes = 0;    // received at `mark`, when a byte was last seen
  bool first = true;
  std::unique_lock lock(slot->mu);
  for (;;) {
    if (slot->reply) {
      Reply reply = std::move(*slot->reply);
      if (reply.err) return common::Fail(std::move(*reply.err));
      return std::move(reply.frames);
    }
    if (auto err = ctx.Err()) return common::Fail(*err);
    auto until = waitUntil(ctx);
    if (pace) {
      const auto now = Clock::now();
      const uint64_t got = slot->received.load(std::memory_order_relaxed);
      if (got != lastBytes) {
        lastBytes = got;
        mark = now;
      }
      if (now >= mark + pace->window) {
        if (got == 0) return common::Fail(Error("no reply within " + windowText(pace->window), ErrReplyStalled));
        return common::Fail(Error("reply stopped arriving for " + windowText(pace->window), ErrReplyStalled));
      }
      if (now >= windowEnd) {
        if (!first && got - windowBytes < pace->minBytes) {
          return common::Fail(Error(common::Sprintf("reply slowed to under %d bytes in %s", pace->minBytes, windowText(pace->window)),
                                    ErrReplyStalled));
        }
        first = false;
        windowBytes = got;
        windowEnd += pace->window;
      }
      until = std::min({until, mark + pace->window, windowEnd});
    }
    slot->cv.wait_until(lock, until);
  }
}

Result<void> Session::Close() {
  fail(common::Errorf("%w: closed by the caller", ErrSessionClosed));
  return {};
}

Result<std::pair<uint32_t, std::shared_ptr<Session::Slot>>> Session::registerRequest() {
  std::unique_lock lock(mu_);
  if (closed_) return common::Fail(closeErrLocked());
  if (sequence_ == UINT32_MAX) {
    // The next number would repeat a nonce under the same keys: this session has done its work.
    lock.unlock();
    fail(common::Errorf("%w: its request numbers are used up", ErrSessionClosed));
    return common::Fail(failure());
  }
  const uint32_t sequence = ++sequence_;
  auto slot = std::make_shared<Slot>();
  pending_[sequence] = slot;
  return std::pair{sequence, slot};
}

void Session::forget(uint32_t sequence) {
  std::lock_guard lock(mu_);
  pending_.erase(sequence);
}

Result<void> Session::send(const common::Context& ctx, uint32_t sequence, std::string_view wireName,
                           std::string_view body) {
  const std::string section = EncodeInvokeSection(wireName);
  std::string plain;
  plain.reserve(section.size() + body.size());
  plain += section;
  plain += body;
  std::string frame;
  frame.reserve(plain.size() + 40);
  encodeFrameHeader(frame, FlagCrypto, TypeInvoke, sequence, static_cast<uint32_t>(section.size()), plain.size() + 16);
  if (auto sealed = client_.sealAppend(sequence, plain, frame); !sealed) {
    return common::Fail(common::Errorf("seal request: %w", sealed.error()));
  }

  std::unique_lock write(writeMu_, std::defer_lock);
  while (!write.try_lock_until(waitUntil(ctx))) {
    if (auto err = ctx.Err()) return common::Fail(*err);  // nothing sent: the stream is intact
  }
  size_t written = 0;
  auto wrote = conn_->WriteAll(frame, std::nullopt, &ctx, written);
  write.unlock();
  if (wrote) return {};
  if (written == 0 && ctx.Done()) return common::Fail(wrote.error());
  // Half a frame on the stream would corrupt every later reply, and a failed write means the
  // connection is gone: either way the session ends here.
  fail(common::Errorf("send %s: %w", wireName, wrote.error()));
  return common::Fail(failure());
}

Result<Frame> Session::decode(WireFrame wire) const {
  if ((wire.Flags & FlagCrypto) != 0) {
    if (auto opened = server_.openInPlace(wire.Sequence, wire.Payload); !opened) {
      return common::Fail(common::Errorf("open frame %d: %w", wire.Sequence, opened.error()));
    }
  }
  if (wire.Payload.size() < wire.OptionLength) {
    return common::Fail(common::Errorf("frame %d: option length %d exceeds payload %d", wire.Sequence,
                                       wire.OptionLength, wire.Payload.size()));
  }
  Frame frame;
  frame.Type = wire.Type;
  frame.Flags = wire.Flags;
  frame.Sequence = wire.Sequence;
  auto options = DecodeOptionSection(std::string_view(wire.Payload).substr(0, wire.OptionLength));
  if (!options) return common::Fail(common::Errorf("frame %d: %w", wire.Sequence, options.error()));
  frame.Options = std::move(*options);
  wire.Payload.erase(0, wire.OptionLength);
  frame.Body = std::move(wire.Payload);
  return frame;
}

Session::Reply Session::finish(std::vector<Frame> frames) const {
  const Frame& first = frames.front();
  const uint32_t sequence = first.Sequence;
  const uint8_t compression = first.Compression();
  // Chunks of one reply share one compression, whichever way they differ.
  for (const Frame& f : frames) {
    if (f.Compression() != compression) {
      return Reply{{}, common::Errorf("request %d: compression changed between chunks", sequence)};
    }
  }
  if (compression == 0) {
    if (frames.back().Type == TypeError) {
      return Reply{{}, common::Errorf("request %d: %w", sequence, ParseErrorBody(frames.back().Body))};
    }
    return Reply{std::move(frames), std::nullopt};
  }
  // The reply keeps the first frame's header, neither chunked nor compressed any more. The packed
  // bodies are taken out of their frames as they are joined: a large packed reply is then not
  // held twice while it is unpacked.
  Frame out{.Type = first.Type, .Flags = static_cast<uint8_t>(first.Flags & 0xCB), .Sequence = sequence,
            .Options = first.Options};
  auto joined = Reassemble(std::move(frames));
  if (!joined) return Reply{{}, common::Errorf("request %d: %w", sequence, joined.error())};
  auto body = Decompress(compression, *joined);
  if (!body) return Reply{{}, common::Errorf("request %d: %w", sequence, body.error())};
  out.Body = std::move(*body);
  if (out.Type == TypeError) return Reply{{}, common::Errorf("request %d: %w", sequence, ParseErrorBody(out.Body))};
  std::vector<Frame> one;
  one.push_back(std::move(out));
  return Reply{std::move(one), std::nullopt};
}

void Session::progress(uint32_t sequence, size_t bytes) {
  std::lock_guard lock(mu_);
  if (auto it = pending_.find(sequence); it != pending_.end()) {
    it->second->received.fetch_add(bytes, std::memory_order_relaxed);
  }
}

void Session::read() {
  std::unordered_map<uint32_t, Partial> partials;
  uint64_t partialBytes = 0;
  const FrameProgress heard = [this](uint32_t sequence, size_t bytes) { progress(sequence, bytes); };
  for (;;) {
    auto wire = ReadWireFrame(*reader_, heard);
    if (!wire) {
      if (common::Is(wire.error(), ErrEOF)) {
        fail(common::Errorf("%w: station closed the connection", ErrSessionClosed));
      } else {
        fail(wire.error());
      }
      break;
    }
    auto frame = decode(std::move(*wire));
    if (!frame) {
      fail(frame.error());
      break;
    }
    if (!collect(std::move(*frame), partials, partialBytes)) break;
  }
  done_.Fire();
}

bool Session::collect(Frame frame, std::unordered_map<uint32_t, Partial>& partials, uint64_t& partialBytes) {
  const uint32_t sequence = frame.Sequence;
  if (frame.Chunked()) {
    Partial& partial = partials[sequence];
    if (partial.dropped) return true;
    const uint64_t cost = frameCost(frame);
    partial.bytes += cost;
    partialBytes += cost;
    partial.frames.push_back(std::move(frame));
    const uint64_t maxReply = maxReplyBytes_.load(std::memory_order_relaxed);
    if (partial.bytes > maxReply) {
      partialBytes -= partial.bytes;
      partial = Partial{};
      partial.dropped = true;
      deliver(sequence, Reply{{}, common::Errorf("request %d: reply exceeds %d bytes", sequence, maxReply)});
      return true;
    }
    const uint64_t maxSession = maxSessionBytes_.load(std::memory_order_relaxed);
    if (partialBytes > maxSession) {
      fail(common::Errorf("unfinished replies exceed %d bytes", maxSession));
      return false;
    }
    return true;
  }
  std::vector<Frame> frames;
  if (auto it = partials.find(sequence); it != partials.end()) {
    const bool dropped = it->second.dropped;
    frames = std::move(it->second.frames);
    partialBytes -= it->second.bytes;
    partials.erase(it);
    if (dropped) return true;  // its caller already has its error
  }
  frames.push_back(std::move(frame));
  // A reply nobody waits for any more is dropped here.
  deliver(sequence, finish(std::move(frames)));
  return true;
}

bool Session::deliver(uint32_t sequence, Reply reply) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(sequence);
    if (it == pending_.end()) return false;
    slot = std::move(it->second);
    pending_.erase(it);
  }
  slot->put(std::move(reply));
  return true;
}

void Session::fail(Error err) {
  std::unordered_map<uint32_t, std::shared_ptr<Slot>> waiting;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    closeErr_ = err;
    waiting.swap(pending_);
  }
  conn_->Shutdown();
  for (auto& [sequence, slot] : waiting) slot->put(Reply{{}, err});
}

Error Session::failure() {
  std::lock_guard lock(mu_);
  return closeErrLocked();
}

Error Session::closeErrLocked() const { return closeErr_.value_or(ErrSessionClosed); }

}  // namespace dhproto
