#pragma once
// The picture viewer's data and its pure parts: picture sets, the show
// timeline and the flip transitions, the loading show's order and clock,
// the unlocked count, the gallery's slide ring and flips, the transitions
// applied to a picture's state, and the constants a picture's quad and the
// effect quad give their shaders.
#include <cstddef>

#include "engine/core/types.h"
#include "engine/ui/menu_steppers.h"
#include "game/screens/hud_panel_widgets.h"

// ---- Records ----------------------------------------------------------------------------------------

// One picture of a set: the texture item it streams and is drawn from
// (the slot of the same number), bit 0 of the flags a title picture, the
// unlock level in the low 7 bits.
struct PictureEntry {
  u16 item;
  u8 flags;
  u8 level;
};
static_assert(sizeof(PictureEntry) == 4);
constexpr u8 kPictureTitle = 1u << 0;
constexpr u8 kPictureLevelMask = 0x7F;

struct PictureSet {
  u8 cue;  // UI cue row played while open, 0 none
  u8 unused0;
  u16 count;
  u8 layer;        // draw-layer slot
  u8 first_order;  // draw order of the first picture
  u8 magnify;      // pictures smaller than the screen use the magnified shader
  u8 unused1;
  u32 arena_size;  // bytes of the set's picture group
  const PictureEntry* entries;
};

// Transition kinds.
constexpr u8 kTransitionFade = 0;
constexpr u8 kTransitionDissolve = 1;
constexpr u8 kTransitionSplit = 2;
constexpr u8 kTransitionWipe = 3;
constexpr u8 kTransitionNone = 4;
constexpr u8 kTransitionEffect = 5;

struct DissolveParams {
  f32 softness;
  f32 noise_x;
  f32 noise_y;
};
struct SplitParams {
  u8 axis;  // non-zero: across (scale x)
};
struct WipeParams {
  f32 direction;  // radians
  f32 edge_width;  // fraction of the screen height
  f32 edge_curve;
};

struct Transition {
  u8 kind;
  f32 duration;  // seconds
  const void* params;
};
// The gallery's nine flip transitions (split, then the manual and the
// automatic in/out pairs, heavy and light).
extern const Transition kViewerFlipTransitions[9];

// Show items.
constexpr u8 kShowItemCloses = 1u << 0;    // ends the picture the previous open item of it began
constexpr u8 kShowItemAdditive = 1u << 1;  // the entry draws additively
struct ShowItem {
  u8 picture;     // index in the set
  u8 flags;
  u8 transition;  // kind
  u8 layer;
  f32 start;
  f32 duration;
  const void* params;
};

// Timeline kinds.
constexpr u8 kShowStreamAsNeeded = 0;
constexpr u8 kShowWaitNeeded = 1;
constexpr u8 kShowWaitAll = 2;
struct ShowTimeline {
  u8 kind;
  u16 count;
  const ShowItem* items;
  f32 divisor;
  f32 start_scale;
  f32 duration_scale;
  f32 look_ahead;  // seconds
};

// The effect transition's parameter block.
struct ViewerEffectBlock {
  f32 frame_start[2];  // screen heights
  f32 frame_end[2];
  f32 factors[3];  // a, b, c
  f32 centre_offset[2];
  f32 k0;
  f32 scale;  // s
  f32 k1;
  f32 k[7];  // k2 to k8
  f32 v1[4];
  f32 v2[4];
  f32 v3[4];
  f32 power;
  f32 direction[3];
  f32 weights[3];  // luminance
  u8 colours[4][4];  // red, green, blue, alpha
  f32 curve[4];      // v0 to v3
};
static_assert(sizeof(ViewerEffectBlock) == 184);
static_assert(offsetof(ViewerEffectBlock, frame_end) == 8 && offsetof(ViewerEffectBlock, factors) == 16);
static_assert(offsetof(ViewerEffectBlock, centre_offset) == 28 && offsetof(ViewerEffectBlock, k0) == 36);
static_assert(offsetof(ViewerEffectBlock, scale) == 40 && offsetof(ViewerEffectBlock, k1) == 44);
static_assert(offsetof(ViewerEffectBlock, k) == 48 && offsetof(ViewerEffectBlock, v1) == 76);
static_assert(offsetof(ViewerEffectBlock, v2) == 92 && offsetof(ViewerEffectBlock, v3) == 108);
static_assert(offsetof(ViewerEffectBlock, power) == 124 && offsetof(ViewerEffectBlock, direction) == 128);
static_assert(offsetof(ViewerEffectBlock, weights) == 140 && offsetof(ViewerEffectBlock, colours) == 152);
static_assert(offsetof(ViewerEffectBlock, curve) == 168);

