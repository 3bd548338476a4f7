// Saving and verifying the largest save image (3856 bytes, a 7716-byte
// stored file) against copying 7716 bytes. Both must stay far under a
// frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "game/progress/save_image.h"
#include "game/progress/save_io.h"

namespace {

// Times preparing the largest save for writing and verifying a stored one, with a plain copy of
// the same file size as the floor. Both save benchmarks start from this image, whose eight
// profiles are filled after the defaults so that the defaults cannot overwrite them. The checksum
// is stored before scrambling, so that the scrambled output carries it.
SaveImage largest_image() {
  SaveImage image = {};
  save_image_defaults(&image);
  save_key_defaults(&image);
  image.keys.profile_count = 8;
  for (u32 i = 0; i < 8; ++i) std::memset(image.keys.profiles[i].device_name, 'a' + static_cast<int>(i), 40);
  return image;
}

// The write's main-thread part: copy, CRC, scramble (the submit is a
// two-byte post).
void BM_SaveWrite(benchmark::State& state) {
  const SaveImage live = largest_image();
  static SaveImage transfer;
  std::vector<u8> out(kSaveFileLargest);
  for (auto _ : state) {
    // The live image stays const; the checksum goes into this copy, renewed on each pass.
    std::memcpy(&transfer, &live, sizeof(transfer));
    transfer.crc = save_crc(&transfer, kSaveImageBytes);
    benchmark::DoNotOptimize(save_scramble(&transfer, kSaveImageBytes, out.data(), 7));
  }
}
BENCHMARK(BM_SaveWrite)->Name("BM_SaveLargest/ours")->Unit(benchmark::kMicrosecond);

void BM_SaveVerify(benchmark::State& state) {
  SaveImage image = largest_image();
  image.crc = save_crc(&image, kSaveImageBytes);
  std::vector<u8> file(kSaveFileLargest);
  // Matches the 7 given to the scramble below; the verify call is passed no such value.
  g_save.user_value = 7;
  save_scramble(&image, kSaveImageBytes, file.data(), 7);
  for (auto _ : state) benchmark::DoNotOptimize(save_verify_image(file.data(), kSaveFileLargest, 0));
}
BENCHMARK(BM_SaveVerify)->Name("BM_SaveVerifyLargest/ours")->Unit(benchmark::kMicrosecond);

void BM_Copy(benchmark::State& state) {
  std::vector<u8> a(kSaveFileLargest, 1);
  std::vector<u8> b(kSaveFileLargest);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    // Makes the compiler treat the copied bytes as observed, so the memcpy cannot be dropped.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Copy)->Name("BM_SaveLargest/floor")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Copy)->Name("BM_SaveVerifyLargest/floor")->Unit(benchmark::kMicrosecond);

}  // namespace
