// The built-in render-item types over the renderer started as the program
// starts it: which device calls each state change causes, the group and
// item callbacks of render items, primitive counts, generated geometry and
// the pass rewrite of type 5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <set>
#include <string>
#include <vector>

#include "engine/gfx/draw_items.h"
#include "engine/gfx/family.h"
#include "engine/gfx/rings.h"
#include "engine/render/quads.h"
#include "tests/engine/gfx/render_fixture.h"
#include "tests/engine/render/render_fixture.h"

namespace {

using gfxtest::CallWindow;
using plat::harness::GfxCall;

std::vector<std::string> g_events;
std::vector<size_t> g_call_marks;  // the stand-in's call count at each callback
std::vector<IDirect3DVertexDeclaration9**> g_declarations;

// User words: records numbered 0 to 7, named in the events by number.
u32 g_users[8] = {0, 1, 2, 3, 4, 5, 6, 7};
void* numbered(u32 n) { return &g_users[n]; }
std::string name(const void* user) { return user != nullptr ? std::to_string(*static_cast<const u32*>(user)) : "-"; }

void mark_command(const ShaderPermutation*, IDirect3DVertexDeclaration9** declaration, u32, u32, void* user) {
  g_call_marks.push_back(plat::harness::gfx_calls().size());
  g_declarations.push_back(declaration);
  g_events.push_back("command " + name(user));
}
void group_begin(const ShaderPermutation*, u32, u32, void* user) { g_events.push_back("begin " + name(user)); }
void group_end(void* user) { g_events.push_back("end " + name(user)); }
void item_draw(const ShaderPermutation*, const Mat34* t, u32, u32, void* user) {
  g_events.push_back("item " + name(user) + (t->r[0].w != 0.0f ? " moved" : ""));
}
void item_after(void* user) { g_events.push_back("after " + name(user)); }

// A pair the device can draw with: (family, permutation, format) with a
// declaration.
struct Drawable {
  u32 family;
  u32 permutation;
  u32 format;
  u32 b() const { return (family << 26) | (permutation << 18) | (format << 11); }
};

class ItemTypes : public rendertest::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    start_renderer();
    camera_.kind = kCameraPerspective;
    gfx_camera_set(math_mat34_identity(), &camera_,
                   ProjectionParams{1.0f, 1.0f, 1.0f, 100.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
    ASSERT_TRUE(gfx_device_frame_check());
    gfx_frame_begin(&camera_);
    RenderTarget* back = &g_back_buffer_target;
    gfx_target_set_depth(1, &back, nullptr,
                         TargetRect{0, 0, static_cast<i16>(back->width), static_cast<i16>(back->height)},
                         kStandardViewMin, kStandardViewMax);
    gfx_apply_target_state();
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    g_events.clear();
    g_call_marks.clear();
    g_declarations.clear();
    g_render_counters.items_skipped = 0;
    // The item callbacks here set no constants and bind no textures of
    // their own.
    plat::harness::expect_violation("gfx.draw.sampler_empty");
    plat::harness::expect_violation("gfx.draw.constant_unwritten");
    find_drawables();
  }
  void TearDown() override {
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    gfx_target_pop();
    gfx_frame_end();
    RendererTest::TearDown();
  }

  // Whether the format's declaration gives the vertex shader every input.
  static bool covers(const ShaderPermutation* p, u32 format) {
    IDirect3DVertexDeclaration9** decl = gfx_perm_declaration(p, format);
    if (decl == nullptr || *decl == nullptr) return false;
    const auto elements = plat::harness::gfx_declaration(*decl).elements;
    for (const auto& in : plat::harness::gfx_shader(p->shaders.vs).inputs) {
      bool found = false;
      for (const auto& e : elements) found |= e.Usage == in.usage && e.UsageIndex == in.index;
      if (!found) return false;
    }
    return true;
  }
  // Every drawable pair of the registered families, in slot order.
  void find_drawables() {
    drawables_.clear();
    for (u32 slot = 0; slot < kFamilySlots; ++slot) {
      const ShaderFamily* f = gfx_family(slot);
      if (f == nullptr) continue;
      for (u32 p = 0; p < f->permutation_count; ++p) {
        for (u32 format = 1; format < kVertexFormatIds; ++format) {
          if (covers(&f->permutations[p], format)) drawables_.push_back({slot, p, format});
        }
      }
    }
    ASSERT_GE(drawables_.size(), 2u);
  }
  const ShaderPermutation* permutation(const Drawable& d) { return &gfx_family(d.family)->permutations[d.permutation]; }

  // Collects layer 0, sorts and dispatches it.
  void draw() {
    DrawListSet* set = &gfx_get_draw_lists()->set;
    gfx_layer_bins_total(set);
    std::vector<DrawItem> items(set->layers[0].total + 1);
    DrawItem* end = gfx_collect_draw_items(&camera_, items.data(), nullptr, &set->layers[0], 0, 800, 600, 4, 4);
    gfx_sort_draw_items(end, items.data(), 0);
    gfx_dispatch_draw_items(items.data(), end);
  }
  DrawCommand* command(u32 a, u32 b, u32 number, DrawCommandFn fn = mark_command) {
    return rend_push_draw_cmd(rend_layer(0), Vec4{0, 0, 10, 1}, 127, a, b, fn, numbered(number), kUnboundedBox);
  }
  // The kinds of the stand-in's calls between two callbacks.
  std::multiset<GfxCall> calls_between(size_t from, size_t to) {
    const auto all = plat::harness::gfx_calls();
    std::multiset<GfxCall> kinds;
    for (size_t i = from; i < to; ++i) kinds.insert(all[i].call);
    return kinds;
  }

  std::vector<Drawable> drawables_;
  RenderCamera camera_{};
};

TEST_F(ItemTypes, TheSevenBuiltInTypesHoldNumbersZeroToSix) {
  EXPECT_EQ(g_item_types.count, 7u);
  for (u32 i = 0; i < 7; ++i) {
    ASSERT_NE(gfx_item_type_at(i), nullptr);
    EXPECT_EQ(gfx_item_type_at(i)->number, i);
  }
  RenderItemType extra[kRenderItemTypes];
  u32 taken = 0;
  for (RenderItemType& t : extra) taken += gfx_item_type_register(&t) >= 0 ? 1 : 0;
  EXPECT_EQ(taken, kRenderItemTypes - 7);
  EXPECT_EQ(g_item_types.refused, 7u) << "no 129th type";
  gfx_item_types_clear();
}

TEST_F(ItemTypes, EqualPairsSendTheStateOnce) {
  const Drawable& d = drawables_[0];
  CallWindow window;
  for (u32 number = 1; number <= 3; ++number) command(D3DPT_TRIANGLELIST, d.b(), number);
  draw();
  EXPECT_EQ(g_events, (std::vector<std::string>{"command 1", "command 2", "command 3"}));
  EXPECT_EQ(window.count(GfxCall::SetVertexDeclaration), 1u);
  EXPECT_EQ(window.count(GfxCall::SetVertexShader), 1u);
  EXPECT_EQ(window.count(GfxCall::SetPixelShader), 1u);
  ASSERT_EQ(g_call_marks.size(), 3u);
  EXPECT_TRUE(calls_between(g_call_marks[0], g_call_marks[2]).empty()) << "nothing sent between equal pairs";
  EXPECT_EQ(g_declarations[0], gfx_perm_declaration(permutation(d), d.format));
}

// Each class of change sends only its own calls between two commands.
TEST_F(ItemTypes, EachChangeClassSendsOnlyItsOwnCalls) {
  const Drawable& d = drawables_[0];
  const ShaderPermutation* p = permutation(d);
  // Another permutation of the same family and format, and another format
  // of the same permutation, when the families have them.
  const Drawable* other_perm = nullptr;
  const Drawable* other_format = nullptr;
  for (const Drawable& e : drawables_) {
    if (e.family == d.family && e.format == d.format && e.permutation != d.permutation && !other_perm) other_perm = &e;
    if (e.family == d.family && e.permutation == d.permutation && e.format != d.format && !other_format) {
      other_format = &e;
    }
  }
  ASSERT_NE(other_perm, nullptr);
  const bool first_stage = (p->tag & 0xFF) != 0xFF;
  const bool second_stage = (p->tag >> 8) != 0xFF;
  struct Case {
    const char* what;
    u32 a;
    u32 b;
    std::set<GfxCall> allowed;
    GfxCall required;  // Count: nothing required
  };
  const u32 a0 = D3DPT_TRIANGLELIST;
  std::vector<Case> cases = {
      {"the primitive type alone", D3DPT_LINELIST, d.b(), {}, GfxCall::Count},
      {"the blend fields", a0 | gfx_state_word(6, 7, 0), d.b(), {GfxCall::SetRenderState}, GfxCall::SetRenderState},
      {"the first stage's slot", a0, d.b() | 1, {GfxCall::SetTexture, GfxCall::SetSamplerState},
       first_stage ? GfxCall::SetTexture : GfxCall::Count},
      {"the second stage's slot", a0 | (1u << 21), d.b(), {GfxCall::SetTexture, GfxCall::SetSamplerState},
       second_stage ? GfxCall::SetTexture : GfxCall::Count},
      {"the permutation", a0, other_perm->b(),
       {GfxCall::SetVertexDeclaration, GfxCall::SetVertexShader, GfxCall::SetPixelShader, GfxCall::SetTexture,
        GfxCall::SetSamplerState},
       GfxCall::SetPixelShader},
  };
  if (other_format != nullptr) {
    cases.push_back({"the vertex format", a0, other_format->b(), {GfxCall::SetVertexDeclaration},
                     GfxCall::SetVertexDeclaration});
  }
  for (const Case& c : cases) {
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    g_call_marks.clear();
    command(a0, d.b(), 0);
    command(c.a, c.b, 0);
    draw();
    ASSERT_EQ(g_call_marks.size(), 2u) << c.what;
    const auto between = calls_between(g_call_marks[0], g_call_marks[1]);
    for (GfxCall k : between) EXPECT_TRUE(c.allowed.count(k) != 0) << c.what << ": " << plat::harness::gfx_call_name(k);
    if (c.required != GfxCall::Count) {
      EXPECT_GE(between.count(c.required), 1u) << c.what;
    }
    if (c.allowed.empty()) {
      EXPECT_TRUE(between.empty()) << c.what;
    }
  }
}

// Same group, different shaders: the group ends before the second item and
// begins again for it.
TEST_F(ItemTypes, AGroupEndsAndBeginsAgainAroundAShaderChange) {
  const Drawable& d = drawables_[0];
  const Drawable* other = nullptr;
  for (const Drawable& e : drawables_) {
    if (e.family == d.family && e.format == d.format && e.permutation != d.permutation) other = &e;
  }
  ASSERT_NE(other, nullptr);
  const GroupCallbacks group{numbered(5), group_begin, group_end};
  const Mat34 moved = rend_matrix_translation(Vec4{1, 0, 10, 0});
  rend_push_item_record(ItemCallbacks{numbered(1), item_draw, item_after}, Vec4{0, 0, 10, 1}, rend_layer(0), 127, moved,
                        kUnboundedBox, D3DPT_TRIANGLELIST, d.b(), 3, group, 0, 3 * 64);
  rend_push_item_record(ItemCallbacks{numbered(1), item_draw, item_after}, Vec4{0, 0, 10, 1}, rend_layer(0), 127, moved,
                        kUnboundedBox, D3DPT_TRIANGLELIST, other->b(), 3, group, 0, 3 * 64);
  // A short item in the same group keeps it open and draws with the identity.
  rend_push_geometry_record(group, ItemCallbacks{numbered(2), item_draw, nullptr}, rend_layer(0), 127,
                            D3DPT_TRIANGLELIST, d.b(), 0, 3 * 64, 3);
  CallWindow window;
  draw();
  std::vector<std::string> types2(g_events.begin(), g_events.begin() + std::min<size_t>(g_events.size(), 8));
  EXPECT_EQ(types2, (std::vector<std::string>{"begin 5", "item 1 moved", "after 1", "end 5", "begin 5",
                                             "item 1 moved", "after 1", "end 5"}));
  std::vector<std::string> type3(g_events.begin() + std::min<size_t>(g_events.size(), 8), g_events.end());
  EXPECT_EQ(type3, (std::vector<std::string>{"begin 5", "item 2", "end 5"}));
  EXPECT_EQ(window.count(GfxCall::DrawPrimitive), 3u);
}

TEST(PrimitiveCounts, FromTheItemsCountByType) {
  struct Case {
    u32 type;
    u32 n;
    u32 primitives;
  };
  const Case cases[] = {{D3DPT_POINTLIST, 7, 7},  {D3DPT_LINELIST, 7, 3},     {D3DPT_LINESTRIP, 7, 6},
                        {D3DPT_TRIANGLELIST, 7, 2}, {D3DPT_TRIANGLESTRIP, 7, 5}, {D3DPT_TRIANGLEFAN, 7, 5},
                        {0, 7, 0},                {9, 7, 0},                  {D3DPT_TRIANGLESTRIP, 1, 0},
                        {D3DPT_LINESTRIP, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(rend_primitive_count(c.type, c.n), c.primitives) << c.type << " " << c.n;
}

// A triangle-list item of count 7 draws two triangles; an unknown type
// draws nothing.
TEST_F(ItemTypes, ARenderItemDrawsThePrimitivesOfItsCount) {
  const Drawable& d = drawables_[0];
  rend_push_item_record(ItemCallbacks{}, Vec4{0, 0, 10, 1}, rend_layer(0), 127, math_mat34_identity(), kUnboundedBox,
                        D3DPT_TRIANGLELIST, d.b(), 7, GroupCallbacks{}, 0, 7 * 64);
  rend_push_item_record(ItemCallbacks{}, Vec4{0, 0, 10, 1}, rend_layer(0), 127, math_mat34_identity(), kUnboundedBox,
                        9, d.b(), 7, GroupCallbacks{}, 0, 7 * 64);
  CallWindow window;
  draw();
  EXPECT_EQ(window.count(GfxCall::DrawPrimitive), 1u);
  const auto snaps = plat::harness::gfx_snapshot_view(0);
  if (!snaps.empty()) {
    EXPECT_EQ(snaps.back().primitives, 2u);
    EXPECT_EQ(snaps.back().primitive, D3DPT_TRIANGLELIST);
  }
}

// A line item: its two ends (position and colour) in their own range of
// the dynamic buffer, one line of a line list whatever primitive word A
// named, drawn with the identity after its group's begin and its own draw
// callback; a run of lines of one group begins the group once.
TEST_F(ItemTypes, ALineItemDrawsOneLineBetweenItsEndsInItsGroup) {
  const Drawable* d = nullptr;
  for (const Drawable& e : drawables_) {
    if (e.format == kLineVertexFormat && d == nullptr) d = &e;
  }
  ASSERT_NE(d, nullptr) << "no permutation draws format 9";
  const GroupCallbacks group{numbered(5), group_begin, group_end};
  const u32 from = g_dynamic_rings.vb_cursor;
  ShortRenderItem* first = rend_queue_line_item(rend_layer(0), 127, D3DPT_TRIANGLELIST, d->b(), Vec4{1, 2, 3, 1},
                                                Vec4{4, 5, 6, 1}, 0x00C02020u, group,
                                                ItemCallbacks{numbered(1), item_draw, nullptr});
  ShortRenderItem* second = rend_queue_line_item(rend_layer(0), 127, D3DPT_TRIANGLELIST, d->b(), Vec4{0, 0, 1, 1},
                                                 Vec4{0, 1, 1, 1}, 0x40800040u, group,
                                                 ItemCallbacks{numbered(2), item_draw, nullptr});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->a & 0xFu, u32{D3DPT_LINELIST});
  EXPECT_EQ(first->vertex_count, 2);
  EXPECT_EQ(first->vertex_source, from);
  EXPECT_EQ(first->vertex_bytes, 2 * sizeof(LineVertex));
  EXPECT_EQ(second->vertex_source, from + 2 * sizeof(LineVertex));
  const std::span<const uint8_t> bytes = plat::harness::gfx_buffer_view(g_dynamic_rings.vb);
  LineVertex v[2];
  std::memcpy(v, bytes.data() + from, sizeof(v));
  EXPECT_EQ(v[0].x, 1.0f);
  EXPECT_EQ(v[0].z, 3.0f);
  EXPECT_EQ(v[1].y, 5.0f);
  EXPECT_EQ(v[1].colour, 0x00C02020u);
  CallWindow window;
  draw();
  // The two lines sort by their item's user word, in either order.
  ASSERT_EQ(g_events.size(), 4u);
  EXPECT_EQ(g_events.front(), "begin 5");
  EXPECT_EQ(std::set<std::string>(g_events.begin() + 1, g_events.end() - 1), (std::set<std::string>{"item 1", "item 2"}));
  EXPECT_EQ(g_events.back(), "end 5");
  EXPECT_EQ(window.count(GfxCall::DrawPrimitive), 2u);
  const auto snaps = plat::harness::gfx_snapshot_view(0);
  if (!snaps.empty()) {
    EXPECT_EQ(snaps.back().primitive, D3DPT_LINELIST);
    EXPECT_EQ(snaps.back().primitives, 1u);
  }
  EXPECT_EQ(rend_queue_line_item(nullptr, 127, 0, d->b(), Vec4{}, Vec4{}, 0, group, ItemCallbacks{}), nullptr);
}

// State words come from level data: a pair naming no permutation is
// skipped and counted, and the run goes on.
TEST_F(ItemTypes, APairWithoutAPermutationIsSkippedAndCounted) {
  const Drawable& d = drawables_[0];
  command(D3DPT_TRIANGLELIST, (31u << 26) | (200u << 18) | (d.format << 11), 1);
  command(D3DPT_TRIANGLELIST, (d.b() & ~(0x7Fu << 11)) | (127u << 11), 2);  // format without a declaration
  command(D3DPT_TRIANGLELIST, d.b(), 3);
  draw();
  EXPECT_EQ(g_events, (std::vector<std::string>{"command 3"}));
  EXPECT_EQ(g_render_counters.items_skipped, 2u);
}

void other_command(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  g_events.push_back("other " + name(user));
}

// The sort keys read the callback and user pointers: commands with one
// callback and one user word draw one after another, whatever order they
// were queued in.
TEST_F(ItemTypes, CommandsOfOneCallbackAndUserDrawTogether) {
  const Drawable& d = drawables_[0];
  for (int round = 0; round < 2; ++round) {
    command(D3DPT_TRIANGLELIST, d.b(), 1);
    command(D3DPT_TRIANGLELIST, d.b(), 1, other_command);
    command(D3DPT_TRIANGLELIST, d.b(), 2);
  }
  draw();
  ASSERT_EQ(g_events.size(), 6u);
  for (size_t i = 0; i < 6; i += 2) EXPECT_EQ(g_events[i], g_events[i + 1]) << i;
  EXPECT_EQ(std::set<std::string>(g_events.begin(), g_events.end()),
            (std::set<std::string>{"command 1", "other 1", "command 2"}));
}

void record_a(DrawItem*, u32 count) { g_events.push_back("a " + std::to_string(count)); }
void record_b(DrawItem*, u32 count) { g_events.push_back("b " + std::to_string(count)); }

// Type 1: the items of one callback record, queued apart, are drawn by one
// call of its callback; a record without one is skipped and counted.
TEST_F(ItemTypes, ItemsOfOneCallbackRecordAreDrawnInOneCall) {
  const CallbackRecord a{record_a};
  const CallbackRecord b{record_b};
  const CallbackRecord none{nullptr};
  for (const CallbackRecord* r : {&a, &b, &a, &none, &b, &a}) {
    auto* n = static_cast<CallbackRecordNode*>(gfx_command_take(sizeof(CallbackRecordNode), kCommandAlign));
    ASSERT_NE(n, nullptr);
    n->node = DrawNode{};
    n->node.head.flags = kNodeColour;
    n->node.head.order = kOrderCommon;
    n->node.sphere = Vec4{0, 0, 10, 1};
    n->node.box = kUnboundedBox;
    n->record = r;
    ASSERT_TRUE(rend_list_append(kItemTypeCallbackRecord, &n->node.head, rend_layer(0)));
  }
  draw();
  EXPECT_EQ(std::multiset<std::string>(g_events.begin(), g_events.end()),
            (std::multiset<std::string>{"a 3", "b 2"}));
  EXPECT_EQ(g_render_counters.items_skipped, 1u);
}

// Groups of equal callbacks and user records draw in the order they were
// first queued, not in the order of where the records or the code lie
// (which differs between builds and runs). Each case queues the later
// record of an array first. With the arena full the keys are found the
// slow way, alike.
TEST_F(ItemTypes, GroupsDrawInTheOrderFirstQueuedWhereverTheirRecordsLie) {
  const Drawable& d = drawables_[0];
  const CallbackRecord records[2] = {{record_a}, {record_b}};
  const GroupCallbacks group{numbered(5), group_begin, group_end};
  for (const bool room : {true, false}) {
    SCOPED_TRACE(room ? "with room" : "arena full");
    // Type 1: records by their first item.
    for (const CallbackRecord* r : {&records[1], &records[0], &records[1]}) {
      auto* n = static_cast<CallbackRecordNode*>(gfx_command_take(sizeof(CallbackRecordNode), kCommandAlign));
      ASSERT_NE(n, nullptr);
      n->node = DrawNode{};
      n->node.head.flags = kNodeColour;
      n->node.head.order = kOrderCommon;
      n->node.sphere = Vec4{0, 0, 10, 1};
      n->node.box = kUnboundedBox;
      n->record = r;
      ASSERT_TRUE(rend_list_append(kItemTypeCallbackRecord, &n->node.head, rend_layer(0)));
    }
    // Type 3: item user records of one group.
    for (u32 user : {7u, 6u, 7u}) {
      rend_push_geometry_record(group, ItemCallbacks{numbered(user), item_draw, nullptr}, rend_layer(0), 127,
                                D3DPT_TRIANGLELIST, d.b(), 0, 3 * 64, 3);
    }
    // Type 4: callbacks, then user records of one callback.
    command(D3DPT_TRIANGLELIST, d.b(), 3, other_command);
    command(D3DPT_TRIANGLELIST, d.b(), 2);
    command(D3DPT_TRIANGLELIST, d.b(), 1);
    command(D3DPT_TRIANGLELIST, d.b(), 2);
    g_events.clear();
    {
      UpwardScope full;
      if (!room) {
        ASSERT_NE(mem_up_try(&g_arena, mem_arena_free_bytes(&g_arena) & ~size_t{15}, 16), nullptr);
      }
      draw();
    }
    EXPECT_EQ(g_events, (std::vector<std::string>{"b 2", "a 1", "begin 5", "item 7", "item 7", "item 6", "end 5",
                                                   "other 3", "command 2", "command 2", "command 1"}));
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
  }
}

TEST(PassVariants, ThePassKindRewritesThePair) {
  PassVariantNode n{};
  n.a = 0xFFFFFFFFu;
  n.b = 0x80000000u | (3u << 26) | (0x11u << 18) | (0x22u << 11) | 0x5;
  n.format = 9;
  n.permutation_odd = 0x40;
  n.permutation_two = 0x41;
  struct Case {
    u32 kind;
    u32 a;
    u32 b;
  };
  const Case cases[] = {{0, n.a, n.b},
                        {1, n.a & ~(1u << 15), 0x80000000u | (3u << 26) | (0x40u << 18) | (9u << 11) | 0x5},
                        {2, n.a & ~(1u << 15), 0x80000000u | (3u << 26) | (0x41u << 18) | (9u << 11) | 0x5},
                        {3, n.a & ~(1u << 15), 0x80000000u | (3u << 26) | (0x40u << 18) | (9u << 11) | 0x5}};
  for (const Case& c : cases) {
    u32 a = 0, b = 0;
    rend_pass_variant_pair(&n, c.kind, &a, &b);
    EXPECT_EQ(a, c.a) << c.kind;
    EXPECT_EQ(b, c.b) << c.kind;
  }
}

// ---- Type 0 ------------------------------------------------------------------------------------------

u32 g_vertex_stride = 0;
u32 three_vertices(u8* out, u32 room, BlockInstance*) {
  if (room < 3) return 0;
  std::memset(out, 0, 3 * g_vertex_stride);
  return 3;
}
u32 nothing(u8*, u32, BlockInstance*) { return 0; }
void setup_seen(const ShaderPermutation*, u32, u32, void* user) { g_events.push_back("setup " + name(user)); }

TEST_F(ItemTypes, AGeneratorThatWritesNothingAddsNothingAndIsNotDrawn) {
  const Drawable& d = drawables_[0];
  g_vertex_stride = 0;
  const VertexFormat& f = g_vertex_formats.formats[d.format];
  for (u32 i = 0; i < f.count; ++i) {
    if (f.elements[i].stream == 0) {
      g_vertex_stride = f.elements[i].stride;
      break;
    }
  }
  ASSERT_GT(g_vertex_stride, 0u);
  UpwardScope scope;
  BlockOwner writes{16, 0, 1, kOwnerUnregistered, {}, nullptr, {three_vertices}};
  BlockOwner silent{16, 0, 1, kOwnerUnregistered, {}, nullptr, {nothing}};
  BlockInstance* inst[3];
  BlockOwner* owners[3] = {&writes, &silent, &writes};
  for (u32 i = 0; i < 3; ++i) {
    inst[i] = static_cast<BlockInstance*>(mem_up_take(&g_arena, sizeof(BlockInstance), 16));
    std::memset(static_cast<void*>(inst[i]), 0, sizeof(BlockInstance));
    const GeneratedNodeInit n{D3DPT_TRIANGLELIST, d.b(), 0, numbered(i), setup_seen, 0, nullptr, nullptr};
    rend_block_owner_init(inst[i], owners[i], n, n);
    ASSERT_TRUE(rend_list_append(kItemTypeGenerated, &inst[i]->nodes[0].node.head, rend_layer(0)));
  }
  const u32 cursor = g_dynamic_rings.vb_cursor;
  CallWindow window;
  draw();
  EXPECT_EQ(window.count(GfxCall::DrawPrimitive), 2u);
  EXPECT_EQ(window.count(GfxCall::Lock), 1u) << "one lock for the run";
  const u32 start = (cursor + 15) & ~15u;
  EXPECT_EQ(g_dynamic_rings.vb_cursor, start + 2 * 3 * g_vertex_stride) << "only what was written";
  EXPECT_EQ(g_events.size(), 1u) << "set-up once: the pair never changes";
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_ALPHAFUNC), gfx_pass_alpha_func(*gfx_current_pass()))
      << "the pass's alpha function back after the run";
}

}  // namespace
