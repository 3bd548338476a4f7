// zv-store: seeds the local store of a data home (its
// Zorvane/store folder) with leaderboards, players and friends, through the
// storefront stand-in's own reader and writer (platform/store/store_files.h).
//
//   zv-store HOME board NAME asc|desc             an empty board (kept when there)
//   zv-store HOME players NAME COUNT FIRST STEP   COUNT players, scores FIRST + i x STEP
//   zv-store HOME row NAME USER SCORE DETAIL PERSONA
//   zv-store HOME friends COUNT                   COUNT friends (replaces the list)
//   zv-store HOME friend USER PERSONA             one more friend
//   zv-store HOME show NAME                       the board in rank order
//
// Players' and friends' user ids have the storefront's individual form
// (universe 1, type 1, instance 1) with accounts 5000 + i and 9000 + i.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/store/store_files.h"

namespace {

namespace sf = plat::storefiles;

// The low 32 bits are clear, so an account number can be ORed in without touching the fields
// above. Players start at 5000 and friends at 9000, so player 4000 and friend 0 share one id,
// account 9000.
constexpr uint64_t kStoreToolIdBase = uint64_t{1} << 56 | uint64_t{1} << 52 | uint64_t{1} << 32;

// Returns 2 for callers to pass on as the exit status, which keeps a wrong command line apart from
// a command that failed, which exits with 1.
int store_tool_usage() {
  std::fprintf(stderr,
               "usage: zv-store HOME board NAME asc|desc\n"
               "       zv-store HOME players NAME COUNT FIRST STEP\n"
               "       zv-store HOME row NAME USER SCORE DETAIL PERSONA\n"
               "       zv-store HOME friends COUNT\n"
               "       zv-store HOME friend USER PERSONA\n"
               "       zv-store HOME show NAME\n");
  return 2;
}

// Takes the whole text or nothing: no digits or trailing characters fail, and `out` is written
// only on success. strtoll clamps an overflowing number to the limits of long long, which the
// range test then rejects because the callers' bounds are far narrower.
bool store_tool_number(const char* text, long long low, long long high, long long* out) {
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

bool store_tool_user(const char* text, uint64_t* out) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  // strtoull accepts a minus sign and wraps the value, so without the test of the first character
  // "-1" would become the largest 64-bit id.
  if (end == text || *end != '\0' || v == 0 || text[0] == '-') return false;
  *out = v;
  return true;
}

// Persona names are one line of at most 64 bytes.
std::string store_tool_persona(const std::string& name) {
  std::string out = name.substr(0, 64);
  for (char& c : out) {
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would compare
    // as negative and be replaced too. Line breaks and tabs become underscores.
    if (static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  return out;
}

struct StoreToolHome {
  std::string root;
  std::string path_of(const std::string& board) const { return root + "/boards/" + sf::board_file_name(board); }
};

bool store_tool_load(const StoreToolHome& home, const std::string& name, sf::BoardFile* board) {
  std::string text;
  if (!sf::read_whole(home.path_of(name), &text)) {
    std::fprintf(stderr, "zv-store: no board \"%s\" (make it with `board`)\n", name.c_str());
    return false;
  }
  // The board's name is also held inside its file, so a file at the right path that holds another
  // board counts as damaged.
  if (!sf::board_parse(text, board) || board->name != name) {
    std::fprintf(stderr, "zv-store: the board file %s is damaged\n", home.path_of(name).c_str());
    return false;
  }
  return true;
}

// Ranks the board in place before writing it, so callers may change or append rows in any order;
// `show` numbers rows as loaded and does no ranking itself.
bool store_tool_save(const StoreToolHome& home, sf::BoardFile* board) {
  sf::board_rank(board);
  std::string why;
  // When the folders cannot be made the write is skipped and `why` stays empty, so the message
  // then ends at the path.
  if (!sf::make_folders(home.root + "/boards") || !sf::write_atomic(home.path_of(board->name), sf::board_text(*board), &why)) {
    std::fprintf(stderr, "zv-store: cannot write %s %s\n", home.path_of(board->name).c_str(), why.c_str());
    return false;
  }
  return true;
}

// A row for the user: its score, detail and persona replaced, or a new one.
void store_tool_put(sf::BoardFile* board, uint64_t user, int32_t score, int32_t detail, const std::string& persona) {
  // A user has at most one row here. A replaced row also takes a fresh order number, just as a new
  // one does, even when its score is unchanged.
  for (sf::BoardRowRecord& r : board->rows) {
    if (r.user != user) continue;
    r.score = score;
    r.detail = detail;
    r.persona = persona;
    r.order = board->next_order++;
    return;
  }
  board->rows.push_back(sf::BoardRowRecord{user, score, detail, board->next_order++, persona});
}

bool store_tool_friends_load(const StoreToolHome& home, std::vector<sf::FriendRecord>* list) {
  std::string text;
  // A home with no friends file yet gives an empty list rather than a failure, so `friend` can add
  // the first one.
  if (!sf::read_whole(home.root + "/friends", &text)) return true;
  if (sf::friends_parse(text, list)) return true;
  std::fprintf(stderr, "zv-store: the friends file %s/friends is damaged\n", home.root.c_str());
  return false;
}

bool store_tool_friends_save(const StoreToolHome& home, const std::vector<sf::FriendRecord>& list) {
  std::string why;
  if (!sf::make_folders(home.root) || !sf::write_atomic(home.root + "/friends", sf::friends_text(list), &why)) {
    std::fprintf(stderr, "zv-store: cannot write the friends file %s\n", why.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The shortest commands have four arguments counting the program's name, so argv[1] to argv[3]
  // can be read from here on.
  if (argc < 4) return store_tool_usage();
  const StoreToolHome home{sf::store_root(argv[1])};
  const std::string command = argv[2];
  long long a = 0;
  long long b = 0;
  long long c = 0;
  if (command == "board" && argc == 5) {
    const std::string sort = argv[4];
    if ((sort != "asc" && sort != "desc") || std::string(argv[3]).empty() || std::string(argv[3]).size() > 127) {
      return store_tool_usage();
    }
    std::string text;
    // An existing board is left as it is, rows and sort direction included, even when the other
    // direction is asked for; the exit status is still 0.
    if (sf::read_whole(home.path_of(argv[3]), &text)) return 0;  // kept
    sf::BoardFile board;
    board.name = argv[3];
    board.sort = sort == "asc" ? 1 : 2;
    return store_tool_save(home, &board) ? 0 : 1;
  }
  if (command == "players" && argc == 7 && store_tool_number(argv[4], 1, 100000, &a) &&
      store_tool_number(argv[5], INT32_MIN, INT32_MAX, &b) && store_tool_number(argv[6], -1000000, 1000000, &c)) {
    sf::BoardFile board;
    if (!store_tool_load(home, argv[3], &board)) return 1;
    for (long long i = 0; i < a; ++i) {
      // Worked out in 64 bits: the largest product, 99999 x 1000000, does not fit in 32. FIRST
      // 1000 and STEP -10 give 1000, 990, 980 and so on.
      const long long score = b + i * c;
      if (score < INT32_MIN || score > INT32_MAX) {
        std::fprintf(stderr, "zv-store: score %lld out of range\n", score);
        // Leaves before the save, so one score out of range means that none of the players reach
        // the file.
        return 1;
      }
      // Ids depend only on i, so a second run replaces the same players' rows, and a smaller COUNT
      // leaves the later ones in place.
      store_tool_put(&board, kStoreToolIdBase | static_cast<uint64_t>(5000 + i), static_cast<int32_t>(score), 0,
                     "player " + std::to_string(i));
    }
    return store_tool_save(home, &board) ? 0 : 1;
  }
  uint64_t user = 0;
  if (command == "row" && argc == 8 && store_tool_user(argv[4], &user) &&
      store_tool_number(argv[5], INT32_MIN, INT32_MAX, &a) && store_tool_number(argv[6], 0, 255, &b)) {
    sf::BoardFile board;
    if (!store_tool_load(home, argv[3], &board)) return 1;
    store_tool_put(&board, user, static_cast<int32_t>(a), static_cast<int32_t>(b), store_tool_persona(argv[7]));
    return store_tool_save(home, &board) ? 0 : 1;
  }
  if (command == "friends" && argc == 4 && store_tool_number(argv[3], 0, 100000, &a)) {
    // Starts from an empty list without loading the old one, so COUNT 0 clears the friends.
    std::vector<sf::FriendRecord> list;
    for (long long i = 0; i < a; ++i) {
      list.push_back(sf::FriendRecord{kStoreToolIdBase | static_cast<uint64_t>(9000 + i), "friend " + std::to_string(i)});
    }
    return store_tool_friends_save(home, list) ? 0 : 1;
  }
  if (command == "friend" && argc == 5 && store_tool_user(argv[3], &user)) {
    std::vector<sf::FriendRecord> list;
    if (!store_tool_friends_load(home, &list)) return 1;
    for (const sf::FriendRecord& f : list) {
      // A user already listed counts as success and keeps the old persona; nothing is written.
      if (f.user == user) return 0;
    }
    list.push_back(sf::FriendRecord{user, store_tool_persona(argv[4])});
    return store_tool_friends_save(home, list) ? 0 : 1;
  }
  if (command == "show" && argc == 4) {
    sf::BoardFile board;
    if (!store_tool_load(home, argv[3], &board)) return 1;
    std::printf("%s (%s, %zu rows)\n", board.name.c_str(), board.sort == 1 ? "ascending" : "descending",
                board.rows.size());
    for (size_t i = 0; i < board.rows.size(); ++i) {
      const sf::BoardRowRecord& r = board.rows[i];
      std::printf("%zu %llu %d %d %s\n", i + 1, static_cast<unsigned long long>(r.user), r.score, r.detail,
                  r.persona.c_str());
    }
    return 0;
  }
  // Also reached when a known command has the wrong number of arguments or a number that does not
  // parse, since those tests are part of each condition above.
  return store_tool_usage();
}
