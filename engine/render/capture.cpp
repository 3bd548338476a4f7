// The captured frame: its state, seeding, mode update, capture and both
// draw paths.
#include "engine/render/capture.h"

#include <cstring>

#include "engine/core/math/colour.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/random.h"
#include "engine/gfx/device.h"
#include "engine/gfx/screen.h"
#include "engine/gfx/slots.h"
#include "engine/render/passes.h"
#include "engine/render/procedural.h"
#include "engine/render/render.h"
#include "engine/render/resample.h"
#include "platform/common/calllog.h"

namespace {

// Feature words of the Resample family's passes.
constexpr u32 kWordSuck = 0x7;
constexpr u32 kWordPoster = 0x8000;
constexpr u32 kWordFossil = 0x6;
// The noise texture's named slot.
constexpr u32 kNoiseSlot = 3;
constexpr u32 kNoiseSeedMix = 0x10F73EEFu;
constexpr u8 kCaptureKind = 2;
// The most lines the first reduction keeps; smaller captures keep their height.
constexpr u32 kReducedLines = 512;

// Sampler bits 0-14: address fields (U, V) and the filter field.
constexpr u32 kAddressBits = 0x3F;
constexpr u32 kFilterBits = 0x7E00;
constexpr u32 kFilterLinear = 10u << 9;
// Puts the same mode in both fields: 3 gives 3 | 24 = 0x1B.
constexpr u32 address_bits(u32 address) { return address | address << 3; }

// Works on a copy, so the caller's entry keeps its sampler. The address is a plain mode number,
// while the filter must already be shifted into place; bits outside the two masks are kept.
TextureEntry with_sampler(TextureEntry e, u32 address, u32 filter) {
  e.sampler.word = (e.sampler.word & ~(kAddressBits | kFilterBits)) | address_bits(address) | filter;
  return e;
}


void release(RenderTarget** t) {
  if (*t == nullptr) return;
  gfx_target_release(*t);
  *t = nullptr;
}

// A target can outlive its entry, so both are checked before it is drawn or reused.
bool lost(const RenderTarget* t) { return t == nullptr || t->entry == nullptr; }

// The value and scalar of a curve at a share of its span (0..1).
void curve_at(const KeyTrackKey* keys, f32 share, u8* cache, Vec4* out) {
  // The share is mapped onto the time from the first key to the last. The cache keeps the position
  // found, one per curve, from call to call.
  const KeyTrackKey* end = keys + kEffectCurveKeys;
  const f32 first = keys[0].time;
  const f32 span = keys[kEffectCurveKeys - 1].time - first;
  const f32 t = math_key_find(keys, end, first + share * span, cache);
  // The last segment starts at the key before the last; the clamp keeps keys[k + 1] inside the
  // table when the share is 1.
  const u32 k = *cache < kEffectCurveKeys - 1 ? *cache : kEffectCurveKeys - 2;
  math_key_interp(out, &keys[k], &keys[k + 1], t);
}

// Null both for an empty slot and for an entry without a texture, so callers need one test.
const TextureEntry* noise_texture() {
  const TextureEntry* noise = tex_slot_entry(kNoiseSlot);
  return noise != nullptr && gfx_entry_texture(*noise) != nullptr ? noise : nullptr;
}

void bind_noise(u32 stage) {
  if (const TextureEntry* noise = noise_texture()) gfx_bind_texture_stage(noise, stage);
}

// Stage 0 stays bound on return; rend_draw_captured_frame unbinds it for both paths.
void noise_pass(const TextureEntry& capture) {
  const CaptureState& c = g_capture;
  gfx_apply_target_state();
  if (!rend_set_resample_permutation(kWordSuck)) return;
  const TextureEntry source = with_sampler(capture, 3, kFilterLinear);
  gfx_bind_texture_stage(&source, 0);
  bind_noise(2);
  f32 random[2];
  // Filled anew from the same seed on each draw, so the pair stays put for as long as the seed
  // does.
  rand_fill_seeded(c.seed ^ kNoiseSeedMix, random, 2);
  const f32 s = gfx_backbuffer_aspect().x;
  const f32 dx = (c.centre_x - 0.5f) * 2.0f;
  const f32 dy = (c.centre_y - 0.5f) * 2.0f;
  // One plus the distance of the centre from the middle of the screen, in half-screen units: 1 in
  // the middle, about 2.41 in a corner.
  const Vec4 v = math_vec4_splat(1.0f + math_sqrtf(dx * dx + dy * dy));
  // The last two values are the first two times the centre, negated, so scale times position plus
  // offset is zero at the centre; s corrects the horizontal for the aspect.
  rend_suck_constants(math_vec4_splat(c.elapsed), Vec4{s, 1.0f, -s * c.centre_x, -c.centre_y},
                      Vec4{random[0], random[1], 0.0f, 0.0f}, &v);
  gfx_draw_fullscreen_triangle_uv(0.0f, 0.0f, 1.0f, 1.0f);
  gfx_unbind_texture_stage(2);
}

void warp_passes(const TextureEntry& capture) {
  CaptureState& c = g_capture;
  // The reduced image is made on the first draw and kept in the state, so later draws of the same
  // capture skip the downsampling.
  if (c.processed == nullptr) c.processed = rend_capture_downsample(capture, c.current_mode >= 0 ? kCaptureKind : 0);
  RenderTarget* processed = c.processed;
  if (processed == nullptr) return;
  // Lives for this draw only; it takes the posterised copy, which the second pass reads.
  RenderTarget* temp = gfx_target_create(0, processed->width, processed->height, D3DFMT_A8R8G8B8);
  if (temp == nullptr) {
    ++g_capture_stats.refused_targets;
    return;
  }
  const f32* P = c.params;

  // The pass factors from the two curves.
  Vec4 a[2];
  Vec4 b[2];
  // Curve A follows the elapsed time and curve B the fade. An elapsed time of 0.175 is a share of
  // 0.5, the time of curve A's third key.
  curve_at(kEffectCurveA, math_clampf(c.elapsed / kEffectDurations[0], 0.0f, 1.0f), &c.curve_positions[0], a);
  curve_at(kEffectCurveB, c.fade, &c.curve_positions[1], b);
  // The two curves are multiplied, so either can pull a factor down: curve B ends in four zeros,
  // which brings F to zero at full fade whatever curve A holds.
  const Vec4 F = math_vec4_mul(a[0], b[0]);
  const f32 G = a[1].x * b[1].x;

  // The posterised copy of the reduced image.
  rend_push_full_target(temp);
  gfx_apply_target_state();
  if (rend_set_resample_permutation(kWordPoster)) {
    TextureEntry reduced;
    gfx_binding_from_target(processed, &reduced);
    reduced = with_sampler(reduced, 3, kFilterLinear);
    gfx_bind_texture_stage(&reduced, 0);
    // A zero rate in P[0] also pins the phase to 0, so a phase left over from earlier has no
    // effect.
    const Vec4 range = gfx_range_params(P[1], P[2], P[0] != 0.0f ? g_screen_fx_phase : 0.0f);
    const Vec4 centre{0.5f, 0.5f, P[3], 1.0f};
    rend_set_ps(16, &range, 1);
    rend_set_ps(17, &centre, 1);
    gfx_draw_fullscreen_triangle_uv(0.0f, 0.0f, 1.0f, 1.0f);
    gfx_unbind_texture_stage(0);
  }
  // Outside the branch, so the push is undone even when the permutation could not be set.
  gfx_target_pop();

  // The parameters scaled by the curves, then the second pass.
  f32 q[kEffectParams];
  // The scaling works on a copy; done in place it would compound from draw to draw.
  std::memcpy(q, P, sizeof(q));
  q[8] *= F.w;
  q[9] *= G;
  ColourCorrection cc;
  std::memcpy(&cc, q + 12, sizeof(cc));
  ColourCorrection faded;
  math_colour_correction_fade(cc, F.x, &faded);
  std::memcpy(q + 12, &faded, sizeof(faded));
  for (u32 k = 48; k <= 50; ++k) q[k] *= F.y;
  q[73] *= F.z;
  q[74] *= F.z;
  // The pop has changed the target, so its state is applied again before the second pass.
  gfx_apply_target_state();
  if (rend_set_resample_permutation(kWordFossil)) {
    gfx_bind_texture_stage(&capture, 0);
    TextureEntry poster;
    gfx_binding_from_target(temp, &poster);
    poster = with_sampler(poster, 2, kFilterLinear);
    gfx_bind_texture_stage(&poster, 1);
    bind_noise(2);
    Vec4 block[kFossilRegisters];
    // Starts at q + 4 because the first four parameters were used by the posterise pass. The
    // reciprocal size is one texel of the posterised copy.
    rend_fossil_constants(q + 4, math_vec4_splat(c.elapsed),
                          Vec4{1.0f / static_cast<f32>(temp->width), 1.0f / static_cast<f32>(temp->height), 0.0f, 0.0f},
                          block);
    rend_set_ps(3, block, kFossilRegisters);
    gfx_draw_fullscreen_triangle_uv(0.0f, 0.0f, 1.0f, 1.0f);
    gfx_unbind_texture_stage(1);
    gfx_unbind_texture_stage(2);
  }
  // Released only after stage 1, which read it, has been unbound.
  gfx_target_release(temp);
  if (c.current_mode < 0) release(&c.processed);
}

}  // namespace

