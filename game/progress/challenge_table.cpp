// The 130 challenge definitions, by challenge index: class, modifiers,
// title row, level, difficulty, assist, rating record and class parameter.
#include <bit>

#include "game/progress/challenges.h"

namespace {

// The game-speed factors 2^(n/12).
constexpr f32 kSpeedUp3 = 1.1892071f;
// Here n is 6, so the factor is 2^(6/12), the square root of two, about 41 percent faster than
// normal speed. The digits are typed out because std::pow is not constexpr in the standard
// library, while the constants here must be compile-time values. Challenges 72 and 115 use it
// through the plain speed class, and 107 receives it as the second argument of chal_special_rule.
// Changing the value alters those three rows together.
constexpr f32 kSpeedUp6 = 1.4142135f;
// A slowdown takes a negative n: 2^(-3/12) = 0.8408964, the reciprocal of kSpeedUp3, since
// 1.1892071 x 0.8408964 comes to 1 within float precision. The two therefore need to change as a
// pair if they are to stay mirror images. Challenges 25 and 83 carry this one. The factor
// multiplies, so a slowdown is a value between 0 and 1, not a negative number.
constexpr f32 kSpeedDown3 = 0.8408964f;
// n is -5 here, giving 2^(-5/12) = 0.7491536, close to three quarters of normal speed and the
// slowest factor in the table. Challenges 41 and 94 use it. It has no speed-up partner among these
// constants, so a row wanting the opposite factor, 2^(5/12) or about 1.3348, needs a new constant.
constexpr f32 kSpeedDown5 = 0.7491536f;

// Keeps the float's bit pattern, not its numeric value, because the middle slot of a rating record
// holds seconds for the finish ratings but a plain integer for the score ratings. For example
// 71.5f becomes 0x428F0000; a numeric cast would give 71 and lose the half second. Code that reads
// the word for a finish rating has to cast the bits back to f32, and must not do so for a score
// rating such as 1804588. std::bit_cast compiles only when both types have the same size, and
// being constexpr it can be used in the constant array below.
constexpr u32 chal_seconds_word(f32 seconds) { return std::bit_cast<u32>(seconds); }

// The twelve-statistics class always plays with nibbles 1 and 2 at 1.
constexpr u64 chal_twelve_clear(u64 modifiers) { return (modifiers & ~static_cast<u64>(0xFF0)) | 0x110u; }

// The special challenge: title row 217, level 9, difficulty 0, only
// nibble 9 set, a score of 1,250,000 and its speed.
constexpr ChallengeRule chal_special_rule(const ChallengeRating* rating, f32 speed) {
  // The initializer is positional, so its order has to follow the fields of ChallengeRule, the
  // same order the table rows use. The last pair is the class parameter, an integer and then a
  // float: this is the one rule that fills both, where the other rows leave at least one of them
  // at zero. The rule keeps the rating's address and not a copy, so the rating must have static
  // storage, as kOwnRatings does. Level 9 and difficulty 0 are fixed here and do not follow the
  // run of the neighbouring rows: 106 has level 6 and 108 has level 8, both at difficulty 4.
  return ChallengeRule{&kClassSpecial, chal_modifiers(0, 0x10), 217, 9, 0, 0.5f, rating, {1250000, speed}};
}

// Ratings used by a single challenge each, while the kRating... records are shared between rows.
// The trailing number is the challenge index, but the table refers to entries by position:
// challenge 19 takes kOwnRatings[4]. Inserting or removing an entry therefore shifts every later
// reference, and a wrong position still in 0-27 compiles silently; append, or renumber the rows.
// The middle value depends on the function beside it: float bits for early and late finish, an
// integer for score ratio, 0 for accuracy and rewinds. In the score ratio entries it lies above
// the row's own score parameter, as 1804588 does over 1339488 for challenge 19.
constexpr ChallengeRating kOwnRatings[] = {
    {chal_rate_early_finish, chal_seconds_word(55.853825f), 9},  // 3
    {chal_rate_early_finish, chal_seconds_word(71.5f), 255},  // 8
    {chal_rate_accuracy_a, 0, 8},  // 11
    {chal_rate_early_finish, chal_seconds_word(69.5f), 255},  // 12
    {chal_rate_score_ratio, 1804588, 255},  // 19
    {chal_rate_early_finish, chal_seconds_word(49.5f), 255},  // 22
    {chal_rate_early_finish, chal_seconds_word(68.5f), 255},  // 29
    {chal_rate_early_finish, chal_seconds_word(74.72727f), 255},  // 32
    {chal_rate_score_ratio, 2760500, 255},  // 33
    {chal_rate_early_finish, chal_seconds_word(50.5f), 255},  // 35
    {chal_rate_score_ratio, 7166709, 255},  // 43
    {chal_rate_accuracy_a, 0, 10},  // 45
    {chal_rate_early_finish, chal_seconds_word(74.5f), 255},  // 47
    {chal_rate_early_finish, chal_seconds_word(63.5f), 255},  // 54
    {chal_rate_early_finish, chal_seconds_word(54.5f), 255},  // 57
    {chal_rate_accuracy_b, 0, 12},  // 61
    {chal_rate_accuracy_a, 0, 7},  // 65
    {chal_rate_score_ratio, 470813, 255},  // 66
    {chal_rate_early_finish, chal_seconds_word(48.5f), 255},  // 69
    {chal_rate_early_finish, chal_seconds_word(67.5f), 255},  // 76
    {chal_rate_early_finish, chal_seconds_word(58.5f), 255},  // 79
    {chal_rate_score_ratio, 3556931, 255},  // 85
    {chal_rate_early_finish, chal_seconds_word(61.5f), 255},  // 88
    {chal_rate_rewinds, 0, 12},  // 89
    {chal_rate_early_finish, chal_seconds_word(57.5f), 255},  // 96
    {chal_rate_accuracy_a, 0, 8},  // 105
    {chal_rate_late_finish, chal_seconds_word(165.0f), 255},  // 107
    {chal_rate_early_finish, chal_seconds_word(72.5f), 255},  // 111
};

}  // namespace

