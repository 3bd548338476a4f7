// A 1280 x 720 image from load request to loaded answer: the job goes
// through the request ring, the worker's turn opens the image from memory,
// has it decoded and saved as a BMP into the sink over 32-bit pixels, and
// answers through the response ring. Beside it, the library decoding the
// same file into a plain buffer ("bare"): the ratio is the share of the
// pipeline's time the decoder takes, the rest its overhead. Times are milliseconds per image.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/gfx/tex_stream.h"
#include "tools/image/image_writer.h"

namespace {

constexpr u32 kW = 1280;
constexpr u32 kH = 720;

struct Setup {
  std::vector<u8> png;
  std::vector<u8> jpeg;
  std::vector<u8> queues = std::vector<u8>(kTexStreamQueueBufferBytes);
  std::vector<u8> texture = std::vector<u8>(static_cast<size_t>(kW) * kH * 4);
  ULONG_PTR token = 0;
  bool ok = false;

  Setup() {
    const std::vector<u8> pixels = imgw::pattern(kW, kH, imgw::Pixels::Bgr, 5);
    png = imgw::write_png(kW, kH, imgw::Pixels::Bgr, pixels.data());
    jpeg = imgw::write_jpeg(kW, kH, imgw::Pixels::Bgr, pixels.data(), 90);
    GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
    ok = GdiplusStartup(&token, &in, nullptr) == Ok && tex_find_bmp_encoder(&g_tex_bmp_encoder) >= 0;
    // The streamer's queues; the worker's side runs on this thread, turn
    // by turn, so no group is started.
    tex_stream_start();
    tex_stream_set_queues(queues.data());
  }
  // Made once, on first use, and let go at exit: the streamer's worker
  // handle and the image library.
  ~Setup() {
    tex_stream_teardown();
    if (token != 0) GdiplusShutdown(token);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void stream_image(benchmark::State& state, const std::vector<u8>& file) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("the image library did not start");
    return;
  }
  TexStreamJob job{};
  job.source = kTexSourceMemory;
  job.colour = 1;
  job.alpha = 0xFF;
  job.width = kW;
  job.height = kH;
  job.pitch = static_cast<u16>(kW * 4);
  job.length = static_cast<u32>(file.size());
  job.address = file.data();
  job.pixels = s.texture.data();
  for (auto _ : state) {
    tex_stream_post_request(kTexReqLoad, &job, sizeof(job), false);
    if (tex_stream_worker_turn() != 1) {
      state.SkipWithError("the job was not done");
      break;
    }
    tex_stream_pump_responses();  // the answer (its item is not streamed here)
    benchmark::DoNotOptimize(s.texture.data());
  }
}

void BM_StreamPng(benchmark::State& state) { stream_image(state, setup().png); }
void BM_StreamJpeg(benchmark::State& state) { stream_image(state, setup().jpeg); }

void BM_LibraryPng(benchmark::State& state) {
  const std::vector<u8>& file = setup().png;
  for (auto _ : state) {
    imgw::Decoded d;
    if (!imgw::read_png(file.data(), file.size(), &d)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(d.pixels.data());
  }
}

void BM_LibraryJpeg(benchmark::State& state) {
  const std::vector<u8>& file = setup().jpeg;
  for (auto _ : state) {
    imgw::Decoded d;
    if (!imgw::read_jpeg(file.data(), file.size(), &d)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(d.pixels.data());
  }
}

BENCHMARK(BM_StreamPng)->Name("BM_ImagePng/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryPng)->Name("BM_ImagePng/bare")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamJpeg)->Name("BM_ImageJpeg/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryJpeg)->Name("BM_ImageJpeg/bare")->Unit(benchmark::kMillisecond);

}  // namespace
