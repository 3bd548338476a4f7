/*
 * Makes the opening credits' data from constants and formulas: two lit models, the collision solid
 * of one of them, and a sampled camera track. The three builders do not depend on each other's
 * results. check_opening_content tests their results together, along with the joke block's size
 * and stop time, and opening_content_description turns the same results into description lines,
 * adding link items that lead from the opening's keys to the model keys.
 */
#include "tools/content/opening_content.h"

#include <cmath>
#include <cstdio>

#include "game/content/joke_credits.h"
#include "tools/content/type_hashes.h"

namespace content {

namespace {

constexpr uint32_t kTrackRate = 2;     // keys a second
constexpr uint32_t kTrackKeys = 80;    // 40 s: acts 3 to 7 with room
// {min, max} per stored channel: heading, pitch, distance, pivot height,
// pivot depth.
constexpr int16_t kTrackBounds[5][2] = {{-4, 4}, {-1, 1}, {10, 50}, {-2, 40}, {-10, 10}};

std::string hex_key(uint64_t key) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%016llX", static_cast<unsigned long long>(key));
  return text;
}

ModelGroup group_of(std::vector<Solid> solids) {
  ModelGroup g;
  g.solids = std::move(solids);
  return g;
}

// The track's channel c at s seconds: the ship climbs 18 units over the
// first 9 s and levels off; the heading swings a little, the camera comes
// in from 34 to 24.
double track_value(uint32_t c, double s) {
  const double climb = s < 9.0 ? s / 9.0 : 1.0;
  switch (c) {
    case 0: return -1.129228 + 0.6 * std::sin(s * 0.25);
    case 1: return 0.12 + 0.08 * std::sin(s * 0.4);
    case 2: return 24.0 + 10.0 * std::exp(-0.15 * s);
    // A smooth step: its slope is 0 at both ends, so the climb starts and stops without a jolt. At
    // 4.5 s climb is 0.5 and the height 18 * 0.25 * 2 = 9.
    case 3: return 18.0 * climb * climb * (3.0 - 2.0 * climb);
    default: return 0.0;
  }
}

}  // namespace

ModelContentSet opening_model_content() {
  ModelContentSet set;
  set.family = kOpeningFamily;
  set.format = VertexFormat::Lit;
  set.material = 0x4D41544C00000002ull;  // the game's lit material
  set.files = "opening_models";
  ModelContent rig;
  rig.name = kOpeningRigName;
  const float* h = kOpeningHullHalf;
  // Part 0: the hull, a long box with a nose and two fins.
  rig.groups.push_back(group_of({model_solid(SolidShape::Box, h[0], h[1], h[2], 0.0f, 0.0f, 0.0f),
                                 model_solid(SolidShape::Capsule, 1.5f, 1.0f, 0.0f, 0.0f, 0.0f, h[2] + 1.0f, 2),
                                 model_solid(SolidShape::Box, 0.2f, 2.5f, 2.0f, h[0] + 0.2f, 0.0f, -4.0f),
                                 model_solid(SolidShape::Box, 0.2f, 2.5f, 2.0f, -h[0] - 0.2f, 0.0f, -4.0f)}));
  // One group in this part. Each group pushed needs to be counted here, since check_model_content
  // wants the parts to add up to the number of groups.
  rig.parts.push_back(1);
  // Parts 1-7: the pieces that fly off as it breaks, spread along the hull.
  for (uint32_t p = 1; p < kOpeningRigParts; ++p) {
    // Pieces stand 2 apart, from -h[2] + 2.5 for part 1 to -h[2] + 14.5 for part 7, the odd ones
    // on the negative x side.
    const float z = -h[2] + 2.0f * static_cast<float>(p) + 0.5f;
    const float side = p % 2 == 0 ? 1.0f : -1.0f;
    std::vector<Solid> solids;
    if (p % 3 == 0) {
      solids.push_back(model_solid(SolidShape::Sphere, 0.9f, 0.0f, 0.0f, side * (h[0] + 0.9f), 0.5f, z));
    } else {
      // The box sits on the hull's top face, from h[1] to h[1] + 0.6, and the upright cylinder on
      // the box, up to h[1] + 1.8.
      solids.push_back(model_solid(SolidShape::Box, 1.2f, 0.3f, 0.8f, side * 1.5f, h[1] + 0.3f, z));
      solids.push_back(model_solid(SolidShape::Cylinder, 0.3f, 0.6f, 0.0f, side * 1.5f, h[1] + 1.2f, z));
    }
    rig.groups.push_back(group_of(solids));
    rig.parts.push_back(1);
  }
  ModelContent object;
  object.name = kOpeningObjectName;
  object.groups.push_back(group_of({model_solid(SolidShape::Capsule, 0.4f, 0.8f, 0.0f, 0.0f, 0.0f, 0.0f, 2),
                                    model_solid(SolidShape::Box, 1.2f, 0.05f, 0.3f, 0.0f, 0.0f, -0.6f)}));
  set.models = {rig, object};
  return set;
}

CollisionContent opening_rig_collision() {
  CollisionContent c;
  c.space = kOpeningRigSpace;
  c.shapes_key = uint64_t{kOpeningRigSpace} << 32 | 0x52475348u;  // "RGSH"
  c.mesh_key = uint64_t{kOpeningRigSpace} << 32 | 0x5247534Du;    // "RGSM"
  // The solid is the hull's box alone; the nose, the fins and the loose pieces lie outside it.
  c.mesh = collision_box_mesh({kOpeningHullHalf[0], kOpeningHullHalf[1], kOpeningHullHalf[2]});
  c.world = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  return c;
}

