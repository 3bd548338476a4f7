#pragma once
// Waiting on threads the test does not drive: polls a condition.
#include <chrono>
#include <functional>
#include <thread>

namespace zvtest {

// Polls until the condition holds (true) or 5 s pass (false).
inline bool eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace zvtest
