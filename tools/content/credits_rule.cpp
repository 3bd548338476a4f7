/*
 * Checks a credits table row by row and as a whole, gathering every failure into one message
 * instead of stopping at the first. The length function replays the five-line block layout from
 * kinds and lengths alone, without reading texts. The check adds one byte for the terminating zero
 * to that result, then has the mark-up written into a scratch buffer just to learn how many rows
 * were dropped.
 */
#include "tools/content/credits_rule.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace content {

namespace {

// Plain comparisons keep the answer independent of the locale, and a negative char simply fails
// them all.
bool credits_char_ok(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '(' ||
         c == ')' || c == '~';
}

}  // namespace

uint32_t credits_script_length(const CreditsRow* rows, uint32_t count) {
  uint32_t n = 0;
  // Lines used in the current block, 0 to 4; a full block wraps to 0.
  uint32_t d = 0;
  uint32_t heading_bytes = 0;  // the last heading with its line end
  uint32_t heading_lines = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const CreditsRow& r = rows[i];
    if (r.kind == kCreditsKindTitle || r.kind == kCreditsKindHeading) {
      const uint32_t lines = r.length > 16 ? 2 : 1;
      // The extra line keeps room for a name, so a heading never ends a block alone. The unused
      // lines cost one byte each.
      if (d + lines + 1 > 5) {
        n += 5 - d;
        d = 0;
      }
      n += r.length + 1;
      heading_bytes = r.length + 1;
      heading_lines = lines;
      d = (d + lines) % 5;
    } else if (r.kind == kCreditsKindName) {
      const uint32_t lines = r.length >= 21 ? 2 : 1;
      // A name is not split across blocks: at d = 4, a 21-character name pads one byte, then
      // starts a block under the repeated heading.
      if (d + lines > 5) {
        n += 5 - d;
        n += heading_bytes;
        d = heading_lines;
      } else if (d == 0) {
        // The block before was filled exactly. After a 17-character heading (2 lines), names of 20
        // and 21 bring d to 5, so 0; the next name first adds the heading's 18 bytes again.
        n += heading_bytes;
        d = heading_lines;
      }
      n += r.length + 1;
      d = (d + lines) % 5;
    } else if (r.kind == kCreditsKindSectionEnd) {
      if (d != 0) n += 5 - d;
      d = 0;
    } else if (r.kind == kCreditsKindPageMark) {
      n += 1;
    }
  }
  return n;
}

bool check_credits(const CreditsRow* rows, uint32_t count, std::string* error) {
  std::string failures;
  auto fail = [&](const std::string& what) { failures += " " + what + ";"; };
  uint32_t kinds[5] = {};
  bool heading16 = false, heading17 = false, name20 = false, name21 = false, zero = false, lower = false;
  for (uint32_t i = 0; i < count; ++i) {
    const CreditsRow& r = rows[i];
    char where[64];
    std::snprintf(where, sizeof where, "row %u", i);
    // Must come before the count below, which uses the kind as an index.
    if (r.kind > kCreditsKindPageMark) {
      fail(std::string(where) + " has kind " + std::to_string(r.kind));
      continue;
    }
    ++kinds[r.kind];
    if (r.text == nullptr || std::strlen(r.text) != r.length) {
      fail(std::string(where) + ": its length is not its text's");
      continue;
    }
    for (uint32_t k = 0; k < r.length; ++k) {
      const char c = r.text[k];
      if (!credits_char_ok(c)) {
        // The cast makes bytes above 127 print as positive numbers.
        fail(std::string(where) + ": character " + std::to_string(static_cast<unsigned char>(c)) + " not allowed");
        break;
      }
      zero = zero || c == '0';
      lower = lower || (c >= 'a' && c <= 'z');
    }
    if (r.kind == kCreditsKindHeading) {
      if (r.length > 24) fail(std::string(where) + ": a heading longer than 24");
      heading16 = heading16 || r.length == 16;
      heading17 = heading17 || r.length == 17;
    }
    if (r.kind == kCreditsKindName) {
      if (r.length > 31) fail(std::string(where) + ": a name longer than 31");
      name20 = name20 || r.length == 20;
      name21 = name21 || r.length == 21;
    }
    if ((r.kind == kCreditsKindSectionEnd || r.kind == kCreditsKindPageMark) && r.length != 0) {
      fail(std::string(where) + ": a mark with text");
    }
  }
  // Both tables are indexed by kind value, so their order must follow the kinds.
  static constexpr uint32_t kWant[5] = {1, 17, 84, 4, 1};
  static constexpr const char* kKindNames[5] = {"titles", "headings", "names", "section ends", "page marks"};
  for (uint32_t k = 0; k < 5; ++k) {
    if (kinds[k] != kWant[k]) {
      fail(std::to_string(kinds[k]) + " " + kKindNames[k] + " (want " + std::to_string(kWant[k]) + ")");
    }
  }
  if (!heading16 || !heading17) fail("no heading of 16 or of 17 characters");
  if (!name20 || !name21) fail("no name of 20 or of 21 characters");
  if (!zero) fail("no zero");
  if (!lower) fail("no lower-case letter");
  const uint32_t script = credits_script_length(rows, count);
  if (script + 1 > kCreditsTextBytes) fail("the letter script needs " + std::to_string(script + 1) + " bytes");
  std::vector<char> markup(kCreditsTextBytes);
  uint32_t dropped = 0;
  credits_markup_write(rows, count, markup.data(), kCreditsTextBytes, &dropped);
  if (dropped != 0) fail(std::to_string(dropped) + " rows do not fit the mark-up text");
  if (failures.empty()) return true;
  *error = "rule credits:" + failures;
  return false;
}

}  // namespace content
