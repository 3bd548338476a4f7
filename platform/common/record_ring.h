#pragma once
// A bounded call record: a ring that keeps the newest entries up to a fixed
// capacity and counts the older ones it let go. A log that stays on for a
// whole song (ZORVANE_TRACE) therefore holds constant memory; readers get
// the kept entries oldest first and the count of the dropped ones.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {

// The entries each call log keeps: at a few hundred calls a frame, the last
// few hundred frames.
constexpr size_t kCallLogCapacity = 65536;

template <typename T>
class RecordRing {
 public:
  explicit RecordRing(size_t capacity = kCallLogCapacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // The whole capacity is taken and written at the first entry, so
  // recording never reaches the heap again and the process's memory does
  // not creep up while the ring fills (over thousands of frames for a
  // quiet log).
  void push(const T& entry) {
    if (slots_.empty()) slots_.assign(capacity_, T{});
    if (kept_ < capacity_) {
      slots_[kept_++] = entry;
      return;
    }
    slots_[oldest_] = entry;
    oldest_ = oldest_ + 1 == capacity_ ? 0 : oldest_ + 1;
    ++dropped_;
  }

  // Forgets the entries and the dropped count; the storage stays.
  void clear() {
    kept_ = 0;
    oldest_ = 0;
    dropped_ = 0;
  }

  size_t size() const { return kept_; }
  size_t capacity() const { return capacity_; }
  // Entries let go to make room since the last clear.
  uint64_t dropped() const { return dropped_; }
  // Entries pushed since the last clear: the dropped and the kept.
  uint64_t total() const { return dropped_ + kept_; }
  // The heap memory the ring holds: nothing before the first entry, then
  // the capacity's worth for ever.
  size_t storage_bytes() const { return slots_.capacity() * sizeof(T); }
  // Where that memory lies (nothing before the first entry).
  const void* storage() const { return slots_.data(); }

  // The kept entries, oldest first, each converted to Out.
  template <typename Out = T>
  std::vector<Out> entries() const {
    std::vector<Out> out;
    out.reserve(kept_);
    for (size_t i = oldest_; i < kept_; ++i) out.push_back(Out(slots_[i]));
    for (size_t i = 0; i < oldest_; ++i) out.push_back(Out(slots_[i]));
    return out;
  }

 private:
  std::vector<T> slots_;
  size_t capacity_;
  size_t kept_ = 0;
  size_t oldest_ = 0;  // once full, the slot of the oldest entry
  uint64_t dropped_ = 0;
};

}  // namespace plat
