/*
 * Looks up named settings, first in a map of in-process overrides and then in the environment, and
 * judges their text against registered rules. Rules gather in one list before main; settings_check
 * then runs each set value through its rules and prints the first refusal as an escaped,
 * length-limited line. The typed readers fetch text through the same lookup and return the
 * caller's fallback when it is unset or does not parse. The override map is guarded by a mutex,
 * while the rule list has no lock and so relies on being filled before other threads read it.
 */
#include "platform/common/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/harness.h"

namespace plat {
namespace {

// The lock covers each lookup and change of the map. An entry holding an empty string still counts
// as an override.
struct Overrides {
  std::mutex lock;
  std::map<std::string, std::string> values;
};

Overrides& overrides() {
  static Overrides o;
  return o;
}

// Entered by initialisers before main, so made on first use.
std::vector<SettingRule>& rules() {
  // The list is never freed, so it also stays usable while other static objects are being
  // destroyed at exit.
  static std::vector<SettingRule>* r = new std::vector<SettingRule>;
  return *r;
}

// The largest signed 32-bit value, so a count within it survives the cast to long on platforms
// where long is 32 bits.
constexpr long long kCountMax = 2147483647;

// A whole decimal number: digits only, at most 18 of them.
bool parse_count(const char* text, size_t length, long long* out) {
  // Eighteen digits reach at most 999999999999999999, which fits a long long, so the loop needs no
  // overflow test. Leading zeros count towards the limit. On failure the output is left untouched.
  if (length == 0 || length > 18) return false;
  long long v = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *out = v;
  return true;
}

// Digits with an optional fraction ("1", "0.5", ".25").
bool parse_decimal(const char* text, double* out) {
  // The scan runs before strtod because strtod alone would also take signs, exponents,
  // hexadecimal, blanks and "inf". The point is not counted as a digit, so "." fails with none and
  // "1." passes.
  size_t digits = 0;
  bool point = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '.' && !point) {
      point = true;
    } else if (*p >= '0' && *p <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  if (digits == 0 || digits > 18) return false;
  *out = std::strtod(text, nullptr);
  return true;
}

// Compares by length, since neither word need end in a NUL. Case folding covers A to Z alone and
// does not depend on the locale.
bool same_word(const char* a, size_t a_length, const char* b, size_t b_length, bool any_case) {
  if (a_length != b_length) return false;
  for (size_t i = 0; i < a_length; ++i) {
    char x = a[i];
    char y = b[i];
    if (any_case) {
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    }
    if (x != y) return false;
  }
  return true;
}

std::string quoted(const char* text, size_t length) {
  std::string out;
  out.reserve(length + 2);
  out.push_back('"');
  out.append(text, length);
  out.push_back('"');
  return out;
}

// One word of a list (or the whole value of a choice) against the rule's
// words. A word of the rule "name=#" takes a count in [low, high] after the
// '='; "name=L-H" one in [L, H].
bool word_ok(const SettingRule& rule, const char* item, size_t length, std::string* why) {
  // Tries the '|'-separated words in order. With the word "pad=1-4" and the item "pad=7", the stem
  // is "pad=" (4 bytes), low is 1 and high is 4, so 7 is refused as out of range. The limits start
  // again from the rule's own for each word.
  const char* w = rule.words != nullptr ? rule.words : "";
  while (true) {
    const char* bar = std::strchr(w, '|');
    const size_t n = bar != nullptr ? static_cast<size_t>(bar - w) : std::strlen(w);
    const char* equals = static_cast<const char*>(std::memchr(w, '=', n));
    bool ranged = false;
    long long low = rule.low;
    long long high = rule.high;
    if (equals != nullptr) {
      const char* tail = equals + 1;
      const size_t tail_n = static_cast<size_t>(w + n - tail);
      const char* dash = static_cast<const char*>(std::memchr(tail, '-', tail_n));
      // A tail that is neither "#" nor two counts around a dash leaves the word literal:
      // "mode=fast" then matches just that text.
      ranged = (tail_n == 1 && *tail == '#') ||
               (dash != nullptr && parse_count(tail, static_cast<size_t>(dash - tail), &low) &&
                parse_count(dash + 1, static_cast<size_t>(tail + tail_n - dash - 1), &high));
    }
    if (!ranged) {
      if (same_word(item, length, w, n, rule.any_case)) return true;
    } else {
      const size_t stem = static_cast<size_t>(equals - w) + 1;  // "name="
      // Once the stem matches, this word decides alone: a bad or out-of-range count is refused
      // without trying later words, so two ranges under the same name cannot be combined.
      if (length >= stem && same_word(item, stem, w, stem, rule.any_case)) {
        long long v = 0;
        if (!parse_count(item + stem, length - stem, &v)) {
          *why = quoted(item, length) + " needs a whole number after the '='";
          return false;
        }
        if (v < low || v > high) {
          *why = quoted(item, length) + " is out of its range " + std::to_string(low) + "-" + std::to_string(high);
          return false;
        }
        return true;
      }
    }
    if (bar == nullptr) break;
    w = bar + 1;
  }
  *why = length == 0 ? std::string("an empty word") : quoted(item, length) + " is not one of its words";
  return false;
}

// Both limits are inclusive. The output is written on success alone, so a caller's value survives
// a refusal.
bool count_ok(const SettingRule& rule, const char* value, long long* out, std::string* why) {
  long long v = 0;
  if (!parse_count(value, std::strlen(value), &v)) {
    *why = "not a whole number";
    return false;
  }
  if (v < rule.low || v > rule.high) {
    *why = v < rule.low ? "below " + std::to_string(rule.low) : "above " + std::to_string(rule.high);
    return false;
  }
  *out = v;
  return true;
}

// The folder a path's file goes in ("." for a bare name).
std::string folder_of(const char* path) {
  // "out/log.txt" gives "out" and "log.txt" gives ".". A slash at the very start needs its own
  // case, as "/log.txt" would otherwise give an empty folder name.
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

bool kind_ok(const SettingRule& rule, const char* value, std::string* why) {
  switch (rule.kind) {
    case SettingKind::kCount: {
      long long v = 0;
      return count_ok(rule, value, &v, why);
    }
    case SettingKind::kChoice:
      // The reason from word_ok is replaced by a shorter one, because a choice is the whole value
      // and the refusal line already quotes it.
      if (word_ok(rule, value, std::strlen(value), why)) return true;
      *why = "not one of its words";
      return false;
    case SettingKind::kList:
      // Each item must pass. A doubled or trailing comma makes an empty item, which is refused
      // unless the rule's words include an empty one.
      for (const char* at = value;;) {
        const char* comma = std::strchr(at, ',');
        const size_t n = comma != nullptr ? static_cast<size_t>(comma - at) : std::strlen(at);
        if (!word_ok(rule, at, n, why)) return false;
        if (comma == nullptr) return true;
        at = comma + 1;
      }
    case SettingKind::kSeconds: {
      double v = 0.0;
      if (!parse_decimal(value, &v)) {
        *why = "not a number (digits, an optional fraction)";
        return false;
      }
      if (v <= 0.0 || v > static_cast<double>(rule.high)) {
        *why = v <= 0.0 ? std::string("not above 0") : "above " + std::to_string(rule.high);
        return false;
      }
      return true;
    }
    case SettingKind::kOutput: {
      // The file itself need not exist yet, so a failing stat is no refusal here. Nothing is
      // created or opened; the folder is checked next.
      struct stat st = {};
      if (stat(value, &st) == 0 && S_ISDIR(st.st_mode)) {
        *why = "names a folder";
        return false;
      }
      const std::string folder = folder_of(value);
      if (stat(folder.c_str(), &st) != 0) {
        *why = "its folder " + folder + " cannot be found (" + std::strerror(errno) + ")";
        return false;
      }
      if (!S_ISDIR(st.st_mode)) {
        *why = "its folder " + folder + " is not a folder";
        return false;
      }
      return true;
    }
    case SettingKind::kInput: {
      struct stat st = {};
      if (stat(value, &st) != 0) {
        *why = std::string("cannot be read (") + std::strerror(errno) + ")";
        return false;
      }
      if (!S_ISREG(st.st_mode)) {
        *why = S_ISDIR(st.st_mode) ? "names a folder" : "is not a regular file";
        return false;
      }
      // A file of exactly `high` bytes passes.
      if (st.st_size > rule.high) {
        *why = "is " + std::to_string(static_cast<long long>(st.st_size)) + " bytes, more than " +
               std::to_string(rule.high);
        return false;
      }
      return true;
    }
    case SettingKind::kText: return true;
  }
  // Reached just when the kind is none of the enumerators, which refuses the value.
  return false;
}

}  // namespace

// The caller borrows the pointer: it leads into the override's string or the environment, so it
// must not be kept across a change to that setting.
const char* setting(const char* name) {
  Overrides& o = overrides();
  const char* value = nullptr;
  {
    std::lock_guard<std::mutex> guard(o.lock);
    auto it = o.values.find(name);
    if (it != o.values.end()) value = it->second.c_str();
  }
  // The environment is asked when no override entry exists. An override of "" therefore hides an
  // environment value, and the setting reads as unset.
  if (value == nullptr) value = std::getenv(name);
  // One rule for every reader: an empty value is an unset one.
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

long setting_int(const char* name, long fallback) {
  const char* v = setting(name);
  if (v == nullptr || *v == '\0') return fallback;
  const SettingRule* rule = setting_rule(name);
  if (rule == nullptr) {
    // Without a rule the range is 0 to kCountMax, so "-5" and "12abc" both give the fallback.
    const SettingRule any{name, SettingKind::kCount, "", nullptr, 0, kCountMax};
    long long n = 0;
    std::string why;
    return count_ok(any, v, &n, &why) ? static_cast<long>(n) : fallback;
  }
  long long n = 0;
  std::string why;
  // Uses the first rule entered for the name. A rule of another kind gives the fallback even when
  // the text is a number.
  if (rule->kind != SettingKind::kCount || !count_ok(*rule, v, &n, &why)) return fallback;
  return static_cast<long>(n);
}

double setting_decimal(const char* name, double fallback) {
  const char* v = setting(name);
  if (v == nullptr || *v == '\0') return fallback;
  const SettingRule* rule = setting_rule(name);
  std::string why;
  // Runs the first rule in full, its further check included. With no rule, whatever parse_decimal
  // takes is accepted, zero too.
  if (rule != nullptr && !setting_value_ok(*rule, v, &why)) return fallback;
  double d = 0.0;
  return parse_decimal(v, &d) ? d : fallback;
}

// Case matters here whatever the rule's any_case says. Comparing with "" is never true, since an
// empty setting comes back as null.
bool setting_is(const char* name, const char* value) {
  const char* v = setting(name);
  return v != nullptr && std::strcmp(v, value) == 0;
}

bool setting_item(const char* name, const char* word, std::string* value) {
  const char* v = setting(name);
  if (v == nullptr) return false;
  const size_t n = std::strlen(word);
  for (const char* at = v; *at != '\0';) {
    const char* comma = std::strchr(at, ',');
    const size_t length = comma != nullptr ? static_cast<size_t>(comma - at) : std::strlen(at);
    // The byte after the word must end the item or be '='. For "wii,pad=3" and the word "pad", the
    // second item has length 5 and at[3] is '=', so the value is the 1 byte "3"; "pads=3" would
    // not match. Matching is case-sensitive and the first match wins.
    if (length >= n && std::strncmp(at, word, n) == 0 && (length == n || at[n] == '=')) {
      if (value != nullptr) *value = length == n ? std::string() : std::string(at + n + 1, length - n - 1);
      return true;
    }
    if (comma == nullptr) break;
    at = comma + 1;
  }
  return false;
}

bool setting_rule_add(const SettingRule& rule) {
  // The rule is copied but its name, accepts and words pointers are not deep-copied, so those
  // texts must last as long as the program reads settings.
  rules().push_back(rule);
  return true;
}

// The pointer leads into the vector, and a later setting_rule_add may move its storage, so do not
// hold it across one.
const SettingRule* setting_rule(const char* name) {
  for (const SettingRule& r : rules()) {
    if (std::strcmp(r.name, name) == 0) return &r;
  }
  return nullptr;
}

bool setting_value_ok(const SettingRule& rule, const char* value, std::string* why) {
  // Cleared first so that, after a refusal by the rule's check, an empty reason means the check
  // gave none and "refused" can stand in.
  why->clear();
  // An empty value is an unset one, whatever the setting.
  if (value == nullptr || value[0] == '\0') return true;
  if (!kind_ok(rule, value, why)) return false;
  if (rule.check != nullptr && !rule.check(value, why)) {
    if (why->empty()) *why = "refused";
    return false;
  }
  return true;
}

namespace {

// The length of the well-formed UTF-8 character at text[0] (at most
// `left` bytes), or 0 when the bytes there are not one.
size_t utf8_length(const unsigned char* text, size_t left) {
  // Lead bytes C0 and C1 are left out because they could begin nothing but overlong forms. For E2
  // 82 AC, v goes 0x2, 0x82, 0x20AC, which is at least 0x800, so the length is 3.
  const unsigned char c = text[0];
  size_t n = 0;
  unsigned min = 0;
  unsigned v = 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    min = 0x80;
    v = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    min = 0x800;
    v = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    min = 0x10000;
    v = c & 0x07u;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    v = v << 6 | (text[i] & 0x3Fu);
  }
  // Refuses overlong forms, values past the Unicode range and surrogates. E0 80 AF decodes to
  // 0x2F, below the 0x800 minimum, so its first byte is treated as no character.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  return n;
}

// One character of the shown text: a printable one as it stands, a
// control character (C0, DEL, C1) or a byte that is no character as an
// escape, so that nothing of it reaches the terminal as a command.
std::string shown_character(const unsigned char* p, size_t n) {
  char escape[24];
  if (n == 1 && p[0] >= 0x20 && p[0] < 0x7F) return std::string(1, static_cast<char>(p[0]));
  if (n == 1 && p[0] < 0x80) {
    switch (p[0]) {
      case '\t': return "\\t";
      case '\n': return "\\n";
      case '\r': return "\\r";
      default: break;
    }
  }
  if (n == 2 && p[0] == 0xC2 && p[1] < 0xA0) {
    std::snprintf(escape, sizeof(escape), "\\u%04X", static_cast<unsigned>(p[1]));
    return escape;
  }
  if (n >= 2) return std::string(reinterpret_cast<const char*>(p), n);
  // Single bytes get here: the remaining control characters, DEL, and bytes of 0x80 and above that
  // belong to no character.
  std::snprintf(escape, sizeof(escape), "\\x%02X", static_cast<unsigned>(p[0]));
  return escape;
}

}  // namespace

std::string shown_text(const char* text, size_t length, size_t word_cap, size_t cap) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::string out;
  size_t at = 0;
  while (at < length) {
    // A word: the bytes up to the next blank.
    size_t end = at;
    while (end < length && p[end] != ' ') ++end;
    const size_t word = end - at;
    size_t taken = 0;
    while (taken < word) {
      size_t n = utf8_length(p + at + taken, word - taken);
      if (n == 0) n = 1;  // a byte that is no character: escaped alone
      // word_cap counts source bytes, while cap below counts output bytes after escaping. A
      // 100-byte plain word with a cap of 80 shows 80 bytes and then the note of its length.
      if (taken + n > word_cap && word > word_cap) break;
      const std::string c = shown_character(p + at + taken, n);
      // Tested before appending, so no escape or character is split. The closing note comes on top
      // of cap, so a buffer sized to cap would be too small.
      if (out.size() + c.size() > cap) {
        return out + "... (" + std::to_string(length) + " bytes)";
      }
      out += c;
      taken += n;
    }
    if (taken < word) out += "... (a word of " + std::to_string(word) + " bytes)";
    at = end;
    while (at < length && p[at] == ' ') {
      if (out.size() + 1 > cap) return out + "... (" + std::to_string(length) + " bytes)";
      out += ' ';
      ++at;
    }
  }
  return out;
}

std::string setting_refusal(const SettingRule& rule, const char* value, const std::string& why) {
  // Passing the full length as the word cap switches word cutting off for the value, leaving the
  // overall limit in force; the reason has both limits.
  const size_t length = std::strlen(value);
  return "zorvane: setting " + std::string(rule.name) + "=\"" +
         shown_text(value, length, length, kShownValueBytes) +
         "\": " + shown_text(why.data(), why.size(), kShownWordBytes, kShownWhyBytes) + "; it accepts " + rule.accepts;
}

bool settings_check() {
  // Goes through rules in entry order, not settings, so a setting with several rules must pass
  // each one, whereas setting_rule finds just the first.
  for (const SettingRule& r : rules()) {
    const char* v = setting(r.name);
    std::string why;
    if (v == nullptr || setting_value_ok(r, v, &why)) continue;
    std::fprintf(stderr, "%s\n", setting_refusal(r, v, why).c_str());
    // A null argument flushes every open output stream, so earlier output is not left in buffers
    // if the caller ends the process.
    std::fflush(nullptr);
    return false;
  }
  return true;
}

namespace harness {

void setting_override(const char* name, const char* value) {
  Overrides& o = overrides();
  std::lock_guard<std::mutex> guard(o.lock);
  // Null removes the override and lets the environment show again; an empty string is stored and
  // makes the setting read as unset.
  if (value == nullptr) {
    o.values.erase(name);
  } else {
    o.values[name] = value;
  }
}

void settings_clear_overrides() {
  Overrides& o = overrides();
  std::lock_guard<std::mutex> guard(o.lock);
  o.values.clear();
}

}  // namespace harness
}  // namespace plat
