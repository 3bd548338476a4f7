#pragma once
// In-world menu signs: animated models that hang in front of the camera,
// fly in from an edge of the view, unfold, float with a gentle wobble, show
// one or two lines of LED text on their panels (led_panel.h) and fly or
// dissolve away. Up to 32 signs live packed in one pool and are named by
// handles (slot << 16 | generation, the LED panels' rule); a stale handle
// names no sign and every operation on it does nothing.
//
// The sign system sits below the game: the node pool, the mode flags, the
// view, the model look-up and the marker reach it through MenuSignHostOps,
// which the game fills at start-up (hook 1). Without a host every kind's
// model is missing and every show is refused.
//
// Motion runs on fixed 1/60 s steps with seeded random streams, so a sign's
// path depends only on its seeds and the frame count. Main thread only;
// nothing here allocates.
#include "engine/core/math/curves.h"
#include "engine/core/math/random.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/render/radial.h"
#include "engine/ui/led_pass.h"
#include "engine/ui/led_panel.h"

struct ModelAsset;
struct BoneTransform;

constexpr u32 kMenuSignCapacity = 32;
constexpr u32 kMenuSignKinds = 4;
constexpr u32 kMenuSignMaxBones = 7;
constexpr u32 kMenuSignPanelSlots = 2;
constexpr u32 kMenuSignLineChars = 18;
constexpr u32 kMenuSignCellBlocks = 26;
constexpr u32 kMenuSignReadyLive = kMenuSignCapacity - 10;  // at most this many live for a new group
constexpr u32 kMenuSignReadyBlocks = 12;                     // at least this many free cell blocks
constexpr u32 kMenuSignModelMask = 0x7FFFFFFu;               // every level group keeps the sign models
constexpr u32 kMenuSignNoNodeKind = 0xFF;
// The texture slots the signs' LED draws name: the halo of every style
// entry and the orbs' reflection map (both filled by the LED maps'
// content).
constexpr u32 kMenuSignHaloSlot = 320;
constexpr u32 kMenuSignReflectionSlot = 220;
// The zap's glow sprite: the signs' draw list, the sub-order of the
// panels' main items, and the render words of the additive pass's glow
// sprite (the texture slot joins the second word's low 11 bits).
constexpr u32 kMenuSignZapLayer = 20;
constexpr u8 kMenuSignZapOrder = 127;
constexpr u32 kMenuSignZapSpriteA = 0x24114u;
constexpr u32 kMenuSignZapSpriteB = 0x41C8000u;

// ---- Static records --------------------------------------------------------------------------

struct MenuSignTextStyle {
  u8 font_slot;
  u8 size_step;
  u8 alignment;  // 2 centred
  i8 y;          // vertical offset in rows
  Vec4 normal;
  Vec4 dimmed;
};
struct MenuSignScroll {
  f32 stiffness;  // per frame
  f32 start;      // in panels
  u8 axis;        // 1 vertical, 0 horizontal
  u8 strip;       // rows (or columns) twinkling at the moving edge
  f32 strip_rate; // twinkles per frame
};
struct MenuSignZap {
  f32 radial;  // radial strength
  f32 glow;    // glow strength
  f32 bell_exponent;
  u8 strip;
  f32 strip_rate;
  LedF3 bulge;  // x, y (times the bell), z
  f32 wait_landed[2];  // frames after landing
  f32 wait_later[2];   // frames between later zaps
  f32 duration[2];     // frames
  f32 strength[2];
  LedF3 start_box[2];
  LedF3 end_box[2];
  RadialParams radial_style;  // the radial screen effect's parameters
  u64 sprite_key;
  f32 sprite_scale;
  u32 sprite_colour;
};
struct MenuSignKind {
  u64 model_key;
  u8 bodies;
  u8 bursts;
  f32 scale;
  f32 margin_h;  // how far outside the view edge a sign starts
  const u32* bone_hashes;
  u32 bone_count;
  u32 attachment;  // list position of the attachment bone
  LedF3 body_offset;
  f32 width;  // W
  f32 panel_height;  // H
  LedF3 panel_offset;  // c
  u32 unfold_steps;
  u32 unfold_mode;  // 0 flaps turn from pi to 0; 1 parts slide from 1 to 0
  const MenuSignScroll* scroll;
  u8 panel_count;
  u8 pool_capacity;
  f32 panel_scale;
  i16 margin_x, margin_y;
  i16 columns, rows;
  const LedPanelDesc* panels[kMenuSignPanelSlots];
  const LedKickField* landing_kick;
  const MenuSignTextStyle* text;
  const LedValueField* wipe;
  LedSparkLine sparks;
  u8 twinkles;
  f32 twinkle_rate[2];  // per frame
  const LedSparkleField* twinkle;
  f32 opening_stiffness;
  u8 zap_enabled;
  const MenuSignZap* zap;
};
extern const MenuSignKind kMenuSignKindTable[kMenuSignKinds];
// The grid sizes with both margins, computed at start-up.
extern LedGridSize g_menu_sign_full_grid[kMenuSignKinds];
extern const LedLeavePattern kMenuSignLeavePatterns[5];
extern const LedKickField kMenuSignFocusOn;
extern const LedKickField kMenuSignFocusOff;
extern const char* const kMenuSignBoneNames[kMenuSignKinds][kMenuSignMaxBones];
extern const u32 kMenuSignBoneHashes[kMenuSignKinds][kMenuSignMaxBones];

