#pragma once
// The 16x16x16 colour cube that colour grading samples, and the kernels that
// fill it. Entry (i, j, k) lies at index i + 16 j + 256 k and stands for the
// input colour (i, j, k) / 15. The float cube holds four floats per entry
// (red, green, blue, a free lane); the byte cube four bytes per entry in the
// volume texture's X8R8G8B8 order: blue, green, red, 0.
//
// The matrix kernels map every entry's colour c through three rows
// (output channel r = M[r] . (c, 1)), optionally with a power curve a on
// the input and b on the output; exponents within 1/128 of one count as
// one and skip their curve.
//
// Main thread only (the fold runs in the render frame).
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

constexpr u32 kCubeSide = 16;
constexpr u32 kCubeEntries = kCubeSide * kCubeSide * kCubeSide;
constexpr u32 kCubeFloatBytes = kCubeEntries * 16;  // 64 KB
constexpr u32 kCubeByteBytes = kCubeEntries * 4;    // 16 KB
constexpr f32 kCubeStep = 1.0f / 15.0f;
constexpr f32 kCubeExponentOne = 1.0f / 128.0f;
constexpr f32 kCubeWeightEdge = 1.0f / 1024.0f;

// Every lane within 1/128 of one.
bool rend_cube_exponent_is_one(Vec4 e);

void rend_cube_identity(Vec4* cube);

// Byte cube from the identity.
void rend_cube_bytes(const Mat34& m, u8* bytes);
void rend_cube_bytes_pre(const Mat34& m, u8* bytes, Vec4 a);
void rend_cube_bytes_post(const Mat34& m, u8* bytes, Vec4 b);
void rend_cube_bytes_pre_post(const Mat34& m, u8* bytes, Vec4 a, Vec4 b);
// Float cube from the identity.
void rend_cube_floats(const Mat34& m, Vec4* cube);
// Float cube in place (negative inputs to a power curve become 0 first).
void rend_cube_apply(Vec4* cube, const Mat34& m);
void rend_cube_apply_pre(Vec4* cube, const Mat34& m, Vec4 a);
void rend_cube_apply_post(Vec4* cube, const Mat34& m, Vec4 b);
void rend_cube_apply_pre_post(Vec4* cube, const Mat34& m, Vec4 a, Vec4 b);

// The member chosen by the exponents.
void rend_cube_build_bytes(const Mat34& m, u8* bytes, Vec4 a, Vec4 b);
void rend_cube_build_floats(const Mat34& m, Vec4* cube);
void rend_cube_apply_matrix(Vec4* cube, const Mat34& m, Vec4 a, Vec4 b);

// A stored byte cube as floats (byte / 255).
void rend_cube_from_bytes(Vec4* cube, const u8* stored);
// w * stored / 255 + (1 - w.w) * identity.
void rend_cube_blend_bytes(Vec4* cube, Vec4 w, const u8* stored);
// The identity for a weight about 0, the stored cube for one about 1, else
// the blend.
void rend_cube_from_texture(const u8* stored, Vec4* cube, Vec4 w);

// floor(255 clamp(v, 0, 1) + 0.5) per channel, packed blue, green, red, 0.
void rend_cube_to_bytes(const Vec4* cube, u8* bytes);
