// The XAudio2 stand-in's mixer (ours) beside a plain reference mixer (peer):
// one 10 ms block at 48 kHz with 64 source voices (16-bit stereo at
// 44.1 kHz, each at its own volume, frequency ratio and 2 x 2 output
// matrix, resampled linearly), through the engine's chain: a main submix
// whose send to the filter bus runs the high-pass filter, the filter bus
// sending on to an output bus and to the reverb bus, both into the
// mastering voice. The reference mixer does the same mixing as one
// straightforward per-sample loop per stage over plain arrays: the same
// interpolation, volumes, matrices, filter and reverb network, with none
// of the voice graph, queues, operation sets or send lists. The two are
// checked to give the same samples (the peer's max_difference counter; a
// difference past float rounding stops the peer's run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/audio/harness.h"
#include "platform/audio/xaudio2.h"
#include "tools/audio/sound_writer.h"

namespace {

constexpr int kVoices = 64;
constexpr uint32_t kRate = 48000;
constexpr uint32_t kSourceRate = 44100;
constexpr uint32_t kBlockFrames = 480;  // 10 ms at 48 kHz
constexpr uint32_t kToneFrames = 44100;  // each voice loops one second

// Each voice's mixing: volume, frequency ratio, matrix (destination
// channel by source channel).
struct VoiceMix {
  float volume;
  float ratio;
  float matrix[4];
};

VoiceMix voice_mix(int i) {
  const float pan = static_cast<float>(i % 9) / 8.0f;
  return VoiceMix{0.2f + 0.01f * static_cast<float>(i % 16), 1.0f + 0.003f * static_cast<float>(i % 11),
                  {1.0f - 0.5f * pan, 0.25f * pan, 0.25f * (1.0f - pan), 0.5f + 0.5f * pan}};
}

const XAUDIO2_FILTER_PARAMETERS kHighPass{HighPassFilter, 2.0f * std::sin(3.14159265f * 800.0f / 48000.0f), 0.25f};

std::vector<std::vector<int16_t>> signals() {
  std::vector<std::vector<int16_t>> s(kVoices);
  for (int i = 0; i < kVoices; ++i) s[i] = sndw::tone(kSourceRate, 2, kToneFrames, 110.0 + 7.0 * i, 0.01);
  return s;
}

struct Chain {
  IXAudio2* xa = nullptr;
  IXAudio2MasteringVoice* master = nullptr;
  IXAudio2SubmixVoice* main = nullptr;
  IXAudio2SubmixVoice* filter = nullptr;
  IXAudio2SubmixVoice* output = nullptr;
  IXAudio2SubmixVoice* reverb = nullptr;
  IUnknown* effect = nullptr;
  std::vector<IXAudio2SourceVoice*> sources;
  std::vector<std::vector<int16_t>> tones = signals();

  explicit Chain(bool capture) {
    plat::harness::audio_reset();
    plat::harness::audio_capture_enable(capture);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    void* object = nullptr;
    CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2, &object);
    xa = static_cast<IXAudio2*>(object);
    xa->Initialize(0, XAUDIO2_ANY_PROCESSOR);
    xa->CreateMasteringVoice(&master, 0, kRate, 0, 0, nullptr);
    xa->CreateSubmixVoice(&main, 2, kRate, 0, 0, nullptr, nullptr);
    xa->CreateSubmixVoice(&filter, 2, kRate, 0, 1, nullptr, nullptr);
    xa->CreateSubmixVoice(&output, 2, kRate, 0, 2, nullptr, nullptr);
    CoCreateInstance(CLSID_AudioReverb, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object);
    effect = static_cast<IUnknown*>(object);
    XAUDIO2_EFFECT_DESCRIPTOR d{effect, TRUE, 2};
    const XAUDIO2_EFFECT_CHAIN fx{1, &d};
    xa->CreateSubmixVoice(&reverb, 2, kRate, 0, 3, nullptr, &fx);
    // Filter and reverb routed, as the engine routes them.
    XAUDIO2_SEND_DESCRIPTOR to_filter{XAUDIO2_SEND_USEFILTER, filter};
    const XAUDIO2_VOICE_SENDS main_sends{1, &to_filter};
    main->SetOutputVoices(&main_sends);
    XAUDIO2_SEND_DESCRIPTOR on[2] = {{0, output}, {0, reverb}};
    const XAUDIO2_VOICE_SENDS filter_sends{2, on};
    filter->SetOutputVoices(&filter_sends);
    main->SetOutputFilterParameters(filter, &kHighPass, 0);
    XAUDIO2_SEND_DESCRIPTOR to_main{0, main};
    const XAUDIO2_VOICE_SENDS source_sends{1, &to_main};
    const WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, kSourceRate, kSourceRate * 4, 4, 16, 0};
    for (int i = 0; i < kVoices; ++i) {
      IXAudio2SourceVoice* v = nullptr;
      xa->CreateSourceVoice(&v, &f, 0, 4.0f, nullptr, &source_sends, nullptr);
      const VoiceMix m = voice_mix(i);
      v->SetVolume(m.volume, 0);
      v->SetFrequencyRatio(m.ratio, 0);
      v->SetOutputMatrix(main, 2, 2, m.matrix, 0);
      XAUDIO2_BUFFER b{0, static_cast<UINT32>(tones[i].size() * 2), reinterpret_cast<const BYTE*>(tones[i].data()),
                       0, 0, 0, 0, XAUDIO2_LOOP_INFINITE, nullptr};
      v->SubmitSourceBuffer(&b, nullptr);
      v->Start(0, 0);
      sources.push_back(v);
    }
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
    plat::harness::audio_capture_enable(true);
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;
};

