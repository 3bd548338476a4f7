#pragma once
// The data-type callbacks of the graphics layer: texture images (type 8)
// acquired as shared textures and released, texture entries (9) pointed at
// their texture records, vertex declarations (11) turned into format ids,
// and geometry (14) bound to its formats and given its device buffers. The
// registry sits below graphics, so they are installed into its entries
// once it is built.
#include "engine/core/types.h"

// The vertex-declaration record type (11), which the texture and the
// geometry callbacks both resolve.
inline constexpr u16 kDtypeDeclaration = 11;

// Stores the callbacks into the registry's entries of types 8, 9, 11 and
// 14, and the link line's part below.
void gfx_dtype_install();
// The part of it for types 8, 9 and 11.
void gfx_dtype_textures_install();

// What the level's graphics items became, for the link's line: textures,
// geometry with its buffers, models and texture slots, each made and
// refused.
void gfx_link_report(char* out, u32 capacity);

// Geometry record fields (the type-14 main record).
constexpr u32 kGeometryFlags = 2;          // u8; bit 2 keeps the bounds as stored
constexpr u32 kGeometryFormats = 4;        // two u8 vertex-format ids
constexpr u32 kGeometrySerial = 10;        // u16
constexpr u32 kGeometryStreams = 12;       // two stream-list addresses
constexpr u32 kGeometryIndexBuffer = 20;   // {buffer, data item, size}: the index buffer's refill record
constexpr u32 kGeometryBounds = 112;       // float4
constexpr u32 kGeometryBytes = 128;
constexpr u8 kGeometryKeepBounds = 1u << 2;
