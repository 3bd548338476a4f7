#pragma once
// Environment settings (ZORVANE_*), read when first asked. Tests may
// override a setting for the rest of the process.
//
// What each setting accepts is a rule, entered before main beside the code
// that reads it (as the input script's targets are). The program's start
// (settings_check) reads every set setting through its rule in full: a bad
// value ends the program before anything runs, with one line naming the
// setting, the value and what it accepts. The readers parse through the
// same rules, so a value means one thing everywhere.
#include <cstdint>
#include <string>

namespace plat {

// The setting's value, or null when it is not set or empty (an empty
// value is an unset one, for every setting).
const char* setting(const char* name);

// Integer value of a setting: the fallback when unset, empty, or a value
// its rule refuses (a setting without a rule: any whole decimal number).
long setting_int(const char* name, long fallback);

// A decimal number (digits, an optional fraction) of a kSeconds rule; the
// fallback when unset or refused.
double setting_decimal(const char* name, double fallback);

// True when the setting equals the text exactly.
bool setting_is(const char* name, const char* value);

// A comma-separated list's item: true when the setting holds `word` alone
// or as "word=value" (then `value`, when given, is what follows the '=';
// else it is emptied).
bool setting_item(const char* name, const char* word, std::string* value = nullptr);

enum class SettingKind : uint8_t {
  kCount,    // a whole decimal number from `low` to `high` (no sign, no blanks)
  kChoice,   // one of the words of `words` ("real|virtual")
  kList,     // ','-separated words of `words`; "name=#" takes a count from
             // `low` to `high` after the '=', "name=L-H" one from L to H
  kSeconds,  // a decimal number above 0 and at most `high`
  kOutput,   // a file the program writes: its folder exists, it is no folder
  kInput,    // a file the program reads: a regular file of at most `high` bytes
  kText,     // `check` decides
};

struct SettingRule {
  const char* name;
  SettingKind kind;
  const char* accepts;  // what the setting accepts, as the refusal line says it
  const char* words = nullptr;
  long long low = 0;
  long long high = 0;
  // kText: decides; other kinds: a further check once the kind's own has
  // passed (kInput: of the file's path). False with `why` set refuses.
  bool (*check)(const char* value, std::string* why) = nullptr;
  bool any_case = false;  // kChoice, kList: the words in any case
};

// Enters a rule (true, for an initialiser). Several rules may name one
// setting: the value must pass each.
bool setting_rule_add(const SettingRule& rule);
// The first rule entered for the setting, or null.
const SettingRule* setting_rule(const char* name);

// True when the rule accepts the value; else false with `why` saying what
// is wrong with it. An empty value is an unset one, for every setting.
bool setting_value_ok(const SettingRule& rule, const char* value, std::string* why);

// Text from outside (a setting's value, a script's word) as a line may
// show it: control characters and bytes that are no UTF-8 character as
// escapes ("\t", "\x1B", "\u009B"), a word (bytes between blanks) longer
// than `word_cap` bytes cut on a character boundary with its length
// given, and the whole cut on a character boundary before `cap` bytes
// with the text's length given. Embedded NUL bytes are shown, not ends.
std::string shown_text(const char* text, size_t length, size_t word_cap, size_t cap);
constexpr size_t kShownValueBytes = 200;
constexpr size_t kShownWordBytes = 80;
constexpr size_t kShownWhyBytes = 400;

// The line a refused value prints: "zorvane: setting NAME="VALUE": WHY;
// it accepts ACCEPTS", the value and the reason shown by shown_text (the
// value cut at kShownValueBytes, a word of the reason at kShownWordBytes
// and the reason at kShownWhyBytes).
std::string setting_refusal(const SettingRule& rule, const char* value, const std::string& why);

// The program's start: every setting that is set, through every rule
// entered for it. The first refused value prints its line on standard
// error and the result is false: the program then exits with
// kSettingRefusedExit.
bool settings_check();
constexpr int kSettingRefusedExit = 2;

}  // namespace plat
