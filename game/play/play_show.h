#pragma once
// What song play computes, queued for the renderer: the score popups' and
// the rewards' texts laid out by the text layer into the screen text
// layer; the lane beam's four layers as callback quads whose item callback
// sets the beam's shader constants, its beat flash as a rotated-texture
// rectangle and its effect packet; the event rings' shapes as beams along
// their lanes. Also the game's two quad writers the renderer's quad
// callbacks draw (`game_queue_beam`, `game_queue_rotated_uv_rect`).
//
// Everything is written into the frame's command arena; nothing allocates.
// Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "engine/fx/packet_ranges.h"

struct BeamDraw;
struct EmitPacketNode;
struct RewardTextDraw;

// The layers the shows go to: the texts into the screen text layer, the
// beam's flash (a screen rectangle) into the world layer; the beam's
// layers and packet and the rings stand on the field (kFieldLayer).
constexpr u32 kShowTextLayer = 22;
constexpr u8 kShowTextOrder = 110;
constexpr u32 kShowWorldLayer = 1;
// The rings' beams: the glow sprites' quad state, half a view unit wide.
constexpr f32 kRingShapeHalfWidth = 0.5f;

struct PlayShowCounts {
  u32 popups_drawn;    // popup texts that queued glyph items
  u32 popup_items;     // their glyph items
  u32 reward_texts;    // reward texts that queued glyph items
  u32 texts_refused;   // popup texts the layout or the list refused
  u32 rewards_refused; // reward texts behind the eye or refused by the layout or the list
  u32 beam_layers;     // beam layers queued
  u32 beam_layers_drawn;  // beam layers whose shader constants were set at their draw
  u32 beam_flashes;    // flash rectangles queued
  u32 beam_packets;    // effect packets submitted
  u32 beam_packets_drawn;  // those the particle draw made a call for
  u32 ring_shapes;     // ring beams queued
  u32 refused;         // quads the arena or the list refused
};
extern PlayShowCounts g_play_show;

// The 32-byte beam record {start, end, half-width, colour} queued as a
// draw command (sphere: the midpoint, half the length plus the half-width;
// order 127; the beam callback). False when the layer or the arena refuses.
bool game_queue_beam(u32 colour, Vec4 start, Vec4 end, f32 half_width, DrawListLayer* layer, u32 a, u32 b);
// The 28-byte rotated-texture rectangle {x, y, w, h, colour, c, s} in
// screen space, pushed into bin 6 (order 128, node flags 5).
bool game_queue_rotated_uv_rect(u32 colour, DrawListLayer* layer, f32 x, f32 y, f32 w, f32 h, f32 cosine, f32 sine);

// ARGB to the text layer's colour word (red in the low byte).
u32 play_show_text_colour(u32 argb);
// Screen point (-1..1, y up) to the 1280 x 720 canvas (y down).
void play_show_canvas_point(Vec4 ndc, f32* x, f32* y);
// A view point of the play field on the screen (normalised device
// coordinates): where the frame's camera, through which the field is
// drawn, shows it. The rewards' texts and the lane beam's flash stand on
// the field's view points. False behind the eye.
bool play_show_field_point(Vec4 p, Vec4* ndc);
// A short text centred on a screen point at a size in canvas pixels; the
// glyph items queued (0 when refused, counted).
u32 play_show_text(const char* text, u32 length, Vec4 ndc, f32 size, u32 argb, i32 forced_column);
// A reward's text: its string row at its view point where the frame's
// camera shows it (play_show_field_point), in its box, faded by its alpha.
// The rewards' text draw.
void play_show_reward_text(const RewardTextDraw& draw);

// The frame's beam draw: its four layers, the flash while it shows, the
// effect packet while it runs.
void play_show_beam(const BeamDraw& d);
// Where this frame's beam packets were written in the command arena (one
// a player), so the particle draw's report of each counts it drawn once.
constexpr u32 kBeamPacketRanges = 4;
extern PacketDrawRanges<kBeamPacketRanges> g_beam_packet_ranges;
// The particle draw made a call for this packet: counts the beam's.
void play_show_packet_drawn(const EmitPacketNode* packet);
// One ring's shape: a beam along its lane between two view points in the
// ring's grey.
bool play_show_ring(Vec4 start, Vec4 end, u32 grey);

// "zorvane: show: ..." with the counts above and the renderer's quad draws.
u32 play_show_line(char* out, u32 size);
