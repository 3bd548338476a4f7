// The XAudio2 stand-in's engine and voices: creation, the graph rules,
// operation sets and commits, buffers and voice state, the world with its
// settings and faults, the exit summary and the harness face.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "platform/audio/internal.h"
#include "platform/common/clock.h"
#include "platform/common/run_outcome.h"
#include "platform/common/settings.h"
#include "platform/common/violations.h"

namespace plat::xa {
namespace {

// Destroyed voices kept so a later call on one is caught; beyond them the
// oldest is let go (a source voice into the spares).
constexpr size_t kGraveyardVoices = 64;
// Source voice objects an engine makes at once: the game's 48 stream
// voices alive with a full graveyard behind them, and some room.
constexpr uint32_t kSpareSources = 128;
// The room of a voice's send list (the game's voices send to one or two).
constexpr size_t kSendsKept = 4;

// The parsed device is thrown away here, because the rule needs just the verdict; apply_settings
// parses the same text again when the world loads. Both go through audio_parse_device, so a value
// that passes this check is one the world will accept.
bool audio_setting_ok(const char* value, std::string* why) {
  harness::AudioDevice d;
  if (harness::audio_parse_device(value, &d)) return true;
  *why = "not a device";
  return false;
}
// The constant exists for the side effect of its initialiser, which enters the rule during static
// initialisation. Nothing reads its value, hence maybe_unused.
const bool kAudioRuleEntered [[maybe_unused]] = setting_rule_add(
    {"ZORVANE_AUDIO", SettingKind::kText,
     "none or channels@rate: 1, 2, 4, 6 or 8 channels at 1000-200000 Hz in steps of 100 (2@48000)", nullptr, 0, 0,
     audio_setting_ok});
const bool kWavRuleEntered [[maybe_unused]] =
    setting_rule_add({"ZORVANE_AUDIO_WAV", SettingKind::kOutput, "a file to write, in a folder that exists"});

// ---- Voice faces ------------------------------------------------------------------------

HRESULT voice_set_output_voices(Voice* v, const XAUDIO2_VOICE_SENDS* sends);
HRESULT voice_set_effect_parameters(Voice* v, UINT32 effect, const void* parameters, UINT32 bytes, UINT32 set);
HRESULT voice_set_filter(Voice* v, IXAudio2Voice* destination, const XAUDIO2_FILTER_PARAMETERS* p, UINT32 set);
HRESULT voice_set_volume(Voice* v, float volume, UINT32 set);
HRESULT voice_set_matrix(Voice* v, IXAudio2Voice* destination, UINT32 source_channels, UINT32 destination_channels,
                         const float* matrix, UINT32 set);
void voice_destroy(Voice* v);
HRESULT source_start(Voice* v, bool start, UINT32 set);
HRESULT source_submit(Voice* v, const XAUDIO2_BUFFER* b, const XAUDIO2_BUFFER_WMA* wma);
void source_state(Voice* v, XAUDIO2_VOICE_STATE* state);
HRESULT source_set_ratio(Voice* v, float ratio, UINT32 set);

// Joins one XAudio2 interface with the engine's own Voice record, so a single object serves both
// the game and the mixer. Each method forwards to a free function taking the Voice part, which
// keeps the rules in one place for the three kinds. face() goes from record to interface; voice_of
// goes the other way. GetVolume gives the volume last applied by a pass, so a SetVolume still
// waiting in the engine's list does not show yet.
template <class I>
struct VoiceFace : I, Voice {
  IXAudio2Voice* face() override { return static_cast<I*>(this); }
  HRESULT SetOutputVoices(const XAUDIO2_VOICE_SENDS* sends) override { return voice_set_output_voices(this, sends); }
  HRESULT SetEffectParameters(UINT32 effect, const void* parameters, UINT32 bytes, UINT32 set) override {
    return voice_set_effect_parameters(this, effect, parameters, bytes, set);
  }
  HRESULT SetOutputFilterParameters(IXAudio2Voice* destination, const XAUDIO2_FILTER_PARAMETERS* p,
                                    UINT32 set) override {
    return voice_set_filter(this, destination, p, set);
  }
  HRESULT SetVolume(float v, UINT32 set) override { return voice_set_volume(this, v, set); }
  void GetVolume(float* out) override {
    if (out != nullptr) *out = volume;
  }
  HRESULT SetOutputMatrix(IXAudio2Voice* destination, UINT32 source_channels, UINT32 destination_channels,
                          const float* matrix, UINT32 set) override {
    return voice_set_matrix(this, destination, source_channels, destination_channels, matrix, set);
  }
  void DestroyVoice() override { voice_destroy(this); }
};

// Adds the calls that exist for source voices alone. The first argument of Start and Stop is
// ignored; both end in source_start, which queues the change instead of making it.
struct SourceVoice final : VoiceFace<IXAudio2SourceVoice> {
  HRESULT Start(UINT32, UINT32 set) override { return source_start(this, true, set); }
  HRESULT Stop(UINT32, UINT32 set) override { return source_start(this, false, set); }
  HRESULT SubmitSourceBuffer(const XAUDIO2_BUFFER* b, const XAUDIO2_BUFFER_WMA* wma) override {
    return source_submit(this, b, wma);
  }
  void GetState(XAUDIO2_VOICE_STATE* state) override { source_state(this, state); }
  HRESULT SetFrequencyRatio(float r, UINT32 set) override { return source_set_ratio(this, r, set); }
  void GetFrequencyRatio(float* out) override {
    // Runs the passes that are due first, so a ratio change whose pass has come is already in the
    // value returned.
    if (engine != nullptr) engine->pump();
    if (out != nullptr) *out = ratio;
  }
};

struct SubmixVoice final : VoiceFace<IXAudio2SubmixVoice> {};
struct MasteringVoice final : VoiceFace<IXAudio2MasteringVoice> {};

// ---- Helpers ------------------------------------------------------------------------------

const char* kind_name(AudioVoiceKind k) {
  switch (k) {
    case AudioVoiceKind::Source: return "source";
    case AudioVoiceKind::Submix: return "submix";
    case AudioVoiceKind::Mastering: return "mastering";
  }
  return "?";
}

// The matrix a send starts with: channels map one to one, mono feeds the
// two front channels, stereo folds down to mono, and wider sources fold
// their centre and back channels into a stereo pair.
void default_matrix(uint32_t src, uint32_t dst, float* m) {
  // The matrix is stored by destination rows: the gain from source s to destination d is m[d * src
  // + s]. The whole array is cleared first, so the cells a case does not set are silent. For 6
  // channels into 2, sources 2 and 3 go to both sides at 0.7071, source 4 goes left and source 5
  // goes right.
  std::fill(m, m + kMaxChannels * kMaxChannels, 0.0f);
  if (src == 1) {
    for (uint32_t d = 0; d < dst && d < 2; ++d) m[d * src] = 1.0f;
    return;
  }
  if (dst == 1) {
    for (uint32_t s = 0; s < src; ++s) m[s] = 1.0f / static_cast<float>(src);
    return;
  }
  if (dst == 2 && src >= 4) {
    const float h = 0.70710677f;
    m[0 * src + 0] = 1.0f;
    m[1 * src + 1] = 1.0f;
    for (uint32_t s = 2; s < src; ++s) {
      const bool centre = s == 2 || s == 3;
      if (centre || s % 2 == 0) m[0 * src + s] = h;
      if (centre || s % 2 == 1) m[1 * src + s] = h;
    }
    return;
  }
  for (uint32_t c = 0; c < src && c < dst; ++c) m[c * src + c] = 1.0f;
}

// Both voices need their channel counts before this runs, since the starting matrix is shaped by
// the sender's out_channels and the target's in_channels. For a submix with a reverb, out_channels
// is the reverb's output count, not the submix's own input count.
Send make_send(const Voice* from, Voice* to, uint32_t flags) {
  Send s;
  s.target = to;
  s.flags = flags;
  default_matrix(from->out_channels, to->in_channels, s.matrix);
  return s;
}

Send* find_send(Voice* v, IXAudio2Voice* destination) {
  // A null destination stands for the voice's sole send. With no send, or with two or more, it
  // names nothing and the result is null, which callers turn into an invalid call.
  if (destination == nullptr) return v->sends.size() == 1 ? &v->sends[0] : nullptr;
  Voice* d = voice_of(destination);
  for (Send& s : v->sends) {
    if (s.target == d) return &s;
  }
  return nullptr;
}

// Common entry of every voice call: the clock pump runs, and a destroyed
// voice is refused.
bool enter(Voice* v, const char* call) {
  // The pump comes before the check and before the caller's own work, so passes already due are
  // mixed with the old state and the new call cannot reach back into them.
  if (v->engine != nullptr) v->engine->pump();
  if (!v->alive) {
    char detail[96];
    std::snprintf(detail, sizeof(detail), "%s on destroyed %s voice #%u", call, kind_name(v->kind), v->id);
    violation("audio.voice.destroyed_used", detail);
    return false;
  }
  return true;
}

// The value initialisation clears the fields a given call does not use, such as the destination
// and matrix. committed stays false even for set 0, because mix_pass recognises that set by its
// number.
Op base_op(Voice* v, AudioCall call, UINT32 set) {
  Op op{};
  op.set = set;
  op.committed = false;
  op.voice = v;
  op.call = call;
  return op;
}

// Nothing on the voice changes here: the operation waits in the engine's list until mix_pass
// applies it. It is logged now with its value and logged again as Applied when it takes effect, so
// the log shows both moments.
void queue_op(Voice* v, const Op& op) {
  v->engine->ops.push_back(op);
  log_call(op.call, v->id, op.set, op.value, v->engine->quanta);
}

// Checks a send list; false (with a violation where the rule is one of the
// system's) when it cannot be used.
bool sends_valid(Voice* v, const XAUDIO2_VOICE_SENDS* sends) {
  // A null list means the default route to the mastering voice and is accepted for every kind. The
  // voice's engine, kind and stage must be set before this is called, as the checks below compare
  // them with the targets; the create calls fill them in first for that reason.
  if (sends == nullptr) return true;
  if (v->kind == AudioVoiceKind::Mastering) return sends->SendCount == 0;
  if (sends->SendCount != 0 && sends->pSends == nullptr) return false;
  uint32_t rate = 0;
  for (uint32_t i = 0; i < sends->SendCount; ++i) {
    Voice* t = voice_of(sends->pSends[i].pOutputVoice);
    if (t == nullptr || !t->alive || t->engine != v->engine || t == v || t->kind == AudioVoiceKind::Source) return false;
    if ((sends->pSends[i].Flags & ~XAUDIO2_SEND_USEFILTER) != 0) return false;
    // Stages must strictly rise from submix to submix: stage 1 may send to stage 2, while 2 to 2
    // or 2 to 1 is refused. mix_pass depends on this, since it mixes each submix once in stage
    // order and a target must not have been mixed before its input is complete.
    if (v->kind == AudioVoiceKind::Submix && t->kind == AudioVoiceKind::Submix && t->stage <= v->stage) {
      char detail[96];
      std::snprintf(detail, sizeof(detail), "submix #%u (stage %u) sends to submix #%u (stage %u)", v->id, v->stage,
                    t->id, t->stage);
      violation("audio.route.stage_order", detail);
      return false;
    }
    // The first target sets the rate and the following ones must match it. Sends to 48000 and
    // 44100 Hz in one list are refused, whichever comes first.
    if (rate != 0 && t->rate != rate) {
      char detail[96];
      std::snprintf(detail, sizeof(detail), "voice #%u sends to %u Hz and %u Hz", v->id, rate, t->rate);
      violation("audio.route.mixed_rates", detail);
      return false;
    }
    rate = t->rate;
  }
  return true;
}

// Replaces the send list at once, without an operation set. The list must have passed sends_valid,
// because the targets are used here without a null check. default_send records whether the route
// came from a null list.
void apply_sends(Voice* v, const XAUDIO2_VOICE_SENDS* sends) {
  // Built in the engine's scratch and copied into the voice's own list,
  // whose room a recycled voice keeps.
  std::vector<Send>& next = v->engine->send_scratch;
  // The scratch list is shared by the engine's voices, so it must be emptied before use and its
  // contents mean nothing after the copy at the end.
  next.clear();
  if (sends == nullptr) {
    // Without a mastering voice the default route is an empty list, and a mastering voice itself
    // gets none, as it has nothing to send to.
    if (v->engine->master != nullptr && v->kind != AudioVoiceKind::Mastering) {
      next.push_back(make_send(v, v->engine->master, 0));
    }
    v->default_send = true;
  } else {
    for (uint32_t i = 0; i < sends->SendCount; ++i) {
      Voice* t = voice_of(sends->pSends[i].pOutputVoice);
      Send s = make_send(v, t, sends->pSends[i].Flags);
      // A send that stays keeps its matrix and filter.
      for (const Send& old : v->sends) {
        // The old list is still intact here because the new one is built beside it. Matching by
        // target keeps a gain set earlier with SetOutputMatrix, and the filter's running state,
        // when the game merely adds or drops another send. The flags are not carried over: they
        // come from the new list.
        if (old.target == t) {
          std::memcpy(s.matrix, old.matrix, sizeof(s.matrix));
          s.filter = old.filter;
          s.state = old.state;
        }
      }
      next.push_back(s);
    }
    v->default_send = false;
  }
  // assign reuses the room the list already has, so a list of up to kSendsKept sends needs no
  // allocation on a voice from the engine's first spares.
  v->sends.assign(next.begin(), next.end());
}

bool effect_chain_valid(const XAUDIO2_EFFECT_CHAIN* effects, uint32_t channels, ReverbEffect** out,
                        uint32_t* outputs) {
  *out = nullptr;
  *outputs = channels;
  // No effect is a valid chain: the outputs set above then stand, a null reverb and as many output
  // channels as inputs.
  if (effects == nullptr || effects->EffectCount == 0) return true;
  if (effects->EffectCount != 1 || effects->pEffectDescriptors == nullptr) return false;
  const XAUDIO2_EFFECT_DESCRIPTOR& d = effects->pEffectDescriptors[0];
  // The reverb is recognised by its C++ type, so a null effect or an object of another class ends
  // in the refusal below. No reference is taken here; CreateSubmixVoice takes one once the voice
  // is certain to be made.
  auto* reverb = dynamic_cast<ReverbEffect*>(d.pEffect);
  if (reverb == nullptr) return false;
  // The reverb takes mono or stereo and gives the same count or 5.1.
  if (channels < 1 || channels > 2) return false;
  if (d.OutputChannels != channels && d.OutputChannels != 6) return false;
  *out = reverb;
  *outputs = d.OutputChannels;
  return true;
}

// The settings a submix's reverb starts with. CreateSubmixVoice configures the reverb from them,
// so it can be mixed before the game has sent parameters of its own. The braces clear whatever
// field is not named below.
XAUDIO2FX_REVERB_PARAMETERS reverb_defaults() {
  XAUDIO2FX_REVERB_PARAMETERS p{};
  p.WetDryMix = 100.0f;
  p.ReflectionsDelay = 5;
  p.ReverbDelay = 5;
  p.RearDelay = 5;
  p.PositionLeft = 6;
  p.PositionRight = 6;
  p.PositionMatrixLeft = 27;
  p.PositionMatrixRight = 27;
  p.EarlyDiffusion = 8;
  p.LateDiffusion = 8;
  p.LowEQGain = 8;
  p.LowEQCutoff = 4;
  p.HighEQGain = 8;
  p.HighEQCutoff = 4;
  p.RoomFilterFreq = 5000.0f;
  p.RoomFilterMain = 0.0f;
  p.RoomFilterHF = 0.0f;
  p.ReflectionsGain = 0.0f;
  p.ReverbGain = 0.0f;
  p.DecayTime = 1.0f;
  p.Density = 100.0f;
  p.RoomSize = 100.0f;
  return p;
}

// A source voice object made as new for the spares, keeping the room of
// its send list.
void spare_source(Engine* e, Voice* v) {
  // The voice must be a source voice, as the cast is unchecked. Its send list is moved out before
  // the destructor runs, since the destructor would free that room, and is handed back after the
  // object has been built again in the same memory.
  auto* s = static_cast<SourceVoice*>(v);
  std::vector<Send> sends = std::move(s->sends);
  sends.clear();
  s->~SourceVoice();
  // Building the object anew returns every field to its default, so a queue, a started flag, a
  // stall or a counted position cannot leak into the voice's next life. A field added to the voice
  // later is covered without a change here.
  new (s) SourceVoice;
  s->sends = std::move(sends);
  e->spare_sources.push_back(s);
}

// A source voice object: a spare, or a new one once they are all in use.
Voice* take_source(Engine* e) {
  // The newest spare is taken from the back, which costs no shifting. A voice made because the
  // spares ran out joins them later, once it has been destroyed and has left the graveyard.
  if (e->spare_sources.empty()) return make_source_voice();
  Voice* v = e->spare_sources.back();
  e->spare_sources.pop_back();
  return v;
}

// Takes a voice out of everything that holds its pointer: the voice list, the waiting operations,
// the other voices' sends and the master slot. The mixer, apply_op and info_of follow those
// pointers unchecked, so all of them must be gone before the object can be reused or deleted.
// order_dirty makes the next full pass rebuild the submix order, which also holds raw pointers.
void forget_voice(Engine* e, Voice* v) {
  e->order_dirty = true;
  e->voices.erase(std::remove(e->voices.begin(), e->voices.end(), v), e->voices.end());
  e->ops.erase(std::remove_if(e->ops.begin(), e->ops.end(), [v](const Op& op) { return op.voice == v; }),
               e->ops.end());
  for (Voice* other : e->voices) {
    other->sends.erase(std::remove_if(other->sends.begin(), other->sends.end(),
                                      [v](const Send& s) { return s.target == v; }),
                       other->sends.end());
  }
  if (e->master == v) e->master = nullptr;
  // Destroyed voices are kept, so a later call is caught; the oldest go
  // once many have gathered, a source voice back to the spares.
  e->graveyard.push_back(v);
  // The push comes before the trim, so the list briefly holds 65 entries; make_engine reserves
  // that one extra. Submix and mastering voices have no spares and are deleted.
  if (e->graveyard.size() > kGraveyardVoices) {
    Voice* oldest = e->graveyard.front();
    e->graveyard.erase(e->graveyard.begin());
    if (oldest->kind == AudioVoiceKind::Source) {
      spare_source(e, oldest);
    } else {
      delete oldest;
    }
  }
}

// ---- Voice calls ----------------------------------------------------------------------------

HRESULT voice_set_output_voices(Voice* v, const XAUDIO2_VOICE_SENDS* sends) {
  // Routing changes take effect inside this call, not at the next pass, which is why the interface
  // passes no operation set. A refused list leaves the old routing untouched.
  if (!enter(v, "SetOutputVoices")) return XAUDIO2_E_INVALID_CALL;
  if (!sends_valid(v, sends)) return XAUDIO2_E_INVALID_CALL;
  apply_sends(v, sends);
  return S_OK;
}

HRESULT voice_set_effect_parameters(Voice* v, UINT32 effect, const void* parameters, UINT32 bytes, UINT32 set) {
  if (!enter(v, "SetEffectParameters")) return XAUDIO2_E_INVALID_CALL;
  // A voice carries at most one effect, so index 0 is the sole valid one. The byte count must
  // match exactly, because the block is copied whole into the operation.
  if (v->effect == nullptr || effect != 0 || parameters == nullptr ||
      bytes != sizeof(XAUDIO2FX_REVERB_PARAMETERS)) {
    return XAUDIO2_E_INVALID_CALL;
  }
  Op op = base_op(v, AudioCall::SetEffectParameters, set);
  std::memcpy(&op.reverb, parameters, sizeof(op.reverb));
  const char* field = nullptr;
  // The ranges are checked when the call is made, so the caller gets the error and apply_op can
  // configure the reverb without checking again. On failure field names the offending parameter
  // for the message.
  if (!reverb_parameters_valid(op.reverb, &field)) {
    char detail[96];
    std::snprintf(detail, sizeof(detail), "reverb field %s outside its range on voice #%u", field, v->id);
    violation("audio.reverb.parameter_range", detail);
    return XAUDIO2_E_INVALID_CALL;
  }
  // The decay time is copied to value purely for the log; the reverb itself is configured from
  // op.reverb.
  op.value = op.reverb.DecayTime;
  queue_op(v, op);
  return S_OK;
}

HRESULT voice_set_filter(Voice* v, IXAudio2Voice* destination, const XAUDIO2_FILTER_PARAMETERS* p, UINT32 set) {
  if (!enter(v, "SetOutputFilterParameters")) return XAUDIO2_E_INVALID_CALL;
  if (p == nullptr || p->Type > NotchFilter) return XAUDIO2_E_INVALID_CALL;
  Send* s = find_send(v, destination);
  if (s == nullptr) return XAUDIO2_E_INVALID_CALL;
  char detail[96];
  // A send must have been made with the filter flag to take filter parameters, so this is checked
  // ahead of the parameter ranges, and the message names both ends of the send.
  if ((s->flags & XAUDIO2_SEND_USEFILTER) == 0) {
    std::snprintf(detail, sizeof(detail), "voice #%u filters its send to #%u, made without the filter flag", v->id,
                  s->target->id);
    violation("audio.route.filter_without_usefilter", detail);
    return XAUDIO2_E_INVALID_CALL;
  }
  // The test is written as a negated range so that a NaN, which fails every comparison, is refused
  // too. The frequency test below works the same way.
  if (!(p->OneOverQ > 0.0f && p->OneOverQ <= 1.5f)) {
    std::snprintf(detail, sizeof(detail), "1/Q %g on voice #%u", static_cast<double>(p->OneOverQ), v->id);
    violation("audio.filter.one_over_q", detail);
    return XAUDIO2_E_INVALID_CALL;
  }
  if (!(p->Frequency >= 0.0f && p->Frequency <= 1.0f)) {
    std::snprintf(detail, sizeof(detail), "frequency %g on voice #%u", static_cast<double>(p->Frequency), v->id);
    violation("audio.filter.frequency", detail);
    return XAUDIO2_E_INVALID_CALL;
  }
  Op op = base_op(v, AudioCall::SetOutputFilterParameters, set);
  // The send is settled now, so a null destination has become a definite target. apply_op looks it
  // up again by that target; if the routing has dropped the send by then, the change has no
  // effect.
  op.destination = s->target;
  op.filter = *p;
  op.value = p->Frequency;
  queue_op(v, op);
  return S_OK;
}

HRESULT voice_set_volume(Voice* v, float volume, UINT32 set) {
  if (!enter(v, "SetVolume")) return XAUDIO2_E_INVALID_CALL;
  // Negative volumes pass, as the limit is on the magnitude, and a NaN is refused by the negated
  // comparison.
  if (!(std::fabs(volume) <= 16777216.0f)) return XAUDIO2_E_INVALID_CALL;
  Op op = base_op(v, AudioCall::SetVolume, set);
  op.value = volume;
  queue_op(v, op);
  return S_OK;
}

HRESULT voice_set_matrix(Voice* v, IXAudio2Voice* destination, UINT32 source_channels, UINT32 destination_channels,
                         const float* matrix, UINT32 set) {
  if (!enter(v, "SetOutputMatrix")) return XAUDIO2_E_INVALID_CALL;
  // Caught before find_send, which would return null here as it does for an unknown destination
  // and so lose the specific report. A voice with no send at all passes this test and is refused
  // just below.
  if (destination == nullptr && v->sends.size() > 1) {
    char detail[96];
    std::snprintf(detail, sizeof(detail), "voice #%u has %zu sends", v->id, v->sends.size());
    violation("audio.route.null_matrix_destination", detail);
    return XAUDIO2_E_INVALID_CALL;
  }
  Send* s = find_send(v, destination);
  if (s == nullptr || matrix == nullptr) return XAUDIO2_E_INVALID_CALL;
  // Both counts must match the real voices: they set the number of floats copied below and the row
  // length with which the matrix is read. A stereo voice into 6 channels takes 2 x 6 = 12 floats.
  if (source_channels != v->out_channels || destination_channels != s->target->in_channels) {
    return XAUDIO2_E_INVALID_CALL;
  }
  Op op = base_op(v, AudioCall::SetOutputMatrix, set);
  op.destination = s->target;
  op.source_channels = source_channels;
  op.destination_channels = destination_channels;
  std::memcpy(op.matrix, matrix, sizeof(float) * source_channels * destination_channels);
  queue_op(v, op);
  return S_OK;
}

// Destroys the voice even when the order of destruction is wrong; the violation is a report, not a
// refusal. The object itself lives on in the graveyard with alive false, which is what enter tests
// on a later call.
void voice_destroy(Voice* v) {
  if (!enter(v, "DestroyVoice")) return;
  Engine* e = v->engine;
  for (Voice* other : e->voices) {
    if (other == v) continue;
    const bool target = std::any_of(other->sends.begin(), other->sends.end(),
                                    [v](const Send& s) { return s.target == v; });
    // Destroying a target before its senders breaks the order, and a mastering voice must go after
    // all the others, whether or not they send to it. The first offender found is reported and the
    // loop stops, so one call gives at most one violation.
    if (target || v->kind == AudioVoiceKind::Mastering) {
      char detail[96];
      std::snprintf(detail, sizeof(detail), "%s voice #%u destroyed while %s voice #%u %s", kind_name(v->kind),
                    v->id, kind_name(other->kind), other->id, target ? "sends to it" : "is alive");
      violation("audio.voice.destroy_order", detail);
      break;
    }
  }
  log_call(AudioCall::DestroyVoice, v->id, 0, 0.0f, e->quanta);
  v->alive = false;
  if (v->effect != nullptr) {
    // Gives back the reference CreateSubmixVoice took. Clearing the pointer afterwards keeps a
    // later clean-up from releasing it twice.
    v->effect->Release();
    v->effect = nullptr;
  }
  v->queue.clear();
  World& w = world();
  ++w.counters.voices_destroyed;
  --w.counters.voices_alive;
  // Last, because the calls above still use the voice as a member of its engine.
  forget_voice(e, v);
}

HRESULT source_start(Voice* v, bool start, UINT32 set) {
  // Start and Stop share this path and differ in the operation queued. Neither touches the queue
  // or the play position, so a stopped voice keeps its place.
  if (!enter(v, start ? "Start" : "Stop")) return XAUDIO2_E_INVALID_CALL;
  queue_op(v, base_op(v, start ? AudioCall::Start : AudioCall::Stop, set));
  return S_OK;
}

HRESULT refuse_buffer(Voice* v, const char* rule, const char* what) {
  char detail[128];
  std::snprintf(detail, sizeof(detail), "buffer for voice #%u: %s", v->id, what);
  violation(rule, detail);
  return XAUDIO2_E_INVALID_CALL;
}

// Buffers are queued directly, not as operations, so they wait for no commit. The checks run from
// the cheap ones to those that need the frame count, and the voice is not changed until all have
// passed. A refusal therefore leaves the queue as it was.
HRESULT source_submit(Voice* v, const XAUDIO2_BUFFER* b, const XAUDIO2_BUFFER_WMA* wma) {
  if (!enter(v, "SubmitSourceBuffer")) return XAUDIO2_E_INVALID_CALL;
  World& w = world();
  HRESULT hr = S_OK;
  // An armed fault wins over the argument checks, so a test gets the result it asked for whatever
  // buffer the game submits.
  if (fault_take(&w.fail_submit, &hr)) return hr;
  if (b == nullptr || b->pAudioData == nullptr || b->AudioBytes == 0) {
    return refuse_buffer(v, "audio.buffer.empty", "no data");
  }
  // The test comes before the push: with 63 waiting the buffer is taken as the 64th, with 64
  // waiting it is refused.
  if (v->queue.size() >= XAUDIO2_MAX_QUEUED_BUFFERS) {
    return refuse_buffer(v, "audio.buffer.queue_full", "more than 64 buffers queued");
  }
  const bool packets = v->format.wFormatTag == WAVE_FORMAT_WMAUDIO2;
  if (packets) {
    if (wma == nullptr || wma->PacketCount == 0 || wma->pDecodedPacketCumulativeBytes == nullptr) {
      return refuse_buffer(v, "audio.xwma.table", "no decoded-packet table");
    }
    for (uint32_t i = 1; i < wma->PacketCount; ++i) {
      // The entries are running totals of decoded bytes, so they may repeat but not fall. A table
      // of 4096, 8192, 8192 passes; 4096, 2048 is refused.
      if (wma->pDecodedPacketCumulativeBytes[i] < wma->pDecodedPacketCumulativeBytes[i - 1]) {
        return refuse_buffer(v, "audio.xwma.table", "the decoded-packet table decreases");
      }
    }
    // The product is taken in 64 bits, as a large packet count times the block size could wrap in
    // 32 bits and slip under the byte count.
    if (uint64_t{wma->PacketCount} * v->format.nBlockAlign > b->AudioBytes) {
      return refuse_buffer(v, "audio.xwma.size", "more packets than bytes");
    }
  } else if (b->AudioBytes % v->format.nBlockAlign != 0) {
    return refuse_buffer(v, "audio.buffer.alignment", "size not a multiple of the block alignment");
  }
  const uint32_t frames = buffer_frames(v, *b, packets ? wma : nullptr);
  if (frames == 0) return refuse_buffer(v, "audio.buffer.empty", "no whole sample");
  // A PlayLength of 0 means the whole buffer, so a start position without a length is refused
  // instead of being read as "from here to the end".
  if (b->PlayLength == 0 && b->PlayBegin != 0) {
    return refuse_buffer(v, "audio.buffer.play_begin_without_length", "PlayBegin set with PlayLength 0");
  }
  // The end is exclusive and computed in 64 bits so the sum cannot wrap. For 1000 frames, begin
  // 200 with length 800 ends at 1000 and passes; length 801 is refused.
  const uint64_t play_end = b->PlayLength != 0 ? uint64_t{b->PlayBegin} + b->PlayLength : frames;
  if (b->PlayBegin >= frames || play_end > frames) {
    return refuse_buffer(v, "audio.buffer.region", "play region outside the buffer");
  }
  QueuedBuffer q{};
  // The descriptor is copied, but it still points at the caller's audio bytes, and the packet
  // table is likewise kept by pointer. Both must stay in memory until the buffer has left the
  // queue.
  q.desc = *b;
  q.table = packets ? wma->pDecodedPacketCumulativeBytes : nullptr;
  q.packets = packets ? wma->PacketCount : 0;
  q.frames = frames;
  q.play_end = static_cast<uint32_t>(play_end);
  if (b->LoopCount == 0) {
    if (b->LoopBegin != 0 || b->LoopLength != 0) {
      return refuse_buffer(v, "audio.buffer.loop_without_count", "loop region without a loop count");
    }
  } else {
    // A LoopLength of 0 runs to the end of the buffer. The loop has to overlap the play region but
    // may begin before it: with play region 200 to 1000, a loop from 100 to 600 passes, while one
    // from 0 to 200 ends where play begins and is refused.
    const uint64_t loop_end = b->LoopLength != 0 ? uint64_t{b->LoopBegin} + b->LoopLength : frames;
    if (loop_end > frames || b->LoopBegin >= loop_end || b->LoopBegin >= play_end || loop_end <= b->PlayBegin) {
      return refuse_buffer(v, "audio.buffer.region", "loop region outside the play region");
    }
    if (packets && (b->LoopBegin != 0 || loop_end != frames)) {
      return refuse_buffer(v, "audio.xwma.loop", "a packet buffer loops only as a whole");
    }
    q.loop_begin = b->LoopBegin;
    q.loop_end = static_cast<uint32_t>(loop_end);
  }
  q.loops_left = b->LoopCount;
  // The play cursor belongs to the buffer at the front. It is set here when this buffer becomes
  // the front one at once; with others ahead, moving it would make the buffer now playing jump.
  if (v->queue.empty()) {
    v->frame = b->PlayBegin;
    v->packet_cursor = 0;
  }
  v->queue.push_back(q);
  ++w.counters.buffers_submitted;
  log_call(AudioCall::SubmitSourceBuffer, v->id, 0, static_cast<float>(frames), v->engine->quanta);
  return S_OK;
}

void source_state(Voice* v, XAUDIO2_VOICE_STATE* state) {
  if (state == nullptr) return;
  // A destroyed voice yields a cleared state, so the caller reads no buffers queued and no context
  // instead of leftovers.
  if (!enter(v, "GetState")) {
    *state = XAUDIO2_VOICE_STATE{};
    return;
  }
  state->pCurrentBufferContext = v->queue.empty() ? nullptr : v->queue.front().desc.pContext;
  state->BuffersQueued = static_cast<UINT32>(v->queue.size());
  state->SamplesPlayed = v->samples_played;
}

HRESULT source_set_ratio(Voice* v, float ratio, UINT32 set) {
  if (!enter(v, "SetFrequencyRatio")) return XAUDIO2_E_INVALID_CALL;
  // Unlike the other range checks, this one reports the value and carries on with a clamped one:
  // with a maximum of 2, a ratio of 3 is queued as 2 and the call succeeds. NaN becomes 1, because
  // clamp would pass it through. CreateSourceVoice ensures max_ratio is not below the minimum,
  // which clamp needs.
  if (!(ratio >= XAUDIO2_MIN_FREQ_RATIO && ratio <= v->max_ratio)) {
    char detail[96];
    std::snprintf(detail, sizeof(detail), "ratio %g on voice #%u (max %g)", static_cast<double>(ratio), v->id,
                  static_cast<double>(v->max_ratio));
    violation("audio.voice.ratio_clamped", detail);
    ratio = std::isnan(ratio) ? 1.0f : std::clamp(ratio, XAUDIO2_MIN_FREQ_RATIO, v->max_ratio);
  }
  Op op = base_op(v, AudioCall::SetFrequencyRatio, set);
  op.value = ratio;
  queue_op(v, op);
  return S_OK;
}

// ---- Operations -----------------------------------------------------------------------------

// A source voice's first matrix: where it leans, by the sums of the two
// front rows (a lean under 1 % counts as neither side).
void count_positioned(Voice* v, const Op& op) {
  // The flag is set first, so a voice is counted once however many matrices follow, and also when
  // the destination is mono and has no sides to compare.
  v->positioned = true;
  harness::AudioCounters& c = world().counters;
  ++c.positioned_voices;
  if (op.destination_channels < 2) return;
  float left = 0.0f;
  float right = 0.0f;
  for (uint32_t s = 0; s < op.source_channels; ++s) {
    left += op.matrix[0 * op.source_channels + s];
    right += op.matrix[1 * op.source_channels + s];
  }
  // Mono into stereo at 0.8 and 0.4 counts as left, since 0.8 exceeds 0.404. At 1.0 and 0.995
  // neither test holds, as 0.995 x 1.01 is about 1.005.
  if (left > right * 1.01f) ++c.positioned_left;
  if (right > left * 1.01f) ++c.positioned_right;
}

// Carries out one queued change at the start of a pass. The values were checked when the call was
// made, so nothing is refused here. Matrix and filter changes are matched to a send by target and
// do nothing if that send is gone.
void apply_op(const Op& op) {
  Voice* v = op.voice;
  switch (op.call) {
    case AudioCall::Start: v->started = true; break;
    case AudioCall::Stop: v->started = false; break;
    case AudioCall::SetVolume: v->volume = op.value; break;
    case AudioCall::SetFrequencyRatio: v->ratio = op.value; break;
    case AudioCall::SetOutputMatrix:
      for (Send& s : v->sends) {
        if (s.target == op.destination) {
          // The whole array is cleared first because the new matrix may fill just part of it.
          std::fill(s.matrix, s.matrix + kMaxChannels * kMaxChannels, 0.0f);
          std::memcpy(s.matrix, op.matrix, sizeof(float) * op.source_channels * op.destination_channels);
        }
      }
      if (v->kind == AudioVoiceKind::Source && !v->positioned) count_positioned(v, op);
      break;
    case AudioCall::SetOutputFilterParameters:
      for (Send& s : v->sends) {
        if (s.target == op.destination) s.filter = op.filter;
      }
      break;
    case AudioCall::SetEffectParameters:
      v->reverb = op.reverb;
      // Runs after the new parameters are stored, since the reverb's working state is derived from
      // them together with the voice's rate and channel counts.
      reverb_configure(&v->reverb_state, v->reverb, v->rate, v->in_channels, v->effect_outputs);
      break;
    default: break;
  }
}

// ---- The world's settings ----------------------------------------------------------------------

void apply_settings(World& w) {
  // Starting from the default device means an unset or unreadable setting leaves a usable one.
  // audio_reset calls this again, so a device chosen through audio_set_device does not outlive a
  // reset.
  w.device = harness::AudioDevice{};
  if (const char* text = setting("ZORVANE_AUDIO")) {
    harness::AudioDevice d;
    if (harness::audio_parse_device(text, &d)) {
      w.device = d;
    } else {
      std::fprintf(stderr, "zorvane: audio: unknown ZORVANE_AUDIO \"%s\"; using 2@48000\n", text);
    }
  }
  const char* wav = setting("ZORVANE_AUDIO_WAV");
  w.wav_path = wav != nullptr ? wav : "";
}

// Runs once at exit and prints the totals. Voices alive are counted from the engines' own lists,
// and whatever is still in them is named as leaked. The capture file is closed last if it is open.
void summary_at_exit() {
  World& w = world();
  uint32_t alive = 0;
  for (Engine* e : w.engines) alive += static_cast<uint32_t>(e->voices.size());
  char device[32];
  if (w.device.present) {
    std::snprintf(device, sizeof(device), "%u@%u", w.device.channels, w.device.rate);
  } else {
    std::snprintf(device, sizeof(device), "none");
  }
  // mix_rate is 0 until a mastering voice has been made, so the division is guarded.
  const double seconds = w.mix_rate != 0 ? static_cast<double>(w.frames_mixed) / w.mix_rate : 0.0;
  std::fprintf(stderr,
               "zorvane: audio: device %s, %u engine(s) made, %u alive; %u source voices made, %u voices alive; "
               "positioned %u (%u left, %u right); %.2f s mixed at %u Hz, peak %.4f, %llu clipped\n",
               device, w.counters.engines_created, w.counters.engines_alive, w.voices_made, alive,
               w.counters.positioned_voices, w.counters.positioned_left, w.counters.positioned_right, seconds,
               w.mix_rate, static_cast<double>(w.peak), static_cast<unsigned long long>(w.clipped));
  for (Engine* e : w.engines) {
    for (Voice* v : e->voices) {
      std::fprintf(stderr, "zorvane: audio: leaked %s voice #%u\n", kind_name(v->kind), v->id);
    }
  }
  if (w.wav != nullptr) wav_close(w);
}

void register_summary(World& w) {
  // Engines may come and go many times in a run; the flag keeps the exit handler from being
  // entered once per engine.
  if (w.summary_registered) return;
  w.summary_registered = true;
  plat::run_at_exit(summary_at_exit);
}

// Engines are appended as they are made, so the last one is the newest. The harness calls that
// render or list voices work on this one.
Engine* newest_engine() {
  World& w = world();
  return w.engines.empty() ? nullptr : w.engines.back();
}

HRESULT make_engine(REFIID iid, void** object) {
  if (!IsEqualGUID(iid, IID_IXAudio2) && !IsEqualGUID(iid, IID_IUnknown)) return E_NOINTERFACE;
  World& w = world();
  auto* e = new Engine;
  // The lists a running game changes every frame have their room now.
  e->voices.reserve(kSpareSources);
  e->graveyard.reserve(kGraveyardVoices + 1);
  e->spare_sources.reserve(kSpareSources + kGraveyardVoices + 1);
  e->ops.reserve(1024);
  e->order.reserve(64);
  e->send_scratch.reserve(kSendsKept);
  for (uint32_t i = 0; i < kSpareSources; ++i) {
    Voice* v = make_source_voice();
    v->sends.reserve(kSendsKept);
    e->spare_sources.push_back(v);
  }
  w.engines.push_back(e);
  ++w.counters.engines_created;
  ++w.counters.engines_alive;
  register_summary(w);
  *object = static_cast<IXAudio2*>(e);
  return S_OK;
}

HRESULT make_reverb(REFIID iid, void** object) {
  if (!IsEqualGUID(iid, IID_IUnknown)) return E_NOINTERFACE;
  *object = static_cast<IUnknown*>(new ReverbEffect);
  return S_OK;
}

}  // namespace

// ---- World ------------------------------------------------------------------------------

World& world() {
  // The one shared state, made on first use. loaded is set before the settings are read, so a call
  // that came back here meanwhile would get the world and not start loading again.
  static World w;
  if (!w.loaded) {
    w.loaded = true;
    apply_settings(w);
  }
  return w;
}

void log_call(AudioCall call, uint32_t voice, uint32_t set, float value, uint64_t pass) {
  World& w = world();
  // log_on has three states: below 0 means the trace setting has not been asked yet, 0 is off and
  // 1 is on. The setting is read at the first call logged, and audio_log_enable overrides it by
  // storing 0 or 1 directly.
  if (w.log_on < 0) {
    w.log_on = setting_item("ZORVANE_TRACE", "audio") || setting_item("ZORVANE_TRACE", "1");
  }
  if (w.log_on == 1) w.log.push(harness::AudioRecord{call, voice, set, value, pass});
}

// Tells whether a call must fail now, and with what result. A count of 2 fails the next two calls
// and then lets them pass; a negative count is never decremented and fails them until it is
// replaced. A result of 0 would read as success, so it is swapped for an invalid-call error.
bool fault_take(Fault* f, HRESULT* hr) {
  if (f->count == 0) return false;
  if (f->count > 0) --f->count;
  *hr = f->hr != 0 ? f->hr : XAUDIO2_E_INVALID_CALL;
  return true;
}

// The voice classes sit in the unnamed namespace, so code outside it makes voices through these
// three functions. The caller fills in the engine, kind and formats.
Voice* make_source_voice() { return new SourceVoice; }
Voice* make_submix_voice() { return new SubmixVoice; }
Voice* make_mastering_voice() { return new MasteringVoice; }
// The interface and the Voice record are separate bases of the same object, so a dynamic cast is
// needed to cross between them. An interface that is not one of these voices gives null, as does a
// null one.
Voice* voice_of(IXAudio2Voice* face) { return face != nullptr ? dynamic_cast<Voice*>(face) : nullptr; }

// ---- Reverb object ---------------------------------------------------------------------------

HRESULT ReverbEffect::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (!IsEqualGUID(iid, IID_IUnknown)) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  *object = static_cast<IUnknown*>(this);
  return S_OK;
}
ULONG ReverbEffect::AddRef() { return ++refs; }
ULONG ReverbEffect::Release() {
  const ULONG left = --refs;
  // The count is copied before the delete, as the member is gone afterwards.
  if (left == 0) delete this;
  return left;
}

