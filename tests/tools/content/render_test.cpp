// One song rendered in full and read back: its stems forward and reversed
// and their mastered peak, every song's mastering on a part of it, its
// analysis files through the engine's readers in both byte orders, the
// drums' band in its spectrum; the cue definitions; and the same bytes from
// one thread and from four.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <type_traits>

#include "engine/audio/analysis.h"
#include "engine/audio/cues.h"
#include "engine/audio/sounds.h"
#include "game/content/cue_rows.h"
#include "tools/audio/cue_writer.h"
#include "tools/audio/sound_writer.h"
#include "tools/content/analysis.h"
#include "tools/content/content.h"
#include "tools/content/synth.h"

namespace content {
namespace {

constexpr uint32_t kSong = 0;  // the shortest song

std::map<std::string, std::vector<uint8_t>> by_path(std::vector<OutFile>& files) {
  std::map<std::string, std::vector<uint8_t>> m;
  for (OutFile& f : files) m[f.path] = std::move(f.bytes);
  return m;
}

const std::map<std::string, std::vector<uint8_t>>& song_files() {
  static std::map<std::string, std::vector<uint8_t>> files = [] {
    std::vector<OutFile> out;
    std::string error;
    EXPECT_TRUE(build_piece(kSong, kMasterSeed, &out, &error)) << error;
    return by_path(out);
  }();
  return files;
}

const std::vector<uint8_t>& file(const std::string& name) {
  static const std::vector<uint8_t> none;
  const auto it = song_files().find(std::string(kMusicOut) + name);
  EXPECT_NE(it, song_files().end()) << name;
  return it == song_files().end() ? none : it->second;
}

// Steps [from, from + steps) of a score as a piece of their own: the
// per-step lines cut, the notes that start inside kept (and shortened to
// end inside), the chart steps the cut less the tail.
Score score_cut(const Score& s, uint32_t from, uint32_t steps) {
  Score c = s;
  c.steps = steps;
  c.info.chart_steps = steps - kTailSteps;
  auto cut = [&](auto* line) {
    using Line = std::remove_pointer_t<decltype(line)>;
    *line = Line(line->begin() + from, line->begin() + from + steps);
  };
  cut(&c.section);
  cut(&c.drums);
  cut(&c.chord_root);
  cut(&c.chord_change);
  cut(&c.lead_onset);
  cut(&c.melody);
  for (auto* notes : {&c.bass, &c.pad, &c.lead, &c.arp}) {
    std::vector<Note> kept;
    for (Note n : *notes) {
      if (n.step < from || n.step >= from + steps) continue;
      n.step -= from;
      n.length = std::min(n.length, steps - n.step);
      kept.push_back(n);
    }
    *notes = kept;
  }
  return c;
}

// The µ-law bytes of a streamed packet sound, in order.
std::vector<uint8_t> packet_samples(const std::vector<uint8_t>& asset, const std::vector<uint8_t>& stream) {
  SoundAssetHeader h;
  std::memcpy(&h, asset.data(), sizeof(h));
  sndw::Description d;
  d.codec = sndw::Codec::Packets;
  d.channels = 1;
  d.padded = h.block_kb != 0;
  d.packet_bytes = h.format.block_align;
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < h.table_count; ++i) {
    const uint32_t at = sndw::packet_position(d, i);
    EXPECT_EQ(std::memcmp(stream.data() + at, "ZWP1", 4), 0) << i;
    uint16_t n = 0;
    std::memcpy(&n, stream.data() + at + 4, 2);
    out.insert(out.end(), stream.begin() + at + 6, stream.begin() + at + 6 + n);
  }
  EXPECT_EQ(out.size(), h.sample_count);
  return out;
}

TEST(ContentSong, StemsAreStreamedPacketsAndTheReversedOnesAreTheForwardReversed) {
  const PieceInfo info = piece_info(kSong);
  const uint32_t samples = piece_samples(info, kRate);
  for (const char* stem : {"Song01/S01", "Song01/S01_Other"}) {
    const std::vector<uint8_t>& asset = file(std::string(stem) + ".zq_sound");
    ASSERT_GE(asset.size(), sizeof(SoundAssetHeader));
    SoundAssetHeader h;
    std::memcpy(&h, asset.data(), sizeof(h));
    EXPECT_EQ(h.format.format_tag, 0x0161);
    EXPECT_EQ(h.format.channels, 1);
    EXPECT_EQ(h.format.samples_per_second, kRate);
    EXPECT_EQ(h.flags & kSoundStreamed, kSoundStreamed);
    EXPECT_EQ(h.sample_count, samples) << stem;
    EXPECT_TRUE(audio_sound_header_valid(reinterpret_cast<const SoundAssetHeader*>(asset.data()),
                                         static_cast<u32>(asset.size())));
    const std::vector<uint8_t> forward = packet_samples(asset, file(std::string(stem) + ".zq_stream"));
    std::vector<uint8_t> backward = packet_samples(file(std::string(stem) + "_reversed.zq_sound"),
                                                   file(std::string(stem) + "_reversed.zq_stream"));
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward) << stem;
    // Music, not silence: a fiftieth of the samples above −27 dBFS (the
    // mastering takes a song 3-7 dB below where the synthesiser leaves it).
    uint32_t loud = 0;
    for (uint8_t b : forward) loud += std::abs(sndw::mulaw_decode(b)) > 1500 ? 1 : 0;
    EXPECT_GT(loud, samples / 50) << stem;
  }
  // The row stem exists only as a spectrum.
  EXPECT_EQ(song_files().count(std::string(kMusicOut) + "Song01/S01_row.zq_sound"), 0u);
  EXPECT_EQ(song_files().count(std::string(kMusicOut) + "Song01/S01_row.zq_spectrum"), 1u);
}

