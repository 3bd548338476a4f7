#pragma once
// The input script: what the player and the devices do, frame by frame.
//
// One line per event: `<frame> <target> <command> [args]`. `#` starts a
// comment (outside quotes); `+k` in place of the frame means k frames after
// the previous line; `song+N` means N frames after the frame in which the
// current run's song starts (the game names that frame with
// script_anchor), and a `+k` after such a line counts from it. Words are separated by blanks; a double-quoted part of
// a word (`name="Stage Guitar"`) keeps its blanks and loses its quotes.
// Frame N's events apply at the start of pump drain N, in file order, and
// states last until changed. ZORVANE_INPUT=file names the script; a line
// that is malformed or names an unknown target stops the program before
// start-up with a message naming the file and line.
//
// Targets are pluggable: each stand-in enters the targets it serves (key,
// mouse, window and hid by the user-interface stand-in; pad0-pad3, di, wmi
// and wii by the input stand-in) before main. Each target checks its own
// lines, so a bad command is found when the script is read, not when the
// frame comes.
//
// The builder (ScriptBuilder) writes the same lines from code, so tests and
// the game run one engine.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace plat {

// The last frame a line may name: relative frames that add up past it are
// refused (so that a frame plus an anchor's frame still fits 32 bits).
constexpr uint32_t kScriptLastFrame = 2147483647;

constexpr uint8_t kAnchorNone = 0;
constexpr uint8_t kAnchorSong = 1;
constexpr uint8_t kAnchorFront = 2;

struct ScriptLine {
  uint32_t frame;
  std::string target;
  std::string command;
  std::vector<std::string> args;
  std::string file;  // where the line came from ("<builder>" for built lines)
  int line;
  // What `frame` counts from: kAnchorNone the program's start,
  // kAnchorSong a song's start (waits for script_anchor_song),
  // kAnchorFront the loading overlay's end (waits for script_anchor_front).
  uint8_t anchor = 0;
};

struct ScriptTarget {
  const char* name;
  // Empty when the line is well formed for this target, else what is wrong.
  std::string (*check)(const ScriptLine& line);
  void (*apply)(const ScriptLine& line);
};

// Enters a target (a second entry under the same name replaces the first).
void script_target_add(const ScriptTarget& target);
// True when a target of that name is entered.
bool script_target_known(const char* name);

// Parses a script's text. On success the lines are in `out`, in file order
// (frames resolved); on failure `error` holds "file:line: what".
bool script_parse(const std::string& text, const std::string& file_name, std::vector<ScriptLine>* out,
                  std::string* error);

// Reads ZORVANE_INPUT (once, by the program's start): a missing file or a
// bad line prints the message and ends the process with 255.
void script_start();

// Applies every line whose frame is at most `frame` that has not run yet,
// in order (the user-interface stand-in calls this at the start of each
// drain).
void script_run_frame(uint32_t frame);

// A run's song starts in the frame last run: the lines anchored to the song
// that wait take their frames from it (each such line applies once).
void script_anchor_song();
// The loading overlay ended in the frame last run: the lines anchored to
// the front end take their frames from it. Lines anchored to it that are
// installed later count from that frame too.
void script_anchor_front();
// Lines waiting for a song's start or the overlay's end.
size_t script_waiting();

// Replaces the running script; every line is checked first. False (nothing
// replaced) with `error` set when a line is bad.
bool script_install(const std::vector<ScriptLine>& lines, std::string* error);
// Drops the running script and forgets the overlay's end.
void script_clear();
// Lines applied so far.
size_t script_applied();

// Words of script arguments: "key=value" pairs and plain numbers.
// The value after "key=" in args (first match); false when there is none.
bool script_arg(const ScriptLine& line, const char* key, std::string* value);
// Parses a signed integer (decimal, or hexadecimal with 0x); false when the
// word is not one.
bool script_parse_int(const std::string& word, long long* value);
bool script_parse_float(const std::string& word, double* value);
// One hexadecimal digit (either case); false for any other character.
bool script_hex_digit(char c, unsigned* value);
// "12ba:0100": a USB vendor and product id, four hexadecimal digits each
// side; false, changing nothing, for any other word.
bool script_parse_vidpid(const std::string& word, unsigned* vendor, unsigned* product);