// ---- Engine -------------------------------------------------------------------------------

HRESULT Engine::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (!IsEqualGUID(iid, IID_IXAudio2) && !IsEqualGUID(iid, IID_IUnknown)) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  *object = static_cast<IXAudio2*>(this);
  return S_OK;
}

ULONG Engine::AddRef() { return ++refs; }

// The last release ends the engine. Passes already due are mixed first, then voices still alive
// are reported and freed, followed by the graveyard and the spares. A source voice is in exactly
// one of these lists at a time, so nothing is deleted twice.
ULONG Engine::Release() {
  const ULONG left = --refs;
  if (left != 0) return left;
  pump();
  World& w = world();
  if (!voices.empty()) {
    char detail[96];
    std::snprintf(detail, sizeof(detail), "%zu voices alive when the engine was released", voices.size());
    violation("audio.engine.voices_alive", detail);
    for (Voice* v : voices) {
      std::fprintf(stderr, "zorvane: audio: leaked %s voice #%u\n", kind_name(v->kind), v->id);
      v->alive = false;
      if (v->effect != nullptr) v->effect->Release();
      v->effect = nullptr;
      --w.counters.voices_alive;
      delete v;
    }
    voices.clear();
  }
  for (Voice* v : graveyard) delete v;
  graveyard.clear();
  for (Voice* v : spare_sources) delete v;
  spare_sources.clear();
  if (w.wav != nullptr) wav_close(w);
  // The engine leaves the world's list before it is deleted, because the harness calls and the
  // exit summary walk that list.
  w.engines.erase(std::remove(w.engines.begin(), w.engines.end(), this), w.engines.end());
  --w.counters.engines_alive;
  delete this;
  return 0;
}

