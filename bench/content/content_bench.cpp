// The content tool's speed: one song's render on one core (reported as the
// real-time factor: seconds of music per second of work; the goal is 50 or
// more), and the 65 charts written and checked from prepared envelopes
// (goal: under one second). Beside each, its neighbouring step in the
// same build: the song's stems encoded into the streamed packet codec (the step
// after the render, over the same samples), and the ten scores written
// (the step before the charts).
#include <benchmark/benchmark.h>

#include "tools/audio/sound_writer.h"
#include "tools/content/analysis.h"
#include "tools/content/charts.h"
#include "tools/content/synth.h"

namespace {

using namespace content;

void BM_RenderSong(benchmark::State& state) {
  const Score score = score_write(static_cast<uint32_t>(state.range(0)));
  const double seconds = static_cast<double>(piece_samples(score.info, kRate)) / kRate;
  for (auto _ : state) {
    Rendering r = render_score(score);
    benchmark::DoNotOptimize(r.mix.data());
  }
  state.counters["realtime_factor"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderSong)->Arg(0)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeSongStems(benchmark::State& state) {
  const Score score = score_write(static_cast<uint32_t>(state.range(0)));
  const Rendering r = render_score(score);
  const double seconds = static_cast<double>(piece_samples(score.info, kRate)) / kRate;
  sndw::Description d;
  d.codec = sndw::Codec::Packets;
  d.channels = 1;
  d.rate = kRate;
  d.streamed = true;
  d.padded = true;
  for (auto _ : state) {
    sndw::Sound main, other;
    std::string error;
    benchmark::DoNotOptimize(sndw::write(d, r.main, &main, &error) && sndw::write(d, r.other, &other, &error));
    benchmark::DoNotOptimize(main.data.data());
  }
  state.counters["realtime_factor"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeSongStems)->Arg(0)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteAndCheckAllCharts(benchmark::State& state) {
  // The envelopes come from renders made once, outside the timing.
  std::vector<Score> scores;
  std::vector<sndw::VolumeDesc> volumes;
  for (uint32_t s = 0; s < kSongCount; ++s) {
    scores.push_back(score_write(s));
    volumes.push_back(volume_analysis(render_score(scores.back()).mix, kRate));
  }
  for (auto _ : state) {
    uint32_t failures = 0;
    for (const ChartId& id : all_chart_ids()) {
      const uint32_t song = level_song(id.level);
      const Chart c =
          chart_write(scores[song], envelope_onsets(volumes[song], scores[song].info.steps_per_second, id.level), id);
      failures += static_cast<uint32_t>(validate(c, scores[song]).size());
    }
    benchmark::DoNotOptimize(failures);
  }
}
BENCHMARK(BM_WriteAndCheckAllCharts)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WriteAllScores(benchmark::State& state) {
  for (auto _ : state) {
    size_t notes = 0;
    for (uint32_t s = 0; s < kSongCount; ++s) notes += score_write(s).lead.size();
    benchmark::DoNotOptimize(notes);
  }
}
BENCHMARK(BM_WriteAllScores)->Unit(benchmark::kMillisecond);

}  // namespace
