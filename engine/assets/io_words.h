#pragma once
// Words shared between a file client and the I/O worker. Each is written
// by one side only. A word that publishes other data (a completed count, a
// client state, a done flag) is stored with release and loaded with
// acquire; these are plain moves on x86 and no read-modify-write is used.
#include <atomic>

template <class T>
inline void io_store(T* p, T v) {
  std::atomic_ref<T>(*p).store(v, std::memory_order_release);
}

template <class T>
inline T io_load(const T* p) {
  return std::atomic_ref<T>(*const_cast<T*>(p)).load(std::memory_order_acquire);
}
