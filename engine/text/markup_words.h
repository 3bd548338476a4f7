#pragma once
// The mark-up vocabulary: the 63 tag names in code order and the three
// word lists, shared by the compiler and by the tool that makes the
// association tables of their perfect hashes (tools/markup).
#include "engine/core/types.h"

constexpr u32 kMarkupTagCount = 63;
inline constexpr const char* kMarkupTagNames[kMarkupTagCount] = {
    "font",          "dilate",       "shear",         "big",           "small",        "br",
    "left",          "right",        "center",        "top",           "bottom",       "vcenter",
    "strike",        "underline",    "blend",         "bloom",         "punch",        "image",
    "image_advance", "image_ascent", "image_descent", "image_linepad", "image_measure", "image_scale",
    "image_offset",  "image_uv",     "image_rotate",  "glyph",         "icon",         "material",
    "style",         "sub",          "super",         "size",          "pixel_units",  "widen",
    "indent",        "rindent",      "nbsp",          "wb",            "shadow",       "shadow_blur",
    "shadow_offset", "outline",      "halo",          "hyp",           "anim",         "wrap",
    "spacex",        "spacey",       "padx",          "pady",          "smallcaps",    "end",
    "literal",       "color",        "shadow_color",  "outline_color", "halo_color",   "alpha",
    "shadow_alpha",  "outline_alpha", "halo_alpha"};

struct MarkupWord {
  const char* word;
  u16 value;
};
constexpr u32 kMarkupBlendWords = 11;
inline constexpr MarkupWord kMarkupBlendList[kMarkupBlendWords] = {
    {"normal", 152},   {"disable", 1},   {"normalcy", 88}, {"prenormal", 145},  {"prenormalcy", 81}, {"multiply", 64},
    {"add", 24},       {"oneone", 17},   {"abnormal", 129}, {"invmultiply", 80}, {"subtract", 792}};
constexpr u32 kMarkupMeasureWords = 6;
inline constexpr MarkupWord kMarkupMeasureList[kMarkupMeasureWords] = {{"square", 0}, {"x", 1},   {"y", 2},
                                                                       {"min", 3},    {"max", 4}, {"texel", 5}};
constexpr u32 kMarkupWrapWords = 4;
inline constexpr MarkupWord kMarkupWrapList[kMarkupWrapWords] = {{"none", 0}, {"char", 1}, {"word", 2}, {"line", 3}};

// Table sizes of the three perfect hashes.
constexpr u32 kMarkupNameSlots = 109;
constexpr u32 kMarkupBlendSlots = 24;
constexpr u32 kMarkupMeasureSlots = 12;

// The slots: names length + A[second + 1] + A[last] (+ A[seventh] beyond 6
// characters); blend words length + B[first]; measure words length +
// M[last]. Characters index the tables as unsigned bytes (A one further).
inline u32 markup_name_slot(const u8 a[257], const char* s, u32 n) {
  u32 slot = n + a[static_cast<u8>(s[1]) + 1u] + a[static_cast<u8>(s[n - 1])];
  if (n > 6) slot += a[static_cast<u8>(s[6])];
  return slot;
}
inline u32 markup_blend_slot(const u8 b[256], const char* s, u32 n) { return n + b[static_cast<u8>(s[0])]; }
inline u32 markup_measure_slot(const u8 m[256], const char* s, u32 n) { return n + m[static_cast<u8>(s[n - 1])]; }
