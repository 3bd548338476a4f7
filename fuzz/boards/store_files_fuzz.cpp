// The store stand-in's board and friends files from the fuzzer (a damaged
// file must fail that board's calls, never the process): whatever the
// bytes, the readers answer; a file they accept writes back to text that
// reads the same, and a board's rows come ranked by its sort with ties to
// the earlier upload and one row per user.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/store/store_files.h"

namespace sf = plat::storefiles;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sf::BoardFile board;
  if (sf::board_parse(text, &board)) {
    for (size_t i = 0; i < board.rows.size(); ++i) {
      for (size_t k = i + 1; k < board.rows.size(); ++k) {
        if (board.rows[i].user == board.rows[k].user) abort();
      }
      if (i == 0) continue;
      const sf::BoardRowRecord& a = board.rows[i - 1];
      const sf::BoardRowRecord& b = board.rows[i];
      if (sf::board_score_beats(board.sort, b.score, a.score)) abort();
      if (a.score == b.score && a.order > b.order) abort();
    }
    sf::BoardFile again;
    if (!sf::board_parse(sf::board_text(board), &again) || sf::board_text(again) != sf::board_text(board)) abort();
    int32_t previous = 0;
    int32_t rank = 0;
    sf::board_keep_best(&board, 77, board.rows.empty() ? 0 : board.rows[0].score, 0, "p", &previous, &rank);
    if (rank < 1 || static_cast<size_t>(rank) > board.rows.size()) abort();
  }
  std::vector<sf::FriendRecord> friends;
  if (sf::friends_parse(text, &friends)) {
    std::vector<sf::FriendRecord> again;
    if (!sf::friends_parse(sf::friends_text(friends), &again) || again.size() != friends.size()) abort();
  }
  return 0;
}
