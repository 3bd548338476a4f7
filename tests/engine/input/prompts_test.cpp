// Button prompts: the text of a control for the device in use (a pad's
// glyph, a stick direction's name, a device button's number, a key) and the
// tokens that expand to it.
#include <cstring>
#include <string>

#include "engine/core/progress_link.h"
#include "engine/text/icons.h"
#include "engine/text/tokens.h"
#include "platform/input/harness.h"
#include "tests/engine/input/fixture.h"

namespace h = plat::harness;
using inputtest::InputTest;
using inputtest::di_device;

namespace {

// The icons the text layer holds here; every other number is absent.
constexpr u32 kIcons[] = {9, 27, 47, 52};

const char* g_device_button_text = "Button %d";

const char* prompt_text(u32 id) {
  static char stick[16];
  if (id == kPromptTextDeviceButton) return g_device_button_text;
  if (id >= 98 && id <= 105) {
    std::snprintf(stick, sizeof(stick), "stick-%u", id);
    return stick;
  }
  return nullptr;
}

i32 g_prompts_save_state = 2;
u8 g_prompts_saved_block[sizeof(KeyBindingBlock)];

// The devices a case plugs in; the single player plays on `slot` unless
// the keyboard is named.
enum class Device { XInputPad, XInputGuitar, GenericDi, Console3Di };

class PromptTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    text_cache_init();
    for (const u32 n : kIcons) text_icon_record(n)->name_hash = 0x1000u + n;
    g_input_prompt_text = prompt_text;
    g_device_button_text = "Button %d";
    g_prompts_save_state = 2;
    std::memcpy(g_prompts_saved_block, &g_input_key_bindings, sizeof(g_prompts_saved_block));
    g_progress_link.save_state = [] { return g_prompts_save_state; };
    g_progress_link.saved_key_bindings = [] { return g_prompts_saved_block; };
  }
  void TearDown() override {
    g_input_prompt_text = nullptr;
    text_cache_reset();
    InputTest::TearDown();
  }

  // Plugs the device in and gives it its profile; returns its slot.
  u32 plug(Device d) {
    switch (d) {
      case Device::XInputPad:
        h::xinput_connect(0, h::PadKind::Gamepad);
        break;
      case Device::XInputGuitar:
        h::xinput_connect(0, h::PadKind::Guitar6);
        break;
      case Device::GenericDi:
        h::di_attach(di_device(1, 0x1234, 0x0001, "Plain Stick"));
        break;
      case Device::Console3Di: {
        h::DiDeviceDesc desc = di_device(1, 0x054C, 0x0268, "PLAYSTATION(R)3 Controller");
        desc.axes = {"x", "y", "z", "rx", "ry", "rz"};  // what its row's format needs
        h::di_attach(desc);
        break;
      }
    }
    frames(2);
    input_profiles_assign();
    return d == Device::XInputPad || d == Device::XInputGuitar ? 0u : 4u;
  }

  static std::string prompt(u32 control, bool fixed_keys = false) {
    char text[kPromptTextCapacity];
    const u32 length = input_prompt_for_control(control, fixed_keys, text, sizeof(text));
    EXPECT_EQ(length, std::strlen(text));
    return text;
  }
};