// Mode -1 means no effect. The parameters start at zero here; the defaults arrive with
// rend_effect_state_reset or rend_seed_effect_params.
CaptureState g_capture = {-1, -1, nullptr, nullptr, 0.0f, 0.0f, 0.5f, 0.5f, 0, {0, 0}, {}};
CaptureStats g_capture_stats;

// Eight to a row, so row r, column c is parameter 8r + c, counted from 0. The constant terms in
// rend_seed_effect_params repeat these values, and a change here needs the same change there.
const f32 kEffectParamDefaults[kEffectParams] = {
    0.005f, 4.0f,  0.9f,   -2.0f, 1.0f,    5.0f,   0.02f,  0.0f,      //
    -0.005f, -0.05f, 0.0f, 0.0f,  0.0f,    0.2f,   1.0f,   1.0f,      //
    1.05f,  0.91f, 0.49f,  0.3f,  0.0f,    0.0f,   0.0f,   0.0f,      //
    1.0f,   0.0f,  0.0f,   0.0f,  0.0f,    1.0f,   0.0f,   0.0f,      //
    0.0f,   0.0f,  1.0f,   0.0f,  -0.5f,   0.5f,   0.3333f, 0.3333f,  //
    0.3333f, 0.0f, 0.0f,   0.0f,  0.0f,    0.5f,   1.0f,   1.0f,      //
    0.4f,   1.0f,  1.0f,   0.0f,  0.0f,    0.0f,   0.0f,   0.0f,      //
    1.0f,   0.0f,  0.0f,   0.0f,  0.25f,   1.0f,   0.0f,   0.0f,      //
    0.875f, 0.5f,  1.0f,   0.0f,  2.0f,    2.0f,   2.0f,   0.15f,     //
    0.15f,  -150.0f, -50.0f, 0.3333f, 0.3333f, 0.3333f, 0.0f, 0.0f,   //
};

