// One processing pass of the XAudio2 stand-in: each started source voice
// reads its buffers (decoding PCM, float or our packet codec), is resampled
// linearly to its destination's rate and added through its sends' filters,
// volume and matrices; then each submix in stage order runs its effect and
// sends on (converted to the destination's rate where it differs); the
// mastering voice writes the capture and the WAV file.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/audio/internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace plat::xa {
namespace {

constexpr uint64_t kOne = uint64_t{1} << 32;
constexpr uint64_t kFractionMask = kOne - 1;
constexpr float kFractionScale = 1.0f / 4294967296.0f;

uint32_t segment_end(const QueuedBuffer& b) { return b.loops_left != 0 ? b.loop_end : b.play_end; }

// The packet that holds decoded byte `pos` of a packet buffer, searched from
// a hint (the voice's cursor), or b.packets when none does.
uint32_t packet_of(const QueuedBuffer& b, uint32_t pos, uint32_t hint) {
  if (hint < b.packets && b.table[hint] > pos && (hint == 0 || b.table[hint - 1] <= pos)) return hint;
  if (hint < b.packets && b.table[hint] <= pos) {
    uint32_t i = hint + 1;
    while (i < b.packets && b.table[i] <= pos) ++i;
    if (i < b.packets) return i;
  }
  const UINT32* it = std::upper_bound(b.table, b.table + b.packets, pos);
  return static_cast<uint32_t>(it - b.table);
}

void decode_packet_frame(Voice* v, const QueuedBuffer& b, uint32_t frame, float* out, bool front) {
  const uint32_t ch = v->in_channels;
  const uint32_t pos = frame * ch * 2;
  const uint32_t i = packet_of(b, pos, front ? v->packet_cursor : 0);
  std::fill(out, out + ch, 0.0f);
  if (i >= b.packets) return;
  if (front) v->packet_cursor = i;
  const uint8_t* p = b.desc.pAudioData + static_cast<size_t>(i) * v->format.nBlockAlign;
  const uint32_t first = i != 0 ? b.table[i - 1] : 0;
  const uint32_t k = (pos - first) / (ch * 2);
  uint16_t n = 0;
  std::memcpy(&n, p + 4, 2);
  const bool ours = std::memcmp(p, kPacketMark, 4) == 0 && kPacketHeader + uint32_t{n} * ch <= v->format.nBlockAlign;
  if (!ours || k >= n) {
    // A packet we cannot decode plays as silence for as long as its table says.
    if (front && v->packet_seen != i) {
      v->packet_seen = i;
      ++world().counters.undecodable_packets;
    }
    return;
  }
  for (uint32_t c = 0; c < ch; ++c) out[c] = mulaw_decode(p[kPacketHeader + k * ch + c]);
}

void decode_frame(Voice* v, const QueuedBuffer& b, uint32_t frame, float* out, bool front) {
  const uint32_t ch = v->in_channels;
  const uint8_t* p = b.desc.pAudioData;
  switch (v->format.wFormatTag) {
    case WAVE_FORMAT_PCM:
      if (v->format.wBitsPerSample == 16) {
        for (uint32_t c = 0; c < ch; ++c) {
          int16_t s;
          std::memcpy(&s, p + (static_cast<size_t>(frame) * ch + c) * 2, 2);
          out[c] = static_cast<float>(s) * (1.0f / 32768.0f);
        }
      } else {
        for (uint32_t c = 0; c < ch; ++c) {
          out[c] = (static_cast<float>(p[static_cast<size_t>(frame) * ch + c]) - 128.0f) * (1.0f / 128.0f);
        }
      }
      break;
    case WAVE_FORMAT_IEEE_FLOAT: std::memcpy(out, p + static_cast<size_t>(frame) * ch * 4, ch * 4); break;
    default: decode_packet_frame(v, b, frame, out, front); break;
  }
}

// The frame after the current one, which the interpolation blends towards;
// false when nothing follows yet.
bool peek_next(Voice* v, float* out) {
  const QueuedBuffer& b = v->queue.front();
  if (v->frame + 1 < segment_end(b)) {
    decode_frame(v, b, v->frame + 1, out, true);
  } else if (b.loops_left != 0) {
    decode_frame(v, b, b.loop_begin, out, false);
  } else if (v->queue.size() > 1) {
    decode_frame(v, v->queue[1], v->queue[1].desc.PlayBegin, out, false);
  } else {
    return false;
  }
  return true;
}

// One frame consumed: loops go round, finished buffers leave the queue, and
// the count of samples played starts again after an end of stream.
void consume_one(Voice* v) {
  QueuedBuffer& b = v->queue.front();
  ++v->samples_played;
  ++v->frame;
  if (v->frame < segment_end(b)) return;
  if (b.loops_left != 0) {
    if (b.loops_left != XAUDIO2_LOOP_INFINITE) --b.loops_left;
    v->frame = b.loop_begin;
    v->packet_cursor = 0;
    return;
  }
  const bool end_of_stream = (b.desc.Flags & XAUDIO2_END_OF_STREAM) != 0;
  v->queue.pop_front();
  ++world().counters.buffers_finished;
  if (end_of_stream) v->samples_played = 0;
  v->packet_cursor = 0;
  v->packet_seen = 0xFFFFFFFFu;
  if (!v->queue.empty()) v->frame = v->queue.front().desc.PlayBegin;
}

// Straight through 16-bit frames that stay inside the front buffer's
// current segment: the common case, kept tight.
uint32_t render_pcm16(Voice* v, float* out, uint32_t j, uint32_t n, uint64_t step) {
  const QueuedBuffer& b = v->queue.front();
  const uint32_t ch = v->in_channels;
  const uint32_t end = segment_end(b);
  const uint64_t reach = (step >> 32) + 2;
  const auto* p = reinterpret_cast<const int16_t*>(b.desc.pAudioData);
  uint64_t i = v->frame;
  uint64_t f = v->fraction;
  constexpr float k = 1.0f / 32768.0f;
  if (ch == 2) {
#if defined(__SSE2__)
    // Both channels of the two frames at once: {l0, r0, l1, r1} as floats.
    const __m128 scale = _mm_set1_ps(k);
    while (j < n && i + reach < end) {
      const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * i));
      const __m128 x = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16)), scale);
      const __m128 t = _mm_set1_ps(static_cast<float>(static_cast<int64_t>(f)) * kFractionScale);
      const __m128 y = _mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(_mm_movehl_ps(x, x), x), t));
      _mm_storel_pi(reinterpret_cast<__m64*>(out + 2 * j), y);
      f += step;
      i += f >> 32;
      f &= kFractionMask;
      ++j;
    }
