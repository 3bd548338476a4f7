/*
 * Keeps one LED panel alive on the front end, with a title over a moving level bar. The first draw
 * sets up a single cell block and a one-panel pool in static storage; whenever the stored handle
 * finds no panel, a draw creates one, places it and kicks its cells. The draw then rewrites the
 * panel's contents, steps the pool and queues it, in that order. The handle and the last second
 * seen are file-level state that carries over between draws without a lock.
 */
#include "game/screens/frontend_led.h"

#include <cmath>

#include "engine/ui/draw/led_pass.h"
#include "engine/ui/draw/led_panel.h"
#include "platform/common/calllog.h"

namespace {

constexpr u32 kFrontLedFontSlot = 4;
constexpr LedGridSize kFrontLedGrid = {45, 18};
// Room for 45 * 18 = 810 cells, the whole grid of one panel. The numbers repeat kFrontLedGrid, so
// both must change together.
constexpr u32 kFrontLedBlockBytes = 45 * 18 * sizeof(LedCell);

// The first sign kind's spring record and style; the orbs' record the
// signs and the HUD share.
constexpr LedMotion kFrontLedMotion = {
    {{0.05f, 0.9f, 0.8f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}, {1.0f / 12.0f, 0.9f, 0.85f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}},
    1};
const LedStyle kFrontLedStyle = {0xFF000000u,
                                 0xFFFFFFFFu,
                                 0xFFFFFFFFu,
                                 30,
                                 {{0, 1, 2.0f, 0.0f, 1.0f, {1, 1, 1}, 0},
                                  {0, 0, 1.0f, 0.0f, 1.0f, {1, 1, 1}, 0},
                                  {0, 1, 1.2f, 0.0f, -9.0f, {2, 2, 2}, 0},
                                  {0, 1, 6.0f, 0.0f, 1.0f, {1, 1, 1}, 0}}};
const LedOrbParams kFrontLedOrbs = {220, {0.5f, 0.5f, 0.5f, 0.5f}, 1, 1.14f, 1.0f, -0.17453f, 2.0f, {1, 1, 1}};
const LedReflection kFrontLedReflection = {0, 4.0f, 0, &kFrontLedOrbs, nullptr};
const LedPanelDesc kFrontLedDesc = {0.1f, 256.0f, 10, &kFrontLedMotion, &kFrontLedStyle, &kFrontLedReflection};

// The lit cells twinkle for 15 to 30 frames.
const LedSparkleField kFrontLedTwinkle = {1, 1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15, 30}};
// The cells arrive with a sideways push that their springs take back.
constexpr LedKickField kFrontLedArrive = [] {
  LedKickField k{};
  k.box_low = LedF3{1, 1, 1};
  k.box_high = LedF3{1, 1.5f, 1};
  k.c[36] = LedF3{-0.05f, 0, 0};
  k.c[37] = LedF3{0.05f, 0, 0};
  k.c[38] = LedF3{0, -0.03f, -0.05f};
  k.c[39] = LedF3{0, 0.03f, 0.05f};
  return k;
}();

struct alignas(16) FrontLedBlock {
  u8 bytes[kFrontLedBlockBytes];
};
FrontLedBlock g_front_led_block;
LedCellBlockPool g_front_led_blocks = {};
LedPanel g_front_led_panels[1];
LedHandleEntry g_front_led_handles[1];
LedPanelPool g_front_led_pool = {};
u32 g_front_led_handle = 0;
// -1 equals no second from 0 upwards, so a first draw at time 0 already counts as a new second and
// sparkles.
i32 g_front_led_second = -1;

Mat34 front_led_transform() {
  // In the UI camera's space (x to the left of the screen): 6 units wide,
  // 2.4 high, 10 ahead, above the middle.
  Mat34 m{};
  // The diagonal holds half sizes, 3 and 1.2, and the last column the centre (0, 2, 10). X is
  // negated because the camera's x runs to the left.
  m.r[0] = Vec4{-3.0f, 0.0f, 0.0f, 0.0f};
  m.r[1] = Vec4{0.0f, 1.2f, 0.0f, 2.0f};
  m.r[2] = Vec4{0.0f, 0.0f, 1.0f, 10.0f};
  return m;
}

}  // namespace

u32 frontend_led_handle() { return g_front_led_handle; }

void frontend_led_draw(f32 seconds) {
  led_pass_register();
  // A capacity of 0 marks the static pool as not yet set up, so this block runs on the first draw
  // and is skipped once the pool has its one slot.
  if (g_front_led_pool.capacity == 0) {
    led_cell_blocks_init(&g_front_led_blocks, &g_front_led_block, kFrontLedBlockBytes, 1);
    led_panel_pool_init(&g_front_led_pool, &kFrontLedDesc, g_front_led_panels, g_front_led_handles, 1);
  }
  LedPanel* p = led_panel_lookup(&g_front_led_pool, g_front_led_handle);
  if (p == nullptr) {
    g_front_led_handle = led_panel_create(&g_front_led_pool, &g_front_led_blocks, 0x5EED, 0.6f, &kFrontLedGrid);
    p = led_panel_lookup(&g_front_led_pool, g_front_led_handle);
    if (p == nullptr) return;
    plat::calllog_record("frontend_led_create");
    p->transform = front_led_transform();
    if (!led_panel_layout_cells(p)) return;
    led_panel_kick(&kFrontLedArrive, &g_front_led_pool, g_front_led_handle, p->second, p->creation);
  }
  const u32 h = g_front_led_handle;
  p->keep_alive = 1;
  led_panel_arm_cells_lit(&g_front_led_pool, h);
  // The fill comes before the text and the bar, which write over it; filling later would wipe
  // them.
  led_panel_fill_colour(&g_front_led_pool, h, kLedUnlitColour);
  led_panel_text(h, kFrontLedFontSlot, 0, &g_front_led_pool, "ZORVANE", 7, 0, -4, 0, 2, Vec4{1, 1, 1, 1}, 255);
  u32 rows[kLedBarRows];
  led_bar_row_colours(rows);
  const i32 second = static_cast<i32>(std::floor(seconds));
  // The bar climbs one level a second through 0 to 10 and starts again. Second 13 gives level 2
  // and the argument 2 * 4 - 1 = 7; level 0 gives -1.
  const i32 level = second % 11;
  led_panel_level_bar(h, &g_front_led_pool, (kFrontLedGrid.columns - static_cast<i32>(kLedBarColumns)) / 2, 9,
                      kLedBarHeights, rows, level * 4 - 1);
  if (second != g_front_led_second) {
    g_front_led_second = second;
    led_panel_sparkle(static_cast<u32>(second), h, &g_front_led_pool, &kFrontLedTwinkle, 40, nullptr);
  }
  led_panel_pool_update(&g_front_led_pool);
  Mat34 camera{};
  camera.r[0] = Vec4{1, 0, 0, 0};
  camera.r[1] = Vec4{0, 1, 0, 0};
  camera.r[2] = Vec4{0, 0, 1, 0};
  // The panel's transform is already in camera space, so the camera passed here is the identity.
  led_panel_pool_submit(&g_front_led_pool, &kLedSignLayers, camera);
}