// Ends at all ones, so once the time has run out the factors follow curve B alone.
const KeyTrackKey kEffectCurveA[kEffectCurveKeys] = {
    {0.0f, {0.0f, 8.0f, 4.0f, 0.0f}, -3.0f},     {0.25f, {0.0f, 4.0f, 2.0f, 0.25f}, 1.0f},
    {0.5f, {0.33f, 2.0f, 1.0f, 0.5f}, 1.0f},     {0.75f, {0.67f, 1.0f, 1.0f, 0.75f}, 1.0f},
    {1.0f, {1.0f, 1.0f, 1.0f, 1.0f}, 1.0f},
};
// Starts at all ones, so without a fade the factors follow curve A alone. Its scalar stays 1,
// which leaves G to curve A.
const KeyTrackKey kEffectCurveB[kEffectCurveKeys] = {
    {0.0f, {1.0f, 1.0f, 1.0f, 1.0f}, 1.0f},      {0.25f, {1.0f, 1.0f, 0.5f, 0.75f}, 1.0f},
    {0.5f, {0.67f, 0.0f, 0.0f, 0.5f}, 1.0f},     {0.75f, {0.33f, 0.0f, 0.0f, 0.25f}, 1.0f},
    {1.0f, {0.0f, 0.0f, 0.0f, 0.0f}, 1.0f},
};
// Indexed by mode: 0.35 for mode 0 and 2.0 for mode 1.
const f32 kEffectDurations[2] = {0.35f, 2.0f};