// The loading show: its set (two pictures), its effect block and its
// timeline of four items.
constexpr u16 kLoadingPictureFirst = 0x03FE;
extern const PictureEntry kLoadingShowEntries[2];
extern const PictureSet kLoadingShowSet;
extern const ViewerEffectBlock kLoadingShowEffect;
extern const ShowTimeline kLoadingShowTimeline;

// A slide of the gallery's ring.
constexpr u8 kSlideEnteredBackwards = 2;
constexpr u8 kSlideLeavesBackwards = 4;
struct ViewSlide {
  u8 ready;
  u8 flags;
  u16 picture;
  f32 in_time;
  f32 out_time;
  u32 random;
  const Transition* in;
  const Transition* out;
};
static_assert(sizeof(ViewSlide) == 32);
constexpr u32 kViewerRing = 4;

// ---- The loading show's order and clock -------------------------------------------------------------

// One show entry in the item-order buffer: the item that opens the
// picture, the item that closes it, the ready byte.
constexpr u32 kShowEntryBytes = 3;
constexpr u32 kShowMaxEntries = 4;

// Pairs the timeline's items by open marks (one per picture of a set of
// `pictures`): an item opens its picture (replacing an earlier open item
// of it), a closing item closes the open one of its picture; unpaired
// items give no entry, an item naming a picture past the set is skipped,
// at most kShowMaxEntries entries are kept. The entries go by the layer of
// their first item, then by first item; `start_order` lists them by the
// first item's start time (ties within 2^-16 by entry). The entry count.
u32 hud_viewer_show_order_of(const ShowTimeline& timeline, u32 pictures, u8* order, u8* start_order);
// The same over the loading show.
u32 hud_viewer_show_order(u8* order, u8* start_order);
// An item's end: (start x start scale + duration x duration scale) /
// divisor.
f32 hud_viewer_item_end(const ShowTimeline& timeline, const ShowItem& item);
// The timeline's end: its latest item end.
f32 hud_viewer_show_end(const ShowTimeline& timeline);

// ---- Gallery ----------------------------------------------------------------------------------------

// Entries (sorted by level) whose level is below the progress.
u32 hud_viewer_unlocked_count(u32 progress, const PictureEntry* entries, u32 count);

// The gallery's ring of slides and the flip it takes.
struct ViewerRing {
  ViewSlide slides[kViewerRing];
  u16 head;   // the newest slide
  u16 count;  // 1 to 4
};
// What a flip decided (besides the ring): heavy or not, the new index.
struct ViewerFlip {
  i32 direction;  // 0 refused
  bool heavy;
  u16 index;
};
// One page turn over `slots` slots of which `unlocked` are unlocked: the
// leaving (newest) slide gets the out-transition, a new slide the
// in-transition; refused while the ring holds 3 or 4 slides or there are
// no slots.
ViewerFlip hud_viewer_flip_ring(ViewerRing* ring, const PictureSet& set, i32 direction, u32 unlocked, u32 slots,
                                bool automatic, u32 random);