#else
    while (j < n && i + reach < end) {
      const float t = static_cast<float>(static_cast<int64_t>(f)) * kFractionScale;
      const float l0 = p[2 * i];
      const float r0 = p[2 * i + 1];
      const float l1 = p[2 * i + 2];
      const float r1 = p[2 * i + 3];
      out[2 * j] = (l0 + (l1 - l0) * t) * k;
      out[2 * j + 1] = (r0 + (r1 - r0) * t) * k;
      f += step;
      i += f >> 32;
      f &= kFractionMask;
      ++j;
    }
#endif
  } else if (ch == 1) {
    while (j < n && i + reach < end) {
      const float t = static_cast<float>(static_cast<int64_t>(f)) * kFractionScale;
      const float a = p[i];
      const float c = p[i + 1];
      out[j] = (a + (c - a) * t) * k;
      f += step;
      i += f >> 32;
      f &= kFractionMask;
      ++j;
    }
  }
  v->samples_played += i - v->frame;
  v->frame = static_cast<uint32_t>(i);
  v->fraction = f;
  return j;
}

void render_source(Voice* v, float* out, uint32_t n, uint64_t step) {
  const uint32_t ch = v->in_channels;
  const bool pcm16 = v->format.wFormatTag == WAVE_FORMAT_PCM && v->format.wBitsPerSample == 16;
  float s0[kMaxChannels];
  float s1[kMaxChannels];
  uint32_t j = 0;
  while (j < n) {
    if (v->queue.empty()) {
      // Starved: silence, and nothing is consumed.
      std::fill(out + static_cast<size_t>(j) * ch, out + static_cast<size_t>(n) * ch, 0.0f);
      return;
    }
    // The tight path reads 16-bit words in place; odd addresses take the
    // frame-by-frame path.
    if (pcm16 && (reinterpret_cast<uintptr_t>(v->queue.front().desc.pAudioData) & 1) == 0) {
      j = render_pcm16(v, out, j, n, step);
      if (j >= n) return;
    }
    decode_frame(v, v->queue.front(), v->frame, s0, true);
    if (!peek_next(v, s1)) std::memcpy(s1, s0, sizeof(float) * ch);
    const float t = static_cast<float>(v->fraction) * kFractionScale;
    for (uint32_t c = 0; c < ch; ++c) out[static_cast<size_t>(j) * ch + c] = s0[c] + (s1[c] - s0[c]) * t;
    ++j;
    v->fraction += step;
    uint64_t advance = v->fraction >> 32;
    v->fraction &= kFractionMask;
    while (advance-- != 0 && !v->queue.empty()) consume_one(v);
  }
}