void rend_effect_state_reset() {
  plat::calllog_record("rend_effect_state_reset");
  CaptureState& c = g_capture;
  c.current_mode = -1;
  c.requested_mode = -1;
  c.elapsed = 0.0f;
  c.fade = 0.0f;
  c.centre_x = 0.5f;
  c.centre_y = 0.5f;
  c.curve_positions[0] = c.curve_positions[1] = 0;
  c.processed = nullptr;
  c.seed = 0;
  g_screen_fx_phase = 0.0f;
  // Seed 0 loads the plain defaults and sets the phase rate from them.
  rend_seed_effect_params(0);
}

// Steps a linear congruential generator three times and adds a different constant to each result.
// The arithmetic wraps at 32 bits, which is well defined for unsigned values.
void rend_seed_generators(u32 seed, u32* words) {
  u32 l = seed;
  for (u32 i = 0; i < 3; ++i) {
    l = 1664525u * l + 1013904223u;
    words[i] = l + kRandSeedWords[i];
  }
}

// Starts from the defaults and, for a seed other than 0, spreads random offsets around them; the
// same seed gives the same look again.
void rend_seed_effect_params(u32 seed) {
  f32* P = g_capture.params;
  std::memcpy(P, kEffectParamDefaults, sizeof(kEffectParamDefaults));
  if (seed != 0) {
    u32 words[3];
    rend_seed_generators(seed, words);
    RandState state{words[0], words[1], words[2]};
    f32 g[59];
    rand_gauss_fill(g, &state, 59);
    f32 w[57];
    for (u32 i = 0; i < 57; ++i) {
      // Squaring a fifth of the value while keeping its sign crowds the weights around 0 and
      // bounds them to -1..1: a draw of -2 gives m = 0.4 and a weight of -0.16, and 5 or more
      // gives 1.
      const f32 m = math_clampf((g[i] < 0.0f ? -g[i] : g[i]) * 0.2f, 0.0f, 1.0f);
      w[i] = (g[i] < 0.0f ? -1.0f : 1.0f) * m * m;
    }
    const auto abs = [](f32 x) { return x < 0.0f ? -x : x; };
    // Weights of at most 1 bound each parameter: this one stays between about 0.0033 and 0.0067,
    // so a seeded rate is not 0 and the phase keeps being used.
    P[0] = 0.005f + 0.0016666667f * w[0];
    // The absolute value makes the offset one-sided: P[1] runs from 4 up to 13 and P[2] from 0.9
    // down to 0.2.
    P[1] = 4.0f + 9.0f * abs(w[1]);
    P[2] = 0.9f - 0.7f * abs(w[2]);
    P[3] = -2.0f - w[3];
    P[4] = 1.0f + w[4];
    P[5] = 5.0f - 2.0f * w[5];
    P[8] = -0.005f - 0.003f * w[6];
    P[9] = -0.05f - 0.02f * w[7];
    // The matrix of the first correction stays the identity: its entries
    // take their values with a weight of 0.
    P[24] = P[29] = P[34] = 1.0f;
    P[25] = P[26] = P[28] = P[30] = P[32] = P[33] = 0.0f;
    // Weights 8 to 16 are passed over, one for each of the nine matrix entries, so the numbering
    // goes on at 17.
    P[12] = math_wrap_angle(w[17] * 1.7453293f);
    P[13] = 0.2f + 0.4f * w[18];
    P[16] = 1.05f + 0.3f * w[19];
    P[17] = 0.91f + 0.3f * w[20];
    P[18] = 0.49f + 0.3f * w[21];
    P[19] = 0.3f + 0.1f * w[22];
    P[20] = 0.1f * w[23];
    P[21] = 0.1f * w[24];
    P[36] = -0.5f - 0.5f * w[25];
    P[37] = 0.5f * (w[26] + 1.0f);
    for (u32 i = 0; i < 3; ++i) P[38 + i] = 0.3333f + 0.2667f * w[27 + i];
    // Fills three rows of four that start at 56, 60 and 64, column by column; the fourth entry of
    // each row keeps its default of 0.
    P[56] = 1.0f + 0.3f * w[30];
    P[60] = 0.25f + 0.3f * w[31];
    P[64] = 0.875f + 0.3f * w[32];
    P[57] = 0.3f * w[33];
    P[61] = 1.0f + 0.3f * w[34];
    P[65] = 0.5f + 0.3f * w[35];
    P[58] = 0.3f * w[36];
    P[62] = 0.3f * w[37];
    P[66] = 1.0f + 0.3f * w[38];
    P[44] = math_wrap_angle(3.1415927f * w[39]);
    P[45] = 0.5f + 4.5f * w[40];
    P[48] = 0.4f + 0.7f * w[41];
    P[49] = 1.0f + 0.8f * w[42];
    P[50] = 1.0f + 1.1f * w[43];
    for (u32 i = 0; i < 3; ++i) P[51 + i] = 0.3f * w[44 + i];
    for (u32 i = 0; i < 3; ++i) P[68 + i] = 2.0f + 0.5f * w[47 + i];
    P[71] = 0.15f + 0.05f * w[50];
    P[72] = 0.15f + 0.05f * w[51];
    P[73] = -150.0f - 70.0f * w[52];
    P[74] = -50.0f - 20.0f * w[53];
    for (u32 i = 0; i < 3; ++i) P[75 + i] = 0.3333f + 0.1667f * w[54 + i];
  }
  // Set for seed 0 as well, so the rate always matches the parameters just loaded.
  g_screen_fx_phase_rate = P[0];
}

