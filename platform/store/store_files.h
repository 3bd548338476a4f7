#pragma once
// The local store's leaderboard and friends files: their text form, their
// reader and writer, and the board's ranking. The storefront stand-in and
// the `zv-store` seeding tool share them, so seeded data is exactly what
// the stand-in itself writes.
//
// `boards/<hash>` (hash: FNV-1a of the board's name, 16 hex digits):
//     board 1
//     name <name>
//     sort 1|2            (1 ascending, 2 descending)
//     display <n>
//     next <upload counter>
//     row <user id> <score> <detail> <order> <persona>
// `friends`:
//     friend <user id> <persona>
// Anything else makes the file damaged: the reader refuses it whole.
#include <cstdint>
#include <string>
#include <vector>

namespace plat::storefiles {

struct BoardRowRecord {
  uint64_t user = 0;
  int32_t score = 0;
  int32_t detail = 0;
  uint64_t order = 0;  // upload order: ties go to the earlier upload
  std::string persona;
};

struct BoardFile {
  std::string name;
  int sort = 1;  // 1 ascending (lower first), 2 descending
  int display = 1;
  uint64_t next_order = 1;
  std::vector<BoardRowRecord> rows;
};

struct FriendRecord {
  uint64_t user = 0;
  std::string persona;
};

// 16 lower-case hex digits.
std::string board_file_name(const std::string& board_name);
std::string board_text(const BoardFile& board);
bool board_parse(const std::string& text, BoardFile* out);
std::string friends_text(const std::vector<FriendRecord>& friends);
bool friends_parse(const std::string& text, std::vector<FriendRecord>* out);

// The rows in rank order (rank = position + 1): the board's sort, ties to
// the earlier upload.
void board_rank(BoardFile* board);
// True when `a` beats `b` under the sort.
bool board_score_beats(int sort, int32_t a, int32_t b);
// KeepBest: the user's row takes the score when it has none or the score
// beats it (a new upload order). The previous and new 1-based ranks (0:
// none); true when the row changed. Ranks the board.
bool board_keep_best(BoardFile* board, uint64_t user, int32_t score, int32_t detail, const std::string& persona,
                     int32_t* rank_previous, int32_t* rank_new);

// Temporary file, flush, rename, then the folder's flush. False (and why)
// when any step fails; the old file stays.
bool write_atomic(const std::string& path, const std::string& text, std::string* why);
// The whole file; false when it cannot be read.
bool read_whole(const std::string& path, std::string* text);
// $HOME_DATA/Zorvane/store for a data home.
std::string store_root(const std::string& data_home);
// Makes the folder and its parents; false when one cannot be made.
bool make_folders(const std::string& path);

}  // namespace plat::storefiles
