#pragma once
// The chart objects' draw routines: lit domes built once into static
// buffers, the timed items' flares, the beat objects' pulsing sprites and
// ribbon strands, and the special event's ring sprite.
//
// Everything drawn per frame comes from seeded draws (the object's seed and
// the song's time), never from running state, so an object looks the same
// every time it is drawn, also after a rewind.
#include "engine/core/math/random.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/resource.h"
#include "engine/render/items.h"
#include "game/play/chart_shared.h"

// ---- Lit domes ---------------------------------------------------------------------------------

// One dome vertex, as the cap generator writes it: position x 32767, then
// 32767, then the colour bytes.
struct LitDomeVertex {
  i16 x, y, z, w;
  u8 colour[4];
};
static_assert(sizeof(LitDomeVertex) == 12);

// Colours are 0-255 per channel; light.xyz is the direction the shade is
// taken against and light.w the shading exponent.
struct DomeDesc {
  u8 segments;
  u8 rings;
  Vec4 base_colour;
  Vec4 top_colour;
  Vec4 light;
};

struct LitDome {
  GpuBuffer* vertices;
  GpuBuffer* indices;
  u16 vertex_count;
  u16 index_count;
  i32 base[4];   // 8.8 fixed point
  i32 delta[4];  // 8.8 fixed point
  const DomeDesc* source;
};

// The polar range the domes span: a half sphere from the pole.
constexpr f32 kDomePolarRange = 1.5707964f;

// base = 256 x base colour; delta = 256 x top colour - base (truncated).
void game_dome_colours(LitDome* dome, const DomeDesc* desc);
// One vertex through the game's glow vertex: position x 32767, colour lane
// k = clamp(pow(1 - (p.v)^2, exponent) x delta_k / 256 + base_k / 256) with
// v the unit direction from p to the light point.
void game_dome_vertex(const LitDome* dome, Vec4 direction, LitDomeVertex* out);
// The two buffers' fill callbacks (also their refill after a device
// reset): the cap generator into the locked buffer, the other half of its
// output into upward scratch that is given back.
void game_dome_vertex_fill(GpuBuffer* buffer, void* dome);
void game_dome_index_fill(GpuBuffer* buffer, void* dome);
// Releases what a dome holds (a built dome is released before a rebuild).
void game_dome_release(LitDome* dome);
// Sizes the buffers by the generator's counts for `segments` as density,
// creates and fills them. False (the dome holds nothing, counted on draw)
// when the generator refuses the size or the device refuses a buffer.
bool game_dome_build(LitDome* dome, const DomeDesc* desc);
// Queues the dome on the plane (xyz normal, w offset: n.p + w = 0) at the
// point projected onto it, its basis along the normal and scaled, packet
// flags 0x18. False when the dome has no buffers or the packet is refused.
bool play_draw_mesh_on_plane(const LitDome* dome, Vec4 point, Vec4 plane, f32 scale = 1.0f);

// The item dome the timed items draw, made by every song-play reset.
extern LitDome g_item_dome;
extern const DomeDesc kItemDomeDesc;
// The song-play reset's part: the item dome rebuilt and the systems line.
void play_chart_renders_reset();
// Shut-down: the item dome's buffers go back before the device does.
void play_chart_renders_shutdown();

// ---- Item flares ---------------------------------------------------------------------------------

constexpr u32 kFlareLaneColours = 5;
// A float pair {base, range}: a draw is base + w x 2^-32 x range.
struct FlareRange {
  f32 base;
  f32 range;
};
// The flare definition as data lays it out.
struct FlareDef {
  u16 glow_texture;
  u16 glow_hue[kFlareLaneColours];
  u16 ribbon_texture;
  u16 ribbon_hue[kFlareLaneColours];
  u8 rays;
  u8 glows_per_ray;
  u8 ribbon_segments;
  u8 colour_slot;
  FlareRange ribbon_radius;
  FlareRange phase;
  FlareRange spin;
  FlareRange arc[4];  // sweep, rise, ribbon width, twist
  FlareRange glow_width;
  FlareRange glow_spin;
  FlareRange glow_brightness;
  FlareRange ray_length;
};
static_assert(sizeof(FlareDef) == 116);

// The prepared flare: each range as {start, step = range x 2^-32}.
struct FlareStep {
  f32 start;
  f32 step;
};
struct ItemFlare {
  const FlareDef* def;
  FlareStep ribbon_radius, phase, spin, arc[4], glow_width, glow_spin, glow_brightness, ray_length;
  f32 inverse_rays;
};
void game_item_fx_prepare(ItemFlare* out, const FlareDef* def);

constexpr u32 kFlareRibbonKey = 0x24115;
// The ribbon is a strip of strip vertices (position, two float texture
// coordinates, colour); the glows are sprites of the quad vertex.
constexpr u32 kFlareRibbonState = 0x4187800;
constexpr u32 kFlareGlowKey = 0x24114;
constexpr u32 kFlareGlowState = 0x41C8000;
constexpr u32 kFlareRayWords = 7;
constexpr u32 kFlareGlowWords = 4;

// The ribbon of `segments` x 2 vertices around an arc of the given radius,
// sweep, rise and width in the basis, scaled; grows the box. Returns the
// vertices written.
u32 game_item_ribbon_fill(StripVertex* out, const Mat34& basis, f32 scale, u32 segments, f32 radius, f32 sweep,
                          f32 rise, f32 width, u32 colour, DrawBox* box);
// The flare of an item (five steps: lane colour, the words, per ray the
// ribbon, per glow the glow line, the words given back). Returns the
// sprites and items queued.
u32 game_item_fx_draw(Vec4 position, DrawListLayer* layer, const ItemFlare* flare, u32 seed, f32 scale, u32 lane);

