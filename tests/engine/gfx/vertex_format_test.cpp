// Vertex formats: the built-in declarations, stored form, the sorted index,
// run-time formats and what archive data may not do, and the declarations
// across device re-creation.
#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "engine/gfx/family.h"
#include "engine/gfx/vertex_format.h"
#include "tests/engine/gfx/fixture.h"
#include "tests/support/child.h"

namespace {

using gfxtest::DeviceTest;
using plat::harness::GfxCall;


class VertexFormats : public gfxtest::FormatsTest {
 protected:
  // A running count of calls, so the tests compare it before and after a step to show that a
  // lookup made nothing new.
  static u32 declarations_made() { return plat::harness::gfx_count(GfxCall::CreateVertexDeclaration); }
};

constexpr u8 kNext = kUsageNextIndex;

// The arguments are not in the order of the fields: stream comes third in the element but last
// here, so that most calls can leave it at 0. Without an index the element asks for the next free
// one of its usage.
VertexElement el(u8 type, u8 stride, u8 offset, u8 usage, u8 index = kNext, u8 stream = 0) {
  return VertexElement{type, stride, stream, offset, usage, index};
}

// What the device must have received for each built-in format: {type,
// offset, usage, index} per element, stream 0, in offset order.
struct DeclElement {
  u8 type, offset, usage, index;
};
struct BuiltinCase {
  u32 id;
  std::vector<DeclElement> elements;
};
constexpr u8 F2 = D3DDECLTYPE_FLOAT2, F3 = D3DDECLTYPE_FLOAT3, F4 = D3DDECLTYPE_FLOAT4, S2N = D3DDECLTYPE_SHORT2N,
             S4 = D3DDECLTYPE_SHORT4, S4N = D3DDECLTYPE_SHORT4N, UB = D3DDECLTYPE_UBYTE4N;
constexpr u8 POS = D3DDECLUSAGE_POSITION, TEX = D3DDECLUSAGE_TEXCOORD, COL = D3DDECLUSAGE_COLOR,
             NRM = D3DDECLUSAGE_NORMAL, TAN = D3DDECLUSAGE_TANGENT;
// Elements are packed without gaps, so each offset is the sum of the sizes before it. In format 18
// the texture coordinate sits at 12 + 12 + 16 = 40. Only format 24 uses a second index, for its
// second colour.
const std::vector<BuiltinCase> kBuiltinCases = {
    {1, {{F2, 0, POS, 0}}},
    {2, {{S2N, 0, POS, 0}}},
    {3, {{F2, 0, POS, 0}, {UB, 8, COL, 0}}},
    {4, {{F2, 0, POS, 0}, {F2, 8, TEX, 0}}},
    {5, {{F2, 0, POS, 0}, {F2, 8, TEX, 0}, {UB, 16, COL, 0}}},
    {6, {{F2, 0, POS, 0}, {S2N, 8, TEX, 0}, {UB, 12, COL, 0}}},
    {7, {{S4, 0, POS, 0}}},
    {8, {{F3, 0, POS, 0}}},
    {9, {{F3, 0, POS, 0}, {UB, 12, COL, 0}}},
    {10, {{S4N, 0, POS, 0}}},
    {11, {{S4N, 0, POS, 0}, {UB, 8, COL, 0}}},
    {12, {{S4N, 0, POS, 0}, {S2N, 8, TEX, 0}}},
    {13, {{F3, 0, POS, 0}, {S2N, 12, TEX, 0}}},
    {14, {{F3, 0, POS, 0}, {F2, 12, TEX, 0}}},
    {15, {{F3, 0, POS, 0}, {F2, 12, TEX, 0}, {UB, 20, COL, 0}}},
    {16, {{F3, 0, POS, 0}, {S2N, 12, TEX, 0}, {UB, 16, COL, 0}}},
    {17, {{F3, 0, POS, 0}, {F3, 12, NRM, 0}, {F2, 24, TEX, 0}}},
    {18, {{F3, 0, POS, 0}, {F3, 12, NRM, 0}, {F4, 24, TAN, 0}, {F2, 40, TEX, 0}}},
    {19, {{F3, 0, POS, 0}, {S4N, 12, TEX, 0}, {UB, 20, COL, 0}}},
    {20, {{F3, 0, POS, 0}, {F4, 12, TEX, 0}, {UB, 28, COL, 0}}},
    {21, {{F4, 0, POS, 0}}},
    {22, {{F4, 0, POS, 0}, {UB, 16, COL, 0}}},
    {23, {{F4, 0, POS, 0}, {F4, 16, TEX, 0}, {UB, 32, COL, 0}}},
    {24, {{S4N, 0, POS, 0}, {UB, 8, COL, 0}, {UB, 12, COL, 1}}},
};

TEST_F(VertexFormats, TheDeviceReceivesTheTwentyFourBuiltInDeclarations) {
  begin();
  // An absolute count, unlike in the other tests: begin() must have made these and no others.
  EXPECT_EQ(declarations_made(), 24u);
  for (const BuiltinCase& c : kBuiltinCases) {
    SCOPED_TRACE("format " + std::to_string(c.id));
    // The id is the index into the table.
    const VertexFormat& f = g_vertex_formats.formats[c.id];
    const auto got = plat::harness::gfx_declaration(f.declaration);
    ASSERT_NE(got.id, 0u) << "no live declaration";
    // Both sizes are checked with ASSERT because the loop indexes the received elements by the
    // expected count. The end marker of a declaration is not among them.
    ASSERT_EQ(got.elements.size(), c.elements.size());
    ASSERT_EQ(f.count, c.elements.size());
    for (size_t i = 0; i < c.elements.size(); ++i) {
      const D3DVERTEXELEMENT9& e = got.elements[i];
      EXPECT_EQ(e.Stream, 0);
      EXPECT_EQ(e.Type, c.elements[i].type);
      EXPECT_EQ(e.Offset, c.elements[i].offset);
      EXPECT_EQ(e.Method, D3DDECLMETHOD_DEFAULT);
      EXPECT_EQ(e.Usage, c.elements[i].usage);
      EXPECT_EQ(e.UsageIndex, c.elements[i].index);
    }
  }
  // The ids after the built-in ones, run-time slots included, start with no elements.
  for (u32 id = 25; id < kVertexFormatIds; ++id) EXPECT_EQ(g_vertex_formats.formats[id].count, 0) << id;
}

TEST_F(VertexFormats, StoredFormResolvesNextIndicesAndSortsByStreamThenOffset) {
  // Two colours given as "next index" become colour 0 and colour 1 (format
  // 24); an explicit index moves the counter on; the list is sorted.
  const VertexElement given[] = {
      el(UB, 16, 12, kUsageColour),  el(S4N, 16, 0, kUsagePosition), el(UB, 16, 8, kUsageColour),
      el(F2, 8, 4, kUsageTexcoord, 3, 1), el(F2, 8, 0, kUsageTexcoord, kNext, 1),
  };
  VertexElement stored[5];
  // Indices are handed out in the given order, before sorting. The colour at offset 12 comes first
  // and gets 0, the one at offset 8 gets 1, and after sorting they stand as 1, 0. The texture
  // coordinate with explicit index 3 makes the next one 4.
  gfx_vertex_format_copy_elements(given, 5, stored);
  const VertexElement want[] = {
      el(S4N, 16, 0, kUsagePosition, 0), el(UB, 16, 8, kUsageColour, 1),       el(UB, 16, 12, kUsageColour, 0),
      el(F2, 8, 0, kUsageTexcoord, 4, 1), el(F2, 8, 4, kUsageTexcoord, 3, 1),
  };
  // One comparison covers the order of the elements and all of their fields.
  EXPECT_EQ(std::memcmp(stored, want, sizeof(want)), 0);

  u32 count = 0;
  const VertexElement* builtin = gfx_vertex_format_builtin(24, &count);
  ASSERT_EQ(count, 3u);
  gfx_vertex_format_copy_elements(builtin, count, stored);
  // Here the colours are already in offset order, so the indices come out rising.
  EXPECT_EQ(stored[1].usage_index, 0);
  EXPECT_EQ(stored[2].usage_index, 1);
}

TEST_F(VertexFormats, EqualListsShareAnIdAndOnlyNewListsMakeDeclarations) {
  begin();
  const u32 before = declarations_made();
  // The built-in format 24 in stored form finds 24 and makes nothing.
  u32 count = 0;
  VertexElement list[8];
  const VertexElement* given = gfx_vertex_format_builtin(24, &count);
  gfx_vertex_format_copy_elements(given, count, list);
  // The lookup compares stored forms, so a list with open indices has to go through the copy
  // first.
  EXPECT_EQ(gfx_vertex_format_find(list, count), 24);
  EXPECT_EQ(declarations_made(), before);

  // New lists take 48, 49, 50 in order; asking again (after the index was
  // rebuilt around them) finds each without making anything.
  std::vector<std::vector<VertexElement>> lists = {
      {el(F3, 28, 0, kUsagePosition, 0), el(F4, 28, 12, kUsageTexcoord, 0), el(UB, 28, 24, kUsageColour, 0)},
      {el(F3, 12, 0, kUsagePosition, 0), el(F3, 24, 0, kUsageNormal, 0, 1), el(F3, 24, 12, kUsageTangent, 0, 1)},
      {el(S4N, 12, 0, kUsagePosition, 0), el(UB, 12, 8, kUsageBlendIndices, 0)},
  };
  for (size_t i = 0; i < lists.size(); ++i) {
    // The first pass makes each format and the second, below, must find it under the same id. Each
    // new list changes the sorted index, so the second pass also shows that earlier entries are
    // still reached.
    EXPECT_EQ(gfx_vertex_format_find(lists[i].data(), static_cast<u32>(lists[i].size())), 48 + i);
  }
  EXPECT_EQ(declarations_made(), before + 3);
  for (size_t i = 0; i < lists.size(); ++i) {
    EXPECT_EQ(gfx_vertex_format_find(lists[i].data(), static_cast<u32>(lists[i].size())), 48 + i);
  }
  // Each built-in list finds its own id, which also proves that no two of the 24 are equal.
  for (u32 id = 1; id <= 24; ++id) {
    const VertexFormat& f = g_vertex_formats.formats[id];
    EXPECT_EQ(gfx_vertex_format_find(f.elements, f.count), id);
  }
  EXPECT_EQ(declarations_made(), before + 3);
  EXPECT_EQ(g_vertex_formats.runtime_count, 3);
}

// The name is printed on failure, as every case expects the same result and the lists alone would
// not tell which one went wrong.
struct RefusedCase {
  const char* name;
  std::vector<VertexElement> list;
};

// Archive data may bring any list; what the device would refuse gets no
// format instead of ending the process at its creation.
TEST_F(VertexFormats, ListsTheDeviceWouldRefuseGetFormatZeroAndMakeNothing) {
  begin();
  // A position that is valid by itself, so in the lists that add to it the refusal must come from
  // what follows. The code kUsageTexcoord1 counts from texture coordinate 1: its index 0 is
  // coordinate 1, and its index 15 would be 16, one past the limit.
  const VertexElement pos = el(F3, 12, 0, kUsagePosition, 0);
  const std::vector<RefusedCase> cases = {
      {"no elements", {}},
      {"nine elements", std::vector<VertexElement>(9, pos)},
      {"usage code 0", {pos, el(F2, 20, 12, 0, 0)}},
      {"usage code 9", {pos, el(F2, 20, 12, 9, 0)}},
      {"index left unresolved", {pos, el(F2, 20, 12, kUsageTexcoord, kNext)}},
      {"index past 15", {pos, el(F2, 20, 12, kUsageTexcoord1, 15)}},
      {"one usage pair twice", {pos, el(UB, 20, 12, kUsageColour, 0), el(UB, 20, 16, kUsageColour, 0)}},
      {"texcoord 1 by both codes", {pos, el(F2, 28, 12, kUsageTexcoord, 1), el(F2, 28, 20, kUsageTexcoord1, 0)}},
      {"unknown type", {pos, el(D3DDECLTYPE_UNUSED, 20, 12, kUsageTexcoord, 0)}},
      {"stream 16", {pos, el(F2, 8, 0, kUsageTexcoord, 0, 16)}},
  };
  const u32 before = declarations_made();
  for (const RefusedCase& c : cases) {
    EXPECT_EQ(gfx_vertex_format_find(c.list.data(), static_cast<u32>(c.list.size())), 0) << c.name;
  }
  EXPECT_EQ(declarations_made(), before);
  EXPECT_EQ(g_vertex_formats.runtime_count, 0);
  // Every refused lookup is counted once, the empty list included.
  EXPECT_EQ(g_vertex_formats.refused, cases.size());
  // Texture coordinates 1 given once, by either code, are fine.
  const VertexElement one[] = {pos, el(F2, 20, 12, kUsageTexcoord1, 0)};
  // The first run-time id is still free, so the ten refusals used up none.
  EXPECT_EQ(gfx_vertex_format_find(one, 2), 48);
}

TEST_F(VertexFormats, TheEightyFirstRunTimeFormatIsRefused) {
  begin();
  // 80 distinct lists, none of them built in: a position in strides 100-179.
  for (u32 i = 0; i < kRuntimeVertexFormats; ++i) {
    // Only the stride differs between these lists, so it has to be part of the comparison. The
    // largest, 100 + 79 = 179, still fits in a u8.
    const VertexElement list[] = {el(F3, static_cast<u8>(100 + i), 0, kUsagePosition, 0)};
    // ASSERT stops at the first wrong id, as the rest of the test needs the table exactly full.
    ASSERT_EQ(gfx_vertex_format_find(list, 1), kFirstRuntimeVertexFormat + i);
  }
  const u32 made = declarations_made();
  const VertexElement extra[] = {el(F4, 200, 0, kUsagePosition, 0)};
  // With all run-time ids taken, a new list gets 0 like a malformed one, and no declaration is
  // made for it.
  EXPECT_EQ(gfx_vertex_format_find(extra, 1), 0);
  EXPECT_EQ(declarations_made(), made);
  // The formats made still answer.
  const VertexElement first[] = {el(F3, 100, 0, kUsagePosition, 0)};
  EXPECT_EQ(gfx_vertex_format_find(first, 1), kFirstRuntimeVertexFormat);
  // 127 is the last id, 48 + 79, so the final slot is really used.
  EXPECT_EQ(g_vertex_formats.formats[127].count, 1);
}

TEST_F(VertexFormats, AfterReCreationIdsStayAndMarkedSlotsHoldTheNewDeclarations) {
  begin();
  const VertexElement list[] = {el(F3, 16, 0, kUsagePosition, 0), el(UB, 16, 12, kUsageColour, 1)};
  const u8 id = gfx_vertex_format_find(list, 2);
  ASSERT_EQ(id, 48);

  // A family of two permutations, marked by hand: permutation 0 for format
  // 48, permutation 1 for format 24; the other slots stay empty.
  static ShaderFamily family{};
  // Static, because the global family table points to them while the device is recreated.
  static ShaderPermutation perms[2]{};
  family = ShaderFamily{nullptr, 2, 3, 0, nullptr, perms};
  perms[0].family = &family;
  perms[1].family = &family;
  g_families.slots[3] = &family;
  // Asking for a slot marks it and fills it with the declaration of that format; gfx_perm_slot_of,
  // used in the checks, only looks at it.
  gfx_perm_slot_get(&perms[0], id);
  gfx_perm_slot_get(&perms[1], 24);
  EXPECT_EQ(*gfx_perm_slot_of(&perms[0], id), g_vertex_formats.formats[id].declaration);

  // Declarations are compared by the harness's own ids and not by address, since a new object may
  // be given the address of a freed one. The index is the format id, and unused formats get 0.
  std::vector<u32> ids;
  for (const VertexFormat& f : g_vertex_formats.formats) {
    ids.push_back(f.count != 0 ? plat::harness::gfx_declaration(f.declaration).id : 0);
  }
  // A reset keeps declarations (they are not in the default pool).
  plat::harness::gfx_lose_at_present(plat::harness::gfx_presents() + 1);
  frame();
  frame();
  ASSERT_EQ(device().resets, 1u);
  // The same id means the very same declaration, kept and not made again.
  EXPECT_EQ(plat::harness::gfx_declaration(g_vertex_formats.formats[id].declaration).id, ids[id]);

  ASSERT_TRUE(gfx_device_recreate());
  // The list still finds its old id, so ids stored elsewhere stay valid on the new device.
  EXPECT_EQ(gfx_vertex_format_find(list, 2), id);
  for (u32 f = 1; f < kVertexFormatIds; ++f) {
    const VertexFormat& r = g_vertex_formats.formats[f];
    if (r.count == 0) continue;
    const auto now = plat::harness::gfx_declaration(r.declaration);
    EXPECT_NE(now.id, 0u) << "format " << f << " has no live declaration";
    EXPECT_NE(now.id, ids[f]) << "format " << f << " kept its old declaration";
  }
  // The slot has to follow the table. Left alone, it would still point at a declaration of the old
  // device.
  EXPECT_EQ(*gfx_perm_slot_of(&perms[0], id), g_vertex_formats.formats[id].declaration);
  EXPECT_EQ(*gfx_perm_slot_of(&perms[1], 24), g_vertex_formats.formats[24].declaration);
  // Slots never asked for stay empty, so recreation refills only the marked ones.
  EXPECT_EQ(*gfx_perm_slot_of(&perms[1], id), nullptr);
  EXPECT_EQ(*gfx_perm_slot_of(&perms[0], 24), nullptr);
  // The table is global, so the entry is cleared to keep this family out of the tests that follow.
  g_families.slots[3] = nullptr;
}

TEST_F(VertexFormats, ADeclarationTheDeviceRefusesEndsTheProcessWithTheMessage) {
  // Run in a child process, because the expected outcome is that the process ends.
  const auto r = zvtest::run_in_child([this] {
    start();
    gfx_vertex_formats_init();
    // Set after init and right before build, so the refused call is the first declaration the
    // build asks for.
    plat::harness::gfx_fail_calls(GfxCall::CreateVertexDeclaration, 1, D3DERR_OUTOFVIDEOMEMORY);
    gfx_vertex_formats_build();
    // Reached only if the refusal did not end the process; the exit code would then be 0 and the
    // check for 255 would fail.
    return 0;
  });
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find(std::string("[Zorvane] ") + kVertexFormatFailedMessage), std::string::npos) << r.err;
}

}  // namespace
