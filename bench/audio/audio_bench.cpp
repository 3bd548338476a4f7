// The XAudio2 stand-in's mixer against a plain float sum: one 10 ms block
// at 48 kHz with 64 source voices (16-bit stereo at 44.1 kHz, resampled),
// sent through the engine's chain with the high-pass filter and the reverb
// on, against adding 64 ready float buffers of the same size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/audio/harness.h"
#include "platform/audio/xaudio2.h"
#include "tools/audio/sound_writer.h"

namespace {

constexpr int kVoices = 64;
constexpr uint32_t kBlockFrames = 480;  // 10 ms at 48 kHz

struct Chain {
  IXAudio2* xa = nullptr;
  IXAudio2MasteringVoice* master = nullptr;
  IXAudio2SubmixVoice* main = nullptr;
  IXAudio2SubmixVoice* filter = nullptr;
  IXAudio2SubmixVoice* output = nullptr;
  IXAudio2SubmixVoice* reverb = nullptr;
  IUnknown* effect = nullptr;
  std::vector<IXAudio2SourceVoice*> sources;
  std::vector<std::vector<int16_t>> signals;

  Chain() {
    plat::harness::audio_reset();
    plat::harness::audio_capture_enable(false);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    void* object = nullptr;
    CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2, &object);
    xa = static_cast<IXAudio2*>(object);
    xa->Initialize(0, XAUDIO2_ANY_PROCESSOR);
    xa->CreateMasteringVoice(&master, 0, 48000, 0, 0, nullptr);
    xa->CreateSubmixVoice(&main, 2, 48000, 0, 0, nullptr, nullptr);
    xa->CreateSubmixVoice(&filter, 2, 48000, 0, 1, nullptr, nullptr);
    xa->CreateSubmixVoice(&output, 2, 48000, 0, 2, nullptr, nullptr);
    CoCreateInstance(CLSID_AudioReverb, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object);
    effect = static_cast<IUnknown*>(object);
    XAUDIO2_EFFECT_DESCRIPTOR d{effect, TRUE, 2};
    const XAUDIO2_EFFECT_CHAIN fx{1, &d};
    xa->CreateSubmixVoice(&reverb, 2, 48000, 0, 3, nullptr, &fx);
    // Filter and reverb routed, as the engine routes them.
    XAUDIO2_SEND_DESCRIPTOR to_filter{XAUDIO2_SEND_USEFILTER, filter};
    const XAUDIO2_VOICE_SENDS main_sends{1, &to_filter};
    main->SetOutputVoices(&main_sends);
    XAUDIO2_SEND_DESCRIPTOR on[2] = {{0, output}, {0, reverb}};
    const XAUDIO2_VOICE_SENDS filter_sends{2, on};
    filter->SetOutputVoices(&filter_sends);
    const XAUDIO2_FILTER_PARAMETERS hp{HighPassFilter, 2.0f * std::sin(3.14159265f * 800.0f / 48000.0f), 0.25f};
    main->SetOutputFilterParameters(filter, &hp, 0);
    XAUDIO2_SEND_DESCRIPTOR to_main{0, main};
    const XAUDIO2_VOICE_SENDS source_sends{1, &to_main};
    const WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    signals.resize(kVoices);
    for (int i = 0; i < kVoices; ++i) {
      signals[i] = sndw::tone(44100, 2, 44100, 110.0 + 7.0 * i, 0.01);
      IXAudio2SourceVoice* v = nullptr;
      xa->CreateSourceVoice(&v, &f, 0, 4.0f, nullptr, &source_sends, nullptr);
      XAUDIO2_BUFFER b{0, static_cast<UINT32>(signals[i].size() * 2),
                       reinterpret_cast<const BYTE*>(signals[i].data()), 0, 0, 0, 0, XAUDIO2_LOOP_INFINITE, nullptr};
      v->SubmitSourceBuffer(&b, nullptr);
      v->Start(0, 0);
      sources.push_back(v);
    }
    plat::harness::audio_render(kBlockFrames);
  }

  ~Chain() {
    for (IXAudio2SourceVoice* v : sources) v->DestroyVoice();
    for (IXAudio2Voice* v : {static_cast<IXAudio2Voice*>(main), static_cast<IXAudio2Voice*>(filter),
                             static_cast<IXAudio2Voice*>(output), static_cast<IXAudio2Voice*>(reverb),
                             static_cast<IXAudio2Voice*>(master)}) {
      v->DestroyVoice();
    }
    effect->Release();
    xa->Release();
    CoUninitialize();
  }
};

void BM_StandInMixer64Voices(benchmark::State& state) {
  Chain chain;
  for (auto _ : state) plat::harness::audio_render(kBlockFrames);
  state.counters["core_share_%"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / 10000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel("one 10 ms block; core_share_% = share of one core at real time");
}
BENCHMARK(BM_StandInMixer64Voices)->Unit(benchmark::kNanosecond);

void BM_PlainFloatSum64Buffers(benchmark::State& state) {
  std::vector<std::vector<float>> buffers(kVoices, std::vector<float>(kBlockFrames * 2));
  for (int i = 0; i < kVoices; ++i) {
    for (uint32_t k = 0; k < kBlockFrames * 2; ++k) buffers[i][k] = 0.001f * static_cast<float>((i * 31 + k) % 97);
  }
  std::vector<float> out(kBlockFrames * 2);
  for (auto _ : state) {
    std::fill(out.begin(), out.end(), 0.0f);
    for (const std::vector<float>& b : buffers) {
      for (uint32_t k = 0; k < kBlockFrames * 2; ++k) out[k] += b[k];
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainFloatSum64Buffers)->Unit(benchmark::kNanosecond);

}  // namespace
