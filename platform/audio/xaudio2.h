#pragma once
// XAudio2 as the engine uses it: the engine object and the reverb effect,
// both made through COM; the mastering, submix and source voices with their
// sends, matrices, filters and volumes; buffers that the voices read while
// mixing (never copied at submit); operation sets, whose changes wait for
// their commit. Only the calls the engine makes are declared.
//
// The stand-in really mixes: each source voice is resampled linearly to its
// destination's rate, volumes and matrices apply stage by stage, use-filter
// sends pass a state-variable filter, the reverb is a small feedback-delay
// network, and the mastering voice's output goes to a float capture (and to
// a WAV file when ZORVANE_AUDIO_WAV names one). There is no mixer thread:
// the game's calls mix whole 10 ms quanta up to the clock, tests mix by
// hand (harness.h).
#include <cstdint>

#include "platform/common/types.h"
#include "platform/kernel/com.h"
#include "platform/kernel/kernel.h"

using UINT32 = uint32_t;
using UINT64 = uint64_t;

// ---- Formats ------------------------------------------------------------------------

constexpr WORD WAVE_FORMAT_PCM = 0x0001;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr WORD WAVE_FORMAT_WMAUDIO2 = 0x0161;  // packet data with a decoded-bytes table

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // bytes of format data after this record (none of ours has any)
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  WORD wValidBitsPerSample;
  DWORD dwChannelMask;
  GUID SubFormat;
};

// Channel-mask bits of the output device.
constexpr DWORD SPEAKER_FRONT_LEFT = 0x1;
constexpr DWORD SPEAKER_FRONT_RIGHT = 0x2;
constexpr DWORD SPEAKER_FRONT_CENTER = 0x4;
constexpr DWORD SPEAKER_LOW_FREQUENCY = 0x8;
constexpr DWORD SPEAKER_BACK_LEFT = 0x10;
constexpr DWORD SPEAKER_BACK_RIGHT = 0x20;
constexpr DWORD SPEAKER_SIDE_LEFT = 0x200;
constexpr DWORD SPEAKER_SIDE_RIGHT = 0x400;

// ---- Constants ----------------------------------------------------------------------

constexpr HRESULT XAUDIO2_E_INVALID_CALL = static_cast<HRESULT>(0x88960001u);
constexpr HRESULT XAUDIO2_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88960004u);

constexpr UINT32 XAUDIO2_COMMIT_NOW = 0;  // operation set 0: the next processing pass
constexpr UINT32 XAUDIO2_COMMIT_ALL = 0;  // CommitChanges(0): every set
constexpr UINT32 XAUDIO2_DEFAULT_CHANNELS = 0;
constexpr UINT32 XAUDIO2_DEFAULT_SAMPLERATE = 0;
constexpr UINT32 XAUDIO2_ANY_PROCESSOR = 0xFFFFFFFFu;
constexpr UINT32 XAUDIO2_MAX_QUEUED_BUFFERS = 64;
constexpr float XAUDIO2_MAX_FREQ_RATIO = 1024.0f;
constexpr float XAUDIO2_MIN_FREQ_RATIO = 1.0f / 1024.0f;
constexpr UINT32 XAUDIO2_END_OF_STREAM = 0x40;
constexpr UINT32 XAUDIO2_LOOP_INFINITE = 255;
constexpr UINT32 XAUDIO2_SEND_USEFILTER = 0x80;

// ---- Records ------------------------------------------------------------------------

struct XAUDIO2_DEVICE_DETAILS {
  WCHAR DeviceID[256];
  WCHAR DisplayName[256];
  UINT32 Role;
  WAVEFORMATEXTENSIBLE OutputFormat;  // channels, rate and channel mask of the device
};

class IXAudio2Voice;

struct XAUDIO2_SEND_DESCRIPTOR {
  UINT32 Flags;  // 0 or XAUDIO2_SEND_USEFILTER
  IXAudio2Voice* pOutputVoice;
};

// A null send list means one send to the mastering voice.
struct XAUDIO2_VOICE_SENDS {
  UINT32 SendCount;
  XAUDIO2_SEND_DESCRIPTOR* pSends;
};

struct XAUDIO2_EFFECT_DESCRIPTOR {
  IUnknown* pEffect;
  BOOL InitialState;
  UINT32 OutputChannels;
};

struct XAUDIO2_EFFECT_CHAIN {
  UINT32 EffectCount;
  XAUDIO2_EFFECT_DESCRIPTOR* pEffectDescriptors;
};

enum XAUDIO2_FILTER_TYPE : UINT32 { LowPassFilter = 0, BandPassFilter = 1, HighPassFilter = 2, NotchFilter = 3 };

// Frequency = 2·sin(π·cutoff / rate), at most 1.0; OneOverQ in (0, 1.5].
struct XAUDIO2_FILTER_PARAMETERS {
  XAUDIO2_FILTER_TYPE Type;
  float Frequency;
  float OneOverQ;
};

// Play and loop regions are in samples (frames); PlayLength 0 plays to the
// end of the buffer and then needs PlayBegin 0; LoopLength 0 with a loop
// count loops the whole buffer.
struct XAUDIO2_BUFFER {
  UINT32 Flags;  // XAUDIO2_END_OF_STREAM or 0
  UINT32 AudioBytes;
  const BYTE* pAudioData;
  UINT32 PlayBegin;
  UINT32 PlayLength;
  UINT32 LoopBegin;
  UINT32 LoopLength;
  UINT32 LoopCount;  // 0: no loop; XAUDIO2_LOOP_INFINITE: endless
  void* pContext;
};

