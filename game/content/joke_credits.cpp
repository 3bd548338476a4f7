#include "game/content/joke_credits.h"

#include <cstring>

// Every name here is made up.
const JokeRole kJokeRoleTable[kJokeRoles] = {
    {"Fake_President", "President of Pretend Affairs", "Odalys Quenneford"},
    {"Fake_VicePresident", "Vice President of Almost", "Brannoc Tivelli"},
    {"Fake_ChiefDaydreamer", "Chief Daydreamer", "Maelis Orrowin"},
    {"Fake_HeadOfSnacks", "Head of Snacks", "Ferrin Adamacy"},
    {"Fake_CoffeeAlchemist", "Coffee Alchemist", "Juno Palavecke"},
    {"Fake_NapCoordinator", "Nap Coordinator", "Tobiah Wrensmere"},
    {"Fake_PixelWrangler", "Pixel Wrangler", "Kessa Lumbardine"},
    {"Fake_BeatCounter", "Official Beat Counter", "Orrin Vasquell"},
    {"Fake_RewindTechnician", "Rewind Technician", "Pell Dunmarrow"},
    {"Fake_ForwardTechnician", "Forward Technician", "Ysolde Crane-Abbit"},
    {"Fake_LaneSweeper", "Lane Sweeper", "Durran Mosslecott"},
    {"Fake_RigWhisperer", "Rig Whisperer", "Alvane Tessery"},
    {"Fake_SparkInspector", "Spark Inspector", "Corwen Halliday-Brisk"},
    {"Fake_FlashPhotographer", "Flash Photographer", "Mira Colbanet"},
    {"Fake_ShakeConsultant", "Camera Shake Consultant", "Jory Fenwhistle"},
    {"Fake_RumbleEngineer", "Rumble Engineer", "Tamsin Ordway"},
    {"Fake_GravityDenier", "Gravity Denier", "Bexley Aurander"},
    {"Fake_ClockWinder", "Clock Winder", "Hesper Nollingham"},
    {"Fake_TimeKeeper", "Keeper of Spare Seconds", "Quill Ravensdale"},
    {"Fake_CableUntangler", "Cable Untangler", "Linnea Sorrowby"},
    {"Fake_ButtonPresser", "Senior Button Presser", "Gideon Marlowe-Fitch"},
    {"Fake_ButtonPresserJunior", "Junior Button Presser", "Pip Marlowe-Fitch"},
    {"Fake_SoundCheck", "One Two One Two", "Arlo Venterra"},
    {"Fake_EchoDepartment", "Echo Department", "Sable Kittering"},
    {"Fake_EchoDepartmentEcho", "Echo Department (Echo)", "Sable Kittering"},
    {"Fake_StarPolisher", "Star Polisher", "Noor Halvarsen"},
    {"Fake_CometCounter", "Comet Counter", "Ezra Pellingham"},
    {"Fake_PlanetHandler", "Planet Handler", "Rue Castellane"},
    {"Fake_Navigator", "Navigator (Mostly Lost)", "Wynn Tarrowfield"},
    {"Fake_MapFolder", "Map Folder", "Delphine Oakhurst"},
    {"Fake_ParadoxLawyer", "Paradox Lawyer", "Cassius Brimmelow"},
    {"Fake_FutureSelf", "Played by Their Future Self", "Idris Vantongeren"},
    {"Fake_PastSelf", "Played by Their Past Self", "Idris Vantongeren"},
    {"Fake_Understudy", "Understudy to the Understudy", "Marigold Fenn"},
    {"Fake_StuntShip", "Stunt Ship", "Vessel No. 7"},
    {"Fake_StuntShipDouble", "Stunt Ship Double", "Vessel No. 8"},
    {"Fake_CateringInSpace", "Catering in Space", "Olwen Brackenridge"},
    {"Fake_PlantWaterer", "Office Plant Waterer", "Fitz Amberlane"},
    {"Fake_PlantItself", "The Office Plant", "Ficus"},
    {"Fake_HoldMusic", "Hold Music Composer", "Ansel Quarrington"},
    {"Fake_Accountant", "Accountant of Imaginary Money", "Greta Vollmering"},
    {"Fake_LoreKeeper", "Keeper of Lore Nobody Asked For", "Benedikt Sallow"},
    {"Fake_Apologist", "Chief Apologist", "Rosalind Merriwether"},
    {"Fake_BugCatcher", "Bug Catcher (With a Net)", "Tiberius Quale"},
    {"Fake_BugReleaser", "Bug Releaser", "Tiberius Quale"},
    {"Fake_Intern", "Intern of the Month", "Lumi Garrowby"},
    {"Fake_NobodyInParticular", "Nobody in Particular", "Anonymous Jones"},
};

namespace {

constexpr char kHeading[] = "<size*3>The Pretend Crew</size>\n";

// Appends [text, text + n) when it fits (the NUL kept in reserve).
bool put(char* out, u32 capacity, u32* at, const char* text, u32 n) {
  if (*at + n + 1 > capacity) return false;
  std::memcpy(out + *at, text, n);
  *at += n;
  out[*at] = '\0';
  return true;
}
bool put(char* out, u32 capacity, u32* at, const char* text) {
  return put(out, capacity, at, text, static_cast<u32>(std::strlen(text)));
}

}  // namespace

u32 joke_block_markup(char* out, u32 capacity) {
  if (out == nullptr || capacity == 0) return 0;
  u32 at = 0;
  out[0] = '\0';
  bool ok = put(out, capacity, &at, kHeading);
  for (const JokeRole& r : kJokeRoleTable) {
    ok = ok && put(out, capacity, &at, "<color=1,1,0>{") && put(out, capacity, &at, r.key) &&
         put(out, capacity, &at, "}</color>  ") && put(out, capacity, &at, r.name) && put(out, capacity, &at, "\n");
  }
  if (ok) return at;
  out[0] = '\0';
  return 0;
}

const JokeRole* joke_role_find(const char* name, u32 length) {
  for (const JokeRole& r : kJokeRoleTable) {
    if (std::strlen(r.key) == length && std::memcmp(r.key, name, length) == 0) return &r;
  }
  return nullptr;
}

u32 joke_block_expand(const char* markup, char* out, u32 capacity, u32* tokens_resolved) {
  if (markup == nullptr || out == nullptr || capacity == 0) return 0;
  u32 at = 0;
  u32 resolved = 0;
  out[0] = '\0';
  const char* p = markup;
  while (*p != '\0') {
    const char* close = *p == '{' ? std::strchr(p, '}') : nullptr;
    const JokeRole* role = close != nullptr ? joke_role_find(p + 1, static_cast<u32>(close - p - 1)) : nullptr;
    bool ok = false;
    if (role != nullptr) {
      ok = put(out, capacity, &at, role->role);
      ++resolved;
      p = close + 1;
    } else {
      ok = put(out, capacity, &at, p, 1);
      ++p;
    }
    if (!ok) {
      out[0] = '\0';
      return 0;
    }
  }
  if (tokens_resolved != nullptr) *tokens_resolved = resolved;
  return at;
}

f32 joke_block_height(u32 lines) { return kJokeHeadingHeight + kJokeLineHeight * static_cast<f32>(lines); }

f32 joke_block_stop_time(f32 h) {
  const f32 brake = 1370.0f - 0.98f * h;
  if (!(brake > 0.0f)) return 1e30f;
  return 1.8f + 7080.5f / brake;
}
