// The front end's screens over panels, the challenge map, the turntable
// and the background scene: the challenge map (22), the gallery (26) and
// its approach (29), the turntable (27), the credits roll (28) and the
// leaderboard screens (32, 33); the gallery's picture table.
#include <array>
#include <cstring>

#include "engine/input/input.h"
#include "game/progress/progress_services.h"
#include "game/progress/save_image.h"
#include "game/screens/challenge_map_state.h"
#include "game/screens/frontend_screens.h"
#include "game/screens/hud_board_panels.h"
#include "game/screens/hud_panels.h"
#include "game/screens/hud_lists.h"
#include "game/screens/turntable.h"
#include "game/screens/hud_viewer.h"
#include "game/screens/screen_managers.h"
#include "game/screens/screen_services.h"
#include "platform/common/calllog.h"

namespace {

constexpr u16 kTitleChallenges = 331;
constexpr u16 kTitleTurntable = 358;
constexpr u16 kTitleCredits = 544;
constexpr u16 kTitleBoardKinds[2] = {329, 331};
// The board table's kind is added to this: kind 0 opens table 60 and kind 1 opens 61.
constexpr u32 kBoardFirstTable = 60;
constexpr u16 kRowTurntableButton = 384;
constexpr u32 kRowTurntableLocked = 439;
constexpr u32 kRowHintPad = 459;
constexpr u32 kRowHintGuitar = 460;
constexpr u8 kGalleryCue = 1;
constexpr u8 kGalleryLayer = 20;
constexpr u32 kGalleryArena = 8294400;
// Cells 256 to 511 stand for challenges 0 to 255.
constexpr u32 kFirstLevelCell = 256;
constexpr u32 kLastLevelCell = 511;
constexpr u32 kSceneModeMenus = 2;
constexpr u32 kSceneModeGallery = 3;
constexpr u32 kPreviewStarting = 4;
constexpr u32 kGalleryFirstBit = 34;
// Nine bits, 34 to 42.
constexpr u64 kGalleryBits = 0x1FFull << kGalleryFirstBit;
// Fourteen bits, 20 to 33, ending just below the gallery's first bit.
constexpr u64 kTurntableBits = 0x3FFFull << 20;

// Makes a separate plain function for each id, because the ops tables hold function pointers and
// cannot carry the id as data.
template <i32 Id>
i32 fex_id(ScreenClass*) {
  return Id;
}

// The size is the return value and the alignment goes out through the pointer. Screens using this
// must not call scratch_byte.
u32 fex_no_scratch(ScreenClass*, u32* alignment) {
  *alignment = 1;
  return 0;
}
u32 one_byte(ScreenClass*, u32* alignment) {
  *alignment = 1;
  return 1;
}
// Valid only for a screen whose ops ask for one_byte, here the challenge map and the turntable.
// The byte belongs to the owning stack's scratch, not to the screen object.
u8& scratch_byte(ScreenClass* self) { return *self->owner->scratch; }

// Without a live save image the mask is 0, so everything tested against it counts as locked.
u64 unlock_mask() {
  const SaveImage* image = save_image_live();
  return image != nullptr ? image->unlock_mask : 0;
}

// Leaves the sign alone when it is already showing this text, so the title is not started again.
void title_show_if_new(u16 text) {
  if (g_title_sign.text_id != text || g_title_sign.shown == 0) screen_title_show(text);
}

// ---- Challenge map (22) ------------------------------------------------------------------------

bool g_map_prepared = false;

// The level a cell previews: its challenge's level, -1 for any other cell.
i32 map_cell_level(u32 cell, u32* challenge, u32* difficulty) {
  // The range is tested before the subtraction because cell is unsigned: 255 - 256 would wrap to a
  // huge challenge number. Cell 300 passes and becomes challenge 44.
  if (cell < kFirstLevelCell || cell > kLastLevelCell) return -1;
  u32 level = 0;
  *challenge = cell - kFirstLevelCell;
  // On this failure the challenge has already been written, so callers must go by the -1 and not
  // by the outputs.
  if (!chal_definition(*challenge, &level, difficulty)) return -1;
  return static_cast<i32>(level);
}

// Clearing the byte makes the next map_update open the map again. Callers test the byte first, so
// chmap_back runs once for each opening.
void map_hide(ScreenClass* self) {
  scratch_byte(self) = 0;
  chmap_back();
}

i32 map_enter(ScreenClass* self, i32) {
  frontend_path_add(kScreenChallengeMap);
  scratch_byte(self) = 0;
  g_song_run.mode = kPlayModeChallenges;
  // Preparation runs once until frontend_extras_reset clears the flag, and the save is written
  // only when chmap_prepare returns true.
  if (!g_map_prepared) {
    g_map_prepared = true;
    if (chmap_prepare()) save_write_begin();
  }
  chmap_enter();
  return 0;
}

void map_update(ScreenClass* self) {
  MapState& m = g_chmap_state;
  // A zero byte means the map is not open yet, after map_enter or map_hide; this block then runs
  // on the first update only.
  if (scratch_byte(self) == 0) {
    scratch_byte(self) = 1;
    // Back from a challenge started here: the level links in between
    // reset the map, so it is entered again (the cursor on the saved cell,
    // the unlock report kept for its wave).
    if (m.entered == 0) chmap_enter();
    m.state = kMapBrowsing;
    chmap_panel_select_begin();
    screen_title_show(kTitleChallenges);
  }
  // Both stay 0 when no cell is looked up. That does no harm, because level is then -1 and a start
  // request returns before using them.
  u32 challenge = 0;
  u32 difficulty = 0;
  // The unlock notice is the map's overlay: no preview while it shows.
  const bool overlay = g_chmap_report.state == 3;
  const i32 level = !overlay ? map_cell_level(m.cursor_id, &challenge, &difficulty) : -1;
  // Only a change of level restarts the timer, so moving between two cells of the same level lets
  // the preview run on.
  if (level != g_preview.level) {
    g_preview.timer = 0.0f;
    g_preview.level = level;
  }
  if (m.result == kMapResultStart) {
    // The result is cleared before anything else, so a request is handled once even when the cell
    // has no level and the function returns.
    m.result = kMapResultNone;
    if (level < 0) return;
    g_preview.state = kPreviewStarting;
    screen_fe_start_run(m.pad_slot, static_cast<u32>(level), difficulty, static_cast<i32>(challenge), kRunNormal);
    // The byte is read again after the start call, so the map is not hidden a second time if
    // map_leave has already run.
    if (scratch_byte(self) != 0) map_hide(self);
  } else if (m.result == kMapResultBack) {
    m.result = kMapResultNone;
    screen_stack_pop(self->owner);
  }
}

void map_leave(ScreenClass* self, i32) {
  if (scratch_byte(self) != 0) map_hide(self);
}

// ---- Gallery approach (29) ---------------------------------------------------------------------

i32 approach_enter(ScreenClass*, i32) {
  frontend_path_add(kScreenGalleryApproach);
  screen_fe_scene_set_mode(kSceneModeGallery);
  screen_title_hide();
  return 0;
}

void approach_update(ScreenClass* self) {
  // Back is tested first, so a press in the same frame that the scene query turns 1 still returns
  // to the menus.
  if (input_back_pressed()) {
    screen_fe_scene_set_mode(kSceneModeMenus);
    screen_stack_pop(self->owner);
  } else if (screen_fe_scene_query() == 1) {
    screen_stack_replace(self->owner, kScreenGallery);
  }
}

// ---- Gallery (26) ------------------------------------------------------------------------------

PictureEntry g_gallery_pictures[kGalleryEntries] = {};

// The viewer's entries from the table's words (item, flags, level).
void gallery_pictures_fill() {
  for (u32 i = 0; i < kGalleryEntries; ++i) {
    // Splits one word: bits 0-15 are the item, 16-23 the flags and 24-31 the level. 0x08010400
    // gives item 0x0400, flags 1, level 8.
    const u32 e = g_gallery_entries[i];
    g_gallery_pictures[i] = PictureEntry{static_cast<u16>(e & 0xFFFF), static_cast<u8>((e >> 16) & 0xFF),
                                         static_cast<u8>((e >> 24) & 0xFF)};
  }
}


// Sorts the shared table in place, so frontend_extras_reset must have filled it before this runs;
// until then it is all zeros.
void gallery_init(ScreenClass* self) {
  frontend_gallery_sort(g_gallery_entries, kGalleryEntries);
  reinterpret_cast<GalleryScreen*>(self)->current = 0;
}

i32 gallery_enter(ScreenClass* self, i32) {
  frontend_path_add(kScreenGallery);
  auto* s = reinterpret_cast<GalleryScreen*>(self);
  screen_title_hide();
  screen_fe_scene_set_mode(kSceneModeGallery);
  const u64 mask = unlock_mask() & kGalleryBits;
  // The 64-bit mask is passed as two halves. With bits 34 and 35 set the low half is 0, the high
  // half is 0xC and the count is 2.
  const u32 unlocked = screen_popcount64(static_cast<u32>(mask), static_cast<u32>(mask >> 32));
  const SaveImage* image = save_image_live();
  const u32 saved = image != nullptr ? image->gallery_seen : 0;
  // Keeps the seen count within the unlocked one: 5 saved with 3 unlocked gives 3.
  const u32 seen = saved < unlocked ? saved : unlocked;
  // Must come before the request, since kGallerySet points the viewer at this picture array.
  gallery_pictures_fill();
  g_hud_viewer_request = ViewRequest{&kGallerySet,
                                     kViewerGallery,
                                     static_cast<u8>(kGalleryLevels),
                                     static_cast<u8>(unlocked),
                                     static_cast<u8>(seen),
                                     s->current,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  s->state = 0;
  s->unlocked = static_cast<u8>(unlocked);
  return 0;
}

// State 0 waits for the scene, 1 has the gallery open and 2 is on its way out. A closed request,
// recognised by its null set, leads to state 2 from either of the others, so the player can leave
// before the scene is ready.
void gallery_update(ScreenClass* self) {
  auto* s = reinterpret_cast<GalleryScreen*>(self);
  screen_managers_flags() |= kScreenFlagMusicFade;
  const HudViewer& v = g_hud_viewer;
  const bool shown = v.set == &kGallerySet;
  const bool closing = shown && v.closing != 0;
  // Remembers the newest picture only while the viewer has this set open and is not closing.
  // gallery_enter passes it back in the next request, so the gallery reopens there.
  if (shown && !closing) s->current = hud_viewer_ring_newest(v.gallery.ring).picture;
  const bool closed = g_hud_viewer_request.set == nullptr;
  if (s->state == 0) {
    const u8 r = screen_fe_scene_query();
    if (closed) {
      screen_fe_scene_set_mode(kSceneModeMenus);
      s->state = 2;
    } else if (r == 1) {
      s->state = 1;
    }
  } else if (s->state == 1 && closed) {
    screen_fe_scene_set_mode(kSceneModeMenus);
    s->state = 2;
  }
  // A separate if, not an else, so the frame that switches to state 2 also makes the first attempt
  // to pop. The pop waits until the scene query returns 0 and the viewer has let go of this set.
  if (s->state == 2) {
    g_hud_viewer_request.set = nullptr;
    if (screen_fe_scene_query() == 0 && !shown) screen_stack_pop(self->owner);
  }
}

void gallery_leave(ScreenClass* self, i32 next) {
  auto* s = reinterpret_cast<GalleryScreen*>(self);
  if (next == -1) hud_viewer_close();
  SaveImage* image = save_image_live();
  // The seen count can only rise, and the save is written only when it does. It uses the count
  // taken on entry, so a level unlocked during the visit still counts as unseen next time.
  if (image != nullptr && image->gallery_seen < s->unlocked) {
    image->gallery_seen = s->unlocked;
    save_write_begin();
  }
}

// ---- Turntable (27) ----------------------------------------------------------------------------

i32 turntable_enter(ScreenClass* self, i32) {
  frontend_path_add(kScreenTurntable);
  screen_title_show(kTitleTurntable);
  // Any one of the fourteen bits opens the turntable.
  const bool locked = (unlock_mask() & kTurntableBits) == 0;
  scratch_byte(self) = locked ? 1 : 0;
  if (locked) {
    MessageSlot* slot = message_slot(1, 0);
    if (slot != nullptr) {
      // Clears an earlier answer, which turntable_screen_update would otherwise take as the reply
      // to this notice.
      slot->answered = 0;
      MessageBody& b = slot->pending;
      b.kind = kMessageNotice;
      b.button = kRowTurntableButton;
      b.argument1 = kMessageConfirmDismisses | kMessageBackDismisses;
      b.argument2 = 0;
      b.extra = 0;
      hud_text_value_row(&b.value, kRowTurntableLocked);
    }
  } else {
    ::turntable_enter();
  }
  return 0;
}

// While locked, the byte is 1 and the update only waits for the notice to be answered; it returns
// before any turntable input is read.
void turntable_screen_update(ScreenClass* self) {
  if (scratch_byte(self) != 0) {
    if (hud_message_answered(1, 0)) {
      hud_message_withdraw(1, 0);
      screen_stack_pop(self->owner);
    }
    return;
  }
  if (input_menu_slot() != kKeyboardSlot) {
    hud_text_box_request_row(1, input_menu_pad_is_guitar() ? kRowHintGuitar : kRowHintPad, false);
  }
  // Set again on each unlocked update and cleared in turntable_leave.
  screen_managers_flags() |= kScreenFlagSongHolds;
  if (::turntable_input()) screen_stack_pop(self->owner);
}

void turntable_leave(ScreenClass*, i32) {
  // The complement is computed as an int, so the cast brings it back to the flags' u8.
  screen_managers_flags() &= static_cast<u8>(~kScreenFlagSongHolds);
  TextBox& t = g_text_boxes[1];
  // Empties the hint box and its pending request, so the pad hint does not outlast the screen.
  t.value.kind = 0;
  t.value.body.literal.length = 0;
  t.requested.kind = -1;
  ::turntable_leave();
}

// ---- Credits roll (28) -------------------------------------------------------------------------

i32 credits_enter(ScreenClass*, i32) {
  frontend_path_add(kScreenCredits);
  screen_title_show(kTitleCredits);
  hud_credits_open(false);
  return 0;
}
void credits_update(ScreenClass* self) {
  // The roll decides when to leave; no input is read here.
  if (g_credits_roll.finished != 0) screen_stack_pop(self->owner);
}
void credits_leave(ScreenClass*, i32) { g_hud_panels.credits.panel.header.wanted = 0; }

// ---- Song boards (32) and the board table (33) --------------------------------------------------

i32 song_boards_enter(ScreenClass* self, i32) {
  frontend_path_add(kScreenSongBoards);
  screen_title_hide();
  hud_song_board_open(reinterpret_cast<SongBoardsScreen*>(self)->difficulty);
  return 0;
}
void song_boards_update(ScreenClass* self) {
  if (g_song_board.leave != 0) screen_stack_pop(self->owner);
}
void song_boards_leave(ScreenClass*, i32) { g_hud_panels.song_board.header.wanted = 0; }

i32 table_enter(ScreenClass* self, i32) {
  frontend_path_add(kScreenBoardTable);
  // Any nonzero kind becomes 1, because it indexes a two-entry title array. Kind 5 gives title 331
  // and table 61.
  const u32 kind = reinterpret_cast<BoardTableScreen*>(self)->kind != 0 ? 1 : 0;
  title_show_if_new(kTitleBoardKinds[kind]);
  hud_total_board_open(kBoardFirstTable + kind);
  return 0;
}
void table_update(ScreenClass* self) {
  if (g_total_board.leave != 0) screen_stack_pop(self->owner);
}
void table_leave(ScreenClass*, i32) { g_hud_panels.campaign_board.header.wanted = 0; }

// Slot order is enter, init, update, draw, leave, scratch size, id. The scratch entry has to suit
// the functions beside it: map_update uses scratch_byte, so one_byte is required.
constexpr ScreenOps kMapOps = {map_enter, screen_default_init, map_update, screen_default_draw,
                               map_leave, one_byte,            fex_id<kScreenChallengeMap>};
constexpr ScreenOps kApproachOps = {approach_enter,       screen_default_init, approach_update, screen_default_draw,
                                    screen_default_leave, fex_no_scratch,          fex_id<kScreenGalleryApproach>};
constexpr ScreenOps kGalleryOps = {gallery_enter, gallery_init, gallery_update, screen_default_draw,
                                   gallery_leave, fex_no_scratch,   fex_id<kScreenGallery>};
constexpr ScreenOps kTurntableOps = {turntable_enter, screen_default_init, turntable_screen_update, screen_default_draw,
                                     turntable_leave, one_byte,            fex_id<kScreenTurntable>};
constexpr ScreenOps kCreditsOps = {credits_enter, screen_default_init, credits_update, screen_default_draw,
                                   credits_leave, fex_no_scratch,          fex_id<kScreenCredits>};
constexpr ScreenOps kSongBoardsOps = {song_boards_enter, screen_default_init, song_boards_update, screen_default_draw,
                                      song_boards_leave, fex_no_scratch,          fex_id<kScreenSongBoards>};
constexpr ScreenOps kTableOps = {table_enter, screen_default_init, table_update, screen_default_draw,
                                 table_leave, fex_no_scratch,          fex_id<kScreenBoardTable>};

// The gallery's pictures: picture items 0x0400 on, nine unlock levels of
// 20 or 21 pictures, the first picture of each level a title picture. The
// table files them from the last level to the first, each level's title
// picture last; the screen sorts it when it starts.
constexpr u32 kGalleryFirstPicture = 0x0400;
// Works from level 8 down to 0. Level 8 has 20 pictures from 0x0400: 0x0401 to 0x0413 are filed
// first, then 0x0400 with bit 16 set as its title picture. Level 7 then starts at 0x0414.
constexpr std::array<u32, kGalleryEntries> gallery_table() {
  std::array<u32, kGalleryEntries> t{};
  u32 n = 0;
  for (u32 l = 0; l < kGalleryLevels; ++l) {
    const u32 level = kGalleryLevels - 1 - l;
    const u32 count = level < 6 ? 21u : 20u;
    const u32 first = n;
    for (u32 i = 1; i < count; ++i) t[n++] = (kGalleryFirstPicture + first + i) | level << 24;
    t[n++] = (kGalleryFirstPicture + first) | 1u << 16 | level << 24;
  }
  return t;
}
constexpr std::array<u32, kGalleryEntries> kGalleryTable = gallery_table();
// Ties the counts in gallery_table to the array size: levels 0-5 have 21 pictures and 6-8 have 20,
// 186 in all. Too small a sum would leave zero words at the end.
static_assert(6 * 21 + 3 * 20 == kGalleryEntries);

}  // namespace

u32 g_gallery_entries[kGalleryEntries] = {};
// Its address also serves as its identity: gallery_update compares the viewer's set with it to
// tell whether the gallery is showing.
const PictureSet kGallerySet = {kGalleryCue,    0, static_cast<u16>(kGalleryEntries), kGalleryLayer, 0, 1, 0,
                                kGalleryArena, g_gallery_pictures};

// The size must match the type the screen's functions cast self to, so the gallery and both board
// screens pass their own structs. Other ids are ignored.
void frontend_extras_register(ScreenStack* stack, i32 id) {
  switch (id) {
    case kScreenChallengeMap: screen_stack_register(stack, &kMapOps, sizeof(ScreenClass)); break;
    case kScreenGallery: screen_stack_register(stack, &kGalleryOps, sizeof(GalleryScreen)); break;
    case kScreenTurntable: screen_stack_register(stack, &kTurntableOps, sizeof(ScreenClass)); break;
    case kScreenCredits: screen_stack_register(stack, &kCreditsOps, sizeof(ScreenClass)); break;
    case kScreenGalleryApproach: screen_stack_register(stack, &kApproachOps, sizeof(ScreenClass)); break;
    case kScreenSongBoards: screen_stack_register(stack, &kSongBoardsOps, sizeof(SongBoardsScreen)); break;
    case kScreenBoardTable: screen_stack_register(stack, &kTableOps, sizeof(BoardTableScreen)); break;
    default: break;
  }
}

void frontend_extras_reset() {
  g_map_prepared = false;
  // Restores the unsorted order, which stands until gallery_init sorts it again.
  std::memcpy(g_gallery_entries, kGalleryTable.data(), sizeof(g_gallery_entries));
}

// Counts bits in parallel, in pairs, then nibbles, then bytes. A byte of a or b holds at most 8,
// so their sum of at most 16 cannot spill into the next byte, and the two folds gather the total
// in the low byte. 64 is the largest result, hence the 7-bit mask. Low 0xFF with high 0x3 gives 8
// + 2 = 10.
u32 screen_popcount64(u32 low, u32 high) {
  u32 a = low - ((low >> 1) & 0x55555555u);
  u32 b = high - ((high >> 1) & 0x55555555u);
  a = (a & 0x33333333u) + ((a >> 2) & 0x33333333u);
  b = (b & 0x33333333u) + ((b >> 2) & 0x33333333u);
  a = (a + (a >> 4)) & 0x0F0F0F0Fu;
  b = (b + (b >> 4)) & 0x0F0F0F0Fu;
  u32 c = a + b;
  c += c >> 8;
  c += c >> 16;
  return c & 0x7F;
}

// An insertion sort by bits 17-30, the table's index breaking ties (the
// engine's sort is not stable).
void frontend_gallery_sort(u32* entries, u32 count) {
  // Starting at bit 17 leaves out the title flag in bit 16, while the level in bits 24 and up
  // dominates: level 8 gives key 1024. Pictures of one level therefore tie and the title picture
  // stays last among them.
  auto key = [](u32 e) { return (e >> 17) & 0x3FFFu; };
  for (u32 i = 1; i < count; ++i) {
    const u32 e = entries[i];
    u32 j = i;
    // The strict > stops at equal keys and so keeps their order; >= would reverse them. Testing j
    // first prevents a read before the array.
    while (j > 0 && key(entries[j - 1]) > key(e)) {
      entries[j] = entries[j - 1];
      --j;
    }
    entries[j] = e;
  }
}