// The mode is tested first because it indexes the durations. In mode 1, an elapsed time of 1 with
// a fade of 0.25 gives 0.5 * 0.75 = 0.375.
f32 rend_effect_progress() {
  const CaptureState& c = g_capture;
  if (c.current_mode < 0 || c.current_mode > 1) return 0.0f;
  return math_clampf(c.elapsed / kEffectDurations[c.current_mode], 0.0f, 1.0f) * (1.0f - c.fade);
}

// Ends or switches a running mode but does not start one: from -1 a request leaves the mode at -1
// until rend_capture_frame has run. A return of -1 while a mode is requested therefore means that
// a capture is still needed.
i32 rend_update_capture_mode() {
  plat::calllog_record("rend_update_capture_mode");
  CaptureState& s = g_capture;
  i32 c = s.current_mode;
  if (c != -1) {
    // Only the reduced image is gone here; the mode goes on, and the next warp draw makes it again
    // from the capture.
    if (s.processed != nullptr && s.processed->entry == nullptr) release(&s.processed);
    if (lost(s.captured)) {
      release(&s.captured);
      c = -1;
    }
  }
  const i32 r = s.requested_mode;
  if (r != c) {
    // The reduced image is used by mode 0 alone, so it goes when that mode ends. The capture
    // itself stays for a switch to mode 1.
    if (c == 0) {
      release(&s.processed);
      c = r;
    } else if (c == 1) {
      c = r;
    }
    if (r == -1) release(&s.captured);
  }
  s.current_mode = c;
  return c;
}

void rend_capture_frame(TargetRect rect) {
  plat::calllog_record("rend_capture_frame");
  CaptureState& c = g_capture;
  const RenderTargetEntry* top = gfx_target_top();
  // The capture comes from the first colour target on top of the target stack, so it has to be
  // called while the wanted target is still there.
  RenderTarget* source = top != nullptr && top->colour_count > 0 ? top->colour[0] : nullptr;
  // A capture left from a mode that ended by loss is not drawn again.
  release(&c.captured);
  if (source != nullptr) {
    // Negative values are cut to 0 before the cast, which would otherwise turn -4 into 65532.
    const u16 w = static_cast<u16>(rect.width > 0 ? rect.width : 0);
    const u16 h = static_cast<u16>(rect.height > 0 ? rect.height : 0);
    const u16 r[4] = {static_cast<u16>(rect.x > 0 ? rect.x : 0), static_cast<u16>(rect.y > 0 ? rect.y : 0), w, h};
    rend_target_copy_rect(r, &c.captured, source, kCaptureKind, w, h, static_cast<D3DFORMAT>(source->format));
  }
  if (c.captured == nullptr) ++g_capture_stats.refused_targets;
  ++g_capture_stats.captures;
  // Set even when the copy failed; the next rend_update_capture_mode finds no capture and goes
  // back to -1.
  c.current_mode = c.requested_mode;
}