CameraTrackContent opening_track() {
  CameraTrackContent c;
  c.key = kOpeningTrackKey;
  c.words_key = kOpeningTrackWordsKey;
  // Key count, 0 and rate, then the ten bounds: 13 words before the first key, the header size
  // that check_opening_content counts on.
  c.words = {static_cast<uint16_t>(kTrackKeys), 0, static_cast<uint16_t>(kTrackRate)};
  for (const auto& b : kTrackBounds) {
    c.words.push_back(static_cast<uint16_t>(b[0]));
    c.words.push_back(static_cast<uint16_t>(b[1]));
  }
  // All keys of one channel come before the next channel's: key k of channel ch is word 13 + 80 *
  // ch + k.
  for (uint32_t ch = 0; ch < 5; ++ch) {
    for (uint32_t k = 0; k < kTrackKeys; ++k) {
      const double v = track_value(ch, static_cast<double>(k) / kTrackRate);
      // Maps the channel's bounds onto 0 to 32767. The depth channel's constant 0 within -10 to 10
      // gives 16383.5, stored as 16384.
      const double q = (v - kTrackBounds[ch][0]) / (kTrackBounds[ch][1] - kTrackBounds[ch][0]) * 32767.0;
      // Clamped before rounding, so a value outside its bounds stays at the end of the range
      // instead of wrapping.
      c.words.push_back(static_cast<uint16_t>(std::lround(q < 0.0 ? 0.0 : (q > 32767.0 ? 32767.0 : q))));
    }
  }
  return c;
}

bool check_opening_content(const ModelContentSet& set, const CollisionContent& rig, const CameraTrackContent& track,
                           std::string* error) {
  std::string failures;
  std::string e;
  // Drops the other check's heading, everything up to the first colon, so that one heading covers
  // all the failures.
  if (!check_model_content(set, "opening", &e)) failures += e.substr(e.find(':') + 1);
  const ModelContent* rig_model = nullptr;
  const ModelContent* object = nullptr;
  for (const ModelContent& m : set.models) {
    if (m.name == kOpeningRigName) rig_model = &m;
    if (m.name == kOpeningObjectName) object = &m;
  }
  if (set.family != kOpeningFamily || rig_model == nullptr) {
    failures += "\n  no rig under the opening's key space";
  } else if (rig_model->parts.size() < kOpeningRigParts) {
    failures += "\n  the rig has fewer than eight parts";
  }
  if (object == nullptr) failures += "\n  no path object";
  check_closed_solid(rig.mesh, &failures);
  float reach[3] = {};
  for (size_t i = 0; i < rig.mesh.vertices.size(); ++i) {
    reach[i % 3] = std::fmax(reach[i % 3], std::fabs(rig.mesh.vertices[i]));
  }
  for (uint32_t a = 0; a < 3; ++a) {
    if (reach[a] < kOpeningHullHalf[a]) {
      failures += "\n  the rig's solid does not cover the hull";
      break;
    }
  }
  if (rig.space != kOpeningRigSpace) failures += "\n  the rig's solid is not in the rig's key space";
  const size_t header = 13;
  // The size is tested first, so the words read after it exist. 80 keys need 13 + 5 * 80 = 413
  // words.
  if (track.words.size() < header || track.words[0] == 0 || track.words[2] == 0 ||
      track.words.size() != header + 5u * track.words[0]) {
    failures += "\n  the camera track's words do not hold its keys";
  }
  char markup[kJokeMarkupBytes];
  if (joke_block_markup(markup, sizeof(markup)) == 0) failures += "\n  the joke block does not fit its bytes";
  const float stop = joke_block_stop_time(joke_block_height());
  // The negated comparison also fails a stop time that is not a number.
  if (!(std::fabs(stop - kJokeStopWanted) <= kJokeStopSlack)) {
    char line[128];
    std::snprintf(line, sizeof(line), "\n  the joke block (height %.1f) stops at %.3f s, not within %.2f s of %.2f s",
                  static_cast<double>(joke_block_height()), static_cast<double>(stop),
                  static_cast<double>(kJokeStopSlack), static_cast<double>(kJokeStopWanted));
    failures += line;
  }
  if (failures.empty()) return true;
  *error = "rule opening:" + failures;
  return false;
}

std::string opening_content_description(const ModelContentSet& set, const CollisionContent& rig,
                                        const CameraTrackContent& track) {
  std::string out = "# The opening credits' rig, path object and camera track.\n" + model_content_description(set);
  char line[128];
  std::snprintf(line, sizeof(line), "table 0x%08X form=strided data=content/opening_links.bin\n", kHashModelLink);
  out += line;
  out += "item " + hex_key(kOpeningRigKey) + " u64:" + hex_key(model_content_key(kOpeningRigName, kOpeningFamily)) +
         "\n";
  out += "item " + hex_key(kOpeningObjectKey) + " u64:" +
         hex_key(model_content_key(kOpeningObjectName, kOpeningFamily)) + "\n";
  out += collision_description("The opening's rig: its collision solid and shape list, its key space's shape link.",
                               "opening_rig", {rig});
  std::snprintf(line, sizeof(line), "table 0x%08X form=strided data=content/opening_track.bin\n", kHashTrack);
  out += line;
  // The track item holds the key of its words and 8 zero bytes; the samples stand in a table of
  // their own.
  out += "item " + hex_key(track.key) + " u64:" + hex_key(track.words_key) + " zero:8\n";
  std::snprintf(line, sizeof(line), "table 0x%08X form=per-item data=content/opening_track_words.bin align=2\n",
                kHashWords);
  out += line;
  out += "item " + hex_key(track.words_key);
  for (const uint16_t w : track.words) out += " u16:" + std::to_string(w);
  out += "\n";
  return out;
}

}  // namespace content
