/*
 * Describes two ships as data and turns them into the item lines of a database description, with a
 * hull model for each. The hulls go from ship_hull_content to check_ship_hulls; the rest goes from
 * ship_descs through check_ships to ship_description, which tests nothing itself and writes what
 * it is given. Items refer to one another by 64-bit keys whose high word is usually the ship's key
 * space, so both ships can use the same low words. The hull links are computed from the same name
 * and family constants as the hull models, so the two sides must change together.
 */
#include "tools/content/ships.h"

#include <cstdio>

namespace content {

namespace {

// Type-name hashes of the tables the ships add to.
constexpr uint32_t kShipHashDefinition = 0xC4BC0E41u;  // 85
constexpr uint32_t kShipHashLink = 0x3AB97C35u;        // 44
constexpr uint32_t kShipHashSlots = 0xC6DB6D55u;       // 19
constexpr uint32_t kShipHashPoints = 0x4F4E1DDDu;      // 125
// Indexed by an emitter's kind: kind 0 goes to the first table, kind 2 to the third.
constexpr uint32_t kShipHashEmitters[3] = {0xE8D260BAu, 0x89DD278Fu, 0xD17A0E9Fu};  // 98-100
constexpr uint32_t kShipHashSpinning = 0xF3AE5A55u;    // 133
constexpr uint32_t kShipHashWobbling = 0x5B214176u;    // 156
constexpr uint32_t kShipHashAttachments = 0xA747B33Cu; // 97
constexpr uint32_t kShipHashNodes = 0x4E4F4445u;       // the demo's plain node table

constexpr uint64_t kShipRiggedModel = 0x4D4F444C00000003ull;  // the demo's rigged model
constexpr uint64_t kShipSkeleton = 0x534B454C00000001ull;      // its skeleton (type 16)
// The nine keys are consecutive, so ship_hull_content reaches them by adding 0 to 8.
constexpr uint64_t kShipFirstClip = 0x434C495000000001ull;     // rig A's nine clips, CLIP 1-9
constexpr uint32_t kShipHullFamily = 0x5348504Du;              // "SHPM": the hulls' key space
constexpr uint32_t kShipHullName[2] = {0x48554C31u, 0x48554C32u};  // "HUL1", "HUL2"
constexpr uint32_t kShipAttachSpace = 0x53485041u;            // "SHPA": the attachments' models
constexpr uint32_t kShipHeightHash = 164885450u;

uint64_t key(uint32_t low, uint32_t high) { return uint64_t{high} << 32 | low; }

// The longest result is "0x", 16 digits and the terminator, 19 characters, so the buffer holds any
// value. Leading zeros are dropped.
std::string hex(uint64_t v) {
  char t[24];
  std::snprintf(t, sizeof(t), "0x%llX", static_cast<unsigned long long>(v));
  return t;
}

std::string num(uint32_t v) { return std::to_string(v); }

// A negative i gives the plain locator. Otherwise the digit goes into the start value as the last
// character hashed before the text, since a hash step adds its character to 33 times the state.
// One character is added, so i has to stay within 0 to 9.
uint32_t head_hash(int i) {
  return i < 0 ? ship_name_hash("|KEEP_head") : ship_name_hash("|KEEP_head", 151059579u + '0' + static_cast<uint32_t>(i));
}

}  // namespace

// The sum wraps modulo 2^32. From 0, "ab" gives 97 x 33 + 98 = 3299. Because `start` is simply the
// running state, hashing a second text from the first one's hash equals hashing the two joined.
// The cast through signed char makes bytes of 0x80 and up count as negative on every platform,
// whatever the sign of plain char.
uint32_t ship_name_hash(const std::string& text, uint32_t start) {
  uint32_t h = start;
  for (char c : text) h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return h;
}

// `rig` is an index from 0 to 3, not the attachment's rig kind, so callers subtract 1, and it is
// not range-checked here. The base name counts towards kShipRigNames: rig 0 has 9 names,
// "rig_base" and then "rigA_01" to "rigA_08".
std::vector<uint32_t> ship_rig_names(uint32_t rig) {
  const char* const prefixes[4] = {"rigA_", "rigB_", "rigC_", "rigD_"};
  std::vector<uint32_t> names{ship_name_hash("rig_base")};
  for (uint32_t i = 1; i < kShipRigNames[rig]; ++i) {
    // Two digits with a leading zero, enough for numbers up to 99; the longest rig stops at 33.
    char digits[3] = {static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10), 0};
    names.push_back(ship_name_hash(std::string(prefixes[rig]) + digits));
  }
  return names;
}