// The newest slide.
const ViewSlide& hud_viewer_ring_newest(const ViewerRing& ring);
// The automatic interval after leaving one picture for another (title or
// ordinary).
f32 hud_viewer_auto_interval(bool left_title, bool entered_title);

// ---- Picture state, quad and effect ----------------------------------------------------------------

struct ViewPictureState {
  f32 alpha;
  f32 angle;  // wipe
  f32 position;
  f32 edge_width;
  f32 edge_curve;
  f32 scale_x;
  f32 scale_y;
  f32 threshold;  // dissolve
  f32 softness;
  f32 noise_x;
  f32 noise_y;
  u32 random;
};
ViewPictureState hud_viewer_picture_state(f32 alpha, u32 random);
// Applies a transition at progress p; direction -1 mirrors it.
void hud_viewer_transition_apply(ViewPictureState* state, const Transition* transition, f32 p, i32 direction);

// A picture's quad as drawn: nothing when alpha is 0.
struct ViewQuad {
  u32 alpha;  // the vertices' alpha byte; 0: not drawn
  f32 rect[4];  // x0, y0, x1, y1 in screen pixels (y down)
  f32 uv[4];    // u0, v0, u1, v1
  f32 span[2];  // u and v span
  bool magnified;
  f32 registers[5][4];  // 33 to 37
  u32 state_word;
  u32 texture_word;
};
// The quad of a picture of tw x th pixels in texture slot `slot` on a
// W x H screen; false (nothing drawn) when the alpha rounds to 0, the
// screen is narrower or lower than 0.5, or the scaled quad is empty.
// `noise` is the noise texture's size.
bool hud_viewer_quad(const ViewPictureState& state, f32 screen_w, f32 screen_h, u32 tw, u32 th, u16 slot,
                     bool magnify, bool additive, const u32 noise[2], ViewQuad* out);

// The plain picture program's coverage of the texel at (u, v) from the
// quad's registers, `noise` the noise texture's value there (0 to 1): the
// wipe plane through the edge curve times the dissolve's ramp. Multiplies
// the picture's alpha.
f32 hud_viewer_plain_coverage(const ViewQuad& quad, f32 u, f32 v, f32 noise);

// Coefficients (t^3, t^2, t, 1) of the cubic through four points; two
// abscissas within 2^-16 make it singular: then the line through the
// first and last points (a constant when those coincide too).
void hud_viewer_cubic_fit(const f32 t[4], const f32 v[4], f32 out[4]);
// The effect draw's eleven registers (33 to 43) at progress p with the
// texture-unit extents Wt, Ht.
void hud_viewer_effect_registers(const ViewerEffectBlock& block, f32 p, f32 wt, f32 ht, f32 out[11][4]);

// ---- The viewer's request and show mode ------------------------------------------------------------

constexpr u8 kViewerGallery = 0;
constexpr u8 kViewerShow = 1;

// Written by the requester; the viewer takes it when no set is current.
// Gallery: a = progress levels in all, b = progress reached, c = progress
// at the previous visit, d = the picture to start at. Show: a = the
// entries of the item order, the timeline and the two order buffers.
struct ViewRequest {
  const PictureSet* set;  // null closes the viewer
  u8 mode;
  u8 a;
  u8 b;
  u8 c;
  u32 d;
  const ShowTimeline* timeline;
  u8* order;        // kShowEntryBytes per entry
  u8* start_order;  // one byte per entry
};

// What show mode needs of the pictures' streamer (texture items, drawn
// from the slot of the same number).
struct HudViewerPictureOps {
  // Blocks until the pictures are loaded (or failed); false when one failed.
  bool (*wait)(const u16* items, u32 count);
  // Asks for a picture this frame; true once it is loaded.
  bool (*require)(u16 item);
  // The pictures the group may load next, in order.
  void (*request)(const u16* items, u32 count);
  // Keeps the picture group of the current set (null: lets it go); called
  // before the others every update. May be null.
  void (*keep)(const PictureSet* set);
};
extern const HudViewerPictureOps* g_hud_viewer_picture_ops;