// ---- The game's side ---------------------------------------------------------------------------

// The camera the signs hang in front of: camera-to-world, the view-extent
// factors at depth 1 and the back buffer's size.
struct MenuSignView {
  Mat34 camera_to_world;
  f32 fx, fy;
  u32 width, height;
};
// A kind's model: the model, the skeleton index of each listed bone and
// each listed bone's rest height (its stored pose's y).
struct MenuSignModel {
  const ModelAsset* model;
  u16 bones[kMenuSignMaxBones];
  f32 rest_y[kMenuSignMaxBones];
  // Filled by the sign system at link from the model: its checked skeleton
  // (null: the bodies are not drawn, counted) and its first pose clip (the
  // pose sampled at time 0; null: the skeleton's rest).
  const void* skeleton;
  const AnimClipHead* clip;
};
struct MenuSignHostOps {
  // A node of the game's pool bound to the model at the matrix; null when
  // the pool is empty.
  void* (*node_take)(const ModelAsset* model, const Mat34& matrix);
  void (*node_give)(void* node);
  // The node's new matrix (its previous one kept).
  void (*node_move)(void* node, const Mat34& matrix);
  const u8* mode_flags;  // bit 1: the base follows the anchor
  void (*view)(MenuSignView* out);
  // The model behind the key (aliases, then the link item) with the bones
  // matched by name hash; false when the model, its link or a bone is
  // missing.
  bool (*kind_model)(u64 key, const u32* hashes, u32 count, MenuSignModel* out);
  // Hook 3: the model items behind the keys wanted by the groups of `mask`.
  void (*mark)(const u64* keys, u32 count, u32 mask, void* masks);
  // The text of a string-table row in the current language ("" when none).
  const char* (*text)(u32 row);
};

// ---- Lines ----------------------------------------------------------------------------------------

enum : u8 { kSignLineIdle = 0, kSignLineRedraw = 1, kSignLineWipe = 2, kSignLineScroll = 3 };
enum : u8 { kSignContentNone = 0, kSignContentImage = 1, kSignContentText = 2, kSignContentBar = 3 };

struct MenuSignLine {
  u32 panel;  // 0 until made
  u8 state;
  u8 content;
  u8 dimmed;
  u8 arrows;
  char text[kMenuSignLineChars + 1];  // first byte: the image index (1) or the level (3)
  u8 wipe_started;
  f32 scroll;
  f32 scroll_velocity;
  f32 strip;  // strip twinkles owed
  Mat34 held;
  f32 u, v;
  f32 twinkle;  // twinkles owed
};

// ---- Signs ---------------------------------------------------------------------------------------

