// Controller profiles found by model name, kept in the working key-binding
// block and written to the save image only when it changed; the prompt
// maps built at start-up.
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/math/random.h"
#include "engine/core/progress_link.h"
#include "platform/input/harness.h"
#include "tests/engine/input/fixture.h"

namespace h = plat::harness;
using inputtest::InputTest;
using inputtest::di_device;

namespace {

// The save image as the progress link shows it to input.
i32 g_save_state = 0;
// Serves both ways: input compares its working block with these bytes and writes the new block
// into them when it saves.
u8 g_saved_block[sizeof(KeyBindingBlock)];
int g_saves = 0;

class ProfileTest : public InputTest {
 protected:
  void SetUp() override {
    // Must run first, because it puts the progress link back to its defaults and the callbacks set
    // below would be lost.
    InputTest::SetUp();
    g_save_state = 2;
    g_saves = 0;
    // The saved copy starts equal to the working block, so a save counted later comes from a
    // change made during the test.
    std::memcpy(g_saved_block, &g_input_key_bindings, sizeof(g_saved_block));
    // The callbacks read the globals at each call, so a test can change the save state midway.
    g_progress_link.save_state = [] { return g_save_state; };
    g_progress_link.saved_key_bindings = [] { return g_saved_block; };
    g_progress_link.save_write_begin = [] { ++g_saves; };
  }

  static const ControllerProfile& profile(u32 i) { return g_input_key_bindings.profiles[i]; }
};

bool masks_equal(const ControllerProfile& p, const u32 (&masks)[kInputControls]) {
  // The parameter is a reference to the array, so sizeof covers the whole table of masks and not
  // just a pointer.
  return std::memcmp(p.masks, masks, sizeof(masks)) == 0;
}

}  // namespace

// A row's map is a base set of icons, with the guitar overrides laid over it when the row is a
// guitar. In row 5, entry 5 shows the override's 47 while entry 16 keeps 30 from the base.
TEST_F(ProfileTest, PromptMapsTakeTheGuitarOverridesOverTheirBaseSet) {
  struct Case {
    u32 row;
    u32 entry;
    u8 icon;
    const char* what;
  };
  const Case cases[] = {
      {5, 5, 47, "fire on an XInput guitar: the green fret"},
      {5, 16, 30, "an XInput guitar keeps set 1 where no override"},
      {4, 5, 27, "an XInput pad: set 1"},
      {1, 16, 0, "set 0 has no entry 16"},
      {6, 9, 16, "a Console-3 guitar keeps set 0 under the overrides"},
      {8, 13, 168, "a kind-2 guitar keeps set 3"},
      {8, 4, 49, "and takes the override"},
      {9, 31, 53, "the Wii guitar's stick up"},
      {2, 12, 169, "the Wii remote"},
      {0, 4, 181, "the generic set numbers its buttons"},
      {0, 23, 200, "up to the last pad bit"},
      {0, 24, 0, "and has no stick glyphs"},
  };
  for (const Case& c : cases) {
    const u8* map = input_prompt_map_for_row(c.row);
    ASSERT_NE(map, nullptr) << c.what;
    EXPECT_EQ(map[c.entry], c.icon) << c.what;
  }
  // Kind -1 has no base: only the overrides.
  const u8* alone = input_button_map_get(kPromptGuitarMapBase - 1);
  // 47 is the same override that row 5 shows. Entry 9 has no override and no base to fall back on,
  // so it reads 0.
  EXPECT_EQ(alone[5], 47);
  EXPECT_EQ(alone[9], 0);
  // Valid rows end at kDeviceTypeRows - 1; the count itself is already out of range and gives
  // null.
  EXPECT_EQ(input_prompt_map_for_row(kDeviceTypeRows), nullptr);
  for (u32 m = 0; m < kButtonMaps; ++m) EXPECT_EQ(input_button_map_get(m)[kButtonMapFlag], 0) << m;
}

// The guitar in slot 0 gets its map within one frame, without a profile being assigned. The empty
// slot 1 stays null, and the receivers' reset clears slot 0 again.
TEST_F(ProfileTest, ASlotsPromptMapFollowsItsDeviceUntilTheReset) {
  h::xinput_connect(0, h::PadKind::Guitar6);
  frame();
  EXPECT_EQ(g_input_slot_prompt_map[0], input_button_map_get(kPromptGuitarMapBase + 1));
  EXPECT_EQ(g_input_slot_prompt_map[1], nullptr);
  input_receivers_reset();
  EXPECT_EQ(g_input_slot_prompt_map[0], nullptr);
}