// dst (dch wide) += gain · matrix · src (sch wide), n frames.
void accumulate(const float* __restrict src, uint32_t n, uint32_t sch, const float* matrix, float gain,
                float* __restrict dst, uint32_t dch) {
  if (sch == 2 && dch == 2) {
    // Both channels of a frame at once: {l, r} · {a, d} + {r, l} · {b, c}.
    const float a = matrix[0] * gain;
    const float b = matrix[1] * gain;
    const float c = matrix[2] * gain;
    const float d = matrix[3] * gain;
    size_t k = 0;
#if defined(__SSE2__)
    const __m128 straight = _mm_setr_ps(a, d, a, d);
    const __m128 crossed = _mm_setr_ps(b, c, b, c);
    for (; k + 4 <= size_t{2} * n; k += 4) {
      const __m128 x = _mm_loadu_ps(src + k);
      const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
      const __m128 y = _mm_add_ps(_mm_mul_ps(straight, x), _mm_mul_ps(crossed, swapped));
      _mm_storeu_ps(dst + k, _mm_add_ps(_mm_loadu_ps(dst + k), y));
    }
#endif
    for (; k < size_t{2} * n; k += 2) {
      const float l = src[k];
      const float r = src[k + 1];
      dst[k] += a * l + b * r;
      dst[k + 1] += c * l + d * r;
    }
    return;
  }
  float g[kMaxChannels * kMaxChannels];
  for (uint32_t i = 0; i < sch * dch; ++i) g[i] = matrix[i] * gain;
  for (uint32_t j = 0; j < n; ++j) {
    const float* s = src + static_cast<size_t>(j) * sch;
    float* o = dst + static_cast<size_t>(j) * dch;
    for (uint32_t d = 0; d < dch; ++d) {
      float sum = 0.0f;
      for (uint32_t k = 0; k < sch; ++k) sum += g[d * sch + k] * s[k];
      o[d] += sum;
    }
  }
}

// Sends a voice's output (n frames, ch wide, at the destinations' rate)
// through each send.
void send_out(Engine* e, Voice* v, const float* frames, uint32_t n, uint32_t ch) {
  for (Send& s : v->sends) {
    const float* src = frames;
    if ((s.flags & XAUDIO2_SEND_USEFILTER) != 0) {
      e->scratch_c.assign(frames, frames + static_cast<size_t>(n) * ch);
      filter_run(s.filter, &s.state, e->scratch_c.data(), n, ch);
      src = e->scratch_c.data();
    }
    const uint32_t dn = std::min<uint32_t>(n, quantum_frames(s.target->rate));
    accumulate(src, dn, ch, s.matrix, v->volume, s.target->input.data(), s.target->in_channels);
  }
}

// Linear conversion of one pass from n_in to n_out frames, one frame late so
// that every output frame lies between two known inputs.
void convert_rate(RateConverter* rc, const float* in, uint32_t n_in, float* out, uint32_t n_out, uint32_t ch) {
  for (uint32_t j = 0; j < n_out; ++j) {
    const uint64_t t = uint64_t{j} * n_in * kOne / n_out;
    const uint32_t i = static_cast<uint32_t>(t >> 32);
    const float f = static_cast<float>(t & kFractionMask) * kFractionScale;
    for (uint32_t c = 0; c < ch; ++c) {
      const float a = i == 0 ? rc->last[c] : in[static_cast<size_t>(i - 1) * ch + c];
      const float b = in[static_cast<size_t>(i) * ch + c];
      out[static_cast<size_t>(j) * ch + c] = a + (b - a) * f;
    }
  }
  for (uint32_t c = 0; c < ch; ++c) rc->last[c] = in[static_cast<size_t>(n_in - 1) * ch + c];
}

}  // namespace

