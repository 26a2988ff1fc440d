// For tests: an HTTP service on a free 127.0.0.1 port that answers every POST with the reply a
// test sets (its last byte held back a while, when asked) and keeps the last request it saw.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace research::testing {

struct Seen {
  std::string path;
  std::string body;
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  int count = 0;
};

class FakeService {
 public:
  FakeService() {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      seen_.path = req.path;
      seen_.body = req.body;
      seen_.headers.clear();
      for (const auto& [k, v] : req.headers) seen_.headers.emplace(k, v);
      ++seen_.count;
      auto it = routes_.find(req.path);
      const Reply& r = it != routes_.end() ? it->second : reply_;
      res.status = r.status;
      for (const auto& [k, v] : r.headers) res.set_header(k, v);
      if (r.holdLast == std::chrono::milliseconds::zero() || r.body.empty()) {
        res.set_content(r.body, "application/json");
        return;
      }
      // All but the last byte at once, the last one `holdLast` after the request came.
      const auto until = std::chrono::steady_clock::now() + r.holdLast;
      res.set_content_provider(r.body.size(), "application/json",
                               [body = r.body, until](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset + 1 < body.size()) return sink.write(body.data() + offset, body.size() - 1 - offset);
                                 std::this_thread::sleep_until(until);
                                 return sink.write(body.data() + offset, body.size() - offset);
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeService() {
    server_.stop();
    thread_.join();
  }

  struct Reply {
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;
    std::chrono::milliseconds holdLast{0};  // the last byte of the body waits this long
  };
  // Reply sets the answer to every path without its own.
  void Answer(int status, std::string body, std::map<std::string, std::string> headers = {}) {
    std::lock_guard lock(mu_);
    reply_ = Reply{status, std::move(body), std::move(headers)};
  }
  void AnswerAt(const std::string& path, int status, std::string body,
                std::chrono::milliseconds holdLast = std::chrono::milliseconds::zero()) {
    std::lock_guard lock(mu_);
    routes_[path] = Reply{status, std::move(body), {}, holdLast};
  }
  Seen Last() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::string Header(const std::string& name) {
    std::lock_guard lock(mu_);
    auto it = seen_.headers.find(name);
    return it == seen_.headers.end() ? "" : it->second;
  }
  std::string URL(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  Reply reply_;
  std::map<std::string, Reply> routes_;
  Seen seen_;
};

}  // namespace research::testing