// The pad is connected from the start, so only the save state holds assignment back. States 0 and
// 1 leave the slot at -1 and the profile count at 0; state 2 creates profile 0 and saves once.
TEST_F(ProfileTest, NothingIsAssignedBeforeTheSaveImageIsInMemory) {
  h::xinput_connect(0, h::PadKind::Gamepad);
  frame();
  for (const i32 state : {0, 1}) {
    g_save_state = state;
    input_profiles_assign();
    EXPECT_EQ(g_input_slot_profile[0], -1) << state;
    EXPECT_EQ(g_input_key_bindings.profile_count, 0u) << state;
  }
  EXPECT_EQ(g_saves, 0);
  g_save_state = 2;
  input_profiles_assign();
  EXPECT_EQ(g_input_slot_profile[0], 0);
  EXPECT_STREQ(profile(0).device_name, "XInput_Gamepad");
  EXPECT_TRUE(masks_equal(profile(0), kInputPadDefaultMasks));
  EXPECT_EQ(profile(0).guitar_flag, 0);
  EXPECT_EQ(g_saves, 1);
  // The save brings the two blocks level again, which is why the next call with the same devices
  // writes nothing.
  EXPECT_EQ(std::memcmp(g_saved_block, &g_input_key_bindings, sizeof(g_saved_block)), 0);
  // The same devices again: nothing changed, no save.
  frame();
  input_profiles_assign();
  EXPECT_EQ(g_saves, 1);
  // Only a key binding changes here, not a profile, yet it leads to a save: the check covers the
  // keys as well.
  g_input_key_bindings.primary[2][0] = 'J';
  input_profiles_assign();
  EXPECT_EQ(g_saves, 2) << "a changed key is saved";
}

// Each call takes one off the hold and does nothing else while it lasts. From 2, the first two
// calls bring it to 0 without assigning, and the third gives the slot its profile.
TEST_F(ProfileTest, TheHoldCountdownPausesAssignment) {
  h::xinput_connect(0, h::PadKind::Gamepad);
  frame();
  g_input_profile_hold = 2;
  input_profiles_assign();
  input_profiles_assign();
  EXPECT_EQ(g_input_slot_profile[0], -1);
  EXPECT_EQ(g_input_profile_hold, 0);
  input_profiles_assign();
  EXPECT_EQ(g_input_slot_profile[0], 0);
}

TEST_F(ProfileTest, OneModelNameSharesOneProfile) {
  h::xinput_connect(0, h::PadKind::Gamepad);
  h::xinput_connect(1, h::PadKind::Gamepad);
  // A guitar (by its product word) and a plain pad under the same name.
  h::di_attach(di_device(1, 0x12BA, 0x0200, "Twin Model"));
  h::di_attach(di_device(2, 0x1234, 0x0001, "Twin Model"));
  frames(2);
  // DirectInput devices take slots from 4 up. The first is recognised as row 6 by its vendor and
  // product words, although both devices report the same name, so the case really has two kinds
  // sharing one profile.
  ASSERT_EQ(input_slot_device_type(4), 6);
  ASSERT_EQ(input_slot_device_type(5), 0);
  input_profiles_assign();
  EXPECT_EQ(g_input_key_bindings.profile_count, 2u);
  EXPECT_EQ(g_input_slot_profile[0], 0);
  EXPECT_EQ(g_input_slot_profile[1], 0);
  EXPECT_EQ(g_input_slot_profile[4], 1);
  EXPECT_EQ(g_input_slot_profile[5], 1);
  EXPECT_STREQ(profile(1).device_name, "Twin Model");
  EXPECT_EQ(profile(1).guitar_flag, 1) << "made for the guitar, the first slot of the name";
  EXPECT_TRUE(masks_equal(profile(1), kInputGuitarDefaultMasks));
  // Slot 4 stored row 6 here and slot 5 then replaced it with 0. The prompt map is kept for each
  // slot, so slot 4 still shows the guitar's icons.
  EXPECT_EQ(g_input_profile_rows[1], 0) << "the row of the slot that took it last";
  EXPECT_EQ(g_input_slot_prompt_map[4], input_prompt_map_for_row(6));
}

