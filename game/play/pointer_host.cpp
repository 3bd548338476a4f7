/*
 * Answers the pointer's requests for mouse, cameras, frame time and icon sheet through a table of
 * four callbacks. game_pointer_host_install registers the table, and each callback then reads the
 * engine's globals when it is called. The one state kept here is the flag that the mouse has been
 * used, which pointer_host_input sets and an install clears.
 */
#include "game/play/pointer_host.h"

#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/core/frame_globals.h"
#include "engine/core/window.h"
#include "engine/gfx/model.h"
#include "engine/input/input.h"
#include "engine/ui/menu_sign.h"
#include "engine/ui/ui_pointer.h"

namespace {

constexpr f32 kPointerHostNear = 0.1f;
constexpr f32 kPointerHostFar = 1000.0f;

// The mouse counts as in use from its first motion or button on.
u8 g_pointer_host_used = 0;

void pointer_host_input(UiPointerInput* out) {
  const u32 now = g_mouse_current.position;
  const u32 before = g_mouse_previous.position;
  // The flag latches, so a mouse that has come to rest still reports in_use.
  if (now != before || g_mouse_current.buttons != 0) g_pointer_host_used = 1;
  // x sits in the low 16 bits and y in the high 16; the signed casts keep negative coordinates, so
  // 0xFFFF reads as -1.
  out->x = static_cast<i16>(now & 0xFFFFu);
  out->y = static_cast<i16>(now >> 16);
  out->previous_x = static_cast<i16>(before & 0xFFFFu);
  out->buttons = g_mouse_current.buttons;
  out->previous_buttons = g_mouse_previous.buttons;
  out->wheel = g_mouse_current.wheel;
  out->in_use = g_pointer_host_used;
  out->width = g_main_window.width != 0 ? g_main_window.width : 1280;
  out->height = g_main_window.height != 0 ? g_main_window.height : 720;
}

// Both rays come from the camera the signs hang before: projection (depth
// 0 at the near plane, 1 at the far one, looking along +z) times the
// camera's rigid inverse.
void pointer_host_cameras(Mat44* scene, Mat44* ui, Mat34* ui_camera) {
  MenuSignView v{};
  const MenuSignHostOps* signs = ui_sign_host();
  if (signs != nullptr && signs->view != nullptr) {
    signs->view(&v);
  } else {
    v.camera_to_world = math_mat34_identity();
    v.fx = 1.0f;
    v.fy = 1.0f;
  }
  // Depth comes out as (z - near) * q / z: 0 at z = 0.1, and 999.9 * 1.0001 / 1000, about 1, at z
  // = 1000.
  const f32 q = kPointerHostFar / (kPointerHostFar - kPointerHostNear);
  const Mat44 proj{{{1.0f / v.fx, 0, 0, 0}, {0, 1.0f / v.fy, 0, 0}, {0, 0, q, -kPointerHostNear * q}, {0, 0, 1, 0}}};
  *scene = math_mat44_mul_mat34(proj, math_mat34_invert_ortho(v.camera_to_world));
  *ui = *scene;
  *ui_camera = v.camera_to_world;
}

f32 pointer_host_frame_time() { return g_frame.frame_time; }

// Null without a linked item, without a record, or when the record is too short to hold a
// ModelAsset.
const void* pointer_host_icon_sheet(u64 key) {
  const ItemHandle h = asset_find_linked_type15(key);
  RecordRef a;
  if (h == 0 || !dtype_handle_record(&g_level_scope, h, 0, &a) || !a.has(0, sizeof(ModelAsset))) return nullptr;
  return a.data;
}

const UiPointerHostOps kGamePointerHost = {pointer_host_input, pointer_host_cameras, pointer_host_frame_time,
                                           pointer_host_icon_sheet};

}  // namespace

void game_pointer_host_install() {
  g_pointer_host_used = 0;
  ui_pointer_host_set(&kGamePointerHost);
}
