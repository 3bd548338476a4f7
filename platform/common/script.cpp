/*
 * Turns a text script into timed commands and hands each to the target registered under its name
 * when its frame comes. Text is split into words, parsed and checked against the targets, then
 * installed in frame order; lines tied to a song's start or the front end wait apart until an
 * anchor call gives them a frame. Targets must therefore be added before a script is parsed or
 * installed. script_run_frame moves one cursor through the shared state, and anchors count from
 * the frame it last ran. ScriptBuilder makes the same lines from code and can write them as text.
 */
#include "platform/common/script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/common/settings.h"

namespace plat {
namespace {

struct ScriptState {
  std::vector<ScriptTarget> targets;
  std::vector<ScriptLine> lines;  // ordered by frame, file order within a frame
  // Index of the first line not yet run. Lines before it are done and must keep their places; only
  // those from here on may be reordered.
  size_t next = 0;
  std::vector<ScriptLine> waiting;  // anchored to a song's start or the front end, in file order
  uint32_t last_frame = 0;          // the frame last run
  bool front_known = false;         // the overlay ended, in front_frame
  uint32_t front_frame = 0;
};

// Entered by the stand-ins' static initialisers, so it is made on first use.
ScriptState& script_state() {
  // Never freed, so no static destructor can take it away while something still uses it at the
  // process's end.
  static ScriptState* s = new ScriptState;
  return *s;
}

// The pointer leads into the targets vector, so it holds only until the next script_target_add.
const ScriptTarget* find_target(const std::string& name) {
  for (const ScriptTarget& t : script_state().targets) {
    if (name == t.name) return &t;
  }
  return nullptr;
}

// Splits a line into words: blanks separate, double quotes group (and are
// dropped), '#' outside quotes ends the line. False when a quote is left
// open.
bool split_words(const std::string& text, std::vector<std::string>* words) {
  std::string word;
  // Kept apart from word being empty, so that a quoted empty word counts: a "" b gives three
  // words. Quotes may also open inside a word: key="x y" is the single word key=x y.
  bool in_word = false;
  bool quoted = false;
  for (char c : text) {
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
      continue;
    }
    if (c == '#') break;
    if (c == '"') {
      quoted = true;
      in_word = true;
      continue;
    }
    // The carriage return counts as a blank, so files with CRLF line ends read the same.
    if (c == ' ' || c == '\t' || c == '\r') {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    word += c;
    in_word = true;
  }
  if (quoted) return false;
  if (in_word) words->push_back(word);
  return true;
}

std::string where(const std::string& file, int line) { return file + ":" + std::to_string(line) + ": "; }

// An empty result means the line is accepted; a target without a check accepts every command.
std::string check_line(const ScriptLine& l) {
  const ScriptTarget* t = find_target(l.target);
  if (t == nullptr) return "unknown target \"" + l.target + "\"";
  return t->check != nullptr ? t->check(l) : std::string();
}

// Replaces the whole script, the waiting lines included. Lines whose frame has already passed run
// at the next script_run_frame.
void install_sorted(std::vector<ScriptLine> lines) {
  ScriptState& s = script_state();
  s.waiting.clear();
  std::vector<ScriptLine> now;
  for (ScriptLine& l : lines) {
    // Once the front end is known to have begun, its lines need not wait: with front_frame 300,
    // front+20 becomes plain frame 320.
    if (l.anchor == kAnchorFront && s.front_known) {
      l.frame += s.front_frame;
      l.anchor = kAnchorNone;
    }
    (l.anchor != kAnchorNone ? s.waiting : now).push_back(std::move(l));
  }
  // Stable, so lines of one frame keep their file order and a press written before its release
  // stays before it.
  std::stable_sort(now.begin(), now.end(), [](const ScriptLine& a, const ScriptLine& b) { return a.frame < b.frame; });
  s.lines = std::move(now);
  s.next = 0;
}

// The largest script read. A line for every frame of a ten-minute run is
// well under a megabyte; a file past this is no script (and a device such
// as /dev/zero would never end).
constexpr long long kScriptMaxBytes = 4 << 20;

// The file's text, at most kScriptMaxBytes of a regular file.
bool script_read(const char* path, std::string* text, std::string* error) {
  // The file is opened first and examined through the descriptor, so the type and size checked
  // belong to the very file that is read.
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st = {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    *error = std::string(path) + ": cannot be read (" + std::strerror(errno) + ")";
    if (fd >= 0) close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode) || st.st_size > kScriptMaxBytes) {
    *error = std::string(path) + (S_ISDIR(st.st_mode)    ? ": names a folder"
                                  : !S_ISREG(st.st_mode) ? ": is not a regular file"
                                                         : ": is larger than " + std::to_string(kScriptMaxBytes) +
                                                               " bytes");
    close(fd);
    return false;
  }
  text->clear();
  char buffer[65536];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    // An interrupted read has delivered no bytes, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string(path) + ": cannot be read (" + std::strerror(errno) + ")";
      close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<size_t>(n));
    // The size is checked again because a file can grow after fstat, and some system files report
    // size 0 yet have content. The text passes the limit by at most one buffer before this stops
    // it.
    if (static_cast<long long>(text->size()) > kScriptMaxBytes) {
      *error = std::string(path) + ": is larger than " + std::to_string(kScriptMaxBytes) + " bytes";
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

// The whole script is read and every line checked at the program's start.
bool input_setting_ok(const char* value, std::string* why) {
  std::string text;
  std::vector<ScriptLine> lines;
  // A failed read skips the parse, so why keeps the first cause. The parsed lines are dropped
  // here; script_start reads the file again.
  return script_read(value, &text, why) && script_parse(text, value, &lines, why);
}

const bool kInputRuleEntered [[maybe_unused]] = setting_rule_add(
    {"ZORVANE_INPUT", SettingKind::kInput, "an input script: a file of at most 4194304 bytes whose every line reads",
     nullptr, 0, kScriptMaxBytes, input_setting_ok});

}  // namespace

// A second target of the same name replaces the first in its place, so names stay unique and
// find_target has one answer.
void script_target_add(const ScriptTarget& target) {
  ScriptState& s = script_state();
  for (ScriptTarget& t : s.targets) {
    if (std::strcmp(t.name, target.name) == 0) {
      t = target;
      return;
    }
  }
  s.targets.push_back(target);
}

bool script_target_known(const char* name) { return find_target(name) != nullptr; }

bool script_parse(const std::string& text, const std::string& file_name, std::vector<ScriptLine>* out,
                  std::string* error) {
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  uint32_t previous = 0;
  uint8_t previous_anchor = kAnchorNone;
  // Lines gather here and move to *out only when the whole text has passed, so a failure leaves
  // the caller's list as it was.
  std::vector<ScriptLine> lines;
  while (std::getline(in, raw)) {
    ++number;
    std::vector<std::string> words;
    if (!split_words(raw, &words)) {
      *error = where(file_name, number) + "a quote is not closed";
      return false;
    }
    if (words.empty()) continue;
    if (words.size() < 3) {
      *error = where(file_name, number) + "a line needs a frame, a target and a command";
      return false;
    }
    ScriptLine l;
    const std::string& f = words[0];
    const bool song = f.rfind("song+", 0) == 0;
    const bool front = f.rfind("front+", 0) == 0;
    // A quoted empty first word is no problem here: f[0] is then the terminating zero, and the
    // empty digits are refused below.
    const bool relative = f[0] == '+';
    const std::string digits = song ? f.substr(5) : front ? f.substr(6) : relative ? f.substr(1) : f;
    // Nine digits reach at most 999999999, which fits 32 bits, so strtoul cannot overflow. Testing
    // each character also refuses the signs and blanks that strtoul would accept.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      *error = where(file_name, number) + "\"" + f + "\" is no frame (a number, +k, song+N or front+N)";
      return false;
    }
    const uint32_t n = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
    // Relative frames add up: a sum past the last frame would wrap to a
    // frame before the lines above it.
    const uint64_t frame = relative ? uint64_t{previous} + n : n;
    if (frame > kScriptLastFrame) {
      *error = where(file_name, number) + "\"" + f + "\" passes the last frame " + std::to_string(kScriptLastFrame) +
               " (it would be frame " + std::to_string(frame) + ")";
      return false;
    }
    l.frame = static_cast<uint32_t>(frame);
    // A relative line inherits the anchor of the line above. After song+8, +2 means frame 10 of
    // the song; after a plain 10, it means frame 12. On the first line it counts from frame 0 with
    // no anchor.
    l.anchor = song ? kAnchorSong : front ? kAnchorFront : relative ? previous_anchor : kAnchorNone;
    previous = l.frame;
    previous_anchor = l.anchor;
    l.target = words[1];
    l.command = words[2];
    l.args.assign(words.begin() + 3, words.end());
    l.file = file_name;
    l.line = number;
    // The line is complete by now, so the target's check can look at its arguments, frame and
    // anchor alike.
    if (const std::string problem = check_line(l); !problem.empty()) {
      *error = where(file_name, number) + problem;
      return false;
    }
    lines.push_back(std::move(l));
  }
  *out = std::move(lines);
  return true;
}