// A pose of the listed bones: op 0 rest, 1 turned about z by value, 2 slid
// to height value.
struct MenuSignBonePose {
  u8 op;
  f32 value;
};
struct MenuSignBody {
  Vec4 orientation;  // quaternion
  f32 angular_speed;
  void* node;
  Mat34 transform;
  Vec4 attachment;  // the attachment bone's rotation (quaternion)
  MenuSignBonePose pose[kMenuSignMaxBones];
  u32 posed;  // pose callbacks run
  // The bone-pose playback handed to the model's posed draw: the sign's
  // pose and matrix callbacks over the kind's clip.
  AnimLayer layer;
  u32 drawn;  // posed draws of this body
};
struct MenuSignRotor {
  f32 c, s, cd, sd;  // cos phi, sin phi, cos delta, sin delta
};

struct alignas(16) MenuSign {
  Mat34 world;
  Mat34 tilt;
  Vec4 anchor_view;
  Vec4 position;
  Vec4 base;
  Vec4 wobble[4];
  Vec4 turn_wobble[4];
  f32 approach_speed;
  MenuSignRotor rotors[4];
  MenuSignRotor turn_rotors[4];
  u32 random;
  MenuSignBody bodies[2];
  const MenuSignKind* kind;
  u8 kind_index;
  i32 state, previous_state, landing, previous_landing;
  f32 age;
  u8 focused, focused_last, chosen, slot;
  i32 command;
  i32 edge;
  f32 anchor[3];
  f32 opening, opening_velocity;  // kinds 1-2: half-width and its velocity; kind 3: tracked heights
  f32 fold, fold_target, fold_velocity;
  f32 grow;
  MenuSignLine lines[kMenuSignPanelSlots];
  LedSparkState sparks;
  LedBurstState burst;
  u8 zapping;
  u32 zap_frames;
  f32 zap_wait;  // or its duration while it runs
  f32 zap_strength;
  f32 zap_strip;
  Vec4 zap_start, zap_end, zap_point;
  f32 zap_bell;
  Mat34 edges[2];
  f32 open, open_velocity;
  f32 leave_timer;
  u32 unfold_step;
  f32 unfold_value, unfold_velocity;
  RandState stream;  // the sign's own stream, seeded from its random word
};

// What a screen or a menu item describes a sign by.
struct MenuSignDesc {
  u32 handle;
  const u32* config;  // its first word is the kind
  u32 edge;           // 0 top, 1 bottom, 2 left, 3 right
  f32 x, y, z;        // x, y in [-1, 1] across the view at depth z
  u16 text_id;        // line 0's row (0 none)
  u8 image;           // line 0's image 1-3 (0 none; wins over the text)
};

struct MenuSignCounts {
  u32 pools_built;  // LED pools built by the links
  u32 shown;        // shows that created or re-initialised a sign
  u32 landed;
  u32 left;         // signs released after leaving
  u32 refused;      // shows refused: no model or bone, no node, pool full
  u32 zaps;
  u32 zap_sprites;  // zap glow sprites queued on the signs' list
  u32 updates;      // sign updates
  u32 stale_moves;  // moved signs updated in the pass that freed their slot
  u32 kicks[3];     // panel kicks: focus on, focus off, landing
  u32 leaves[5];    // panels that left by each pattern
  u32 wipes;        // wipes begun
  u32 bodies_posed;    // sign bodies drawn posed through their pose callbacks
  u32 bodies_unposed;  // body draws skipped: the model has no checked skeleton, or too many bones
  u32 texts_drawn;     // text lines drawn into a panel
  // The last kMenuSignTextsKept different texts drawn, the latest first
  // (Latin-1).
  char last_texts[4][kMenuSignLineChars + 1];
};
constexpr u32 kMenuSignTextsKept = 4;
extern MenuSignCounts g_menu_sign_counts;