// Profiles are numbered in slot order, not in the order of plugging in: the stick is attached
// first, but the guitar in slot 0 gets profile 0 and the stick in slot 4 gets profile 1.
TEST_F(ProfileTest, DefaultsFollowTheKindOfDevice) {
  h::di_attach(di_device(1, 0x1234, 0x0001, "Plain Stick"));
  h::xinput_connect(0, h::PadKind::Guitar6);
  frames(2);
  input_profiles_assign();
  ASSERT_EQ(g_input_slot_profile[0], 0);
  ASSERT_EQ(g_input_slot_profile[4], 1);
  EXPECT_STREQ(profile(0).device_name, "XInput_Guitar");
  EXPECT_TRUE(masks_equal(profile(0), kInputGuitarDefaultMasks));
  EXPECT_TRUE(masks_equal(profile(1), kInputGenericDefaultMasks));
  EXPECT_EQ(profile(1).guitar_flag, 0);
}

// The assigned guitar profile sends fire through control 11: strum up and
// down, which a pad reports as the d-pad.
TEST_F(ProfileTest, AGuitarProfileFiresOnStrumUpAndDown) {
  h::xinput_connect(0, h::PadKind::Guitar6);
  frame();
  input_profiles_assign();
  ASSERT_EQ(g_input_slot_profile[0], 0);
  const InputBinding fire = input_control_binding(2, false, true);
  ASSERT_TRUE(input_action_set(19, &fire, 1));
  bind_player(0, {0});
  u32 reader = 0;
  u32 presses = 0;
  auto reads = [&] { presses = input_action_value(&reader, g_input_game_claim, 19, 0); };
  // Two idle frames let the action ask for its codes before the first button goes down.
  frames(2, reads);
  for (const WORD button : {XINPUT_GAMEPAD_DPAD_UP, XINPUT_GAMEPAD_DPAD_DOWN}) {
    h::xinput_hold(0, button, true);
    frame(reads);
    EXPECT_EQ(presses, 1u) << button;
    // Released and sampled for a frame, so the next button counts as a new press.
    h::xinput_hold(0, button, false);
    frame(reads);
  }
  h::xinput_hold(0, XINPUT_GAMEPAD_A, true);
  frame(reads);
  EXPECT_EQ(presses, 0u) << "the green fret is not fire on this guitar's profile";
}

// All eight profiles are taken by names that do not match the pad, so the new model has to replace
// one. The others must keep their names and the count stays at its limit.
TEST_F(ProfileTest, ANinthModelReplacesTheProfileOfTheGlobalDraw) {
  KeyBindingBlock& b = g_input_key_bindings;
  for (u32 i = 0; i < kInputProfiles; ++i) {
    std::memset(&b.profiles[i], 0, sizeof(ControllerProfile));
    std::snprintf(b.profiles[i].device_name, sizeof(b.profiles[i].device_name), "Model %u", i);
  }
  b.profile_count = kInputProfiles;
  g_frame.random = RandState{0x12345678u, 0x9ABCDEF0u, 0x0F1E2D3Cu};
  // Drawing from a copy predicts the choice without moving the game's own generator. The low three
  // bits give an index from 0 to 7, one for each profile.
  RandState draw = g_frame.random;
  const u32 replaced = rand_next_u32(&draw) & 7;
  h::xinput_connect(0, h::PadKind::Gamepad);
  frame();
  input_profiles_assign();
  EXPECT_EQ(b.profile_count, kInputProfiles);
  EXPECT_EQ(g_input_slot_profile[0], static_cast<i8>(replaced));
  EXPECT_STREQ(profile(replaced).device_name, "XInput_Gamepad");
  for (u32 i = 0; i < kInputProfiles; ++i) {
    if (i == replaced) continue;
    EXPECT_EQ(std::string(profile(i).device_name), "Model " + std::to_string(i));
  }
  EXPECT_EQ(g_frame.random.s1, draw.s1) << "one draw taken";
  // Found by name from now on: no further draw.
  input_profiles_assign();
  EXPECT_EQ(g_frame.random.s1, draw.s1);
}

// A damaged block from the save image: the count reads as eight and a name
// without its NUL is cut at 127 characters, so it still matches its model.
TEST_F(ProfileTest, ADamagedBlockIsReadWithinItsBounds) {
  KeyBindingBlock& b = g_input_key_bindings;
  b.profile_count = 200;
  // Fills all 128 bytes and so leaves no NUL: profile 0 is all 'a', profile 1 all 'b', profile 2
  // all 'c'. A device named with 127 'c' can match only profile 2, and only once its last byte is
  // cut.
  for (u32 i = 0; i < kInputProfiles; ++i) std::memset(b.profiles[i].device_name, 'a' + i, 128);
  const std::string long_name(127, 'c');
  h::di_attach(di_device(1, 0x1234, 0x0001, long_name));
  frames(2);
  ASSERT_EQ(input_slot_device_type(4), 0);
  input_profiles_assign();
  EXPECT_EQ(b.profile_count, kInputProfiles);
  EXPECT_EQ(g_input_slot_profile[4], 2) << "the profile of the cut name";
  EXPECT_EQ(profile(2).device_name[127], '\0');
  EXPECT_EQ(g_saves, 1) << "the mended block is saved";
}