// Without a path nothing is installed, and a script already in place stays.
void script_start() {
  const char* path = setting("ZORVANE_INPUT");
  if (path == nullptr || *path == '\0') return;
  std::string error;
  std::string text;
  std::vector<ScriptLine> lines;
  // The parse result needs no test of its own: both steps leave their reason in error, and a
  // non-empty error ends the process below.
  if (script_read(path, &text, &error)) script_parse(text, path, &lines, &error);
  if (!error.empty()) {
    // Running without the events would make a run that looks right and is not.
    std::fprintf(stderr, "zorvane: ZORVANE_INPUT: %s\n",
                 shown_text(error.data(), error.size(), kShownWordBytes, kShownWhyBytes).c_str());
    // _exit skips the flush of open streams and the exit handlers, so buffered output has to be
    // written out here.
    std::fflush(nullptr);
    _exit(255);
  }
  install_sorted(std::move(lines));
}

void script_run_frame(uint32_t frame) {
  ScriptState& s = script_state();
  // Set before any line runs, so an anchor call made from within a target counts from this frame
  // and not the one before.
  s.last_frame = frame;
  // Frames may be skipped: after frame 10, a call with 14 runs the lines of 11 to 14 in order.
  while (s.next < s.lines.size() && s.lines[s.next].frame <= frame) {
    // A copy: a target may install another script while it runs.
    const ScriptLine l = s.lines[s.next++];
    // A target without apply lets the line pass, and it still counts as applied. If apply installs
    // another script, the loop goes on with the new list from its start.
    if (const ScriptTarget* t = find_target(l.target); t != nullptr && t->apply != nullptr) t->apply(l);
  }
}