DenormalGuard::DenormalGuard() {
#if defined(__SSE__)
  saved_ = _mm_getcsr();
  _mm_setcsr(saved_ | 0x8040);
#endif
}

DenormalGuard::~DenormalGuard() {
#if defined(__SSE__)
  _mm_setcsr(saved_);
#endif
}

uint32_t buffer_frames(const Voice* v, const XAUDIO2_BUFFER& b, const XAUDIO2_BUFFER_WMA* wma) {
  if (wma != nullptr) {
    return wma->pDecodedPacketCumulativeBytes[wma->PacketCount - 1] / (v->in_channels * 2);
  }
  return b.AudioBytes / v->format.nBlockAlign;
}

void mix_source(Engine* e, Voice* v) {
  if (!v->started || v->stalled) return;
  const uint32_t dest_rate = v->sends.empty() ? e->master->rate : v->sends[0].target->rate;
  const uint32_t n = quantum_frames(dest_rate);
  const uint32_t ch = v->in_channels;
  e->scratch_a.resize(static_cast<size_t>(n) * ch);
  const double step = static_cast<double>(v->ratio) * v->rate / dest_rate * static_cast<double>(kOne);
  render_source(v, e->scratch_a.data(), n, static_cast<uint64_t>(std::llround(step)));
  send_out(e, v, e->scratch_a.data(), n, ch);
}

void mix_submix(Engine* e, Voice* v) {
  const uint32_t n = quantum_frames(v->rate);
  const float* frames = v->input.data();
  const uint32_t ch = v->out_channels;
  if (v->effect != nullptr) {
    e->scratch_a.resize(static_cast<size_t>(n) * ch);
    reverb_run(&v->reverb_state, v->input.data(), e->scratch_a.data(), n);
    frames = e->scratch_a.data();
  }
  if (v->sends.empty()) return;
  const uint32_t dest_rate = v->sends[0].target->rate;
  uint32_t count = n;
  if (dest_rate != v->rate) {
    count = quantum_frames(dest_rate);
    e->scratch_b.resize(static_cast<size_t>(count) * ch);
    convert_rate(&v->converter, frames, n, e->scratch_b.data(), count, ch);
    frames = e->scratch_b.data();
  }
  send_out(e, v, frames, count, ch);
}

void mix_master(Engine*, Voice* v) {
  World& w = world();
  const uint32_t n = quantum_frames(v->rate);
  float peak = w.peak;
  for (float& s : v->input) {
    s *= v->volume;
    peak = std::max(peak, std::fabs(s));
  }
  w.peak = peak;
  w.frames_mixed += n;
  if (w.capture_on) w.capture.samples.insert(w.capture.samples.end(), v->input.begin(), v->input.end());
  // What the speakers play (and the WAV holds) is the quantum mixed
  // kOutputLatencyQuanta passes ago; the clipped count is of those samples,
  // so it matches what the WAV saturated.
  const size_t q = v->input.size();
  if (w.wav_delay.size() != q * kOutputLatencyQuanta) {
    w.wav_delay.assign(q * kOutputLatencyQuanta, 0.0f);
    w.wav_delay_at = 0;
  }
  float* oldest = w.wav_delay.data() + static_cast<size_t>(w.wav_delay_at) * q;
  uint64_t clipped = 0;
  for (size_t i = 0; i < q; ++i) clipped += std::fabs(oldest[i]) > 1.0f ? 1 : 0;
  w.clipped += clipped;
  if (w.wav != nullptr) wav_write(w, oldest, n);
  std::copy(v->input.begin(), v->input.end(), oldest);
  w.wav_delay_at = (w.wav_delay_at + 1) % kOutputLatencyQuanta;
}

}  // namespace plat::xa