// The game's mix of the song: its two streamed stems decoded and added, as
// the mixer adds them, forward and reversed, with the loudest cue sounds a
// chart step can start on top, stays within −1 dBFS; and the mastering
// uses that room rather than leaving the song quieter than it must be.
TEST(ContentSong, TheStemsAndTheCueSoundsTogetherPeakBelowMinusOneDecibel) {
  const uint32_t samples = piece_samples(piece_info(kSong), kRate);
  const float room = kMixCeiling - play_cue_peak();
  ASSERT_GT(room, 0.5f);
  for (const char* way : {"", "_reversed"}) {
    const std::vector<uint8_t> main = packet_samples(file(std::string("Song01/S01") + way + ".zq_sound"),
                                                     file(std::string("Song01/S01") + way + ".zq_stream"));
    const std::vector<uint8_t> other = packet_samples(file(std::string("Song01/S01_Other") + way + ".zq_sound"),
                                                      file(std::string("Song01/S01_Other") + way + ".zq_stream"));
    ASSERT_EQ(main.size(), samples);
    ASSERT_EQ(other.size(), samples);
    int32_t peak = 0;
    for (uint32_t i = 0; i < samples; ++i) {
      peak = std::max(peak, std::abs(int32_t{sndw::mulaw_decode(main[i])} + sndw::mulaw_decode(other[i])));
    }
    const float mix = static_cast<float>(peak) / 32768.0f;
    EXPECT_LE(mix + play_cue_peak(), 0.891f) << way;
    EXPECT_GT(mix, 0.95f * room) << way;
  }
}

// Every song's mastering, on the song's own parts at a seventh of its
// length (its first verse and chorus): the stem pairs the
// game plays, through the codec, leave the cue sounds their room; song 8
// pairs its main stem with either other stem.
TEST(ContentSong, EverySongIsMasteredIntoItsRoom) {
  const float room = kMixCeiling - play_cue_peak();
  for (uint32_t p = 0; p < kSongCount; ++p) {
    const Score full = score_write(p);
    const Score s = score_cut(full, kStepsPerSection, 2 * kStepsPerSection);
    const Rendering r = render_score(s);
    ASSERT_EQ(r.main.size(), piece_samples(s.info, kRate));
    ASSERT_EQ(r.other_b.empty(), p != 8);
    float peak = 0.0f;
    for (const std::vector<int16_t>* other : {&r.other, &r.other_b}) {
      for (size_t i = 0; i < other->size(); ++i) {
        const int32_t sum = sndw::mulaw_decode(sndw::mulaw_encode(r.main[i])) + sndw::mulaw_decode(sndw::mulaw_encode((*other)[i]));
        peak = std::max(peak, static_cast<float>(std::abs(sum)) / 32768.0f);
      }
    }
    EXPECT_LE(peak, room) << p;
    EXPECT_GT(peak, 0.95f * room) << p;
    EXPECT_EQ(peak, r.peak) << p;
    EXPECT_LT(r.gain, 1.0f) << p;
  }
}