HRESULT Engine::GetDeviceCount(UINT32* count) {
  pump();
  if (count == nullptr) return E_INVALIDARG;
  *count = world().device.present ? 1 : 0;
  return S_OK;
}

HRESULT Engine::GetDeviceDetails(UINT32 index, XAUDIO2_DEVICE_DETAILS* details) {
  pump();
  const harness::AudioDevice& d = world().device;
  // Details need an initialised engine, whereas GetDeviceCount answers before that.
  if (!initialized || details == nullptr) return XAUDIO2_E_INVALID_CALL;
  if (!d.present || index != 0) return XAUDIO2_E_INVALID_CALL;
  *details = XAUDIO2_DEVICE_DETAILS{};
  std::swprintf(details->DeviceID, 256, L"zorvane-audio-0");
  std::swprintf(details->DisplayName, 256, L"Headless Speakers");
  details->Role = 0xF;  // every role
  WAVEFORMATEX& f = details->OutputFormat.Format;
  f.wFormatTag = 0xFFFE;
  f.nChannels = static_cast<WORD>(d.channels);
  f.nSamplesPerSec = d.rate;
  f.wBitsPerSample = 32;
  // The sizes follow from 32-bit samples: a 2@48000 device gives a block of 8 bytes and 384000
  // bytes a second.
  f.nBlockAlign = static_cast<WORD>(4 * d.channels);
  f.nAvgBytesPerSec = f.nBlockAlign * d.rate;
  f.cbSize = 22;
  details->OutputFormat.wValidBitsPerSample = 32;
  details->OutputFormat.dwChannelMask = d.mask;
  return S_OK;
}