// Both hulls are built from one layout of solids with the same skeleton and clips; they differ in
// name and colours alone. Row k of the colours belongs to name k, and ship_description picks the
// hull by the ship's position in the list, so the order of all three matters.
ModelContentSet ship_hull_content() {
  ModelContentSet set;
  set.family = kShipHullFamily;
  set.format = VertexFormat::Palette;
  set.material = kPaletteMaterial;
  set.files = "ship_hulls";
  // Palette colours: hull, trim, dark, glow (tools/dds palette).
  // Dark hulls: the ship flies inside its own glows and the bloom, which
  // wash a pale hull out.
  constexpr uint32_t kColours[2][4] = {{0xFF5A6070u, 0xFF90A8C0u, 0xFF141820u, 0xFF40E0FFu},
                                       {0xFF6A5040u, 0xFFB07050u, 0xFF2C3A30u, 0xFFFFD040u}};
  for (uint32_t k = 0; k < 2; ++k) {
    const uint32_t hull = kColours[k][0], trim = kColours[k][1], dark = kColours[k][2], glow = kColours[k][3];
    using S = SolidShape;
    ModelGroup g;
    // Three times the rig's height: the ship's frame scales it to about 0.27
    // (ship_display_scale), the size of its particles, so the hull holds the
    // bones' column (y 0 to 1.25) inside it and its effects stream out of it.
    g.solids = {
        // The fuselage along z, its nose ahead, over the bones' root.
        model_solid(S::Capsule, 0.8f, 2.0f, 0.0f, 0.0f, 0.6f, 0.3f, 2, hull),
        // The wings: a broad swept plate and a narrower one ahead.
        model_solid(S::Box, 3.3f, 0.14f, 1.0f, 0.0f, 0.3f, -0.7f, 1, trim),
        model_solid(S::Box, 2.0f, 0.14f, 0.7f, 0.0f, 0.4f, 0.9f, 1, trim),
        // Wing-tip pods.
        model_solid(S::Capsule, 0.24f, 0.9f, 0.0f, -3.3f, 0.3f, -0.6f, 2, dark),
        model_solid(S::Capsule, 0.24f, 0.9f, 0.0f, 3.3f, 0.3f, -0.6f, 2, dark),
        // The fin up over the bones' column, and the canopy.
        model_solid(S::Box, 0.14f, 1.1f, 0.9f, 0.0f, 2.0f, -1.3f, 1, trim),
        model_solid(S::Sphere, 0.6f, 0.0f, 0.0f, 0.0f, 1.25f, 1.0f, 1, glow),
        // Two engines at the tail, their nozzles glowing.
        model_solid(S::Cylinder, 0.45f, 1.0f, 0.0f, -1.2f, 0.3f, -1.9f, 2, dark),
        model_solid(S::Cylinder, 0.45f, 1.0f, 0.0f, 1.2f, 0.3f, -1.9f, 2, dark),
        model_solid(S::Sphere, 0.35f, 0.0f, 0.0f, -1.2f, 0.3f, -2.9f, 1, glow),
        model_solid(S::Sphere, 0.35f, 0.0f, 0.0f, 1.2f, 0.3f, -2.9f, 1, glow),
    };
    g.bit = 7;  // always drawn (the rigged model's body group)
    ModelContent m;
    m.name = kShipHullName[k];
    m.groups = {g};
    m.skeleton = kShipSkeleton;
    for (uint64_t c = 0; c < 9; ++c) m.clips.push_back(kShipFirstClip + c);
    set.models.push_back(m);
  }
  return set;
}