struct MenuSignPool {
  u8 leave_pattern;  // kinds 1-2 that were not chosen, and kind 3
  MenuSign* signs;   // packed
  LedHandleEntry handles[kMenuSignCapacity];
  u16 head, tail;
  u32 capacity;
  u32 live;
  f32 list_timer;  // seconds; a menu list sets 0.25
  u8 ready;        // set up by the start-up hook
  MenuSignModel models[kMenuSignKinds];
  u8 model_ok[kMenuSignKinds];
  u8 kind_reported[kMenuSignKinds];  // the missing-model message was given
  LedPanelPool pools[kMenuSignKinds][kMenuSignPanelSlots];
  LedCellBlockPool blocks;
  u8 pools_built;
  RandState random;  // creation values and seeds
};
extern MenuSignPool g_menu_signs;

// ---- Hooks -----------------------------------------------------------------------------------------

// The game's table (null: none); kept, not copied.
void ui_sign_host_set(const MenuSignHostOps* ops);
const MenuSignHostOps* ui_sign_host();
// Hook 1: the full grid sizes, the LED pass (once), the pool, the timer.
void ui_sign_system_init();
// Hook 3: the kinds' model items for every level group.
void ui_sign_models_layout(void* masks);
// Hook 7: the LED pools and cell blocks anew (live signs' lines drop their
// panels) and the model table.
void ui_sign_system_link();
// Hook 9: the list timer, every live sign in pool order (freeing the dead,
// the moved sign updated in the same pass), then every LED pool.
void ui_sign_system_update();
// Hook 10: effects, then every LED pool with the signs' layer table.
void ui_sign_system_draw();
// Start-up state again (tests): no signs, no pools, no host, counts 0.
void ui_sign_system_reset_for_tests();

// ---- Handle operations ----------------------------------------------------------------------------

MenuSign* ui_sign_lookup(u32 handle);
// 1-3: that state, nothing done; 0 or 4: line 0 refreshed and shown; else a
// new sign. The state after, or 0 when refused.
i32 ui_sign_show(MenuSignDesc* desc, bool immediate);
void ui_sign_refresh_text(MenuSignDesc* desc, bool immediate);
void ui_element_set_text_id(MenuSignDesc* desc, u16 text_id, bool immediate);
void ui_sign_command(u32 handle, i32 value);
void ui_sign_set_state(MenuSign* sign, i32 value);
void ui_sign_set_line_image(u32 line, u32 handle, u8 image, bool immediate);
// The line shows a level bar of `level` steps (0-10).
void ui_sign_set_line_bar(u32 line, u32 handle, u8 level, bool immediate);
void ui_sign_set_text_id(u32 line, u32 text_id, u32 handle, bool immediate, bool arrows);
void ui_sign_set_text(u32 handle, const char* text, bool arrows);
bool ui_sign_is_shown(u32 handle);
MenuSign* ui_sign_mark_chosen(u32 handle);
i32 ui_sign_bar_step(u32 handle, f32 x);
void ui_sign_set_dimmed(bool dimmed, MenuSign* sign);
u32 ui_sign_panel_transforms(const MenuSign* sign, Mat34* out);
bool ui_sign_pool_ready();
// Releases a sign now: zap, panels, nodes, tilt; state 0 (freed by the
// next update).
void ui_sign_release(MenuSign* sign);
// A menu list shows its signs: the timer starts at 0.25 s.
void ui_sign_list_shown();
// The handle of a live sign.
u32 ui_sign_handle_of(const MenuSign* sign);

// ---- Body pieces (menu_sign.cpp) -----------------------------------------------------------------

// The focus pull factor for a back buffer of w x h.
f32 ui_sign_focus_factor(u32 width, u32 height);
// The pose callback: the listed bones of a body by the unfold step.
void ui_sign_pose_bones(MenuSign* sign, u32 body);

// ---- Posed bodies (menu_sign_pose.cpp) -----------------------------------------------------------