TEST_F(PromptTest, AControlShowsTheTextOfItsDeviceInUse) {
  struct Case {
    Device device;
    i32 row;
    bool on_pad;      // the single player plays on it (else on the keyboard)
    i8 guitar_flag;   // -1: as the profile was made
    u8 override_row;  // 255: none
    u32 control;
    bool fixed_keys;
    const char* text;
    const char* what;
  };
  const Case cases[] = {
      {Device::XInputGuitar, 5, true, 0, 255, 2, false, "<icon=#47>", "fire on an XInput guitar: the green fret"},
      {Device::XInputGuitar, 5, true, -1, 255, 2, false, "<icon=#52>",
       "with the guitar flag fire is control 11's strum"},
      {Device::XInputPad, 4, true, -1, 255, 0, false, "stick-101", "up's highest bit is stick 0 up"},
      {Device::XInputPad, 4, true, -1, 255, 2, false, "<icon=#27>", "fire on a pad: A"},
      {Device::XInputPad, 4, true, -1, 1, 2, false, "<icon=#9>", "the override's glyphs"},
      {Device::XInputPad, 4, false, -1, 255, 0, false, "<icon=key_up>", "no pad used: the saved key"},
      {Device::XInputPad, 4, false, -1, 255, 14, true, "<icon=key_left>", "no pad used: the fixed key"},
      {Device::GenericDi, 0, true, -1, 255, 2, false, "Button 4", "a DirectInput bit without icon: its number"},
      {Device::Console3Di, 1, true, -1, 255, 11, false, "", "a bit the row maps to no device button: nothing"},
      {Device::XInputPad, 4, true, -1, 255, 5, false, "", "no mask and no key: nothing"},
      {Device::XInputPad, 4, true, -1, 255, kInputControls, false, "", "not a control"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h::input_reset();
    restart_input();
    const u32 slot = plug(c.device);
    ASSERT_GE(g_input_slot_profile[slot], 0);
    ASSERT_EQ(input_slot_device_type(slot), c.row);
    if (c.guitar_flag >= 0) {
      g_input_key_bindings.profiles[g_input_slot_profile[slot]].guitar_flag = static_cast<u8>(c.guitar_flag);
    }
    bind_player(0, {static_cast<u8>(c.on_pad ? slot : kSlotKeyboard)});
    g_input_prompt_override = c.override_row;
    EXPECT_EQ(prompt(c.control, c.fixed_keys), c.text);
  }
}

// One pad bit of a device row, as the device diagram's labels read it.
TEST_F(PromptTest, ABindingTextIsTheRowsGlyphStickNameOrButtonNumber) {
  const u32 fire = 31u - static_cast<u32>(__builtin_clz(kInputPadDefaultMasks[2]));
  struct Case {
    u32 row;
    u32 bit;
    std::string text;
  };
  const Case cases[] = {
      {4, fire, "<icon=#27>"},
      {4, 27, "stick-101"},
      {0, fire, "Button " + std::to_string(input_device_button_index(0, fire))},
      {255, fire, ""},
      {kDeviceTypeRows, fire, ""},
      {4, kPromptEntries, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + " bit " + std::to_string(c.bit));
    char text[kPromptTextCapacity];
    EXPECT_EQ(input_binding_text(c.row, text, sizeof(text), c.bit), c.text.size());
    EXPECT_EQ(std::string(text), c.text);
  }
  char small[4];
  EXPECT_EQ(input_binding_text(4, small, sizeof(small), fire), 3u);
  EXPECT_STREQ(small, "<ic");
}

TEST_F(PromptTest, AKeyWithoutIconShowsItsName) {
  g_input_key_bindings.primary[2][0] = 0x7C;  // F13
  EXPECT_EQ(prompt(2), "F13");
  g_input_key_bindings.primary[2][0] = 255;
  EXPECT_EQ(prompt(2), "");
}

// The menu slot's pad is shown once a pad was used, even by a player on the
// keyboard.
TEST_F(PromptTest, AUsedPadIsShownThroughTheMenuSlot) {
  const u32 slot = plug(Device::XInputPad);
  bind_player(0, {kSlotKeyboard});
  EXPECT_EQ(prompt(2), "<icon=key_space>");
  h::xinput_connect(1, h::PadKind::Gamepad);
  frames(2);
  input_profiles_assign();
  h::xinput_hold(1, XINPUT_GAMEPAD_B, true);
  frame();
  ASSERT_EQ(g_input_menu.pad_used, 1);
  ASSERT_EQ(input_menu_slot(), slot + 1);
  EXPECT_EQ(prompt(2), "<icon=#27>");
}

// The device-button text is data, not a format: its one integer
// conversion takes the number, anything else shows the bare number.
TEST_F(PromptTest, TheDeviceButtonTextIsNeverAFormat) {
  const u32 slot = plug(Device::GenericDi);
  bind_player(0, {static_cast<u8>(slot)});
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"Button %d", "Button 4"},
      {"Knopf %u", "Knopf 4"},
      {"%i%%", "4%"},
      {"%d of %d", "4"},
      {"%s", "4"},
      {"%n", "4"},
      {"50% off %d", "4"},
      {"no number", "4"},
      {"%", "4"},
      {"%%", "4"},
      {nullptr, "4"},
  };
  for (const Case& c : cases) {
    g_device_button_text = c.text;
    EXPECT_EQ(prompt(2), c.shown) << (c.text != nullptr ? c.text : "(none)");
  }
  // A long text is cut to the prompt's room.
  const std::string long_text = std::string(200, 'x') + "%d";
  g_device_button_text = long_text.c_str();
  EXPECT_EQ(prompt(2), std::string(kPromptTextCapacity - 1, 'x'));
}

TEST_F(PromptTest, TokensExpandToThePromptText) {
  text_symtab_reset(text_call_table());
  restart_input();  // the menu tokens
  input_game_actions_init();
  const u32 slot = plug(Device::XInputPad);
  bind_player(0, {static_cast<u8>(slot)});
  auto expand = [](const char* name) {
    u32 key = 0;
    for (const char* p = name; *p != 0; ++p) key = key * 33u + static_cast<u32>(*p);
    const TextTokenCallbacks* cb = text_symtab_find_callbacks(text_call_table(), key);
    EXPECT_NE(cb, nullptr) << name;
    if (cb == nullptr) return std::string();
    char text[kPromptTextCapacity] = {};
    const u32 length = cb->length(key, cb->user);
    EXPECT_EQ(cb->write(text, sizeof(text), key, cb->user), length) << name;
    EXPECT_EQ(std::strlen(text), length) << name;
    return std::string(text);
  };
  EXPECT_EQ(expand("Icon_Shoot"), "<icon=#27>");
  EXPECT_EQ(expand("Icon_Shoot"), prompt(2));
  EXPECT_EQ(expand("Icon_Select"), "<icon=#27>") << "select is A on the pad";
  // The menu's select action: A on the menu slot's pad, the key without one.
  const TextTokenCallbacks* select = text_symtab_find_callbacks(text_call_table(), 0x114D5B1Du);
  ASSERT_NE(select, nullptr);
  char text[kPromptTextCapacity] = {};
  select->write(text, sizeof(text), 0x114D5B1Du, select->user);
  EXPECT_STREQ(text, "<icon=#27>");
  h::xinput_disconnect(0);
  input_receivers_reset();
  frames(1);
  select->write(text, sizeof(text), 0x114D5B1Du, select->user);
  EXPECT_STREQ(text, "<icon=key_num_enter>");
  EXPECT_EQ(select->length(0x114D5B1Du, select->user), std::strlen("<icon=key_num_enter>"));
}

}  // namespace