void rend_draw_captured_frame() {
  plat::calllog_record("rend_draw_captured_frame");
  const CaptureState& c = g_capture;
  if (lost(c.captured)) return;
  TextureEntry capture;
  gfx_binding_from_target(c.captured, &capture);
  // Changes the filter only and keeps the address modes of the binding.
  capture.sampler.word = (capture.sampler.word & ~kFilterBits) | kFilterLinear;
  if (noise_texture() == nullptr) {
    // Both effects read the noise of slot 3; without it the capture is
    // shown as it was taken.
    ++g_capture_stats.plain_copies;
    gfx_apply_target_state();
    rend_colour_copy(capture, TargetRect{0, 0, static_cast<i16>(c.captured->width), static_cast<i16>(c.captured->height)},
                     math_vec4_splat(1.0f), math_vec4_splat(0.0f), false);
  } else if (c.current_mode != 0) {
    noise_pass(capture);
  } else {
    warp_passes(capture);
  }
  gfx_unbind_texture_stage(0);
}

// Reduces in three steps and returns the smallest target, which the caller has to release. 1920 x
// 1080 becomes 910 x 512, then 455 x 256, then 228 x 128.
RenderTarget* rend_capture_downsample(const TextureEntry& binding, u8 kind) {
  const u32 w = binding.sampler.width;
  const u32 h = binding.sampler.height;
  if (w == 0 || h == 0) return nullptr;
  const u32 lines = h < kReducedLines ? h : kReducedLines;
  u32 size[3][2];
  size[0][0] = w * lines / h;
  size[0][1] = lines;
  for (u32 l = 1; l < 3; ++l) {
    // Rounds up, so a side of 1 stays 1 instead of becoming 0.
    size[l][0] = (size[l - 1][0] + 1) / 2;
    size[l][1] = (size[l - 1][1] + 1) / 2;
  }
  const auto make = [&](u8 k, u32 l) {
    return gfx_target_create(k, static_cast<u16>(size[l][0]), static_cast<u16>(size[l][1]), D3DFMT_A8R8G8B8);
  };
  RenderTarget* result = make(kind, 2);
  RenderTarget* level0 = make(0, 0);
  RenderTarget* level1 = make(0, 1);
  // All three targets are needed. If one is missing, nothing is drawn, the result is given back
  // and one refusal is counted.
  if (result != nullptr && level0 != nullptr && level1 != nullptr) {
    const Vec4 one = math_vec4_splat(1.0f);
    const Vec4 zero = math_vec4_splat(0.0f);
    rend_push_full_target(level0);
    gfx_apply_target_state();
    const TextureEntry source = with_sampler(binding, 3, kFilterLinear);
    rend_colour_copy(source, TargetRect{0, 0, static_cast<i16>(w), static_cast<i16>(h)}, one, zero, false);
    gfx_unbind_texture_stage(0);
    RenderTarget* chain[3] = {level0, level1, result};
    for (u32 l = 1; l < 3; ++l) {
      // Replaces the top of the target stack instead of pushing, so the single pop at the end
      // balances the one push.
      rend_replace_full_target(chain[l]);
      gfx_apply_target_state();
      rend_colour_copy_target(
          chain[l - 1],
          TargetRect{0, 0, static_cast<i16>(chain[l - 1]->width), static_cast<i16>(chain[l - 1]->height)}, one,
          zero);
    }
    gfx_target_pop();
  } else {
    ++g_capture_stats.refused_targets;
    if (result != nullptr) gfx_target_release(result);
    result = nullptr;
  }
  // Both working levels go on success and on failure alike, whichever of them were made.
  if (level0 != nullptr) gfx_target_release(level0);
  if (level1 != nullptr) gfx_target_release(level1);
  return result;
}