// The most skeleton bones a sign body is drawn with.
constexpr u32 kMenuSignPoseBones = 32;
// The model's checked skeleton and first clip into the model record (link).
void ui_sign_model_pose_source(MenuSignModel* model);
// Points the body's playback at the sign's two pose callbacks (creation).
void ui_sign_body_playback_init(MenuSign* sign, u32 body);
// The two callbacks of a body's playback. The context word names the body:
// the sign's pool index << 1 | body. The pose: the kind's clip at time 0,
// the attachment bone turned by the body's orientation, the listed bones
// by the body's pose records. The matrices: that pose built into one
// matrix per bone (each relative to its parent node, as the model's
// hierarchy composes them); kind 3 then keeps the heights of list
// positions 3 and 5 above the attachment bone.
void ui_sign_layer_pose(BoneTransform* out, const void* skeleton, const AnimLayer* layer, f32 time, u32 context);
void ui_sign_layer_matrices(Mat34* bones, const void* skeleton, const AnimLayer* layer, f32 time, u32 context);
// The attachment bone's turn: the body's orientation carried into the
// model's mirrored frame, as a rotation.
Mat34 ui_sign_attachment_turn(const MenuSign* sign, u32 body);
// Draws every body of the sign posed (hook 10): the node's matrix is the
// body transform with the attachment's turn taken out, so the drawn model
// stands where the panels and edges are placed. Returns the bodies drawn.
u32 ui_sign_bodies_draw(MenuSign* sign, u32 index);

// ---- Lines and effects (menu_sign_lines.cpp) --------------------------------------------------------

void ui_sign_lines_reset(MenuSign* sign);
void ui_sign_lines_start(MenuSign* sign);
void ui_sign_lines_update(MenuSign* sign);
void ui_sign_lines_release(MenuSign* sign);
void ui_sign_line_set_text(MenuSignLine* line, MenuSign* sign, const char* text, bool immediate, bool arrows);
void ui_sign_line_set_image(MenuSignLine* line, u8 image, bool immediate);
void ui_sign_line_set_bar(MenuSignLine* line, u8 level, bool immediate);
// The line's content into its panel, shifted by whole columns and rows.
void ui_sign_line_draw(MenuSign* sign, u32 slot, i32 shift_x, i32 shift_y);
void ui_sign_zap_update(MenuSign* sign);
void ui_sign_zap_stop(MenuSign* sign);
// The zap's sprite on the signs' list (kMenuSignZapLayer, order
// kMenuSignZapOrder) and the radial effect's record, once per panel.
void ui_sign_zap_draw(MenuSign* sign);
i32 ui_sign_zap_sprite_slot(const MenuSignZap& zap);
void ui_sign_effects_draw(MenuSign* sign);
void ui_sign_body_effects(MenuSign* sign, u32 body);
// Cell coordinates (column, row) under a panel position in [-1, 1]^2.
void ui_sign_panel_cell_of(const MenuSign* sign, f32 a, f32 b, f32* column, f32* row);
i32 ui_sign_bar_step_of(const MenuSign* sign, f32 a);
// The sign's leave pattern by kind, chosen flag and the pool's index.
u32 ui_sign_leave_pattern_of(const MenuSign* sign);

// What the effects asked for: the body packets, the zap sprite and the
// radial screen effect (the last values set).
struct MenuSignEffectRecord {
  u32 body_packets;
  u32 edge_packets;
  u32 burst_packets;
  u32 sprites;           // zap sprites asked for
  u32 sprites_unbound;   // of them not drawn: no texture under the zap's key
  u32 sprites_refused;   // of them not drawn: the list or the command arena refused
  u32 sprite_colour;
  u32 sprite_list;  // the sub-order on the signs' list
  f32 sprite_size;
  Vec4 sprite_at;
  u32 radials;  // radial screen effects set
  f32 radial[3];  // radial strength, glow, bell
  Vec4 radial_at;
};
extern MenuSignEffectRecord g_menu_sign_effects;
// The signs' effect presets: 0 and 1 the anchor pair, 2 and 3 kind 0's
// sparks and panel (each sign draws its own kind's).
const EmitterDef* ui_sign_effect_def(u32 which);

// "signs: pools built B, shown S, landed L, left E, refused R, zaps Z (sprites drawn D), bodies posed P (U unposed)"
// appended to the ui line; returns the characters written.
int ui_sign_counts_format(char* out, u32 size);