// Every whole piece as the game plays its track: the mix through the
// codec, at the loudest volume the game gives the track, leaves the cue
// sounds their room, and the mastering uses the room where the piece
// reaches it. The closing credits play their track at level 9's loudness
// gain over the credits reference, several times full volume.
TEST(ContentSong, EveryWholePieceIsMasteredIntoItsRoom) {
  const float room = kMixCeiling - play_cue_peak();
  EXPECT_GT(piece_track_gain(kPieceCredits), 1.5f);
  for (const uint32_t p : {kPieceIntro, kPieceMenu, kPieceCredits, kPieceConcept}) {
    const Rendering r = render_score(score_write(p));
    const float peak = codec_peak(r.mix) * piece_track_gain(p);
    EXPECT_LE(peak, room) << p;
    EXPECT_TRUE(peak > 0.95f * room || r.gain == 1.0f) << p << ": " << peak;
    EXPECT_EQ(peak, r.peak) << p;
  }
}

// The menus' rows sound over the whole pieces (the calibration ticks over
// the menu music): any three of their sounds at once, at the volume their
// items carry, stay within the cue sounds' share of the ceiling.
TEST(ContentSong, MenuCueSoundsKeepToTheCueShare) {
  uint32_t rows = 0;
  for (uint32_t i = 0; i < kCueRowCount; ++i) {
    const CueRow& row = kCueRows[i];
    if (row.group != kCueGroupMenus || row.voice == CueVoice::None) continue;
    ++rows;
    for (uint32_t k = 0; k < cue_row_sound_count(&row); ++k) {
      int32_t loudest = 0;
      for (const int16_t x : render_cue_row_sound(row, k)) loudest = std::max(loudest, std::abs(int32_t{x}));
      const float three = static_cast<float>(kCuesAtOnce) * cue_row_volume(row) * static_cast<float>(loudest) / 32768.0f;
      EXPECT_LE(three, kCueShare * kMixCeiling * 1.0001f) << row.row << " sound " << k;
    }
  }
  EXPECT_GT(rows, 10u);
}

TEST(ContentSong, AnalysisFilesReadBackInBothByteOrders) {
  const PieceInfo info = piece_info(kSong);
  const double length = static_cast<double>(piece_samples(info, kRate)) / kRate;
  // The written files are the native ones.
  std::vector<uint8_t> vol = file("Song01/S01.zq_volume"), spectrum = file("Song01/S01.zq_spectrum"),
                       mel = file("Song01/S01_melody.zq_melody");
  ASSERT_TRUE(audio_volume_open(vol.data(), static_cast<u32>(vol.size())));
  ASSERT_TRUE(audio_spectrum_open(spectrum.data(), static_cast<u32>(spectrum.size())));
  ASSERT_TRUE(audio_melody_open(mel.data(), static_cast<u32>(mel.size())));
  // Rebuilt in the other byte order from the same analysis: read back the same.
  const Score score = score_write(kSong);
  const Rendering r = render_score(score);
  std::vector<uint8_t> vol_s = sndw::volume_file(volume_analysis(r.mix, kRate), sndw::Order::Swapped);
  std::vector<uint8_t> spectrum_swapped = sndw::spectrum_file(spectrum_analysis(r.main, kRate), sndw::Order::Swapped);
  std::vector<uint8_t> mel_s = sndw::melody_file(melody_analysis(score), sndw::Order::Swapped);
  ASSERT_NE(std::memcmp(vol_s.data(), vol.data(), 4), 0);
  ASSERT_TRUE(audio_volume_open(vol_s.data(), static_cast<u32>(vol_s.size())));
  ASSERT_TRUE(audio_spectrum_open(spectrum_swapped.data(), static_cast<u32>(spectrum_swapped.size())));
  ASSERT_TRUE(audio_melody_open(mel_s.data(), static_cast<u32>(mel_s.size())));
  EXPECT_EQ(vol_s, vol);
  EXPECT_EQ(spectrum_swapped, spectrum);
  EXPECT_EQ(mel_s, mel);

  // The envelope covers the song: n samples of its seconds per sample.
  const u32 n = audio_volume_count(vol.data());
  EXPECT_NEAR(n * static_cast<double>(audio_volume_seconds_per_sample(vol.data())), length, 1e-3);
  EXPECT_NEAR(n, length * 30.0, 1.0);
  f32 lo = 1e9f, hi = -1e9f;
  for (u32 i = 0; i < n; ++i) {
    lo = std::min(lo, audio_volume_level(vol.data(), i));
    hi = std::max(hi, audio_volume_level(vol.data(), i));
  }
  EXPECT_GT(hi - lo, 10.0f);  // music has a dynamic range
  // The spectrum: 30 frames a second over the song, eleven bands.
  EXPECT_EQ(audio_spectrum_bands(spectrum.data()), kSpectrumBands);
  EXPECT_EQ(audio_spectrum_rate(spectrum.data()), kSpectrumRate);
  EXPECT_NEAR(audio_spectrum_frames(spectrum.data()), length * 30.0, 1.0);
  // The melody covers the chart, with the key as its offset.
  EXPECT_GE(audio_melody_count(mel.data()), info.chart_steps);
  for (u32 t = 0; t < info.chart_steps; t += 97) {
    EXPECT_EQ(audio_melody_note(mel.data(), t), score.melody[t]);
    EXPECT_EQ(audio_melody_pitch_class(mel.data(), t), (score.melody[t] + info.key) % 12u);
  }
}

