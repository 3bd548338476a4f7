#pragma once
// A running file layer over a temporary working folder: the "/host" mount,
// the local device with its worker, the main thread's client, and a save
// folder under a temporary data home. Completions come after random
// injected delays, so the threaded paths interleave differently each run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "engine/assets/files.h"
#include "engine/assets/local_device.h"
#include "engine/assets/vfs.h"
#include "engine/core/arena.h"
#include "engine/core/thread.h"
#include "platform/common/harness.h"
#include "platform/kernel/harness.h"
#include "tests/support/eventually.h"

namespace zvtest {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class FileLayer : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zv-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_cwd_ = std::filesystem::current_path().string();
    std::filesystem::current_path(dir_);
    dir_ = std::filesystem::current_path().string();
    plat::harness::files_reset();
    plat::harness::file_latency(0, 400, static_cast<uint64_t>(std::random_device{}()));
    plat::harness::file_log_enable(true);
    plat::harness::setting_override("XDG_DATA_HOME", (dir_ + "/data").c_str());
    core_platform_init();
    mark_ = mem_up_mark(&g_arena);
    open_before_ = plat::harness::files_open();
    if (start_layer_) {
      vfs_init();
      device_ = &g_local_device;
      client_ = vfs_client_for_thread(device_);
    }
  }

  void TearDown() override {
    if (start_layer_) vfs_teardown();
    mem_up_restore(&g_arena, mark_);
    plat::harness::files_reset();
    plat::harness::setting_override("XDG_DATA_HOME", nullptr);
    std::filesystem::current_path(old_cwd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // File handles opened by this test and still open.
  int open_files() const { return plat::harness::files_open() - open_before_; }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Waits for every command of the request, failure or not.
  static void settle(FileRequest* r) {
    ASSERT_TRUE(eventually([r] { return vfs_request_completed(r) == r->issued; }));
  }

  FileRequest* open_write(const char* rest, bool safe, i32 size = 0) {
    const u8 flags = kFileWrite | (safe ? kFileSafeWrite : 0);
    return device_->ops->open(device_, client_, rest, flags, size);
  }

  bool start_layer_ = true;
  std::string dir_;
  std::string old_cwd_;
  u8* mark_ = nullptr;
  int open_before_ = 0;
  FileDevice* device_ = nullptr;
  FileClient* client_ = nullptr;
};

}  // namespace zvtest
