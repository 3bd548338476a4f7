#pragma once
// The content build: every piece of music rendered into its stems (forward
// and reversed, streamed in the packet codec), the analysis files of each
// piece, and the game's cue sounds and cue definitions, all made from one
// master seed and written into one output folder. Pieces render in
// parallel; each is a pure function of its seed, so the bytes do not depend
// on the thread count.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/content/charts.h"
#include "tools/content/score.h"

namespace content {

// The music resources' folder inside the output.
extern const char* const kMusicOut;

struct OutFile {
  std::string path;  // relative to the output folder
  std::vector<uint8_t> bytes;
  // A stream file the build has already written into the output folder:
  // its bytes are let go as soon as its piece is done (the stems are most of
  // the content), only their count kept.
  bool written = false;
  uint64_t written_size = 0;
};

// The file's size, whether its bytes are held or already written.
inline uint64_t out_file_size(const OutFile& f) { return f.written ? f.written_size : f.bytes.size(); }

// One stem of a piece: its name in the stem-name table and which rendering
// it holds; `streamed` stems become sounds (forward and reversed), the
// others only have a spectrum.
enum class StemPart : uint8_t { Main, Other, OtherB, Row, Mix };
struct StemUse {
  uint32_t name_id;  // index into the stem-name table
  StemPart part;
  bool streamed;
};
std::vector<StemUse> piece_stems(uint32_t piece);

// The stem a cue row plays (rows 0-25), or false.
bool row_stem(uint32_t row, uint32_t* piece, StemUse* stem);

// A piece's files: stems (sound assets and stream files), spectra, and for
// the songs the volume envelope and the melody. False with the error when a
// file does not read back through the engine's checks.
// With `charts`, a song's level's charts are written too (from the score and
// the onsets of the envelope just made) and appended.
// With `bars` above 0 the piece is cut after that many bars (score_cut) and
// no chart is written.
bool build_piece(uint32_t piece, uint32_t master_seed, std::vector<OutFile>* files, std::string* error,
                 std::vector<Chart>* charts = nullptr, uint32_t bars = 0);

// The charts of the given songs' levels from their scores and envelopes,
// each checked by every rule (and its mirror); false with the first
// failures named (level, difficulty, step, rule) when a rule breaks.
bool check_charts(const std::vector<Chart>& charts, uint32_t master_seed, std::string* error);

// The cue sounds of every row with a sound (pitched rows one per octave),
// each with its reversed rendering where the row has one, and the cue
// definitions of every row (the music rows name their stems' sounds). Sound
// ids are the lines of "sounds.list", in row order.
// With `items`, each row's definition for the archive too (archive.h).
struct CueItem;
bool build_cues(std::vector<OutFile>* files, std::string* error, std::vector<CueItem>* items = nullptr);

struct BuildOptions {
  std::string out;                 // output folder (made when missing)
  uint32_t threads = 4;
  std::vector<uint32_t> pieces;    // empty: all
  bool cues = true;
  bool archive = false;            // the archive's description and the cue sounds' sample files too (archive.h);
                                   // a build of some pieces leaves out the cue rows of the others
  uint32_t master_seed = kMasterSeed;
  uint32_t bars = 0;               // above 0: every piece cut after that many bars, its charts not checked
                                   // (short songs for test archives; the game plays its own charts)
  std::vector<uint32_t> piece_bars;  // beside `pieces`: a piece's own cut (0 or absent: `bars`)
};

struct BuildSummary {
  uint32_t files = 0;
  uint64_t bytes = 0;
  uint32_t checksum = 0;  // CRC-32 over every path and its bytes, in path order
  uint32_t charts = 0;
  uint64_t held_bytes = 0;  // the files' bytes still held once every piece is built (the stream files are out)
};

// Builds, then writes the files (only inside the output folder). Each
// piece's stream files are written as soon as the piece is rendered and not
// held, so the build's memory does not grow with the number of pieces. False
// with the error when a piece fails its checks or a file cannot be written.
bool content_build(const BuildOptions& options, BuildSummary* summary, std::string* error);

// The pieces' files gathered in memory (no writing), in path order.
// With every song built, the charts' C++ source ("charts/charts_generated.cpp")
// and the coverage report ("charts/coverage.txt") are among the files; an
// empty allowed coverage cell fails the build.
bool content_build_files(const BuildOptions& options, std::vector<OutFile>* files, std::string* error,
                         uint32_t* chart_count = nullptr);

// Only the charts: every song's score rendered for its envelope (nothing
// else is encoded), in parallel, the 65 charts in table order.
std::vector<Chart> build_charts(uint32_t master_seed, uint32_t threads);

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace content