TEST(ContentSong, TheDrumBandPeaksInDrumBarsAndFallsBetween) {
  const Score score = score_write(kSong);
  std::vector<uint8_t> spectrum = file("Song01/S01_row.zq_spectrum");
  ASSERT_TRUE(audio_spectrum_open(spectrum.data(), static_cast<u32>(spectrum.size())));
  const float sps = score.info.steps_per_second;
  uint32_t drum_bars = 0, quiet_bars = 0;
  for (uint32_t bar = 0; (bar + 1) * kStepsPerBar <= score.info.chart_steps; ++bar) {
    const uint32_t first = bar * kStepsPerBar;
    bool kick = false;
    for (uint32_t t = first; t < first + kStepsPerBar; ++t) kick = kick || (score.drums[t] & kKick) != 0;
    const uint32_t f0 = static_cast<uint32_t>(first / sps * 30.0f) + 1;
    const uint32_t f1 = static_cast<uint32_t>((first + kStepsPerBar) / sps * 30.0f) - 1;
    float most = 0.0f, least = 1.0f;
    f32 band[kSpectrumBands];
    for (uint32_t f = f0; f <= f1; ++f) {
      audio_spectrum_frame(spectrum.data(), band, f);
      most = std::max(most, band[1]);
      least = std::min(least, band[1]);
    }
    if (kick) {
      ++drum_bars;
      EXPECT_EQ(most, 1.0f) << "bar " << bar;
      EXPECT_LT(least, 0.5f) << "bar " << bar;
    } else if (score.section[first] == Section::Breakdown && bar % 8 != 0) {
      ++quiet_bars;
      EXPECT_LT(most, 0.5f) << "bar " << bar;
    }
  }
  EXPECT_GT(drum_bars, 50u);
  EXPECT_GT(quiet_bars, 4u);
}

TEST(ContentBuild, CueDefinitionsNameTheirSoundsAndTunedRowsCarryPitchWords) {
  std::vector<OutFile> out;
  std::string error;
  ASSERT_TRUE(build_cues(&out, &error)) << error;
  const auto files = by_path(out);
  const std::string list(files.at("sounds.list").begin(), files.at("sounds.list").end());
  std::vector<std::string> sounds;
  for (size_t at = 0; at < list.size();) {
    const size_t nl = list.find('\n', at);
    const std::string line = list.substr(at, nl - at);
    sounds.push_back(line.substr(line.find(' ') + 1));
    at = nl + 1;
  }
  for (u32 r = 0; r < kCueBindingRows; ++r) {
    const CueRow* cue_row = cue_row_find(r);
    char name[96];
    ASSERT_TRUE(cue_row_full_name(cue_row, name, sizeof(name)));
    const auto it = files.find(std::string(name) + ".zq_cue");
    ASSERT_NE(it, files.end()) << r;
    const u8* def = it->second.data();
    const u32 bytes = static_cast<u32>(it->second.size());
    EXPECT_EQ(def[0] & kCueDefAlternate, cue_row->reversed ? kCueDefAlternate : 0) << r;
    EXPECT_EQ(def[2], cue_row->instance_limit);
    EXPECT_EQ(def[3], cue_row->voice_limit);
    const u32 first = cue_row->shape == CueShape::Single ? 0 : 1;
    for (u32 v = 0; v < cue_row->variations; ++v) {
      CueEntry e;
      ASSERT_TRUE(cue_def_entry(def, bytes, first + v, &e)) << r;
      ASSERT_LT(e.sound, sounds.size()) << r;
      const std::string& path = sounds[e.sound];
      if (cue_row->reversed) {
        ASSERT_LT(e.alternate, sounds.size());
        EXPECT_EQ(sounds[e.alternate], path.substr(0, path.size() - 9) + "_reversed.zq_sound") << r;
      }
      EXPECT_EQ(e.pitch, cue_row_variation(cue_row, v).pitch) << r << " " << v;
      if (cue_row->voice != CueVoice::Stem && cue_row->voice != CueVoice::Track) {
        EXPECT_EQ(files.count(path), 1u) << path;
      }
    }
  }
  // Rows 19 and 21 both play song 9's main stem.
  uint32_t p19 = 0, p21 = 0;
  StemUse s19{}, s21{};
  ASSERT_TRUE(row_stem(19, &p19, &s19));
  ASSERT_TRUE(row_stem(21, &p21, &s21));
  EXPECT_EQ(p19, 8u);
  EXPECT_EQ(s19.name_id, s21.name_id);
  EXPECT_EQ(s19.part, StemPart::Main);
}

