// A session: one sealed TCP connection to a DataHost station carrying concurrent requests,
// matched to replies by sequence number; and the catalog of data-host function names.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "datahost/protocol/conn.h"
#include "datahost/protocol/frame.h"
#include "datahost/protocol/handshake.h"

namespace dhproto {

extern const Error ErrSessionClosed;  // "datahost session is closed"
// ErrReplyStalled: a reply fell silent, or slowed to a crawl, under its Pace.
extern const Error ErrReplyStalled;  // "reply stalled"

// Pace is what a reply must show to be waited for, in windows counted from the request: its
// first bytes in the first `window`, then at least `minBytes` (or its last byte) in every later
// one, and never a whole `window` without a byte. A reply still arriving at that rate is waited
// for until the caller's context ends, however long it takes in all.
struct Pace {
  std::chrono::steady_clock::duration window;
  uint64_t minBytes = 0;
};

// Function names one data-host function of the catalog.
struct Function {
  std::string Name;

  bool Known() const;
  std::string URI() const { return "/dh/" + Name; }
};

// Functions lists the catalog names in byte order; the list is the caller's.
std::vector<Function> Functions();
// ParseFunction accepts a catalog name, alone or after "/dh/", blanks around it ignored.
[[nodiscard]] Result<Function> ParseFunction(std::string_view value);
// wireFunctionName is the name carried in the invoke record: "fc/f" as is, else "/dh/<name>".
[[nodiscard]] Result<std::string> wireFunctionName(std::string_view value);

// Signal fires once and stays fired; it can be tested without waiting or waited on.
class Signal {
 public:
  bool Fired() const;
  void Wait() const;
  // WaitFor is true when the signal fired within `timeout`.
  bool WaitFor(std::chrono::steady_clock::duration timeout) const;
  void Fire();

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

// Bytes of unfinished replies a session holds, per reply and in all; past them the reply, or
// the session, fails rather than let a station make the process hold without bound.
inline constexpr uint64_t maxPendingReplyBytes = MaxDecompressedSize;
inline constexpr uint64_t maxPendingSessionBytes = MaxDecompressedSize;

class Session {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Invoke sends one sealed request and waits for its reply frames (still chunked unless the
  // reply was compressed), the reply's error, the context's end or the session's end. The send
  // is bounded by the context; a send that fails or stops half-way ends the session. With a
  // pace, the send must also finish within its window, and a reply that falls behind it fails
  // with ErrReplyStalled: "no reply within <window>" when none of it came, "reply stopped
  // arriving for <window>" or "reply slowed to under <minBytes> bytes in <window>"; the session
  // itself stays open for its owner to close.
  [[nodiscard]] Result<std::vector<Frame>> Invoke(const common::Context& ctx, std::string_view function,
                                                  std::string_view body, std::optional<Pace> pace = std::nullopt);
  // Close ends the session: waiting requests fail with "<closed>: closed by the caller".
  Result<void> Close();
  // Done fires when the reader has stopped, after the session has ended for any reason.
  const Signal& Done() const { return done_; }

 private:
  friend Result<std::shared_ptr<Session>> Dial(const common::Context& ctx, std::string_view address,
                                               std::chrono::steady_clock::duration timeout);
  friend struct SessionTestAccess;

  struct Reply {
    std::vector<Frame> frames;
    std::optional<Error> err;
  };
  // A one-slot queue: exactly one of deliver and fail fills it.
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Reply> reply;
    std::atomic<uint64_t> received{0};  // bytes of the reply's frames read so far
    void put(Reply r);
  };
  struct Partial {
    std::vector<Frame> frames;
    uint64_t bytes = 0;
    bool dropped = false;  // failed for its size: later chunks are discarded
  };

  Session(std::unique_ptr<Conn> conn, std::unique_ptr<BufferedReader> reader, Sealer client, Sealer server);

  Result<std::pair<uint32_t, std::shared_ptr<Slot>>> registerRequest();
  void forget(uint32_t sequence);
  Result<void> send(const common::Context& ctx, uint32_t sequence, std::string_view wireName, std::string_view body);
  Result<Frame> decode(WireFrame wire) const;
  Reply finish(std::vector<Frame> frames) const;
  void read();
  void progress(uint32_t sequence, size_t bytes);
  bool collect(Frame frame, std::unordered_map<uint32_t, Partial>& partials, uint64_t& partialBytes);
  bool deliver(uint32_t sequence, Reply reply);
  void fail(Error err);
  Error failure();
  Error closeErrLocked() const;

  std::unique_ptr<Conn> conn_;
  std::unique_ptr<BufferedReader> reader_;
  const Sealer client_;
  const Sealer server_;

  std::mutex mu_;  // guards sequence_, pending_, closed_, closeErr_; never held while writing or waiting
  uint32_t sequence_ = 0;
  std::unordered_map<uint32_t, std::shared_ptr<Slot>> pending_;
  bool closed_ = false;
  std::optional<Error> closeErr_;

  // The limits of unfinished replies (tests lower them to reach them cheaply).
  std::atomic<uint64_t> maxReplyBytes_{maxPendingReplyBytes};
  std::atomic<uint64_t> maxSessionBytes_{maxPendingSessionBytes};

  std::timed_mutex writeMu_;  // keeps whole request frames from interleaving on the connection
  Signal done_;
  std::thread readerThread_;
};

// Dial connects within `timeout` (10 s when zero or less) and the context, then runs the
// handshake within `timeout` again, also bounded by the context's deadline. Connect failures are
// "dial <address>: ..."; handshake failures are returned as they are, the connection closed.
[[nodiscard]] Result<std::shared_ptr<Session>> Dial(const common::Context& ctx, std::string_view address,
                                                    std::chrono::steady_clock::duration timeout);

}  // namespace dhproto