// Every line is checked before anything is replaced, so a refused script leaves the running one
// untouched. error may be null.
bool script_install(const std::vector<ScriptLine>& lines, std::string* error) {
  for (const ScriptLine& l : lines) {
    if (const std::string problem = check_line(l); !problem.empty()) {
      if (error != nullptr) *error = where(l.file, l.line) + problem;
      return false;
    }
  }
  install_sorted(lines);
  return true;
}

namespace {

// The waiting lines of one anchor take their frames from the frame last run.
void anchor_waiting(uint8_t anchor) {
  ScriptState& s = script_state();
  std::vector<ScriptLine> still;
  const size_t before = s.lines.size();
  for (ScriptLine& l : s.waiting) {
    if (l.anchor != anchor) {
      still.push_back(std::move(l));
      continue;
    }
    // Until here the frame is an offset from the anchor. With last_frame 600, song+30 becomes
    // frame 630 and is from now on an ordinary line.
    l.frame += s.last_frame;
    l.anchor = kAnchorNone;
    s.lines.push_back(std::move(l));
  }
  s.waiting = std::move(still);
  if (s.lines.size() == before) return;
  // Only the part still to run is sorted. Sorting from the beginning could carry lines across the
  // cursor, so that some ran twice and others not at all. At equal frames the newly anchored lines
  // come after those already there.
  std::stable_sort(s.lines.begin() + static_cast<std::ptrdiff_t>(s.next), s.lines.end(),
                   [](const ScriptLine& a, const ScriptLine& b) { return a.frame < b.frame; });
}

}  // namespace

