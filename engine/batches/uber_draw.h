#pragma once
// The uber kinds' draw routines. Every routine is its own function: an
// instance of batch_uber_routine per (kind, routine) over one executor, so
// positions that share a routine share its address and no other two do.
// The executor is the one installed from above (engine/permdraw);
// without one a run is counted as waiting.
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"

// Runs `count` draw items (at least 1) of one position through the routine
// of that position.
void batch_uber_execute(u32 kind_id, u32 routine, u32 type, u32 position, DrawItem* first, u32 count);

template <u32 Kind, u32 Routine>
void batch_uber_routine(u32 type, u32 position, DrawItem* first, u32 count) {
  batch_uber_execute(Kind, Routine, type, position, first, count);
}

// The routine a position of a kind draws with. Kind 47: 185 routines; 27
// and 35 share one (their keys differ only in the colour-map alpha, which
// changes the shader alone), as do 155/156, 161/162, 163/166, 164/167,
// 165/168 and 170/171 (they differ only in the skinning value). Kind 50: 9
// routines (0, 1, 2, 3, 4, 5-7, 8-10, 11-12, 13-15). Kind 164: one per
// position. Kind 160: 4 (0, 1-3, 4, 5-7).
constexpr u32 batch_k47_routine(u32 p) {
  switch (p) {
    case 35: return 27;
    case 156: return 155;
    case 162: return 161;
    case 166: return 163;
    case 167: return 164;
    case 168: return 165;
    case 171: return 170;
    default: return p;
  }
}
constexpr u32 batch_k50_routine(u32 p) {
  return p <= 5 ? p : p <= 7 ? 5 : p <= 10 ? 8 : p <= 12 ? 11 : 13;
}
constexpr u32 batch_k160_routine(u32 p) { return p == 0 ? 0 : p <= 3 ? 1 : p == 4 ? 4 : 5; }

// Kind 47's positions 145-191 by their routines' names.
inline constexpr ItemDrawFn permdraw_k47_s145 = &batch_uber_routine<47, 145>;
inline constexpr ItemDrawFn permdraw_k47_s146 = &batch_uber_routine<47, 146>;
inline constexpr ItemDrawFn permdraw_k47_s147 = &batch_uber_routine<47, 147>;
inline constexpr ItemDrawFn permdraw_k47_s148 = &batch_uber_routine<47, 148>;
inline constexpr ItemDrawFn permdraw_k47_s149 = &batch_uber_routine<47, 149>;
inline constexpr ItemDrawFn permdraw_k47_s150 = &batch_uber_routine<47, 150>;
inline constexpr ItemDrawFn permdraw_k47_s151 = &batch_uber_routine<47, 151>;
inline constexpr ItemDrawFn permdraw_k47_s152 = &batch_uber_routine<47, 152>;
inline constexpr ItemDrawFn permdraw_k47_s153 = &batch_uber_routine<47, 153>;
inline constexpr ItemDrawFn permdraw_k47_s154 = &batch_uber_routine<47, 154>;
inline constexpr ItemDrawFn permdraw_k47_s155 = &batch_uber_routine<47, 155>;
inline constexpr ItemDrawFn permdraw_k47_s156 = permdraw_k47_s155;
inline constexpr ItemDrawFn permdraw_k47_s157 = &batch_uber_routine<47, 157>;
inline constexpr ItemDrawFn permdraw_k47_s158 = &batch_uber_routine<47, 158>;
inline constexpr ItemDrawFn permdraw_k47_s159 = &batch_uber_routine<47, 159>;
inline constexpr ItemDrawFn permdraw_k47_s160 = &batch_uber_routine<47, 160>;
inline constexpr ItemDrawFn permdraw_k47_s161 = &batch_uber_routine<47, 161>;
inline constexpr ItemDrawFn permdraw_k47_s162 = permdraw_k47_s161;
inline constexpr ItemDrawFn permdraw_k47_s163 = &batch_uber_routine<47, 163>;
inline constexpr ItemDrawFn permdraw_k47_s164 = &batch_uber_routine<47, 164>;
inline constexpr ItemDrawFn permdraw_k47_s165 = &batch_uber_routine<47, 165>;
inline constexpr ItemDrawFn permdraw_k47_s166 = permdraw_k47_s163;
inline constexpr ItemDrawFn permdraw_k47_s167 = permdraw_k47_s164;
inline constexpr ItemDrawFn permdraw_k47_s168 = permdraw_k47_s165;
inline constexpr ItemDrawFn permdraw_k47_s169 = &batch_uber_routine<47, 169>;
inline constexpr ItemDrawFn permdraw_k47_s170 = &batch_uber_routine<47, 170>;
inline constexpr ItemDrawFn permdraw_k47_s171 = permdraw_k47_s170;
inline constexpr ItemDrawFn permdraw_k47_s172 = &batch_uber_routine<47, 172>;
inline constexpr ItemDrawFn permdraw_k47_s173 = &batch_uber_routine<47, 173>;
inline constexpr ItemDrawFn permdraw_k47_s174 = &batch_uber_routine<47, 174>;
inline constexpr ItemDrawFn permdraw_k47_s175 = &batch_uber_routine<47, 175>;
inline constexpr ItemDrawFn permdraw_k47_s176 = &batch_uber_routine<47, 176>;
inline constexpr ItemDrawFn permdraw_k47_s177 = &batch_uber_routine<47, 177>;
inline constexpr ItemDrawFn permdraw_k47_s178 = &batch_uber_routine<47, 178>;
inline constexpr ItemDrawFn permdraw_k47_s179 = &batch_uber_routine<47, 179>;
inline constexpr ItemDrawFn permdraw_k47_s180 = &batch_uber_routine<47, 180>;
inline constexpr ItemDrawFn permdraw_k47_s181 = &batch_uber_routine<47, 181>;
inline constexpr ItemDrawFn permdraw_k47_s182 = &batch_uber_routine<47, 182>;
inline constexpr ItemDrawFn permdraw_k47_s183 = &batch_uber_routine<47, 183>;
inline constexpr ItemDrawFn permdraw_k47_s184 = &batch_uber_routine<47, 184>;
inline constexpr ItemDrawFn permdraw_k47_s185 = &batch_uber_routine<47, 185>;
inline constexpr ItemDrawFn permdraw_k47_s186 = &batch_uber_routine<47, 186>;
inline constexpr ItemDrawFn permdraw_k47_s187 = &batch_uber_routine<47, 187>;
inline constexpr ItemDrawFn permdraw_k47_s188 = &batch_uber_routine<47, 188>;
inline constexpr ItemDrawFn permdraw_k47_s189 = &batch_uber_routine<47, 189>;
inline constexpr ItemDrawFn permdraw_k47_s190 = &batch_uber_routine<47, 190>;
inline constexpr ItemDrawFn permdraw_k47_s191 = &batch_uber_routine<47, 191>;