// ---- The pictures' streaming -------------------------------------------------------------------------

// A viewer picture's record in the level's database is a panel picture
// record (u16 width, u16 height, u32 length, then the encoded image) keyed
// by its item, which is the slot it streams into: the panels' picture key
// (hud_panel_widgets.h).
constexpr u32 kViewerPictureKeyHigh = kHudPictureKeyHigh;
constexpr u64 hud_viewer_picture_key(u16 item) { return hud_picture_record_key(item); }
// An item the viewer can draw from the slot of its number: below 2048 and
// none of the viewer's own slots (1, 210, 211).
constexpr bool hud_viewer_item_drawable(u32 item) { return item < 2048 && item != 1 && item != 210 && item != 211; }
// The pictures one group streams at most (the gallery's 186 fit).
constexpr u32 kViewerGroupPictures = 192;
constexpr u8 kViewerGroupBuffers = 4;

// The viewer's pictures over the engine's image streamer: one texture
// group over the current set's pictures whose records are resident (four
// buffers), streaming each into the slot numbered by its item; the
// entries the level bound in those slots go back when the group is freed.
// A picture with no resident record, or whose image failed, counts as
// loaded (its slot holds no texture, so it draws nothing and never holds
// the show). hud_viewer_init points g_hud_viewer_picture_ops here.
extern const HudViewerPictureOps kHudViewerStreamOps;
// Frees the group at once (waiting for its loads): the viewer's close.
void hud_viewer_group_release();
struct HudViewerStreamCounts {
  u32 groups_started;
  u32 groups_freed;
  u32 missing;  // pictures of a set without a resident record or drawable item
  u32 waits;    // blocking waits
  u32 loaded;   // pictures found loaded when asked for the first time
};
extern HudViewerStreamCounts g_hud_viewer_stream_counts;
// The group's index in the streamer, or -1.
i32 hud_viewer_group_index();

struct HudViewerShow {
  f32 time;
  f32 end;
  u32 seed;
  u8 starting;
  u32 entries;
  u32 clock_holds;  // updates a needed picture held the clock
};
struct HudViewerGallery {
  u16 unlocked;
  i8 message;  // -1 none, 0 nothing unlocked, 1 locked status, 2 new pictures
  i8 caption;  // -1 none, 0-2
  f32 caption_time;
  u8 auto_play;
  f32 auto_timer;
  ViewerRing ring;
  u32 random;  // the last random value drawn
  u32 flips;   // flips taken (by hand and automatic)
};
struct HudViewerCounts {
  u32 opened;
  u32 show_frames;
  u32 gallery_frames;
  u32 flips;
  u32 background_cues;  // the sets' background cues started
  u32 flip_cues;        // cue row 32 played on flips by hand
};
extern HudViewerCounts g_hud_viewer_counts;
struct HudViewer {
  ViewRequest current;
  const PictureSet* set;  // null: no set current
  u8 mode;
  HudViewerShow show;
  HudViewerGallery gallery;
  f32 close_timer;
  u8 closing;
  f32 cue_volume;  // of the set's background cue
  u32 cue_handle;  // the background cue's instance, 0 none
  MenuRepeatState flip_repeat;
};
extern ViewRequest g_hud_viewer_request;
extern HudViewer g_hud_viewer;

// Request and current set cleared.
void hud_viewer_reset();
// Takes a waiting request, runs the current mode's update, or closes.
void hud_viewer_show_update_step();
// True while show mode is current and its time + 2^-16 is below its end.
bool hud_viewer_show_running();
// The picture item a show entry draws.
u16 hud_viewer_show_entry_item(const HudViewer& viewer, u32 entry);

// ---- Gallery mode -----------------------------------------------------------------------------------

