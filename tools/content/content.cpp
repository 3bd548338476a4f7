/*
 * Turns scores into the files of a content build. Each piece is written as a score and rendered to
 * samples, from which its sounds, spectrums and, for songs, volume, melody and charts are made;
 * each of these is read back before it is queued. `build_files` spreads the pieces over threads
 * that fill separate slots, then joins the slots in piece order, checks the charts, adds cues and
 * archive files and sorts by path. `content_build` writes the result and takes a checksum in that
 * order, so neither depends on thread timing. Stream files may already be on disk by then, with
 * their bytes let go.
 */
#include "tools/content/content.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "engine/audio/analysis.h"
#include "engine/audio/cues.h"
#include "engine/audio/sounds.h"
#include "engine/audio/stems.h"
#include "game/content/cue_rows.h"
#include "tools/audio/cue_writer.h"
#include "tools/audio/sound_writer.h"
#include "tools/common/files.h"
#include "tools/content/analysis.h"
#include "tools/content/archive.h"
#include "tools/content/synth.h"

namespace content {

const char* const kMusicOut = "sounds/Zorvane/Streaming/Music/";

namespace {

// The format of the music stems. `streamed` also makes `add_sound` write a .zq_stream file beside
// the asset.
sndw::Description stream_description() {
  sndw::Description d;
  d.codec = sndw::Codec::Packets;
  d.channels = 1;
  d.rate = kRate;
  d.streamed = true;
  d.padded = true;
  d.packet_bytes = 2048;
  return d;
}

sndw::Description memory_description() {
  sndw::Description d;
  d.codec = sndw::Codec::Pcm16;
  d.channels = 1;
  d.rate = kRate;
  return d;
}

// The result refers into `r`, so the rendering must outlive it. Mix leaves the switch for the
// common return.
const std::vector<int16_t>& part_of(const Rendering& r, StemPart p) {
  switch (p) {
    case StemPart::Main: return r.main;
    case StemPart::Other: return r.other;
    case StemPart::OtherB: return r.other_b;
    case StemPart::Row: return r.row;
    case StemPart::Mix: break;
  }
  return r.mix;
}

// A sound asset and its stream file; read back through the engine's check.
bool add_sound(const std::string& base, const sndw::Description& d, const std::vector<int16_t>& samples,
               std::vector<OutFile>* files, std::string* error) {
  sndw::Sound sound;
  if (!sndw::write(d, samples, &sound, error)) return false;
  // The size is tested first, so the header is not read past the end of a short asset.
  if (sound.asset.size() < sizeof(SoundAssetHeader) ||
      !audio_sound_header_valid(reinterpret_cast<const SoundAssetHeader*>(sound.asset.data()),
                                static_cast<u32>(sound.asset.size()))) {
    *error = base + ": the sound's header does not read back";
    return false;
  }
  files->push_back({base + ".zq_sound", sound.asset});
  if (d.streamed) {
    std::vector<uint32_t> offsets;
    files->push_back({base + ".zq_stream", sndw::stream_file({&sound.data}, &offsets)});
  }
  return true;
}

}  // namespace

std::vector<StemUse> piece_stems(uint32_t piece) {
  // The pieces after the songs are single mixed tracks, looked up by their distance from the last
  // song; the table has room for four.
  if (piece >= kSongCount) {
    static constexpr uint32_t kTrack[4] = {31, 32, 33, 34};
    return {{kTrack[piece - kSongCount], StemPart::Mix, true}};
  }
  if (piece == 8) {
    return {{24, StemPart::Other, true}, {25, StemPart::OtherB, true}, {26, StemPart::Main, true}, {27, StemPart::Row, false}};
  }
  // Three names per song: song 2 has 6, 7 and 8. Song 8 takes four, 24 to 27, so song 9 starts at
  // 28 rather than 27. The Row stem is not streamed: `build_piece` writes its spectrum but no
  // sound.
  const uint32_t first = piece == 9 ? 28 : 3 * piece;
  return {{first, StemPart::Other, true}, {first + 1, StemPart::Main, true}, {first + 2, StemPart::Row, false}};
}

// Finds the piece and stem a cue row plays. The outputs are set on success and left alone
// otherwise.
bool row_stem(uint32_t row, uint32_t* piece, StemUse* stem) {
  auto find = [&](uint32_t p, StemPart part) {
    for (const StemUse& s : piece_stems(p)) {
      if (s.part == part) {
        *piece = p;
        *stem = s;
        return true;
      }
    }
    return false;
  };
  switch (row) {
    case 0: return find(kPieceMenu, StemPart::Mix);
    case 1: return find(kPieceConcept, StemPart::Mix);
    case 24: return find(kPieceIntro, StemPart::Mix);
    case 25: return find(kPieceCredits, StemPart::Mix);
    // Song 8 has two Other stems and so four rows, 18 to 21, which the pair rule below would share
    // out wrongly: it would give row 20 to song 9.
    case 18: return find(8, StemPart::Other);
    case 20: return find(8, StemPart::OtherB);
    case 19:
    case 21: return find(8, StemPart::Main);
    default: break;
  }
  if (row < 2 || row > 23) return false;
  // Rows come in pairs per song from row 2, even for Other and odd for Main. Row 7 is song (7 - 2)
  // / 2 = 2, Main; rows 22 and 23 would come out as 10 and are set to song 9.
  const uint32_t song = row >= 22 ? 9 : (row - 2) / 2;
  return find(song, row % 2 == 1 ? StemPart::Main : StemPart::Other);
}

bool build_piece(uint32_t piece, uint32_t master_seed, std::vector<OutFile>* files, std::string* error,
                 std::vector<Chart>* charts, uint32_t bars) {
  const Score score = bars > 0 ? score_cut(score_write(piece, master_seed), bars * kStepsPerBar)
                               : score_write(piece, master_seed);
  // A shortened score gives no charts, since they are written for whole songs. The caller's list
  // stays as it was.
  if (bars > 0) charts = nullptr;
  const Rendering r = render_score(score);
  const std::string music = kMusicOut;
  for (const StemUse& s : piece_stems(piece)) {
    const std::vector<int16_t>& samples = part_of(r, s.part);
    const std::string base = music + kMusicStemName[s.name_id];
    if (s.streamed) {
      if (!add_sound(base, stream_description(), samples, files, error)) return false;
      // The reversed sound is an asset of its own. `build_cues` lists it by the same base name and
      // "_reversed" ending, so the two places must change together.
      if (!add_sound(base + "_reversed", stream_description(), sndw::reversed(samples, 1), files, error)) return false;
    }
    sndw::Bytes cue_row = sndw::spectrum_file(spectrum_analysis(samples, kRate));
    // The reader gets a copy, so the bytes queued for output stay as written whatever opening does
    // to its buffer.
    std::vector<uint8_t> check = cue_row;
    // A time of 1e6 seconds lies far past the end, so the sampler must answer with the last row.
    // Band 1 of that row is the byte at size - kSpectrumBands + 1; scaling by 255 and adding 0.5
    // rounds the sampled level back to a byte for the comparison.
    if (!audio_spectrum_open(check.data(), static_cast<u32>(check.size())) ||
        audio_spectrum_bands(check.data()) != kSpectrumBands ||
        static_cast<int>(audio_spectrum_band(check.data(), 1, 1e6f) * 255.0f + 0.5f) != check[check.size() - kSpectrumBands + 1]) {
      *error = base + ".zq_spectrum does not read back";
      return false;
    }
    files->push_back({base + ".zq_spectrum", std::move(cue_row)});
  }
  if (piece < kSongCount) {
    char name[32];
    // Pieces count from 0 and names from 1: piece 0 becomes "Song01/S01".
    std::snprintf(name, sizeof(name), "Song%02u/S%02u", piece + 1, piece + 1);
    const std::string base = music + name;
    const sndw::VolumeDesc volume_desc = volume_analysis(r.mix, kRate);
    sndw::Bytes volume = sndw::volume_file(volume_desc);
    if (charts != nullptr) {
      for (Chart& c : song_charts(score, volume_desc)) charts->push_back(std::move(c));
    }
    sndw::Bytes melody = sndw::melody_file(melody_analysis(score));
    std::vector<uint8_t> v = volume, m = melody;
    // Read back through the readers and samplers the song play uses: the
    // envelope spans the song and its sampler ends on the last level; the
    // melody covers every chart step with the score's notes.
    const f32 length = static_cast<f32>(piece_samples(score.info, kRate)) / static_cast<f32>(kRate);
    // The envelope's length may differ from the song's by a hundredth of a second. The sample
    // taken one second past the end must hold the last level, not fall to something else.
    if (!audio_volume_open(v.data(), static_cast<u32>(v.size())) ||
        std::fabs(audio_volume_count(v.data()) * audio_volume_seconds_per_sample(v.data()) - length) > 1e-2f ||
        play_volume_sample(v.data(), length + 1.0f) != audio_volume_level(v.data(), audio_volume_count(v.data()) - 1)) {
      *error = base + ".zq_volume does not read back";
      return false;
    }
    bool notes_match = audio_melody_open(m.data(), static_cast<u32>(m.size())) &&
                       audio_melody_count(m.data()) >= score.info.chart_steps;
    // The count was tested against the chart steps first, so no note past the melody's end is
    // asked for. The loop stops at the first note that differs.
    for (u32 t = 0; notes_match && t < score.info.chart_steps; ++t) notes_match = audio_melody_note(m.data(), t) == score.melody[t];
    if (!notes_match) {
      *error = base + "_melody.zq_melody does not read back";
      return false;
    }
    files->push_back({base + ".zq_volume", std::move(volume)});
    files->push_back({base + "_melody.zq_melody", std::move(melody)});
  }
  return true;
}

// Numbers every sound of the cues in one run from 0, in row order; "sounds.list" maps the numbers
// to paths and the .zq_cue definitions refer to them. With `items`, each cue is also described for
// the archive with numbers of its own.
bool build_cues(std::vector<OutFile>* files, std::string* error, std::vector<CueItem>* items) {
  std::string list;
  uint32_t next_id = 0;
  std::vector<std::string> id_paths;
  // The path goes in at index `next_id`, so `id_paths[id]` gives the path of any id handed out.
  auto add_id = [&](const std::string& path) {
    list += std::to_string(next_id) + " " + path + "\n";
    id_paths.push_back(path);
    return next_id++;
  };
  for (u32 i = 0; i < kCueRowCount; ++i) {
    const CueRow& cue_row = kCueRows[i];
    if (cue_row.voice == CueVoice::None) continue;
    char full[96];
    if (!cue_row_full_name(&cue_row, full, sizeof(full))) {
      *error = "a cue name does not fit";
      return false;
    }
    sndw::CueDesc desc;
    desc.alternates = cue_row.reversed != 0;
    desc.looping = cue_row.looping != 0;
    desc.instance_limit = cue_row.instance_limit;
    desc.voice_limit = cue_row.voice_limit;
    std::vector<uint32_t> ids, reversed_ids;
    // Music rows write no sound here: `build_piece` makes those files, and this branch just lists
    // their paths.
    if (cue_row.voice == CueVoice::Stem || cue_row.voice == CueVoice::Track) {
      uint32_t piece = 0;
      StemUse stem{};
      if (!row_stem(cue_row.row, &piece, &stem)) {
        *error = "row " + std::to_string(cue_row.row) + " names no stem";
        return false;
      }
      const std::string base = std::string(kMusicOut) + kMusicStemName[stem.name_id];
      ids.push_back(add_id(base + ".zq_sound"));
      reversed_ids.push_back(add_id(base + "_reversed.zq_sound"));
    } else {
      const u32 sounds = cue_row_sound_count(&cue_row);
      for (u32 k = 0; k < sounds; ++k) {
        const std::vector<int16_t> samples = render_cue_row_sound(cue_row, k);
        const std::string base = std::string(full) + "_" + std::to_string(k);
        if (!add_sound(base, memory_description(), samples, files, error)) return false;
        ids.push_back(add_id(base + ".zq_sound"));
        // Reversed ids are added in step with the plain ones, so index k means the same sound in
        // both lists.
        if (cue_row.reversed) {
          if (!add_sound(base + "_reversed", memory_description(), sndw::reversed(samples, 1), files, error)) return false;
          reversed_ids.push_back(add_id(base + "_reversed.zq_sound"));
        }
      }
    }
    auto variation = [&](u32 v) {
      const CueRowVariation var = cue_row_variation(&cue_row, v);
      // A variation that names a sound the cue does not have falls back to its first one. This
      // happens for music rows, which list a single sound whatever the variation asks for.
      const u32 k = var.sound < ids.size() ? var.sound : 0;
      sndw::CueEntryDesc e;
      e.sound = static_cast<uint16_t>(ids[k]);
      e.alternate = cue_row.reversed ? reversed_ids[k] : 0;
      if (var.pitch != 1.0f) e.pitch = var.pitch;
      return e;
    };
    if (cue_row.shape == CueShape::Single) {
      desc.entries.push_back(variation(0));
    } else {
      // Cues with several variations start with a head entry that plays nothing itself: it holds
      // the count and how to choose. Three variations therefore make four entries.
      sndw::CueEntryDesc head;
      head.variation = false;
      head.count = cue_row.variations;
      head.select = cue_row.shape == CueShape::Indexed ? 2 : 0;
      desc.entries.push_back(head);
      for (u32 v = 0; v < cue_row.variations; ++v) desc.entries.push_back(variation(v));
    }
    sndw::Bytes def = sndw::cue_definition(desc);
    const u8 want = cue_row.shape == CueShape::Single ? kCueSingle : cue_row.shape == CueShape::Random ? kCueRandom : kCueIndexed;
    // The definition must read back at its exact size and with the mode the row's shape calls for,
    // so a wrongly built head entry is caught here.
    if (cue_def_size(def.data(), static_cast<u32>(def.size())) != def.size() ||
        cue_def_mode(def.data(), static_cast<u32>(def.size())) != want) {
      *error = std::string(full) + ": the cue definition does not read back";
      return false;
    }
    if (items != nullptr) {
      // The archive's definition counts its sounds in its own key list.
      CueItem item;
      item.row = cue_row.row;
      item.name = full;
      item.volume = cue_row_volume(cue_row);
      std::map<uint32_t, uint16_t> local;
      auto local_id = [&](uint32_t global) {
        // `emplace` keeps an id that is already there; a new one gets the next free index. Global
        // sounds 40, 41 and 40 again become 0, 1 and 0, and the path list holds two entries.
        const auto [at, added] = local.emplace(global, static_cast<uint16_t>(item.sounds.size()));
        if (added) item.sounds.push_back(id_paths[global]);
        return at->second;
      };
      sndw::CueDesc local_desc = desc;
      for (sndw::CueEntryDesc& e : local_desc.entries) {
        // The head entry names no sound; giving it a local id would add a false path to the item's
        // list.
        if (!e.variation) continue;
        e.sound = local_id(e.sound);
        if (local_desc.alternates) e.alternate = local_id(e.alternate);
      }
      item.definition = sndw::cue_definition(local_desc);
      items->push_back(std::move(item));
    }
    files->push_back({std::string(full) + ".zq_cue", std::move(def)});
  }
  files->push_back({"sounds.list", std::vector<uint8_t>(list.begin(), list.end())});
  return true;
}

// Makes the charts without any files, from whole songs. Levels that share a song share its score
// and rendering, so the work is split by song and not by level.
std::vector<Chart> build_charts(uint32_t master_seed, uint32_t threads) {
  std::vector<std::vector<Chart>> per_song(kSongCount);
  std::atomic<uint32_t> next{0};
  auto work = [&] {
    for (;;) {
      const uint32_t song = next.fetch_add(1);
      if (song >= kSongCount) return;
      const Score score = score_write(song, master_seed);
      const Rendering r = render_score(score);
      // Each worker writes the slot of the song it drew from the counter, and the outer vector
      // keeps its size, so no lock is needed.
      per_song[song] = song_charts(score, volume_analysis(r.mix, kRate));
    }
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works too: 4 threads start three more, and 0 is raised
  // to 1 and starts none.
  for (uint32_t t = 1; t < std::max(1u, std::min(threads, kSongCount)); ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  std::vector<Chart> all;
  for (const ChartId& id : all_chart_ids()) {
    for (const Chart& c : per_song[level_song(id.level)]) {
      if (c.id.level == id.level && c.id.difficulty == id.difficulty && c.id.alternate == id.alternate) all.push_back(c);
    }
  }
  return all;
}

// The usual reflected CRC-32. The inversions at both ends cancel between calls, so passing one
// result in as `crc` continues it: two calls over two halves equal one over the whole. Start with
// 0; "123456789" then gives 0xCBF43926.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0 minus the low bit is all ones when the bit is set and 0 when not, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

bool check_charts(const std::vector<Chart>& charts, uint32_t master_seed, std::string* error) {
  std::string failures;
  uint32_t count = 0;
  for (const Chart& c : charts) {
    // The score is written again from the seed, not kept with the chart, so `master_seed` must be
    // the one the charts were built with.
    const Score score = score_write(level_song(c.id.level), master_seed);
    for (const RuleFailure& f : validate(c, score)) {
      // Every failure counts towards the total, but just the first eight are described, to keep
      // the message short.
      if (count++ < 8) failures += "\n  " + describe(f);
    }
  }
  if (count == 0) return true;
  *error = std::to_string(count) + " chart rule failure(s):" + failures;
  return false;
}

namespace {

bool ends_with_text(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Puts one file into the output folder, unless the folder already holds
// exactly these bytes (what depends on the file is not rebuilt for nothing).
bool place_file(const std::filesystem::path& root, const OutFile& f, std::string* error) {
  // Paths are made here, never taken from outside; still, nothing may
  // leave the output folder.
  if (f.path.empty() || f.path[0] == '/' || f.path.find("..") != std::string::npos) {
    *error = "a path leaves the output folder: " + f.path;
    return false;
  }
  const std::filesystem::path target = root / f.path;
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) {
    *error = "cannot make " + target.parent_path().string() + ": " + ec.message();
    return false;
  }
  std::vector<uint8_t> old;
  // The sizes are compared before the file is read, which spares reading one that cannot match.
  // For a missing file `file_size` sets `ec`, and the file is then written.
  if (std::filesystem::file_size(target, ec) == f.bytes.size() && !ec && tools::read_file(target.string(), &old) &&
      old == f.bytes) {
    return true;
  }
  return tools::write_file(target.string(), f.bytes, error);
}

// A piece's stream files written out and their bytes let go.
bool stream_out(const std::filesystem::path& root, std::vector<OutFile>* files, std::string* error) {
  for (OutFile& f : *files) {
    if (!ends_with_text(f.path, ".zq_stream")) continue;
    if (!place_file(root, f, error)) return false;
    f.written = true;
    f.written_size = f.bytes.size();
    // Swapping with an empty vector gives the memory back; `clear` would keep the capacity. The
    // size is noted before this, as later steps can no longer take it from the bytes.
    std::vector<uint8_t>().swap(f.bytes);
  }
  return true;
}

// The CRC-32 of a file's bytes, continuing `crc`, read in blocks.
bool file_crc32(const std::string& path, uint64_t size, uint32_t* crc) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<uint8_t> block(1u << 20);
  uint64_t read = 0;
  size_t n = 0;
  while ((n = std::fread(block.data(), 1, block.size(), file)) > 0) {
    *crc = crc32(block.data(), n, *crc);
    read += n;
  }
  // A byte count other than the one written fails as well, so a file cut short or grown since is
  // not taken into the checksum.
  const bool ok = std::ferror(file) == 0 && read == size;
  std::fclose(file);
  return ok;
}

// Builds every piece; with `stream_root`, each piece's stream files are
// written there as soon as the piece is done.
bool build_files(const BuildOptions& options, std::vector<OutFile>* files, std::string* error, uint32_t* chart_count,
                 const std::filesystem::path* stream_root) {
  std::vector<uint32_t> pieces = options.pieces;
  if (pieces.empty()) {
    for (uint32_t p = 0; p < kPieceCount; ++p) pieces.push_back(p);
  }
  // All piece numbers are tested before any thread starts, so a wrong one costs no rendering.
  for (uint32_t p : pieces) {
    if (p >= kPieceCount) {
      *error = "no piece " + std::to_string(p);
      return false;
    }
  }
  std::vector<std::vector<OutFile>> out(pieces.size());
  std::vector<std::vector<Chart>> charts(pieces.size());
  std::vector<std::string> errors(pieces.size());
  // Bytes rather than `vector<bool>`, whose packed bits would let two threads write the same byte
  // at once.
  std::vector<uint8_t> ok(pieces.size(), 0);
  std::atomic<uint32_t> next{0};
  auto work = [&] {
    for (;;) {
      const uint32_t i = next.fetch_add(1);
      if (i >= pieces.size()) return;
      // `piece_bars` goes by position in the list, not by piece number, and 0 or a missing entry
      // means the common `bars`. Pieces {3, 5} with piece_bars {0, 8} and bars 4 give piece 3 four
      // bars and piece 5 eight.
      const uint32_t bars = i < options.piece_bars.size() && options.piece_bars[i] != 0 ? options.piece_bars[i] : options.bars;
      ok[i] = build_piece(pieces[i], options.master_seed, &out[i], &errors[i], &charts[i], bars) &&
                      (stream_root == nullptr || stream_out(*stream_root, &out[i], &errors[i]))
                  ? 1
                  : 0;
    }
  };
  const uint32_t threads = std::max(1u, std::min<uint32_t>(options.threads, static_cast<uint32_t>(pieces.size())));
  std::vector<std::thread> pool;
  for (uint32_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  // Looked through in piece order after all threads are done, so with several failures the same
  // one is reported each time.
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (!ok[i]) {
      *error = errors[i];
      return false;
    }
    for (OutFile& f : out[i]) files->push_back(std::move(f));
  }
  // The charts in table order.
  std::vector<Chart> all;
  for (const ChartId& id : all_chart_ids()) {
    for (const std::vector<Chart>& list : charts) {
      for (const Chart& c : list) {
        if (c.id.level == id.level && c.id.difficulty == id.difficulty && c.id.alternate == id.alternate) all.push_back(c);
      }
    }
  }
  if (!check_charts(all, options.master_seed, error)) return false;
  if (chart_count != nullptr) *chart_count = static_cast<uint32_t>(all.size());
  // Coverage and the generated source need the full table. A build of some pieces, or of shortened
  // songs, has fewer charts and skips both without an error.
  if (all.size() == kChartCount) {
    const Coverage cov = coverage(all);
    if (cov.empty_allowed != 0) {
      *error = "coverage: " + std::to_string(cov.empty_allowed) + " empty allowed cell(s)\n" + cov.report;
      return false;
    }
    const std::string source = chart_source(all);
    files->push_back({"charts/charts_generated.cpp", std::vector<uint8_t>(source.begin(), source.end())});
    files->push_back({"charts/coverage.txt", std::vector<uint8_t>(cov.report.begin(), cov.report.end())});
  }
  std::vector<CueItem> cue_items;
  if (options.cues && !build_cues(files, error, options.archive ? &cue_items : nullptr)) return false;
  auto by_path = [](const OutFile& a, const OutFile& b) { return a.path < b.path; };
  // `archive_files` gets the list in path order; its own files are then appended and the list is
  // sorted once more.
  std::sort(files->begin(), files->end(), by_path);
  if (options.archive) {
    if (!options.cues) {
      *error = "the archive's description needs the cue sounds";
      return false;
    }
    // Each level's analysis files are its streamed group: they must fit
    // the game's level slot.
    if (!check_groups(*files, error)) return false;
    std::vector<OutFile> more;
    if (!archive_files(*files, cue_items, !options.pieces.empty(), &more, error)) return false;
    for (OutFile& f : more) files->push_back(std::move(f));
    std::sort(files->begin(), files->end(), by_path);
  }
  return true;
}

}  // namespace

bool content_build_files(const BuildOptions& options, std::vector<OutFile>* files, std::string* error,
                         uint32_t* chart_count) {
  // Without a stream folder nothing is written to disk, and the stream files keep their bytes in
  // the list.
  return build_files(options, files, error, chart_count, nullptr);
}

// Writes the whole build into the output folder. Streams go out while the pieces are built and the
// rest after all checks, so a failed build can leave stream files behind.
bool content_build(const BuildOptions& options, BuildSummary* summary, std::string* error) {
  std::vector<OutFile> files;
  *summary = {};
  const std::filesystem::path root = std::filesystem::path(options.out);
  if (!build_files(options, &files, error, &summary->charts, &root)) return false;
  // The bytes still in memory at the end of the build; streams already written count 0 here but
  // their full size in `bytes` below.
  for (const OutFile& f : files) summary->held_bytes += f.bytes.size();
  for (const OutFile& f : files) {
    if (!f.written && !place_file(root, f, error)) return false;
    summary->files += 1;
    summary->bytes += out_file_size(f);
    // The path is part of the checksum, so a renamed file changes it even when its bytes do not.
    summary->checksum = crc32(reinterpret_cast<const uint8_t*>(f.path.data()), f.path.size(), summary->checksum);
    if (!f.written) {
      // Written files are read back from disk and continue the same CRC, so the checksum equals
      // the one their bytes in memory would have given.
      summary->checksum = crc32(f.bytes.data(), f.bytes.size(), summary->checksum);
    } else if (!file_crc32((root / f.path).string(), f.written_size, &summary->checksum)) {
      *error = "cannot read back " + (root / f.path).string();
      return false;
    }
  }
  return true;
}

}  // namespace content
