// Engine: the handle-based formula engine API (programs, sessions and their id counter).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace engineapi {

class Engine {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

 private:
  std::mutex mu_;
  // One counter for programs and sessions; the first id given out is 1 and none is reused.
  int64_t lastId_ = 0;
};

// New returns an empty engine: no programs, no sessions, counter at 0.
std::shared_ptr<Engine> New();

}  // namespace engineapi