// ---- The reference mixer ------------------------------------------------------------------------

// The reverb network as the stand-in configures it with its defaults
// (wet only, 5 ms reflections and 5 ms more to the late field, largest
// room, one second's decay) for stereo in and out.
struct PlainReverb {
  static constexpr float kLineMs[4] = {29.7f, 37.1f, 41.1f, 43.7f};
  std::vector<float> predelay;
  uint32_t early_len;
  uint32_t predelay_len;
  uint32_t pos = 0;
  std::vector<float> lines[4];
  uint32_t line_pos[4] = {};
  float line_gain[4];

  PlainReverb() {
    early_len = static_cast<uint32_t>(std::lround(5.0f * 0.001f * static_cast<float>(kRate)));
    predelay_len = 2 * early_len;
    predelay.assign(predelay_len + 1, 0.0f);
    for (int i = 0; i < 4; ++i) {
      const auto len = static_cast<uint32_t>(std::lround(kLineMs[i] * 0.001f * static_cast<float>(kRate)));
      lines[i].assign(len, 0.0f);
      line_gain[i] = std::pow(10.0f, -3.0f * static_cast<float>(len) / static_cast<float>(kRate));
    }
  }

  // out = the wet signal of n stereo frames.
  void run(const float* in, float* out, uint32_t n) {
    const uint32_t plen = predelay_len + 1;
    for (uint32_t j = 0; j < n; ++j) {
      predelay[pos] = 0.5f * (in[2 * j] + in[2 * j + 1]);
      const float early = predelay[(pos + plen - early_len) % plen];
      const float late_in = predelay[(pos + plen - predelay_len) % plen];
      pos = (pos + 1) % plen;
      float y[4];
      for (int i = 0; i < 4; ++i) y[i] = lines[i][line_pos[i]];
      const float h[4] = {0.5f * (y[0] + y[1] + y[2] + y[3]), 0.5f * (y[0] - y[1] + y[2] - y[3]),
                          0.5f * (y[0] + y[1] - y[2] - y[3]), 0.5f * (y[0] - y[1] - y[2] + y[3])};
      for (int i = 0; i < 4; ++i) {
        lines[i][line_pos[i]] = late_in + line_gain[i] * h[i];
        if (++line_pos[i] == lines[i].size()) line_pos[i] = 0;
      }
      out[2 * j] = 0.5f * (y[0] + y[2]) + 0.5f * early;
      out[2 * j + 1] = 0.5f * (y[1] + y[3]) + 0.5f * early;
    }
  }
};

struct PlainMixer {
  std::vector<std::vector<int16_t>> tones = signals();
  VoiceMix mix[kVoices];
  uint64_t step[kVoices];
  uint32_t frame[kVoices] = {};
  uint64_t fraction[kVoices] = {};
  float low[2] = {};
  float band[2] = {};
  PlainReverb reverb;
  float main[2 * kBlockFrames];
  float filtered[2 * kBlockFrames];
  float wet[2 * kBlockFrames];
  float out[2 * kBlockFrames];
  float peak = 0.0f;

