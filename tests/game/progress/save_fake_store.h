#pragma once
// A fake cloud store for the save worker: files in memory, failing writes,
// short reads, a held write. Its calls run on the worker thread.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "game/progress/save_io.h"

namespace savetest {

struct FakeStore {
  std::mutex lock;
  std::map<std::string, std::vector<u8>> files;
  int fail_writes = 0;  // the next n writes fail
  int short_reads = 0;  // the next n reads return one byte fewer
  int fail_writes_of_aside = 0;
  int writes = 0;
  int reads = 0;
  std::atomic<bool> hold{false};  // writes wait while set
};

inline FakeStore& fake() {
  static FakeStore store;
  return store;
}

inline bool fake_write(const char* name, const void* data, i32 bytes) {
  while (fake().hold.load()) std::this_thread::yield();
  std::lock_guard<std::mutex> held(fake().lock);
  ++fake().writes;
  if (std::string(name) == kSaveAsideName && fake().fail_writes_of_aside > 0) {
    --fake().fail_writes_of_aside;
    return false;
  }
  if (fake().fail_writes > 0) {
    --fake().fail_writes;
    return false;
  }
  const u8* p = static_cast<const u8*>(data);
  fake().files[name] = std::vector<u8>(p, p + bytes);
  return true;
}

inline i32 fake_read(const char* name, void* data, i32 bytes) {
  std::lock_guard<std::mutex> held(fake().lock);
  ++fake().reads;
  auto it = fake().files.find(name);
  if (it == fake().files.end()) return 0;
  i32 n = static_cast<i32>(it->second.size()) < bytes ? static_cast<i32>(it->second.size()) : bytes;
  if (fake().short_reads > 0) {
    --fake().short_reads;
    n = n > 0 ? n - 1 : 0;
  }
  std::copy(it->second.begin(), it->second.begin() + n, static_cast<u8*>(data));
  return n;
}

inline i32 fake_size(const char* name) {
  std::lock_guard<std::mutex> held(fake().lock);
  auto it = fake().files.find(name);
  return it == fake().files.end() ? 0 : static_cast<i32>(it->second.size());
}

inline bool fake_exists(const char* name) {
  std::lock_guard<std::mutex> held(fake().lock);
  return fake().files.count(name) != 0;
}

inline const SaveStorageOps kFakeOps = {fake_write, fake_read, fake_size, fake_exists};

inline void fake_reset() {
  std::lock_guard<std::mutex> held(fake().lock);
  fake().files.clear();
  fake().fail_writes = 0;
  fake().short_reads = 0;
  fake().fail_writes_of_aside = 0;
  fake().writes = 0;
  fake().reads = 0;
  fake().hold = false;
}

}  // namespace savetest