// The decoded-packet table of a WAVE_FORMAT_WMAUDIO2 buffer: cumulative
// decoded bytes after each packet.
struct XAUDIO2_BUFFER_WMA {
  const UINT32* pDecodedPacketCumulativeBytes;
  UINT32 PacketCount;
};

struct XAUDIO2_VOICE_STATE {
  void* pCurrentBufferContext;
  UINT32 BuffersQueued;  // the buffer playing included
  UINT64 SamplesPlayed;  // since the voice was made or the last end-of-stream buffer ended
};

// The reverb effect's parameter block (52 bytes).
struct XAUDIO2FX_REVERB_PARAMETERS {
  float WetDryMix;  // 0-100
  UINT32 ReflectionsDelay;  // 0-300 ms
  BYTE ReverbDelay;         // 0-85 ms
  BYTE RearDelay;           // 0-5 ms
  BYTE PositionLeft;        // 0-30
  BYTE PositionRight;       // 0-30
  BYTE PositionMatrixLeft;  // 0-30
  BYTE PositionMatrixRight;  // 0-30
  BYTE EarlyDiffusion;      // 0-15
  BYTE LateDiffusion;       // 0-15
  BYTE LowEQGain;           // 0-12
  BYTE LowEQCutoff;         // 0-9
  BYTE HighEQGain;          // 0-8
  BYTE HighEQCutoff;        // 0-14
  float RoomFilterFreq;     // 20-20000 Hz
  float RoomFilterMain;     // -100-0 dB
  float RoomFilterHF;       // -100-0 dB
  float ReflectionsGain;    // -100-20 dB
  float ReverbGain;         // -100-20 dB
  float DecayTime;          // at least 0.1 s
  float Density;            // 0-100 %
  float RoomSize;           // 1-100
};
static_assert(sizeof(XAUDIO2FX_REVERB_PARAMETERS) == 52);

// ---- Interfaces ---------------------------------------------------------------------

class IXAudio2VoiceCallback;

class IXAudio2Voice {
 public:
  virtual HRESULT SetOutputVoices(const XAUDIO2_VOICE_SENDS* sends) = 0;
  virtual HRESULT SetEffectParameters(UINT32 effect, const void* parameters, UINT32 bytes, UINT32 operation_set) = 0;
  virtual HRESULT SetOutputFilterParameters(IXAudio2Voice* destination, const XAUDIO2_FILTER_PARAMETERS* parameters,
                                            UINT32 operation_set) = 0;
  virtual HRESULT SetVolume(float volume, UINT32 operation_set) = 0;
  virtual void GetVolume(float* volume) = 0;  // the applied volume
  // matrix[destination channel × source_channels + source channel]; a null
  // destination means the voice's only send.
  virtual HRESULT SetOutputMatrix(IXAudio2Voice* destination, UINT32 source_channels, UINT32 destination_channels,
                                  const float* matrix, UINT32 operation_set) = 0;
  virtual void DestroyVoice() = 0;

 protected:
  ~IXAudio2Voice() = default;
};

class IXAudio2SourceVoice : public IXAudio2Voice {
 public:
  virtual HRESULT Start(UINT32 flags, UINT32 operation_set) = 0;
  virtual HRESULT Stop(UINT32 flags, UINT32 operation_set) = 0;
  virtual HRESULT SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer, const XAUDIO2_BUFFER_WMA* wma) = 0;
  virtual void GetState(XAUDIO2_VOICE_STATE* state) = 0;
  virtual HRESULT SetFrequencyRatio(float ratio, UINT32 operation_set) = 0;
  virtual void GetFrequencyRatio(float* ratio) = 0;  // the applied ratio

 protected:
  ~IXAudio2SourceVoice() = default;
};

class IXAudio2SubmixVoice : public IXAudio2Voice {
 protected:
  ~IXAudio2SubmixVoice() = default;
};

class IXAudio2MasteringVoice : public IXAudio2Voice {
 protected:
  ~IXAudio2MasteringVoice() = default;
};

class IXAudio2 : public IUnknown {
 public:
  virtual HRESULT GetDeviceCount(UINT32* count) = 0;
  virtual HRESULT GetDeviceDetails(UINT32 index, XAUDIO2_DEVICE_DETAILS* details) = 0;
  virtual HRESULT Initialize(UINT32 flags, UINT32 processor) = 0;
  virtual HRESULT CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, UINT32 flags,
                                    float max_frequency_ratio, IXAudio2VoiceCallback* callback,
                                    const XAUDIO2_VOICE_SENDS* sends, const XAUDIO2_EFFECT_CHAIN* effects) = 0;
  virtual HRESULT CreateSubmixVoice(IXAudio2SubmixVoice** voice, UINT32 channels, UINT32 rate, UINT32 flags,
                                    UINT32 processing_stage, const XAUDIO2_VOICE_SENDS* sends,
                                    const XAUDIO2_EFFECT_CHAIN* effects) = 0;
  virtual HRESULT CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT32 channels, UINT32 rate, UINT32 flags,
                                       UINT32 device, const XAUDIO2_EFFECT_CHAIN* effects) = 0;
  virtual HRESULT CommitChanges(UINT32 operation_set) = 0;
};

// Class and interface ids of the engine object and the reverb effect (the
// reverb is asked for as IID_IUnknown).
extern const GUID CLSID_XAudio2;
extern const GUID IID_IXAudio2;
extern const GUID CLSID_AudioReverb;