// The guitar flag set on a plain pad's profile: fire reads control 11's
// d-pad up and down, action 21 control 13's triggers.
TEST_F(ProfileTest, APadProfileWithTheGuitarFlagTakesTheGuitarControls) {
  h::xinput_connect(0, h::PadKind::Gamepad);
  frame();
  input_profiles_assign();
  ASSERT_EQ(g_input_slot_profile[0], 0);
  // Only the flag changes; the masks stay those made for a plain pad. What differs below therefore
  // comes from the flag alone.
  g_input_key_bindings.profiles[0].guitar_flag = 1;
  input_game_actions_init();
  bind_player(0, {0});
  u32 reader = 0;
  u32 fire = 0;
  u32 second = 0;
  auto reads = [&] {
    fire = input_action_value(&reader, g_input_game_claim, 19, 0);
    second = input_action_value(&reader, g_input_game_claim, 21, 0);
  };
  frames(2, reads);
  struct Case {
    WORD button;  // 0: the left trigger
    u32 fire;
    u32 second;
  };
  // A, Y and the right shoulder move neither action, because with the flag set both are read from
  // the guitar controls.
  const Case cases[] = {{XINPUT_GAMEPAD_DPAD_UP, 1, 0},
                        {XINPUT_GAMEPAD_DPAD_DOWN, 1, 0},
                        {XINPUT_GAMEPAD_A, 0, 0},
                        {XINPUT_GAMEPAD_Y, 0, 0},
                        {XINPUT_GAMEPAD_RIGHT_SHOULDER, 0, 0},
                        {0, 0, 1}};
  for (const Case& c : cases) {
    if (c.button != 0) {
      h::xinput_hold(0, c.button, true);
    } else {
      h::xinput_axis(0, h::PadAxis::LT, 255);
    }
    frame(reads);
    EXPECT_EQ(fire, c.fire) << c.button;
    EXPECT_EQ(second, c.second) << c.button;
    // Letting go and running one more frame makes every case start from rest, so each value is a
    // fresh press.
    if (c.button != 0) {
      h::xinput_hold(0, c.button, false);
    } else {
      h::xinput_axis(0, h::PadAxis::LT, 0);
    }
    frame(reads);
  }
}

// DirectInput re-scans wait while a single player plays on a pad, and run
// on their schedule otherwise.
TEST_F(ProfileTest, ASinglePlayerOnAPadHoldsTheRescans) {
  struct Case {
    std::vector<u8> player0;
    std::vector<u8> player1;
    bool scans;
  };
  // Only the first case has exactly one player, and that player on a pad. The keyboard, a second
  // player or no player at all each keep the schedule running.
  const Case cases[] = {
      {{0}, {}, false}, {{kSlotKeyboard}, {}, true}, {{0}, {kSlotKeyboard}, true}, {{}, {}, true}};
  h::xinput_connect(0, h::PadKind::Gamepad);
  frame();
  for (const Case& c : cases) {
    for (u32 p = 0; p < 2; ++p) {
      PlayerDevices& rec = g_input_players[p];
      rec = PlayerDevices{};
      for (const u8 s : p == 0 ? c.player0 : c.player1) {
        rec.mask = static_cast<u16>(rec.mask | (1u << s));
        rec.slots[rec.count++] = s;
      }
    }
    // Runs once before the readings are taken, so the baseline already reflects this case's
    // players.
    input_profiles_assign();
    const int scans = h::di_scans();
    const u32 countdown = input_dinput_rescan_countdown();
    for (int f = 0; f < 5; ++f) {
      frame();
      input_profiles_assign();
    }
    // A changed countdown counts as well as a scan, so the schedule shows as running even if no
    // scan falls within the five frames.
    const bool moved = h::di_scans() != scans || input_dinput_rescan_countdown() != countdown;
    EXPECT_EQ(moved, c.scans) << c.player0.size() << " " << c.player1.size();
  }
}