// The position in the array is the challenge index; the trailing numbers are only notes, so a row
// inserted in the middle renumbers all that follow. Too many rows fail to compile, but missing
// ones are silently zero-filled, leaving a null class pointer. Title rows are 110 plus the index,
// except that 4 and 5 are swapped (115, 114), as are 36 and 37 (147, 146). Level is the index
// modulo 10 except at 107. Difficulty mostly steps every ten rows, with 30, 32, 33, 36 and 107
// apart, so none of these can be computed instead of stored. The score-at-most rows pair assist
// 1.0 with empty modifiers.
const ChallengeRule kChallengeRules[kChallengeCount] = {
    {&kClassPlain, chal_modifiers(0x0, 0x110), 110, 0, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 0
    {&kClassPlain, chal_modifiers(0x0, 0x110), 111, 1, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 1
    {&kClassSpeed, chal_modifiers(0x1, 0x10), 112, 2, 0, 0.5f, &kRatingAccuracyA, {0, kSpeedUp3}},  // 2
    {&kClassMultiplier, chal_modifiers(0x20, 0x10), 113, 3, 0, 0.5f, &kOwnRatings[0], {4, 0.0f}},  // 3
    {&kClassTwelveClear, chal_twelve_clear(chal_modifiers(0x112, 0x10)), 115, 4, 0, 0.5f, &kRatingRewinds, {0, 0.0f}},  // 4
    {&kClassPlain, chal_modifiers(0x1000, 0x10), 114, 5, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 5
    {&kClassTwelveClear, chal_twelve_clear(chal_modifiers(0x110, 0x10)), 116, 6, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 6
    {&kClassPlain, chal_modifiers(0x0, 0x10010), 117, 7, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 7
    {&kClassMultiplier, chal_modifiers(0x10000000, 0x10), 118, 8, 0, 0.5f, &kOwnRatings[1], {5, 0.0f}},  // 8
    {&kClassSpeed, chal_modifiers(0x0, 0x1010), 119, 9, 0, 0.5f, &kRatingRewinds, {0, kSpeedUp3}},  // 9
    {&kClassPlain, chal_modifiers(0x3000, 0x10), 120, 0, 1, 0.5f, &kRatingRewinds, {0, 0.0f}},  // 10
    {&kClassSpeed, chal_modifiers(0x0, 0x10), 121, 1, 1, 0.5f, &kOwnRatings[2], {0, kSpeedUp3}},  // 11
    {&kClassScoreAtMost, chal_modifiers(0x0, 0x0), 122, 2, 1, 1.0f, &kOwnRatings[3], {862680, 0.0f}},  // 12
    {&kClassThreeClear, chal_modifiers(0x1000000, 0x10), 123, 3, 1, 0.5f, &kRatingRewinds, {0, 0.0f}},  // 13
    {&kClassPlain, chal_modifiers(0x0, 0x10), 124, 4, 1, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 14
    {&kClassPlain, chal_modifiers(0x0, 0x110), 125, 5, 1, 0.5f, &kRatingAccuracyA9, {0, 0.0f}},  // 15
    {&kClassEightClear, chal_modifiers(0x1, 0x10), 126, 6, 1, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 16
    {&kClassSpeed, chal_modifiers(0x30, 0x10), 127, 7, 1, 0.5f, &kRatingStatistic, {0, kSpeedUp3}},  // 17
    {&kClassPlain, chal_modifiers(0x200, 0x10), 128, 8, 1, 0.5f, &kRatingStatistic, {0, 0.0f}},  // 18
    {&kClassScoreAtLeast, chal_modifiers(0x1000, 0x10), 129, 9, 1, 0.0f, &kOwnRatings[4], {1339488, 0.0f}},  // 19
    {&kClassPlain, chal_modifiers(0x100000, 0x10), 130, 0, 2, 0.5f, &kRatingStatistic, {0, 0.0f}},  // 20
    {&kClassTwelveClear, chal_twelve_clear(chal_modifiers(0x110, 0x10)), 131, 1, 2, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 21
    {&kClassMultiplier, chal_modifiers(0x10000000, 0x10), 132, 2, 2, 0.5f, &kOwnRatings[5], {4, 0.0f}},  // 22
    {&kClassPlain, chal_modifiers(0x0, 0x1010), 133, 3, 2, 0.5f, &kRatingAccuracyA9, {0, 0.0f}},  // 23
    {&kClassPlain, chal_modifiers(0x3000, 0x10), 134, 4, 2, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 24
    {&kClassSpeed, chal_modifiers(0x2, 0x10), 135, 5, 2, 0.0f, &kRatingAccuracyB, {0, kSpeedDown3}},  // 25
    {&kClassPlain, chal_modifiers(0x0, 0x30010), 136, 6, 2, 0.5f, &kRatingAccuracyB, {0, 0.0f}},  // 26
    {&kClassTwelveClear, chal_twelve_clear(chal_modifiers(0x110, 0x10)), 137, 7, 2, 0.5f, &kRatingAccuracyB, {0, 0.0f}},  // 27
    {&kClassPlain, chal_modifiers(0x0, 0x10), 138, 8, 2, 0.5f, &kRatingAccuracyB, {0, 0.0f}},  // 28
    {&kClassMultiplier, chal_modifiers(0x0, 0x110), 139, 9, 2, 0.5f, &kOwnRatings[6], {6, 0.0f}},  // 29
    {&kClassThreeClear, chal_modifiers(0x1000000, 0x10), 140, 0, 1, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 30
    {&kClassSpeed, chal_modifiers(0x30, 0x10), 141, 1, 3, 0.5f, &kRatingAccuracyB, {0, kSpeedUp3}},  // 31
    {&kClassScoreAtMost, chal_modifiers(0x0, 0x0), 142, 2, 2, 1.0f, &kOwnRatings[7], {2200000, 0.0f}},  // 32
    {&kClassScoreAtLeast, chal_modifiers(0x0, 0x10), 143, 3, 2, 0.5f, &kOwnRatings[8], {2040000, 0.0f}},  // 33
    {&kClassPlain, chal_modifiers(0x100000, 0x10), 144, 4, 3, 0.5f, &kRatingAccuracyB, {0, 0.0f}},  // 34
    {&kClassScoreAtMost, chal_modifiers(0x0, 0x0), 145, 5, 3, 1.0f, &kOwnRatings[9], {4735311, 0.0f}},  // 35
    {&kClassEightClear, chal_modifiers(0x0, 0x10), 147, 6, 1, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 36
    {&kClassThreeClear, chal_modifiers(0x1000000, 0x10), 146, 7, 3, 0.5f, &kRatingAccuracyB, {0, 0.0f}},  // 37
    {&kClassPlain, chal_modifiers(0x3000, 0x10), 148, 8, 3, 0.5f, &kRatingAccuracyA9, {0, 0.0f}},  // 38
    {&kClassPlain, chal_modifiers(0x2, 0x10), 149, 9, 3, 0.5f, &kRatingAccuracyB, {0, 0.0f}},  // 39
    {&kClassEightClear, chal_modifiers(0x0, 0x30010), 150, 0, 4, 0.5f, &kRatingAccuracyB, {0, 0.0f}},  // 40
    {&kClassSpeed, chal_modifiers(0x10000, 0x10), 151, 1, 4, 0.5f, &kRatingAccuracyB, {0, kSpeedDown5}},  // 41
    {&kClassPlain, chal_modifiers(0x0, 0x10), 152, 2, 4, 0.5f, &kRatingAccuracyB, {0, 0.0f}},  // 42
    {&kClassScoreAtLeast, chal_modifiers(0x0, 0x110), 153, 3, 4, 0.0f, &kOwnRatings[10], {5319619, 0.0f}},  // 43
    {&kClassPlain, chal_modifiers(0x1, 0x10), 154, 4, 4, 0.5f, &kRatingAccuracyB, {0, 0.0f}},  // 44
    {&kClassPlain, chal_modifiers(0x30, 0x10), 155, 5, 4, 0.5f, &kOwnRatings[11], {0, 0.0f}},  // 45
    {&kClassTwelveClear, chal_twelve_clear(chal_modifiers(0x111, 0x10)), 156, 6, 4, 0.5f, &kRatingAccuracyB, {0, 0.0f}},  // 46
    {&kClassMultiplier, chal_modifiers(0x1000, 0x10), 157, 7, 4, 0.5f, &kOwnRatings[12], {4, 0.0f}},  // 47
    {&kClassPlain, chal_modifiers(0x100000, 0x10), 158, 8, 4, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 48
    {&kClassSpeed, chal_modifiers(0x0, 0x10010), 159, 9, 4, 0.5f, &kRatingAccuracyA, {0, kSpeedUp3}},  // 49
    {&kClassPlain, chal_modifiers(0x10000000, 0x10), 160, 0, 5, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 50
    {&kClassPlain, chal_modifiers(0x0, 0x1010), 161, 1, 5, 0.5f, &kRatingAccuracyA9, {0, 0.0f}},  // 51
    {&kClassTwelveClear, chal_twelve_clear(chal_modifiers(0x111, 0x10)), 162, 2, 5, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 52
    {&kClassPlain, chal_modifiers(0x2, 0x10), 163, 3, 5, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 53
    {&kClassMultiplier, chal_modifiers(0x0, 0x30010), 164, 4, 5, 0.5f, &kOwnRatings[13], {6, 0.0f}},  // 54
    {&kClassSpeed, chal_modifiers(0x10000, 0x10), 165, 5, 5, 0.5f, &kRatingAccuracyA, {0, kSpeedUp3}},  // 55
    {&kClassPlain, chal_modifiers(0x0, 0x10), 166, 6, 5, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 56
    {&kClassScoreAtMost, chal_modifiers(0x0, 0x0), 167, 7, 5, 1.0f, &kOwnRatings[14], {20597472, 0.0f}},  // 57
    {&kClassPlain, chal_modifiers(0x1, 0x10), 168, 8, 5, 0.5f, &kRatingAccuracyA9, {0, 0.0f}},  // 58
    {&kClassThreeClear, chal_modifiers(0x1000000, 0x10), 169, 9, 5, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 59
    {&kClassPlain, chal_modifiers(0x200, 0x10), 170, 0, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 60
    {&kClassPlain, chal_modifiers(0x1000, 0x10), 171, 1, 0, 0.5f, &kOwnRatings[15], {0, 0.0f}},  // 61
    {&kClassEightClear, chal_modifiers(0x100000, 0x10), 172, 2, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 62
    {&kClassSpeed, chal_modifiers(0x0, 0x10010), 173, 3, 0, 0.5f, &kRatingAccuracyA, {0, kSpeedUp3}},  // 63
    {&kClassPlain, chal_modifiers(0x10000000, 0x10), 174, 4, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 64
    {&kClassPlain, chal_modifiers(0x0, 0x1010), 175, 5, 0, 0.5f, &kOwnRatings[16], {0, 0.0f}},  // 65
    {&kClassScoreAtLeast, chal_modifiers(0x3000, 0x10), 176, 6, 0, 0.0f, &kOwnRatings[17], {349470, 0.0f}},  // 66
    {&kClassPlain, chal_modifiers(0x2, 0x10), 177, 7, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 67
    {&kClassTwelveClear, chal_twelve_clear(chal_modifiers(0x112, 0x10)), 178, 8, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 68
    {&kClassMultiplier, chal_modifiers(0x10000, 0x10), 179, 9, 0, 0.5f, &kOwnRatings[18], {6, 0.0f}},  // 69
    {&kClassPlain, chal_modifiers(0x0, 0x10), 180, 0, 1, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 70
    {&kClassPlain, chal_modifiers(0x0, 0x110), 181, 1, 1, 0.5f, &kRatingAccuracyA9, {0, 0.0f}},  // 71
    {&kClassSpeed, chal_modifiers(0x1, 0x10), 182, 2, 1, 0.5f, &kRatingAccuracyA, {0, kSpeedUp6}},  // 72
    {&kClassPlain, chal_modifiers(0x30, 0x10), 183, 3, 1, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 73
    {&kClassTwelveClear, chal_twelve_clear(chal_modifiers(0x112, 0x10)), 184, 4, 1, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 74
    {&kClassPlain, chal_modifiers(0x1000, 0x10), 185, 5, 1, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 75
    {&kClassMultiplier, chal_modifiers(0x100000, 0x10), 186, 6, 1, 0.5f, &kOwnRatings[19], {3, 0.0f}},  // 76
    {&kClassSpeed, chal_modifiers(0x0, 0x10010), 187, 7, 1, 0.5f, &kRatingAccuracyA, {0, kSpeedUp3}},  // 77
    {&kClassPlain, chal_modifiers(0x10000000, 0x10), 188, 8, 1, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 78
    {&kClassScoreAtMost, chal_modifiers(0x0, 0x0), 189, 9, 1, 1.0f, &kOwnRatings[20], {1302280, 0.0f}},  // 79
    {&kClassThreeClear, chal_modifiers(0x0, 0x10), 190, 0, 2, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 80
    {&kClassPlain, chal_modifiers(0x2, 0x10), 191, 1, 2, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 81
    {&kClassEightClear, chal_modifiers(0x0, 0x30010), 192, 2, 2, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 82
    {&kClassSpeed, chal_modifiers(0x10000, 0x10), 193, 3, 2, 0.5f, &kRatingAccuracyA, {0, kSpeedDown3}},  // 83
    {&kClassPlain, chal_modifiers(0x0, 0x10), 194, 4, 2, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 84
    {&kClassScoreAtLeast, chal_modifiers(0x0, 0x110), 195, 5, 2, 0.0f, &kOwnRatings[21], {2640196, 0.0f}},  // 85
    {&kClassPlain, chal_modifiers(0x1, 0x10), 196, 6, 2, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 86
    {&kClassTwelveClear, chal_twelve_clear(chal_modifiers(0x110, 0x10)), 197, 7, 2, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 87
    {&kClassMultiplier, chal_modifiers(0x200, 0x10), 198, 8, 2, 0.5f, &kOwnRatings[22], {5, 0.0f}},  // 88
    {&kClassPlain, chal_modifiers(0x1000, 0x10), 199, 9, 2, 0.5f, &kOwnRatings[23], {0, 0.0f}},  // 89
    {&kClassPlain, chal_modifiers(0x100000, 0x10), 200, 0, 3, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 90
    {&kClassSpeed, chal_modifiers(0x0, 0x10010), 201, 1, 3, 0.5f, &kRatingAccuracyA, {0, kSpeedUp3}},  // 91
    {&kClassPlain, chal_modifiers(0x10000000, 0x10), 202, 2, 3, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 92
    {&kClassPlain, chal_modifiers(0x0, 0x1010), 203, 3, 3, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 93
    {&kClassSpeed, chal_modifiers(0x3000, 0x10), 204, 4, 3, 0.5f, &kRatingAccuracyA, {0, kSpeedDown5}},  // 94
    {&kClassPlain, chal_modifiers(0x2, 0x10), 205, 5, 3, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 95
    {&kClassScoreAtMost, chal_modifiers(0x0, 0x0), 206, 6, 3, 1.0f, &kOwnRatings[24], {3933195, 0.0f}},  // 96
    {&kClassThreeClear, chal_modifiers(0x1000000, 0x10), 207, 7, 3, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 97
    {&kClassPlain, chal_modifiers(0x0, 0x10), 208, 8, 3, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 98
    {&kClassEightClear, chal_modifiers(0x0, 0x110), 209, 9, 3, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 99
    {&kClassSpeed, chal_modifiers(0x1, 0x10), 210, 0, 4, 0.5f, &kRatingAccuracyA, {0, kSpeedUp3}},  // 100
    {&kClassPlain, chal_modifiers(0x30, 0x10), 211, 1, 4, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 101
    {&kClassPlain, chal_modifiers(0x200, 0x10), 212, 2, 4, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 102
    {&kClassPlain, chal_modifiers(0x1000, 0x10), 213, 3, 4, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 103
    {&kClassSpeed, chal_modifiers(0x100000, 0x10), 214, 4, 4, 0.5f, &kRatingAccuracyA, {0, kSpeedUp3}},  // 104
    {&kClassPlain, chal_modifiers(0x0, 0x10010), 215, 5, 4, 0.5f, &kOwnRatings[25], {0, 0.0f}},  // 105
    {&kClassPlain, chal_modifiers(0x10000000, 0x10), 216, 6, 4, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 106
    chal_special_rule(&kOwnRatings[26], kSpeedUp6),  // 107
    {&kClassPlain, chal_modifiers(0x3000, 0x10), 218, 8, 4, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 108
    {&kClassSpeed, chal_modifiers(0x2, 0x10), 219, 9, 4, 0.5f, &kRatingAccuracyA, {0, kSpeedUp3}},  // 109
    {&kClassPlain, chal_modifiers(0x0, 0x30010), 220, 0, 5, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 110
    {&kClassScoreAtMost, chal_modifiers(0x0, 0x0), 221, 1, 5, 1.0f, &kOwnRatings[27], {15562680, 0.0f}},  // 111
    {&kClassThreeClear, chal_modifiers(0x0, 0x10), 222, 2, 5, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 112
    {&kClassPlain, chal_modifiers(0x0, 0x110), 223, 3, 5, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 113
    {&kClassEightClear, chal_modifiers(0x1, 0x10), 224, 4, 5, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 114
    {&kClassSpeed, chal_modifiers(0x30, 0x10), 225, 5, 5, 0.5f, &kRatingAccuracyA, {0, kSpeedUp6}},  // 115
    {&kClassPlain, chal_modifiers(0x200, 0x10), 226, 6, 5, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 116
    {&kClassPlain, chal_modifiers(0x1000, 0x10), 227, 7, 5, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 117
    {&kClassPlain, chal_modifiers(0x100000, 0x10), 228, 8, 5, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 118
    {&kClassSpeed, chal_modifiers(0x0, 0x10010), 229, 9, 5, 0.5f, &kRatingAccuracyA, {0, kSpeedUp3}},  // 119
    {&kClassPlain, chal_modifiers(0x10000000, 0x10), 230, 0, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 120
    {&kClassPlain, chal_modifiers(0x0, 0x1010), 231, 1, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 121
    {&kClassPlain, chal_modifiers(0x3000, 0x10), 232, 2, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 122
    {&kClassPlain, chal_modifiers(0x2, 0x10), 233, 3, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 123
    {&kClassPlain, chal_modifiers(0x0, 0x30010), 234, 4, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 124
    {&kClassPlain, chal_modifiers(0x10000, 0x10), 235, 5, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 125
    {&kClassPlain, chal_modifiers(0x0, 0x10), 236, 6, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 126
    {&kClassPlain, chal_modifiers(0x0, 0x110), 237, 7, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 127
    {&kClassPlain, chal_modifiers(0x1, 0x10), 238, 8, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 128
    {&kClassPlain, chal_modifiers(0x30, 0x10), 239, 9, 0, 0.5f, &kRatingAccuracyA, {0, 0.0f}},  // 129
};