// Anchored lines leave the waiting list, so a later song start moves only the song lines installed
// since.
void script_anchor_song() { anchor_waiting(kAnchorSong); }

void script_anchor_front() {
  ScriptState& s = script_state();
  s.front_known = true;
  // Remembered for scripts installed later, whose front lines install_sorted then places at once.
  s.front_frame = s.last_frame;
  anchor_waiting(kAnchorFront);
}

size_t script_waiting() { return script_state().waiting.size(); }

// The targets stay registered and last_frame keeps its value, so a song anchored after a clear
// still counts from the frame last run.
void script_clear() {
  ScriptState& s = script_state();
  s.waiting.clear();
  s.lines.clear();
  s.next = 0;
  s.front_known = false;
  s.front_frame = 0;
}

// The cursor doubles as the count for the current script; it goes back to 0 on an install or a
// clear.
size_t script_applied() { return script_state().next; }

bool script_arg(const ScriptLine& line, const char* key, std::string* value) {
  const size_t n = std::strlen(key);
  for (const std::string& a : line.args) {
    // The equals sign must follow the key directly, so rumble=0 answers to "rumble" but not to
    // "rum". The first match wins, and n= gives an empty value and true.
    if (a.size() > n && a.compare(0, n, key) == 0 && a[n] == '=') {
      *value = a.substr(n + 1);
      return true;
    }
  }
  return false;
}

bool script_hex_digit(char c, unsigned* value) {
  if (c >= '0' && c <= '9') {
    *value = static_cast<unsigned>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    *value = static_cast<unsigned>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    *value = static_cast<unsigned>(c - 'A' + 10);
  } else {
    return false;
  }
  return true;
}

// Takes exactly four hex digits, a colon and four more, read in step by one loop. 1a2b:00ff gives
// vendor 6699 and product 255. The outputs are written only when all eight digits are good.
bool script_parse_vidpid(const std::string& word, unsigned* vendor, unsigned* product) {
  if (word.size() != 9 || word[4] != ':') return false;
  unsigned v = 0;
  unsigned p = 0;
  for (size_t i = 0; i < 4; ++i) {
    unsigned d = 0;
    if (!script_hex_digit(word[i], &d)) return false;
    v = v * 16 + d;
    if (!script_hex_digit(word[5 + i], &d)) return false;
    p = p * 16 + d;
  }
  *vendor = v;
  *product = p;
  return true;
}

bool script_parse_int(const std::string& word, long long* value) {
  if (word.empty()) return false;
  const char* s = word.c_str();
  char* end = nullptr;
  // Cleared first because strtoll sets errno on overflow but never resets it; an old error would
  // otherwise refuse a good number.
  errno = 0;
  // Hex is chosen by its prefix, not by letting strtoll guess, so a leading zero stays decimal:
  // 010 is 10, while -0x10 is -16.
  const bool hex =
      (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) || (s[0] == '-' && s[1] == '0' && (s[2] == 'x' || s[2] == 'X'));
  const long long v = std::strtoll(s, &end, hex ? 16 : 10);
  if (errno != 0 || end == s || *end != '\0') return false;
  *value = v;
  return true;
}