// ---- Pulsing sprites and beat objects -------------------------------------------------------

// {size base, size step, pulse base, pulse step, rate base, rate step},
// steps pre-multiplied by 2^-32.
struct SpriteSizeDesc {
  f32 size_base, size_step;
  f32 pulse_base, pulse_step;
  f32 rate_base, rate_step;
};
// Four words w0..w3 from the generator; the size swings between the drawn
// size and m times it.
f32 game_sprite_size(const SpriteSizeDesc* desc, RandState* generator, f32 t);
// ARGB: the hue wheel's bytes and the alpha x amount, plus 128 - 127.5 x
// amount on the colour bytes, clamped to 0-255.
u32 game_sprite_colour(i32 hue, u8 alpha, f32 amount);

// A range {min, max} of the beat records.
struct BeatRange {
  f32 min;
  f32 max;
};
struct BeatSpriteRecord {
  u32 key;
  u32 state;
  f32 user;
  u16 hue;
  u8 alpha;
  u8 parameter;
  BeatRange size, pulse, rate;              // first descriptor
  BeatRange brightness, glow_pulse, glow_rate;  // second descriptor
};
struct BeatRibbonRecord {
  u32 key;
  u32 state;
  u8 parameter;
  BeatRange ranges[5];  // first vector, width, reach, spin rate, brightness
  f32 wave_periods[2];
  BeatRange wave;       // wave height, a fraction of the radius
  f32 limits[2];        // the skip limit, the points per strand
};
constexpr f32 kBeatTwoPi = 6.2831853f;
constexpr f32 kBeatPi = 3.1415927f;
inline constexpr BeatSpriteRecord kBeatSpriteA = {0x20914, 0x041C810A, 1.0f, 70, 255, 255,
                                                  {0.2f, 0.4f}, {1.4f, 1.8f}, {kBeatTwoPi, 2.0f * kBeatTwoPi},
                                                  {0.8f, 1.0f}, {0.4f, 0.6f}, {kBeatPi, kBeatTwoPi}};
inline constexpr BeatSpriteRecord kBeatSpriteB = {0x20914, 0x041C8117, 2.0f, 0, 255, 253,
                                                  {0.8f, 1.0f}, {1.1f, 1.2f}, {kBeatPi, kBeatTwoPi},
                                                  {0.5f, 1.0f}, {0.7f, 0.8f}, {kBeatPi, kBeatTwoPi}};
inline constexpr BeatRibbonRecord kBeatRibbon = {
    0x20915, 0x040C7910, 254,
    {{0.2f, 0.4f}, {0.025f, 0.05f}, {0.6f, 0.8f}, {kBeatTwoPi, 2.0f * kBeatTwoPi}, {0.1f, 0.2f}},
    {1.0f, 3.0f}, {0.2f, 0.3f}, {2.0f, 10.0f}};

// The descriptors the beat objects' set-up makes from the records' ranges.
SpriteSizeDesc game_sprite_size_desc(BeatRange size, BeatRange pulse, BeatRange rate);
struct BeatRibbonStyle {
  FlareStep ranges[5];
  f32 wave_periods[2];
  FlareStep wave;
  f32 limits[2];
  f32 phase_base;
};
BeatRibbonStyle game_beat_ribbon_style(const BeatRibbonRecord& record);

// What the draws read of a beat object.
struct BeatDrawObject {
  Vec4 position;   // the sphere's centre
  Vec4 normal;     // unit normal of the strands' plane
  Vec4 offset;     // added to a strand's first vector before the limit test
  f32 radius;
  f32 span_start;  // strands from trunc(start) to end
  f32 span_end;
  u32 seed;
};

// Brightness and size from the two descriptors, the colour from the
// record; queues the sprite and returns its size (0 when refused).
f32 game_beat_sprite_draw(RandState* generator, Vec4 position, f32 t, f32 scale, const BeatSpriteRecord* record,
                          const SpriteSizeDesc* size_desc, const SpriteSizeDesc* brightness_desc,
                          DrawListLayer* layer, f32 fade);
// The point relative to the centre projected onto the sphere when beyond
// 0.92 of the radius, else onto the plane through the centre.
Vec4 game_beat_strip_point(Vec4 centre, Vec4 normal, f32 radius, Vec4 point);
// The object's strands as one box item; returns the vertices queued.
u32 game_beat_strip_draw(const BeatDrawObject* object, const BeatRibbonStyle* style, f32 t, f32 width_scale,
                         Vec4 view, f32 fade, DrawListLayer* layer);
// Per object: sprite A at the scale, sprite B, the strands sized by B.
struct BeatDrawSet {
  SpriteSizeDesc a_size, a_brightness, b_size, b_brightness;
  BeatRibbonStyle ribbon;
};
void game_beat_draw_set_init(BeatDrawSet* set);
u32 game_beat_objects_draw(const BeatDrawObject* objects, u32 count, const BeatDrawSet* set, f32 t, f32 scale,
                           Vec4 view, f32 fade, DrawListLayer* layer);

// ---- The special event's ring sprite ------------------------------------------------------------

constexpr u32 kFieldSpriteKey = 0x20984;
constexpr u32 kFieldSpriteState = 0x40480F6;
constexpr u32 kFieldSpriteBright = 0xFF28FFFFu;
constexpr u32 kFieldSpriteDim = 0x80FFFFFFu;
// The renderer's flag byte; bit 3 sends the ring to the first sprite slot.
extern u8 g_renderer_flag_byte;
// Writes the ring's centre and returns its size after a steps.
f32 game_field_sprite_colour(f32 a, f32 p, Vec4* centre);
// Queues the ring; false when refused.
bool game_field_sprite_draw(f32 a, f32 p);