// A piece listed with its own cut (`--pieces 10:2,13`) is cut after its
// own bars and the others after the build's: the files are those of each
// piece built alone with its cut, byte for byte.
TEST(ContentBuild, APiecesOwnCutAppliesToItAlone) {
  BuildOptions both;
  both.pieces = {kPieceIntro, kPieceConcept};
  both.piece_bars = {2, 0};
  both.bars = 3;
  both.cues = false;
  BuildOptions intro = both, only_concept = both;
  intro.pieces = {kPieceIntro};
  intro.piece_bars.clear();
  intro.bars = 2;
  only_concept.pieces = {kPieceConcept};
  only_concept.piece_bars.clear();
  std::vector<OutFile> mixed, alone_intro, alone_concept;
  std::string error;
  ASSERT_TRUE(content_build_files(both, &mixed, &error)) << error;
  ASSERT_TRUE(content_build_files(intro, &alone_intro, &error)) << error;
  ASSERT_TRUE(content_build_files(only_concept, &alone_concept, &error)) << error;
  // The two cuts differ: the intro's files are smaller than at three bars.
  BuildOptions intro3 = intro;
  intro3.bars = 3;
  std::vector<OutFile> longer;
  ASSERT_TRUE(content_build_files(intro3, &longer, &error)) << error;
  size_t cut_bytes = 0, longer_bytes = 0;
  for (const OutFile& f : alone_intro) cut_bytes += f.bytes.size();
  for (const OutFile& f : longer) longer_bytes += f.bytes.size();
  EXPECT_LT(cut_bytes, longer_bytes);
  std::map<std::string, std::vector<uint8_t>> want = by_path(alone_intro);
  for (auto& [path, bytes] : by_path(alone_concept)) want[path] = bytes;
  const std::map<std::string, std::vector<uint8_t>> got = by_path(mixed);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [path, bytes] : want) {
    ASSERT_EQ(got.count(path), 1u) << path;
    EXPECT_TRUE(got.at(path) == bytes) << path;
  }
}

TEST(ContentThreads, OneThreadAndFourThreadsGiveTheSameBytes) {
  BuildOptions options;
  options.pieces = {kPieceIntro, kPieceConcept, kPieceIntro + 0};
  options.pieces.pop_back();
  options.cues = false;
  std::vector<OutFile> one, four;
  std::string error;
  options.threads = 1;
  ASSERT_TRUE(content_build_files(options, &one, &error)) << error;
  options.threads = 4;
  ASSERT_TRUE(content_build_files(options, &four, &error)) << error;
  ASSERT_EQ(one.size(), four.size());
  for (size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(one[i].path, four[i].path);
    EXPECT_TRUE(one[i].bytes == four[i].bytes) << one[i].path;
  }
  // Another master seed gives other music.
  options.master_seed = kMasterSeed ^ 1u;
  std::vector<OutFile> other;
  ASSERT_TRUE(content_build_files(options, &other, &error)) << error;
  ASSERT_EQ(other.size(), one.size());
  EXPECT_FALSE(other[0].bytes == one[0].bytes && other[1].bytes == one[1].bytes);
}

}  // namespace
}  // namespace content
