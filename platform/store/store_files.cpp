#include "platform/store/store_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace plat::storefiles {

namespace {

bool files_parse_u64(const std::string& word, uint64_t* value) {
  if (word.empty() || word.size() > 20) return false;
  uint64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

bool files_parse_i32(const std::string& word, int32_t* value) {
  if (word.empty()) return false;
  const bool negative = word[0] == '-';
  uint64_t v = 0;
  if (!files_parse_u64(negative ? word.substr(1) : word, &v)) return false;
  if (v > (negative ? 2147483648ull : 2147483647ull)) return false;
  *value = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
  return true;
}

// A line's first word and the rest after one space.
bool files_split(const std::string& line, std::string* key, std::string* rest) {
  const size_t space = line.find(' ');
  if (space == std::string::npos || space == 0) return false;
  *key = line.substr(0, space);
  *rest = line.substr(space + 1);
  return true;
}

// `count` words then the rest of the line (which may hold spaces).
bool files_words(const std::string& text, size_t count, std::vector<std::string>* words, std::string* rest) {
  size_t at = 0;
  words->clear();
  for (size_t i = 0; i < count; ++i) {
    const size_t space = text.find(' ', at);
    if (space == std::string::npos || space == at) return false;
    words->push_back(text.substr(at, space - at));
    at = space + 1;
  }
  *rest = text.substr(at);
  return true;
}

bool files_text_clean(const std::string& s) {
  for (char c : s) {
    if (c == '\n' || c == '\r' || c == '\0') return false;
  }
  return true;
}

std::string files_folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

std::string board_file_name(const std::string& board_name) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : board_name) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char out[17];
  std::snprintf(out, sizeof(out), "%016llx", static_cast<unsigned long long>(h));
  return out;
}

std::string board_text(const BoardFile& board) {
  std::ostringstream s;
  s << "board 1\nname " << board.name << "\nsort " << board.sort << "\ndisplay " << board.display << "\nnext "
    << board.next_order << "\n";
  for (const BoardRowRecord& r : board.rows) {
    s << "row " << r.user << ' ' << r.score << ' ' << r.detail << ' ' << r.order << ' ' << r.persona << "\n";
  }
  return s.str();
}

bool board_parse(const std::string& text, BoardFile* out) {
  BoardFile b;
  std::istringstream in(text);
  std::string line;
  unsigned seen = 0;  // bits: board, name, sort, display, next
  while (std::getline(in, line)) {
    std::string key;
    std::string rest;
    if (!files_split(line, &key, &rest)) return false;
    uint64_t v = 0;
    if (key == "board") {
      if (rest != "1") return false;
      seen |= 1u;
    } else if (key == "name") {
      if (rest.empty() || rest.size() > 127) return false;
      b.name = rest;
      seen |= 2u;
    } else if (key == "sort") {
      if (!files_parse_u64(rest, &v) || (v != 1 && v != 2)) return false;
      b.sort = static_cast<int>(v);
      seen |= 4u;
    } else if (key == "display") {
      if (!files_parse_u64(rest, &v) || v > 3) return false;
      b.display = static_cast<int>(v);
      seen |= 8u;
    } else if (key == "next") {
      if (!files_parse_u64(rest, &v)) return false;
      b.next_order = v;
      seen |= 16u;
    } else if (key == "row") {
      std::vector<std::string> words;
      std::string persona;
      BoardRowRecord r;
      if (!files_words(rest, 4, &words, &persona) || !files_parse_u64(words[0], &r.user) ||
          !files_parse_i32(words[1], &r.score) || !files_parse_i32(words[2], &r.detail) ||
          !files_parse_u64(words[3], &r.order) || r.user == 0 || r.order >= b.next_order || persona.size() > 64) {
        return false;
      }
      for (const BoardRowRecord& other : b.rows) {
        if (other.user == r.user) return false;  // one row per user
      }
      r.persona = persona;
      b.rows.push_back(r);
    } else {
      return false;
    }
    // The header comes first: rows need the upload counter.
    if (key != "row" && !b.rows.empty()) return false;
  }
  if (seen != 31u) return false;
  board_rank(&b);
  *out = std::move(b);
  return true;
}

std::string friends_text(const std::vector<FriendRecord>& friends) {
  std::ostringstream s;
  for (const FriendRecord& f : friends) s << "friend " << f.user << ' ' << f.persona << "\n";
  return s.str();
}

bool friends_parse(const std::string& text, std::vector<FriendRecord>* out) {
  std::vector<FriendRecord> list;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string key;
    std::string rest;
    std::vector<std::string> words;
    std::string persona;
    FriendRecord f;
    if (!files_split(line, &key, &rest) || key != "friend" || !files_words(rest, 1, &words, &persona) ||
        !files_parse_u64(words[0], &f.user) || f.user == 0 || persona.size() > 64) {
      return false;
    }
    f.persona = persona;
    list.push_back(f);
  }
  *out = std::move(list);
  return true;
}

bool board_score_beats(int sort, int32_t a, int32_t b) { return sort == 1 ? a < b : a > b; }

void board_rank(BoardFile* board) {
  const int sort = board->sort;
  std::stable_sort(board->rows.begin(), board->rows.end(), [sort](const BoardRowRecord& a, const BoardRowRecord& b) {
    if (a.score != b.score) return board_score_beats(sort, a.score, b.score);
    return a.order < b.order;
  });
}

bool board_keep_best(BoardFile* board, uint64_t user, int32_t score, int32_t detail, const std::string& persona,
                     int32_t* rank_previous, int32_t* rank_new) {
  board_rank(board);
  *rank_previous = 0;
  BoardRowRecord* row = nullptr;
  for (size_t i = 0; i < board->rows.size(); ++i) {
    if (board->rows[i].user != user) continue;
    row = &board->rows[i];
    *rank_previous = static_cast<int32_t>(i + 1);
  }
  bool changed = false;
  if (row == nullptr) {
    board->rows.push_back(BoardRowRecord{user, score, detail, board->next_order++, persona});
    changed = true;
  } else if (board_score_beats(board->sort, score, row->score)) {
    row->score = score;
    row->detail = detail;
    row->order = board->next_order++;
    if (!persona.empty()) row->persona = persona;
    changed = true;
  }
  board_rank(board);
  *rank_new = 0;
  for (size_t i = 0; i < board->rows.size(); ++i) {
    if (board->rows[i].user == user) *rank_new = static_cast<int32_t>(i + 1);
  }
  return changed;
}

bool write_atomic(const std::string& path, const std::string& text, std::string* why) {
  if (!files_text_clean(path)) {
    *why = "bad path";
    return false;
  }
  const std::string temp = path + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = temp + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  int error = 0;
  while (done < text.size()) {
    const ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w <= 0) {
      error = w < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    *why = path + ": " + std::strerror(error);
    unlink(temp.c_str());
    return false;
  }
  const int dir = open(files_folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

bool read_whole(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string all;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const ssize_t r = read(fd, buffer, sizeof(buffer));
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    all.append(buffer, static_cast<size_t>(r));
    if (all.size() > (64u << 20)) {  // no board or friends file is this large
      ok = false;
      break;
    }
  }
  close(fd);
  if (ok) *text = std::move(all);
  return ok;
}

std::string store_root(const std::string& data_home) { return data_home + "/Zorvane/store"; }

bool make_folders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace plat::storefiles