  PlainMixer() {
    for (int i = 0; i < kVoices; ++i) {
      mix[i] = voice_mix(i);
      step[i] = static_cast<uint64_t>(std::llround(static_cast<double>(mix[i].ratio) * kSourceRate / kRate * 4294967296.0));
    }
  }

  void block() {
    std::fill(main, main + 2 * kBlockFrames, 0.0f);
    for (int i = 0; i < kVoices; ++i) {
      const int16_t* s = tones[i].data();
      const VoiceMix& m = mix[i];
      uint32_t at = frame[i];
      uint64_t f = fraction[i];
      for (uint32_t j = 0; j < kBlockFrames; ++j) {
        const uint32_t next = at + 1 < kToneFrames ? at + 1 : 0;
        const float t = static_cast<float>(f) * (1.0f / 4294967296.0f);
        const float l = (s[2 * at] + (s[2 * next] - s[2 * at]) * t) * (1.0f / 32768.0f);
        const float r = (s[2 * at + 1] + (s[2 * next + 1] - s[2 * at + 1]) * t) * (1.0f / 32768.0f);
        main[2 * j] += m.volume * (m.matrix[0] * l + m.matrix[1] * r);
        main[2 * j + 1] += m.volume * (m.matrix[2] * l + m.matrix[3] * r);
        f += step[i];
        at += static_cast<uint32_t>(f >> 32);
        f &= 0xFFFFFFFFu;
        if (at >= kToneFrames) at -= kToneFrames;
      }
      frame[i] = at;
      fraction[i] = f;
    }
    // The high-pass state-variable filter on the main bus's send.
    for (uint32_t c = 0; c < 2; ++c) {
      for (uint32_t j = 0; j < kBlockFrames; ++j) {
        const float x = main[2 * j + c];
        low[c] += kHighPass.Frequency * band[c];
        const float high = x - low[c] - kHighPass.OneOverQ * band[c];
        band[c] += kHighPass.Frequency * high;
        filtered[2 * j + c] = high;
      }
    }
    // The filter bus feeds the output bus and the reverb; both reach the
    // master.
    reverb.run(filtered, wet, kBlockFrames);
    for (uint32_t k = 0; k < 2 * kBlockFrames; ++k) {
      out[k] = filtered[k] + wet[k];
      peak = std::max(peak, std::fabs(out[k]));
    }
  }
};

void core_share(benchmark::State& state) {
  state.counters["core_share_%"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / 10000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Mixer64Voices(benchmark::State& state) {
  Chain chain(false);
  plat::harness::audio_render(kBlockFrames);
  for (auto _ : state) plat::harness::audio_render(kBlockFrames);
  core_share(state);
  state.SetLabel("one 10 ms block; core_share_% = share of one core at real time");
}
BENCHMARK(BM_Mixer64Voices)->Name("BM_Mixer64Voices/ours")->Unit(benchmark::kMicrosecond);

void BM_Mixer64VoicesReference(benchmark::State& state) {
  // The same samples as ours over a second of blocks, or the two do not do
  // one job.
  float difference = 0.0f;
  {
    Chain chain(true);
    PlainMixer check;
    plat::harness::audio_capture_clear();
    for (int b = 0; b < 100; ++b) {
      plat::harness::audio_render(kBlockFrames);
      check.block();
      const auto& captured = plat::harness::audio_capture().samples;
      const float* ours = captured.data() + captured.size() - 2 * kBlockFrames;
      for (uint32_t k = 0; k < 2 * kBlockFrames; ++k) difference = std::max(difference, std::fabs(ours[k] - check.out[k]));
    }
  }
  // Float sums taken in another order differ in their last bits only.
  if (difference > 1e-5f) {
    state.SkipWithError("the reference mixer's samples differ from ours's");
    return;
  }
  PlainMixer mixer;
  mixer.block();
  for (auto _ : state) {
    mixer.block();
    benchmark::DoNotOptimize(mixer.out);
    benchmark::ClobberMemory();
  }
  core_share(state);
  state.counters["max_difference"] = difference;
}
BENCHMARK(BM_Mixer64VoicesReference)->Name("BM_Mixer64Voices/peer")->Unit(benchmark::kMicrosecond);

}  // namespace