// One update's input to the gallery: a flip by hand (-1, 0, +1, already
// through the repeat), the auto-play toggle and back.
struct HudViewerInput {
  i32 flip;
  bool toggle_auto;
  bool back;
};
// The gallery's update from a frame's input (steps 1 and 3-8; the
// picture group is kept by the caller).
void hud_viewer_gallery_step(const HudViewerInput& input);
// One page turn of the gallery (by hand or automatic): the ring, the cue
// row's count and the locked status; the direction or 0.
i32 hud_viewer_flip(i32 direction, u32 unlocked, u32 slots, bool automatic);
// The flip cue (row 32)'s play parameters from its binding's: the volume
// halved, the rate doubled unless the flip is heavy.
constexpr u32 kViewerFlipCueRow = 32;
struct PlayParams;
PlayParams hud_viewer_flip_cue_params(const PlayParams& bound, bool heavy);
// The play parameters of the last flip cue (a flip by hand).
extern PlayParams g_hud_viewer_flip_cue;
// Posts message 0 (nothing unlocked), 1 (locked status) or 2 (new
// pictures) in slot 0 of layer 1.
void hud_viewer_message(i32 which);
// Reacts to an answered message: 0 closes the viewer, 2 is withdrawn.
void hud_viewer_message_poll();
// The caption shown in the layer-1 text box: rows 444-446 for 10, 4, 2 s.
void hud_viewer_caption_step();
// The pictures to stream, in the order current, +1, -1, +2, -2 ...
// (unlocked only, at most 4); the count.
u32 hud_viewer_stream_order(u32 current, u32 unlocked, u16* out);
// The gallery's draw alpha: 1 - 4 x close timer.
f32 hud_viewer_gallery_alpha();

// ---- Panel entries ----------------------------------------------------------------------------------

// From hud_panels_init: request and current set cleared, counts kept.
void hud_viewer_init();
// The update pass's entry: show mode's clock, or the gallery with the
// menu owner's left/right (repeating every 0.375 s), action 29 and back.
void hud_viewer_update();
// The front-end manager's and shut-down's close: request and set cleared.
void hud_viewer_close();
// "zorvane: viewer: opened O, show frames S, gallery frames G, flips F,
// pictures drawn P (effects E, skipped K), cues C (flips L), pictures
// streamed N (groups G, freed R, missing M)"
void hud_viewer_print_summary();

// ---- What the draw draws ----------------------------------------------------------------------------

// One picture the draw pass draws: its texture slot, draw order, alpha,
// random value, its in- and out-transition (null when not running) with
// progress and direction, and the additive flag.
struct HudViewerDrawItem {
  u16 slot;
  u8 order;
  u8 additive;
  f32 alpha;
  u32 random;
  Transition in;
  f32 in_progress;
  i32 in_direction;
  bool has_in;
  Transition out;
  f32 out_progress;
  i32 out_direction;
  bool has_out;
};
// The pictures of the current set to draw this frame, in draw order: show
// entries in layer order whose window holds the show time, or the
// gallery's slides newest to oldest (a locked slide draws slot 1). The
// count (at most `capacity`).
u32 hud_viewer_draw_items(HudViewerDrawItem* out, u32 capacity);
// A draw item's picture state: the in-transition, then the out-transition.
ViewPictureState hud_viewer_draw_state(const HudViewerDrawItem& item);

// The draw pass's entry: each picture of hud_viewer_draw_items as one
// geometry record of four vertices into the set's draw layer (the effect
// quad when either transition is the effect), whose callback loads its
// constant registers from 33 and binds its textures. A picture whose slot
// holds no texture, or whose alpha rounds to 0, draws nothing.
void hud_viewer_draw();
// What the last draws queued (pictures and effect quads) and skipped.
struct HudViewerDrawCounts {
  u32 pictures;
  u32 effects;
  u32 skipped;
};
extern HudViewerDrawCounts g_hud_viewer_draw_counts;