HRESULT Engine::Initialize(UINT32 flags, UINT32) {
  if (initialized || flags != 0) return XAUDIO2_E_INVALID_CALL;
  initialized = true;
  // The clock reading is the origin from which pump counts the passes owed, so it is taken
  // together with resetting quanta. A second Initialize is refused, as it would move that origin
  // under running voices.
  start_ns = clock_now_ns();
  quanta = 0;
  return S_OK;
}

HRESULT Engine::CreateSourceVoice(IXAudio2SourceVoice** out, const WAVEFORMATEX* format, UINT32 flags,
                                  float max_frequency_ratio, IXAudio2VoiceCallback*, const XAUDIO2_VOICE_SENDS* sends,
                                  const XAUDIO2_EFFECT_CHAIN* effects) {
  pump();
  if (out == nullptr) return XAUDIO2_E_INVALID_CALL;
  *out = nullptr;
  World& w = world();
  HRESULT hr = S_OK;
  // Taken after the output pointer has been cleared, so an injected failure looks like a real one
  // to the caller: an error and a null voice.
  if (fault_take(&w.fail_source, &hr)) return hr;
  if (!initialized || master == nullptr || format == nullptr || flags != 0) return XAUDIO2_E_INVALID_CALL;
  if (effects != nullptr && effects->EffectCount != 0) return XAUDIO2_E_INVALID_CALL;
  const WAVEFORMATEX& f = *format;
  bool known = false;
  // The block size must agree with the sample format, since the frame count of a buffer is worked
  // out from it: 16-bit stereo needs 4 bytes, float stereo 8. For packet data the block is a
  // packet, so any size but zero is accepted.
  switch (f.wFormatTag) {
    case WAVE_FORMAT_PCM:
      known = (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
      break;
    case WAVE_FORMAT_IEEE_FLOAT: known = f.wBitsPerSample == 32 && f.nBlockAlign == f.nChannels * 4; break;
    case WAVE_FORMAT_WMAUDIO2: known = f.nBlockAlign != 0; break;
    default: break;
  }
  if (!known || f.nChannels == 0 || f.nChannels > kMaxChannels || f.nSamplesPerSec < kMinRate ||
      f.nSamplesPerSec > kMaxRate) {
    return XAUDIO2_E_INVALID_CALL;
  }
  if (!(max_frequency_ratio >= XAUDIO2_MIN_FREQ_RATIO && max_frequency_ratio <= XAUDIO2_MAX_FREQ_RATIO)) {
    return XAUDIO2_E_INVALID_CALL;
  }
  // The object is taken after the format checks, so the route check is the one failure that has to
  // put it back. Its id is drawn after that, so a refused voice uses up no id.
  Voice* v = take_source(this);
  v->engine = this;
  v->kind = AudioVoiceKind::Source;
  v->format = f;
  // The copied format ends at the base structure, so the size of the extra bytes that follow it in
  // the caller's memory is set to zero.
  v->format.cbSize = 0;
  v->in_channels = f.nChannels;
  v->out_channels = f.nChannels;
  v->rate = f.nSamplesPerSec;
  v->max_ratio = max_frequency_ratio;
  if (!sends_valid(v, sends)) {
    spare_source(this, v);
    return XAUDIO2_E_INVALID_CALL;
  }
  v->id = w.next_voice_id++;
  apply_sends(v, sends);
  if (w.stall_next) {
    v->stalled = true;
    // The stall request is spent by the first voice that is really made; attempts that failed
    // above leave it waiting.
    w.stall_next = false;
  }
  voices.push_back(v);
  ++w.counters.source_voices_made;
  ++w.counters.voices_alive;
  ++w.voices_made;
  log_call(AudioCall::CreateSourceVoice, v->id, 0, static_cast<float>(f.nSamplesPerSec), quanta);
  *out = static_cast<SourceVoice*>(v);
  return S_OK;
}

HRESULT Engine::CreateSubmixVoice(IXAudio2SubmixVoice** out, UINT32 channels, UINT32 rate, UINT32 flags,
                                  UINT32 processing_stage, const XAUDIO2_VOICE_SENDS* sends,
                                  const XAUDIO2_EFFECT_CHAIN* effects) {
  pump();
  if (out == nullptr) return XAUDIO2_E_INVALID_CALL;
  *out = nullptr;
  if (!initialized || master == nullptr || flags != 0) return XAUDIO2_E_INVALID_CALL;
  if (channels == 0 || channels > kMaxChannels || rate < kMinRate || rate > kMaxRate) return XAUDIO2_E_INVALID_CALL;
  ReverbEffect* effect = nullptr;
  uint32_t outputs = channels;
  if (!effect_chain_valid(effects, channels, &effect, &outputs)) return XAUDIO2_E_INVALID_CALL;
  Voice* v = make_submix_voice();
  v->engine = this;
  v->kind = AudioVoiceKind::Submix;
  v->in_channels = channels;
  v->out_channels = outputs;
  v->rate = rate;
  v->stage = processing_stage;
  if (!sends_valid(v, sends)) {
    // The effect has not been referenced yet at this point, so deleting the voice is all the
    // clean-up needed.
    delete v;
    return XAUDIO2_E_INVALID_CALL;
  }
  World& w = world();
  v->id = w.next_voice_id++;
  apply_sends(v, sends);
  if (effect != nullptr) {
    // The voice holds its own reference, so the caller may release the effect as soon as this
    // returns. The output count of the effect is also the voice's out_channels, which the send
    // matrices were shaped by just above.
    effect->AddRef();
    v->effect = effect;
    v->effect_outputs = outputs;
    v->reverb = reverb_defaults();
    reverb_configure(&v->reverb_state, v->reverb, rate, channels, outputs);
  }
  // Room for one pass of samples. mix_pass clears it and then the senders add into it, so its size
  // must not change while the voice lives.
  v->input.assign(static_cast<size_t>(quantum_frames(rate)) * channels, 0.0f);
  voices.push_back(v);
  order_dirty = true;
  ++w.counters.voices_alive;
  *out = static_cast<SubmixVoice*>(v);
  return S_OK;
}

HRESULT Engine::CreateMasteringVoice(IXAudio2MasteringVoice** out, UINT32 channels, UINT32 rate, UINT32 flags,
                                     UINT32 device, const XAUDIO2_EFFECT_CHAIN* effects) {
  pump();
  if (out == nullptr) return XAUDIO2_E_INVALID_CALL;
  *out = nullptr;
  World& w = world();
  // One mastering voice at a time, and none without a device. As the other create calls need a
  // master, a run with the device set to none gets no voices at all.
  if (!initialized || master != nullptr || flags != 0 || !w.device.present || device != 0) {
    return XAUDIO2_E_INVALID_CALL;
  }
  if (effects != nullptr && effects->EffectCount != 0) return XAUDIO2_E_INVALID_CALL;
  // The default values are replaced by the device's before the range check, so they are not judged
  // as zero. On a 2@48000 device, defaults for both give 2 channels at 48000 Hz.
  if (channels == XAUDIO2_DEFAULT_CHANNELS) channels = w.device.channels;
  if (rate == XAUDIO2_DEFAULT_SAMPLERATE) rate = w.device.rate;
  if (channels == 0 || channels > kMaxChannels || rate < kMinRate || rate > kMaxRate) return XAUDIO2_E_INVALID_CALL;
  Voice* v = make_mastering_voice();
  v->engine = this;
  v->kind = AudioVoiceKind::Mastering;
  v->in_channels = channels;
  v->out_channels = channels;
  v->rate = rate;
  v->id = w.next_voice_id++;
  v->input.assign(static_cast<size_t>(quantum_frames(rate)) * channels, 0.0f);
  voices.push_back(v);
  master = v;
  ++w.counters.voices_alive;
  w.mix_rate = rate;
  // A new mastering voice may have another channel count or rate, so earlier captured samples are
  // dropped instead of being mixed with the new layout.
  w.capture.channels = channels;
  w.capture.rate = rate;
  w.capture.samples.clear();
  w.wav_delay.clear();  // the speakers start silent
  if (!w.wav_path.empty() && w.wav == nullptr) wav_open(w, channels, rate);
  *out = static_cast<MasteringVoice*>(v);
  return S_OK;
}

// Marks the waiting operations of the set; they take effect at the start of the next pass,
// together. An operation queued to the same set after this call waits for another commit. A set
// with nothing in it still succeeds.
HRESULT Engine::CommitChanges(UINT32 operation_set) {
  pump();
  for (Op& op : ops) {
    if (operation_set == XAUDIO2_COMMIT_ALL || op.set == operation_set) op.committed = true;
  }
  ++world().counters.commits;
  log_call(AudioCall::CommitChanges, 0, operation_set, 0.0f, quanta);
  return S_OK;
}

void Engine::pump() {
  World& w = world();
  // In manual mode calls never advance the sound; passes then run through audio_render alone.
  if (w.pump != harness::AudioPump::Clock || !initialized) return;
  constexpr uint64_t kQuantumNs = 1000000000ull / kQuantaPerSecond;
  const uint64_t now = clock_now_ns();
  // The times are unsigned, so a clock reading before the start would make a huge number of passes
  // due.
  if (now < start_ns) return;
  // Each time is rounded down to a quantum before the subtraction, so passes fall due on fixed
  // boundaries of the clock. At 100 quanta a second, a start at 1009 ms and a reading at 1011 ms
  // give 101 - 100 = 1 pass, plus the latency kept mixed ahead.
  const uint64_t due = now / kQuantumNs - start_ns / kQuantumNs + kOutputLatencyQuanta;
  while (quanta < due) mix_pass();
}

// Produces one quantum: the changes due are applied, the inputs cleared, then sources, submixes
// and the master are mixed in that order, so each stage finds its input complete.
void Engine::mix_pass() {
  // Changes of set 0 and of committed sets take effect at the start of the
  // pass, in the order they were made.
  size_t kept = 0;
  // Operations that must wait are moved down over the applied ones, in place and in order. With A
  // in set 0, B in an uncommitted set and C in set 0, A and C are applied and B ends up first in
  // the list.
  for (size_t i = 0; i < ops.size(); ++i) {
    Op& op = ops[i];
    if (op.set == XAUDIO2_COMMIT_NOW || op.committed) {
      apply_op(op);
      log_call(AudioCall::Applied, op.voice->id, op.set, static_cast<float>(op.call), quanta);
    } else {
      if (kept != i) ops[kept] = op;
      ++kept;
    }
  }
  ops.resize(kept);
  // Counted even when there is no mastering voice: pump loops until quanta reaches the number due
  // and would never leave the loop otherwise.
  ++quanta;
  if (master == nullptr) return;
  const DenormalGuard guard;
  // Submixes by stage; sends only go to higher stages, so one pass serves.
  if (order_dirty) {
    order.clear();
    for (Voice* v : voices) {
      if (v->kind == AudioVoiceKind::Submix) order.push_back(v);
    }
    // Stable insertion by stage: a few submixes, and no scratch from the
    // heap while voices come and go.
    for (size_t i = 1; i < order.size(); ++i) {
      Voice* v = order[i];
      size_t j = i;
      // The strict comparison keeps submixes of equal stage in the order they were created: stages
      // 3, 1, 3 become 1, 3, 3 with the two threes unswapped.
      for (; j > 0 && v->stage < order[j - 1]->stage; --j) order[j] = order[j - 1];
      order[j] = v;
    }
    order_dirty = false;
  }
  // The inputs are accumulators that several senders add to, so all of them are cleared before the
  // first source is mixed.
  for (Voice* v : order) std::fill(v->input.begin(), v->input.end(), 0.0f);
  std::fill(master->input.begin(), master->input.end(), 0.0f);
  // Sources need no sorting, since sends_valid refuses a source voice as a target and none depends
  // on another.
  for (Voice* v : voices) {
    if (v->kind == AudioVoiceKind::Source) mix_source(this, v);
  }
  for (Voice* v : order) mix_submix(this, v);
  mix_master(this, master);
}

}  // namespace plat::xa