// Collects every failure before returning, so one run reports them together. `error` is written on
// failure and left as it was on success.
bool check_ship_hulls(const ModelContentSet& set, std::string* error) {
  std::string failures;
  std::string e;
  // Drops the inner check's heading up to its first colon, since this rule puts its own in front.
  // Without a colon, find gives npos, adding 1 wraps it to 0 and the whole text is kept.
  if (!check_model_content(set, "ship hulls", &e)) failures += e.substr(e.find(':') + 1);
  if (set.family != kShipHullFamily || set.models.size() != 2) failures += "\n  not the ships' two hulls";
  for (const ModelContent& m : set.models) {
    if (m.skeleton != kShipSkeleton || m.clips.size() != 9) failures += "\n  a hull that does not pose rig A";
  }
  if (failures.empty()) return true;
  *error = "rule ship hulls:" + failures;
  return false;
}

std::vector<ShipDesc> ship_descs() {
  // The skeleton: a body of three (0-2), the head (3), two ears (4, 5) and
  // the crest (6). The fin is the first head locator's node, the bone that
  // display option 0x01 rescales the second's.
  ShipDesc one;
  one.space = 0x53485031u;
  // Each entry pairs a name hash with a bone number. This ship has both the numbered head 0 and
  // the plain head, on different bones (6 and 2).
  one.nodes = {{head_hash(0), 6}, {head_hash(1), 3}, {head_hash(-1), 2}, {kShipHeightHash, 1}};
  one.points = {{0, 0}, {3, 2}, {5, 3}, {8, 6}};
  one.emitters = {{0, 4}, {1, 5}, {2, 2}};
  one.spinning = {{0, 4}};
  one.wobbling = {{1, 5}, {0, 6}};
  // Position matters as well as content: ship_description numbers the items by it. Rig kind 1
  // comes first here and so gets link "ALK0"; in the second ship's list that link goes to rig kind
  // 4.
  one.attachments = {{1, 3}, {2, 2}, {3, 4}, {4, 5}, {0, 1}};
  ShipDesc two;
  two.space = 0x53485032u;
  // There is no numbered head here; the plain one is enough for check_ships.
  two.nodes = {{head_hash(-1), 6}, {kShipHeightHash, 2}};
  two.points = {{0, 1}, {1, 3}, {7, 6}};
  two.emitters = {{0, 2}, {2, 4}};
  two.spinning = {{0, 5}, {0, 4}};
  two.wobbling = {{1, 3}};
  two.attachments = {{4, 3}, {3, 1}, {2, 6}, {1, 2}, {0, 0}};
  return {one, two};
}

// Goes through all the ships and gathers the failures into one text, each line led by the ship's
// key space in hex. Bones are compared with kShipModelBones, so 0 to 6 pass and 7 fails.
bool check_ships(const std::vector<ShipDesc>& ships, std::string* error) {
  std::string failures;
  for (const ShipDesc& s : ships) {
    const std::string name = hex(s.space);
    bool head = false;
    bool height = false;
    for (const ShipNode& n : s.nodes) {
      if (n.node >= kShipModelBones) failures += "\n  " + name + ": node " + num(n.node) + " past the skeleton";
      // Either head 0 or the plain head satisfies the rule. Another number, such as the first
      // ship's head 1, does not count.
      head = head || n.hash == head_hash(0) || n.hash == head_hash(-1);
      height = height || n.hash == kShipHeightHash;
    }
    if (!head) failures += "\n  " + name + ": no head locator";
    if (!height) failures += "\n  " + name + ": no height node";
    // The four lists share the ShipPoint type, so one loop covers their bones. Attachments have a
    // type of their own and are tested further down.
    for (const auto* list : {&s.points, &s.emitters, &s.spinning, &s.wobbling}) {
      for (const ShipPoint& p : *list) {
        if (p.bone >= kShipModelBones) failures += "\n  " + name + ": bone " + num(p.bone) + " past the skeleton";
      }
    }
    for (const ShipPoint& p : s.points) {
      // Kinds 0 to 10 pass. This limit is for effect points; the kinds in the other lists mean
      // something else.
      if (p.kind > 10) failures += "\n  " + name + ": effect-point kind " + num(p.kind);
    }
    for (const ShipAttachmentDesc& a : s.attachments) {
      if (a.bone >= kShipModelBones) failures += "\n  " + name + ": attachment bone " + num(a.bone);
      // Each rig's model carries a clip per name and slots naming them all.
      if (a.rig_kind >= 1 && a.rig_kind <= 4 && ship_rig_names(a.rig_kind - 1u).size() != kShipRigNames[a.rig_kind - 1]) {
        failures += "\n  " + name + ": rig " + num(a.rig_kind) + " names unresolved";
      }
    }
  }
  if (failures.empty()) return true;
  *error = "rule ships:" + failures;
  return false;
}