bool script_parse_float(const std::string& word, double* value) {
  if (word.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(word.c_str(), &end);
  // The whole word must be used up, so 1.5x is refused. A value outside the range of double fails
  // through errno.
  if (errno != 0 || end == word.c_str() || *end != '\0') return false;
  *value = v;
  return true;
}

// ---- Builder --------------------------------------------------------------------------

namespace {

// Nine significant digits are enough to bring any float back unchanged, and short values stay
// short: 0.5 is written as 0.5.
std::string number(double v) {
  char buffer[48];
  std::snprintf(buffer, sizeof(buffer), "%.9g", v);
  return buffer;
}

// A word as the text form writes it: quoted when it holds a blank or '#'.
std::string text_word(const std::string& w) {
  // An empty word needs quotes too, or split_words would not see it at all.
  if (w.find_first_of(" \t#") == std::string::npos && !w.empty()) return w;
  const size_t eq = w.find('=');
  // When the first blank or '#' comes after the equals sign, only the value is quoted: name=a b
  // becomes name="a b". Otherwise the whole word is. split_words reads either form back as the
  // same word.
  if (eq != std::string::npos && w.find_first_of(" \t#") > eq)
    return w.substr(0, eq + 1) + "\"" + w.substr(eq + 1) + "\"";
  return "\"" + w + "\"";
}

}  // namespace

ScriptBuilder& ScriptBuilder::at(uint32_t frame) {
  frame_ = frame;
  return *this;
}

// Counts from the builder's current frame, which adding lines does not move: at(100), a key down,
// after(5), a key up gives frames 100 and 105.
ScriptBuilder& ScriptBuilder::after(uint32_t k) {
  frame_ += k;
  return *this;
}

// The other command methods, those of Pad and Wii included, end here. Nothing is checked yet; an
// unknown target or a bad argument shows up in install.
ScriptBuilder& ScriptBuilder::add(const std::string& target, const std::string& command,
                                  std::vector<std::string> args) {
  ScriptLine l;
  l.frame = frame_;
  l.target = target;
  l.command = command;
  l.args = std::move(args);
  l.file = "<builder>";
  // Numbered from 1 in the order added, so an error from install reads like <builder>:3: and
  // points to the third command.
  l.line = static_cast<int>(lines_.size()) + 1;
  lines_.push_back(std::move(l));
  return *this;
}

ScriptBuilder& ScriptBuilder::line(const std::string& target, const std::string& command,
                                   std::initializer_list<std::string> args) {
  return add(target, command, args);
}

ScriptBuilder& ScriptBuilder::key_down(const std::string& vk, bool extended) {
  return extended ? add("key", "down", {vk, "ext"}) : add("key", "down", {vk});
}
ScriptBuilder& ScriptBuilder::key_up(const std::string& vk, bool extended) {
  return extended ? add("key", "up", {vk, "ext"}) : add("key", "up", {vk});
}
ScriptBuilder& ScriptBuilder::key_tap(const std::string& vk) { return add("key", "tap", {vk}); }
ScriptBuilder& ScriptBuilder::key_toggle(const std::string& which, bool on) {
  return add("key", "toggle", {which, on ? "on" : "off"});
}
ScriptBuilder& ScriptBuilder::mouse_move(int x, int y) {
  return add("mouse", "move", {std::to_string(x), std::to_string(y)});
}
ScriptBuilder& ScriptBuilder::mouse_down(const std::string& button) { return add("mouse", "down", {button}); }
ScriptBuilder& ScriptBuilder::mouse_up(const std::string& button) { return add("mouse", "up", {button}); }
ScriptBuilder& ScriptBuilder::mouse_wheel(int steps) { return add("mouse", "wheel", {std::to_string(steps)}); }
ScriptBuilder& ScriptBuilder::window(const std::string& command, std::initializer_list<std::string> args) {
  return add("window", command, args);
}
// The Pad adds its lines to this builder, so it must not outlive it. Its methods return the
// builder, which lets a chain go on with another target.
ScriptBuilder::Pad ScriptBuilder::pad(int user) { return Pad(this, user); }
ScriptBuilder& ScriptBuilder::di(const std::string& command, std::initializer_list<std::string> args) {
  return add("di", command, args);
}
ScriptBuilder& ScriptBuilder::hid(const std::string& command, std::initializer_list<std::string> args) {
  return add("hid", command, args);
}
ScriptBuilder& ScriptBuilder::wmi(const std::string& command, std::initializer_list<std::string> args) {
  return add("wmi", command, args);
}
ScriptBuilder::Wii ScriptBuilder::wii() { return Wii(this); }

// Writes every frame as an absolute number, whether it was set by at or after.
std::string ScriptBuilder::text() const {
  std::string out;
  for (const ScriptLine& l : lines_) {
    out += std::to_string(l.frame) + " " + l.target + " " + l.command;
    for (const std::string& a : l.args) {
      out += ' ';
      out += text_word(a);
    }
    out += "\n";
  }
  return out;
}

// The builder keeps its lines, so the same script can be installed again.
bool ScriptBuilder::install(std::string* error) const { return script_install(lines_, error); }

ScriptBuilder& ScriptBuilder::Pad::connect(const std::string& kind, bool rumble) {
  const std::string target = "pad" + std::to_string(user_);
  // Rumble is the unwritten case; only its absence adds an argument. Pad 1 without it gives pad1
  // connect, the kind, then rumble=0.
  return rumble ? b_->add(target, "connect", {kind}) : b_->add(target, "connect", {kind, "rumble=0"});
}
ScriptBuilder& ScriptBuilder::Pad::disconnect() { return b_->add("pad" + std::to_string(user_), "disconnect", {}); }
ScriptBuilder& ScriptBuilder::Pad::hold(std::initializer_list<std::string> buttons) {
  return b_->add("pad" + std::to_string(user_), "hold", buttons);
}
ScriptBuilder& ScriptBuilder::Pad::release(std::initializer_list<std::string> buttons) {
  return b_->add("pad" + std::to_string(user_), "release", buttons);
}
ScriptBuilder& ScriptBuilder::Pad::axis(const std::string& name, long value) {
  return b_->add("pad" + std::to_string(user_), "axis", {name, std::to_string(value)});
}
ScriptBuilder& ScriptBuilder::Pad::fail(const std::string& what, int count) {
  // The count goes out as a named argument, n=3 for three, in the form script_arg looks up by key.
  return b_->add("pad" + std::to_string(user_), "fail", {what, "n=" + std::to_string(count)});
}

ScriptBuilder& ScriptBuilder::Wii::connect(bool ok) { return b_->add("wii", "connect", {ok ? "ok" : "fail"}); }
ScriptBuilder& ScriptBuilder::Wii::disconnect() { return b_->add("wii", "disconnect", {}); }
ScriptBuilder& ScriptBuilder::Wii::ext(const std::string& kind) { return b_->add("wii", "ext", {kind}); }
ScriptBuilder& ScriptBuilder::Wii::hold(std::initializer_list<std::string> buttons) {
  return b_->add("wii", "hold", buttons);
}
ScriptBuilder& ScriptBuilder::Wii::release(std::initializer_list<std::string> buttons) {
  return b_->add("wii", "release", buttons);
}
ScriptBuilder& ScriptBuilder::Wii::stick(const std::string& which, double x, double y) {
  // Both values go through number, so the text form and a direct install carry the same digits.
  return b_->add("wii", "stick", {which, number(x), number(y)});
}
ScriptBuilder& ScriptBuilder::Wii::trigger(const std::string& which, double v) {
  return b_->add("wii", "trigger", {which, number(v)});
}
ScriptBuilder& ScriptBuilder::Wii::whammy(double v) { return b_->add("wii", "whammy", {number(v)}); }
ScriptBuilder& ScriptBuilder::Wii::pitch(double degrees) { return b_->add("wii", "pitch", {number(degrees)}); }

}  // namespace plat
