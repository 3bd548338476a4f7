// Input scripts (ZORVANE_INPUT) from arbitrary text, with every target the
// user-interface and input stand-ins enter. The parse must refuse any
// line a target's check refuses, whatever it takes installs as it is
// (every line is checked again there), and every installed line applies
// to the stand-ins, once, in frame order, without reading past its words.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/script.h"
#include "platform/input/harness.h"
#include "platform/ui/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<plat::ScriptLine> lines;
  std::string error;
  if (!plat::script_parse(text, "fuzz.txt", &lines, &error)) {
    if (error.rfind("fuzz.txt:", 0) != 0) __builtin_trap();  // a refusal names the file and line
    return 0;
  }
  plat::harness::ui_reset();
  plat::harness::input_reset();
  if (!plat::script_install(lines, &error)) __builtin_trap();
  // The frames in the order the lines name them; each applies its lines.
  // Lines anchored to a song or the front end wait for its start.
  std::vector<uint32_t> frames;
  size_t anchored = 0;
  size_t front = 0;
  for (const plat::ScriptLine& l : lines) {
    if (l.anchor != plat::kAnchorNone) {
      ++anchored;
      front += l.anchor == plat::kAnchorFront ? 1 : 0;
      continue;
    }
    frames.push_back(l.frame);
  }
  if (plat::script_waiting() != anchored) __builtin_trap();
  std::sort(frames.begin(), frames.end());
  size_t applied = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i > 0 && frames[i] == frames[i - 1]) continue;
    plat::script_run_frame(frames[i]);
    const size_t now = plat::script_applied();
    if (now <= applied) __builtin_trap();
    applied = now;
  }
  if (plat::script_applied() != lines.size() - anchored) __builtin_trap();
  plat::script_run_frame(UINT32_MAX);
  if (plat::script_applied() != lines.size() - anchored) __builtin_trap();
  // The song starts, then the overlay ends: every waiting line applies,
  // once.
  plat::script_anchor_song();
  if (plat::script_waiting() != front) __builtin_trap();
  plat::script_anchor_front();
  if (plat::script_waiting() != 0) __builtin_trap();
  plat::script_run_frame(UINT32_MAX);
  if (plat::script_applied() != lines.size()) __builtin_trap();
  plat::script_clear();
  return 0;
}