// Writes script lines from code: `ScriptBuilder s; s.at(60).pad(0).hold({"A"});`
// Each call writes one line of the text form (the comment shows it).
class ScriptBuilder {
 public:
  class Pad;
  class Wii;

  ScriptBuilder& at(uint32_t frame);  // the frame of the next lines
  ScriptBuilder& after(uint32_t k);   // "+k"

  // Any line: "<frame> target command args..."
  ScriptBuilder& line(const std::string& target, const std::string& command,
                      std::initializer_list<std::string> args = {});

  ScriptBuilder& key_down(const std::string& vk, bool extended = false);  // key down VK [ext]
  ScriptBuilder& key_up(const std::string& vk, bool extended = false);    // key up VK [ext]
  ScriptBuilder& key_tap(const std::string& vk);                          // key tap VK
  ScriptBuilder& key_toggle(const std::string& which, bool on);           // key toggle CAPS|NUM|SCROLL on|off
  ScriptBuilder& mouse_move(int x, int y);                                // mouse move x y
  ScriptBuilder& mouse_down(const std::string& button);                   // mouse down L|M|R|X1|X2
  ScriptBuilder& mouse_up(const std::string& button);                     // mouse up ...
  ScriptBuilder& mouse_wheel(int steps);                                  // mouse wheel n
  ScriptBuilder& window(const std::string& command, std::initializer_list<std::string> args = {});
  Pad pad(int user);
  // di attach|state|unplug|replug|refuse-format ...
  ScriptBuilder& di(const std::string& command, std::initializer_list<std::string> args);
  // hid device|report ...
  ScriptBuilder& hid(const std::string& command, std::initializer_list<std::string> args);
  // wmi entry|fail ...
  ScriptBuilder& wmi(const std::string& command, std::initializer_list<std::string> args);
  Wii wii();

  const std::vector<ScriptLine>& lines() const { return lines_; }
  // The text form, one line each (parsing it gives the same lines).
  std::string text() const;
  // script_install of the lines.
  bool install(std::string* error = nullptr) const;

  class Pad {
   public:
    Pad(ScriptBuilder* b, int user) : b_(b), user_(user) {}
    ScriptBuilder& connect(const std::string& kind, bool rumble = true);  // padN connect KIND [rumble=0]
    ScriptBuilder& disconnect();
    ScriptBuilder& hold(std::initializer_list<std::string> buttons);
    ScriptBuilder& release(std::initializer_list<std::string> buttons);
    ScriptBuilder& axis(const std::string& name, long value);     // padN axis lx|ly|rx|ry|lt|rt v
    ScriptBuilder& fail(const std::string& what, int count = 1);  // padN fail state|caps [n=K]

   private:
    ScriptBuilder* b_;
    int user_;
  };

  class Wii {
   public:
    explicit Wii(ScriptBuilder* b) : b_(b) {}
    ScriptBuilder& connect(bool ok);
    ScriptBuilder& disconnect();
    ScriptBuilder& ext(const std::string& kind);
    ScriptBuilder& hold(std::initializer_list<std::string> buttons);
    ScriptBuilder& release(std::initializer_list<std::string> buttons);
    ScriptBuilder& stick(const std::string& which, double x, double y);  // wii stick l|r x y
    ScriptBuilder& trigger(const std::string& which, double v);          // wii trigger l|r v
    ScriptBuilder& whammy(double v);
    ScriptBuilder& pitch(double degrees);

   private:
    ScriptBuilder* b_;
  };

 private:
  ScriptBuilder& add(const std::string& target, const std::string& command, std::vector<std::string> args);
  uint32_t frame_ = 0;
  std::vector<ScriptLine> lines_;
};

}  // namespace plat