// A ship adds lines to many tables, but a table's items must follow its own heading. Each table
// therefore grows in its own string, and the strings are joined once all ships are done.
std::string ship_description(const std::vector<ShipDesc>& ships) {
  std::string defs = "table " + hex(kShipHashDefinition) + " form=strided data=content/ships.bin\n";
  std::string links = "table " + hex(kShipHashLink) + " form=strided data=content/ship_links.bin\n";
  std::string slots =
      "table " + hex(kShipHashSlots) + " data=content/ship_slots.bin align=4 second=content/ship_slot_keys.bin\n";
  std::string nodes = "table " + hex(kShipHashNodes) + " form=strided data=content/ship_nodes.bin\n";
  std::string points = "table " + hex(kShipHashPoints) + " form=strided data=content/ship_points.bin align=1\n";
  std::string emitters[3];
  for (uint32_t k = 0; k < 3; ++k) {
    emitters[k] = "table " + hex(kShipHashEmitters[k]) + " form=strided data=content/ship_emitters" + num(k) +
                  ".bin align=1\n";
  }
  std::string spinning = "table " + hex(kShipHashSpinning) + " form=strided data=content/ship_spinning.bin align=4\n";
  std::string wobbling = "table " + hex(kShipHashWobbling) + " form=strided data=content/ship_wobbling.bin align=4\n";
  std::string attachments =
      "table " + hex(kShipHashAttachments) + " form=strided data=content/ship_attachments.bin align=8\n";
  for (size_t si = 0; si < ships.size(); ++si) {
    const ShipDesc& s = ships[si];
    const uint32_t sp = s.space;
    const uint64_t model_link = key(0x4D4C4E4Bu, sp);   // "MLNK"
    const uint64_t tagged_link = key(0x544C4E4Bu, sp);  // "TLNK"
    const uint64_t tagged = key(0x4D4F4454u, sp);       // "MODT", in the game's description
    // {model link, tagged model's link, item B, item A, name, description}.
    defs += "item " + hex(key(kShipDefinitionLow, sp)) + " u64:" + hex(model_link) + " u64:" + hex(tagged_link) +
            " u64:" + hex(model_link) + " u64:" + hex(tagged_link) + " u32:0 u32:0\n";
    // The remainder pairs the ships with the two hull names in turn: the first ship gets "HUL1",
    // the second "HUL2", and a third would get "HUL1" again.
    links += "item " + hex(model_link) + " u64:" + hex(model_content_key(kShipHullName[si % 2], kShipHullFamily)) + "\n";
    links += "item " + hex(tagged_link) + " u64:" + hex(tagged) + "\n";
    // The name hash is the low word of the key, so a locator is found by its name within the
    // ship's space. Two nodes of one ship must not share a hash.
    for (const ShipNode& n : s.nodes) nodes += "item " + hex(key(n.hash, sp)) + " aux=" + num(n.node) + " u32:0\n";
    // The list position goes into the low 16 bits under a tag for the list, which keeps the keys
    // within a ship distinct.
    for (size_t i = 0; i < s.points.size(); ++i) {
      points += "item " + hex(key(0x50540000u + static_cast<uint32_t>(i), sp)) + " u8:" + num(s.points[i].kind) +
                " u16:" + num(s.points[i].bone) + "\n";
    }
    for (size_t i = 0; i < s.emitters.size(); ++i) {
      const ShipPoint& e = s.emitters[i];
      // The kind chooses the table and the remainder keeps the index within the three strings. The
      // number in the key is the position in the whole list, not in the table: the second ship's
      // kinds 0 and 2 put item 0 in the first table and item 1 in the third.
      emitters[e.kind % 3] += "item " + hex(key(0x454D0000u + static_cast<uint32_t>(i), sp)) + " u8:0 u16:" +
                              num(e.bone) + "\n";
    }
    for (size_t i = 0; i < s.spinning.size(); ++i) {
      spinning += "item " + hex(key(0x53500000u + static_cast<uint32_t>(i), sp)) + " u8:0 u8:0 u16:" +
                  num(s.spinning[i].bone) + " f32:0.5\n";
    }
    for (size_t i = 0; i < s.wobbling.size(); ++i) {
      const ShipPoint& w = s.wobbling[i];
      wobbling += "item " + hex(key(0x57420000u + static_cast<uint32_t>(i), sp)) + " u8:" + num(w.kind) +
                  " u8:0 u16:" + num(w.bone) + " f32:0.25 f32:0.5 f32:0.1\n";
    }
    for (size_t i = 0; i < s.attachments.size(); ++i) {
      const ShipAttachmentDesc& a = s.attachments[i];
      const uint32_t n = static_cast<uint32_t>(i);
      const uint64_t link = key(0x414C4B30u + n, sp);  // "ALK0" up
      const uint32_t slot_low = 0x534C5430u + n;       // "SLT0" up
      // Kinds 1 to 4 have a model of their own and clip slots. Any other kind is plain: it links
      // to the shared rigged model, has slot word 0 and gets no slots item.
      const bool rigged = a.rig_kind >= 1 && a.rig_kind <= 4;
      // A rigged model's key depends on the rig kind and not on the ship, so both ships link to
      // the same four attachment models through links of their own.
      links += "item " + hex(link) + " u64:" +
               hex(rigged ? key(0x41544D30u + a.rig_kind, kShipAttachSpace) : kShipRiggedModel) + "\n";
      // The slots are named by the low word of their key alone; the high word is the ship's space,
      // as for the attachment itself.
      attachments += "item " + hex(key(0x41540000u + n, sp)) + " u64:" + hex(link) + " u8:" + num(a.rig_kind) +
                     " u8:0 u16:" + num(a.bone) + " u32:" + hex(rigged ? slot_low : 0) + "\n";
      if (!rigged) continue;
      const std::vector<uint32_t> names = ship_rig_names(a.rig_kind - 1u);
      // The name count comes first, then one record of seven 32-bit values for each name, in the
      // order ship_rig_names gives.
      slots += "item " + hex(key(slot_low, sp)) + " u8:" + num(static_cast<uint32_t>(names.size())) + " zero:7";
      for (uint32_t h : names) slots += " u32:0 u32:" + hex(h) + " u32:0 u32:0 u32:0 f32:1 f32:0";
      // The second block is sized at 8 for each name: the 9 names of rig kind 1 give zero:72 and
      // the 34 of rig kind 4 give zero:272. It has to follow the item it belongs to.
      slots += "\nsecond zero:" + num(8 * static_cast<uint32_t>(names.size())) + "\n";
    }
  }
  std::string out = "# The ships: definitions, models, links, clip slots, nodes and the five lists.\n";
  out += defs + links + slots + nodes + points + emitters[0] + emitters[1] + emitters[2] + spinning +
         wobbling + attachments;
  return out;
}

}  // namespace content