// ---- Harness ---------------------------------------------------------------------------------

namespace plat::harness {

using xa::Engine;
using xa::Voice;
using xa::world;

// Turns "none" or "channels@rate" into a device. On a false return the output is untouched, so
// callers can keep what they had. "none" is a success with present false.
bool audio_parse_device(const char* text, AudioDevice* out) {
  if (text == nullptr) return false;
  if (std::strcmp(text, "none") == 0) {
    *out = AudioDevice{};
    out->present = false;
    return true;
  }
  // Digits, '@', digits: nothing else (no sign, no blank).
  unsigned channels = 0;
  unsigned rate = 0;
  const char* at = text;
  // One loop reads both numbers: the first must end at '@', which is then skipped, and the second
  // at the end of the text. The limit of seven digits keeps the value well inside 32 bits; an
  // eighth digit fails the terminator test. "6@44100" gives 6 and 44100, while "2@" fails for want
  // of a digit.
  for (unsigned* field : {&channels, &rate}) {
    const char* start = at;
    while (*at >= '0' && *at <= '9' && at - start < 7) *field = *field * 10 + static_cast<unsigned>(*at++ - '0');
    if (at == start || *at != (field == &channels ? '@' : '\0')) return false;
    if (field == &channels) ++at;
  }
  DWORD mask = 0;
  switch (channels) {
    case 1: mask = SPEAKER_FRONT_CENTER; break;
    case 2: mask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT; break;
    case 4: mask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT; break;
    case 6:
      mask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
             SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
      break;
    case 8:
      mask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
             SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
      break;
    default: return false;
  }
  // The rate must divide evenly by the passes per second, so that a quantum is a whole number of
  // frames.
  if (rate < xa::kMinRate || rate > xa::kMaxRate || rate % xa::kQuantaPerSecond != 0) return false;
  *out = AudioDevice{true, channels, rate, mask};
  return true;
}

void audio_reset() {
  xa::World& w = world();
  // Engines a test left alive go, with their voices.
  for (Engine* e : w.engines) {
    // The objects are deleted directly instead of through Release, so no violations are reported
    // for them. Interface pointers a test still holds are dead after this. Voices in the graveyard
    // gave up their effects when they were destroyed, so just the live ones need the release.
    for (Voice* v : e->voices) {
      if (v->effect != nullptr) v->effect->Release();
      delete v;
    }
    for (Voice* v : e->graveyard) delete v;
    for (Voice* v : e->spare_sources) delete v;
    delete e;
  }
  w.engines.clear();
  if (w.wav != nullptr) xa::wav_close(w);
  w.counters = AudioCounters{};
  xa::apply_settings(w);
  // From here the sound moves when audio_render is called, which makes tests independent of the
  // clock; audio_set_pump turns the clock back on. Voice ids are not restarted, so ids stay
  // distinct across resets.
  w.pump = AudioPump::Manual;
  w.fail_source = xa::Fault{};
  w.fail_submit = xa::Fault{};
  w.stall_next = false;
  w.stall_ids.clear();
  w.capture_on = true;
  w.capture = AudioCapture{};
  w.log.clear();
  w.log_on = -1;
  w.peak = 0.0f;
  w.clipped = 0;
  w.frames_mixed = 0;
  w.voices_made = 0;
}

// Affects voices created from now on. A mastering voice already made keeps its own channels and
// rate.
void audio_set_device(const AudioDevice& device) { world().device = device; }
void audio_set_pump(AudioPump pump) { world().pump = pump; }

uint32_t audio_output_latency_quanta() { return xa::kOutputLatencyQuanta; }

uint32_t audio_quantum_frames() {
  Engine* e = xa::newest_engine();
  return e != nullptr && e->master != nullptr ? xa::quantum_frames(e->master->rate) : 0;
}

uint32_t audio_render(uint32_t frames) {
  Engine* e = xa::newest_engine();
  const uint32_t q = audio_quantum_frames();
  if (q == 0) return 0;
  uint32_t done = 0;
  // Whole passes are mixed, so the result is rounded up: with 480 frames a pass, a request for
  // 1000 runs three passes and returns 1440. Without an engine or a mastering voice it returns 0
  // and mixes nothing.
  while (done < frames) {
    e->mix_pass();
    done += q;
  }
  return done;
}

uint64_t audio_quanta_mixed() {
  Engine* e = xa::newest_engine();
  return e != nullptr ? e->quanta : 0;
}

void audio_fail_create_source(int count, HRESULT hr) { world().fail_source = xa::Fault{count, hr}; }
void audio_fail_submit(int count, HRESULT hr) { world().fail_submit = xa::Fault{count, hr}; }
void audio_stall_next_source() { world().stall_next = true; }

// Ids come from one counter in the world, so searching every engine finds at most one voice. An
// unknown id is ignored.
void audio_stall_voice(uint32_t id) {
  for (Engine* e : world().engines) {
    for (Voice* v : e->voices) {
      if (v->id == id) v->stalled = true;
    }
  }
}

namespace {

AudioVoiceInfo info_of(const Voice* v) {
  AudioVoiceInfo i{};
  i.id = v->id;
  i.kind = v->kind;
  i.input_channels = v->in_channels;
  i.output_channels = v->out_channels;
  i.rate = v->rate;
  i.stage = v->stage;
  i.format_tag = v->format.wFormatTag;
  i.started = v->started;
  i.stalled = v->stalled;
  i.buffers_queued = static_cast<uint32_t>(v->queue.size());
  i.samples_played = v->samples_played;
  i.volume = v->volume;
  i.ratio = v->ratio;
  i.has_effect = v->effect != nullptr;
  i.effect_outputs = v->effect_outputs;
  i.reverb = v->reverb;
  // The targets can be followed without a check because forget_voice removes the sends to a
  // destroyed voice. The matrix is cut to the cells in use, output channels times the target's
  // inputs, instead of the full array.
  for (const xa::Send& s : v->sends) {
    AudioSendInfo si;
    si.target = s.target->id;
    si.flags = s.flags;
    si.matrix.assign(s.matrix, s.matrix + static_cast<size_t>(v->out_channels) * s.target->in_channels);
    si.filter = s.filter;
    i.sends.push_back(si);
  }
  return i;
}

}  // namespace

// Lists the newest engine's live voices, whereas audio_voice looks through all engines and returns
// a default record for an id it cannot find. Both return copies, which later passes do not change.
std::vector<AudioVoiceInfo> audio_voices() {
  std::vector<AudioVoiceInfo> out;
  Engine* e = xa::newest_engine();
  if (e == nullptr) return out;
  for (const Voice* v : e->voices) out.push_back(info_of(v));
  return out;
}

AudioVoiceInfo audio_voice(uint32_t id) {
  for (Engine* e : world().engines) {
    for (const Voice* v : e->voices) {
      if (v->id == id) return info_of(v);
    }
  }
  return AudioVoiceInfo{};
}

uint32_t audio_voice_id(IXAudio2Voice* voice) {
  const Voice* v = xa::voice_of(voice);
  return v != nullptr ? v->id : 0;
}

AudioCounters audio_counters() {
  AudioCounters c = world().counters;
  return c;
}

// Storing 0 or 1 settles the question for log_call, which then no longer looks at the trace
// setting until audio_reset puts the value back to -1.
void audio_log_enable(bool on) { world().log_on = on ? 1 : 0; }
std::vector<AudioRecord> audio_log() { return world().log.entries(); }
uint64_t audio_log_dropped() { return world().log.dropped(); }
uint64_t audio_clipped_samples() { return world().clipped; }
uint64_t audio_wav_frames_written() { return world().wav_written_frames; }
void audio_log_clear() { world().log.clear(); }

const char* audio_call_name(AudioCall call) {
  // The names are indexed by the enum's value, so they must stay in the order of AudioCall. An
  // Applied record carries the applied call's number as its value, which can be turned back into a
  // call and named here.
  static const char* const kNames[] = {"Start",
                                       "Stop",
                                       "SetVolume",
                                       "SetFrequencyRatio",
                                       "SetOutputMatrix",
                                       "SetOutputFilterParameters",
                                       "SetEffectParameters",
                                       "CommitChanges",
                                       "SubmitSourceBuffer",
                                       "CreateSourceVoice",
                                       "DestroyVoice",
                                       "Applied"};
  const auto i = static_cast<size_t>(call);
  return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : "?";
}

void audio_capture_enable(bool on) { world().capture_on = on; }
// Returns the live capture, not a copy, so its samples can change with the next pass, a clear or a
// new mastering voice.
const AudioCapture& audio_capture() { return world().capture; }
void audio_capture_clear() { world().capture.samples.clear(); }

}  // namespace plat::harness

// ---- COM classes ------------------------------------------------------------------------------

// Our own ids (the engine only compares them).
const GUID CLSID_XAudio2 = {0x5A565841, 0x5544, 0x4932, {0x5A, 0x4F, 0x52, 0x56, 0x41, 0x4E, 0x45, 0x01}};
const GUID IID_IXAudio2 = {0x5A565841, 0x5544, 0x4932, {0x5A, 0x4F, 0x52, 0x56, 0x41, 0x4E, 0x45, 0x02}};
const GUID CLSID_AudioReverb = {0x5A565841, 0x5544, 0x4932, {0x5A, 0x4F, 0x52, 0x56, 0x41, 0x4E, 0x45, 0x03}};

namespace plat::xa {

// Entered into the kernel's class table before main (see modules.cpp).
void provide_classes() {
  // Pairs each class id with its maker, which checks the requested interface id itself and refuses
  // the ones it does not serve.
  com_provide(CLSID_XAudio2, make_engine);
  com_provide(CLSID_AudioReverb, make_reverb);
}

}  // namespace plat::xa
