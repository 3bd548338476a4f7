// Scripted devices through the pad layer: XInput users, DirectInput devices
// with the known-device table, the raw-HID guitar, the WMI test and the Wii
// remote, as the input stand-in plays them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/common/script.h"
#include "platform/input/harness.h"
#include "platform/kernel/harness.h"
#include "platform/ui/harness.h"
#include "tests/engine/input/fixture.h"

namespace {

using inputtest::InputTest;
namespace h = plat::harness;

// Only the start of an entry is compared, so a prefix without its argument counts every variant:
// "wii SetReportType" takes in both 0x31 and 0x35.
int log_count(const std::string& prefix) {
  int n = 0;
  for (const std::string& e : h::input_log()) n += e.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
  return n;
}

h::DiDeviceDesc desc(unsigned id, WORD vendor, WORD product, const char* name, std::vector<std::string> axes,
                     int buttons, int hats = 1) {
  h::DiDeviceDesc s;
  s.id = id;
  // The id goes into the first field and the last byte, so devices with different ids get
  // different GUIDs. Two devices sharing one could not be told apart by it.
  s.guid = GUID{0x1000u + id, 1, 2, {3, 4, 5, 6, 7, 8, 9, static_cast<uint8_t>(id)}};
  s.vendor = vendor;
  s.product = product;
  s.name = name;
  s.axes = std::move(axes);
  s.buttons = buttons;
  s.hats = hats;
  return s;
}

using PadTest = InputTest;

TEST_F(PadTest, XinputPadAndGuitarFillTheirSlotsWithTheirRows) {
  plat::ScriptBuilder s;
  s.at(1).pad(0).connect("gamepad");
  s.at(1).pad(0).hold({"A", "START"});
  s.at(1).pad(0).axis("lx", -32768);
  // 31 is the first trigger value above the threshold of 30. That one step, 1 / 225, is enough to
  // set the LT button bit checked below.
  s.at(1).pad(0).axis("lt", 31);
  s.at(1).pad(2).connect("guitar6", false);
  // 8689 is the right stick's dead zone and 32767 - 8689 = 24078 the range beyond it, so half of
  // that range, 12039 steps past the edge, has to read as 0.5.
  s.at(1).pad(2).axis("ry", 8689 + 24078 / 2);
  ASSERT_TRUE(s.install());
  frame();
  const PadSlot& pad = g_pad_slots[0];
  ASSERT_TRUE(pad.connected);
  EXPECT_EQ(pad.current.buttons, (1u << kPadA) | (1u << kPadStart) | (1u << kPadLT));
  EXPECT_EQ(pad.current.analog[kPadA], 1.0f);
  EXPECT_FLOAT_EQ(pad.current.analog[kPadLT], 1.0f / 225.0f);
  EXPECT_EQ(pad.current.sticks[0].raw_x, -1.0f);
  EXPECT_EQ(pad.current.can_rumble, 1);
  EXPECT_EQ(pad.current.extra[0], 0.0f);
  EXPECT_EQ(input_slot_device_type(0), 4);
  const PadSlot& guitar = g_pad_slots[2];
  ASSERT_TRUE(guitar.connected);
  EXPECT_EQ(input_slot_device_type(2), 5);
  EXPECT_EQ(guitar.current.can_rumble, 0) << "capabilities without a left motor";
  EXPECT_NEAR(guitar.current.extra[0], 0.5f, 1e-4f) << "the tilt is the right stick's y";
  EXPECT_FALSE(g_pad_slots[1].connected);
  EXPECT_EQ(input_slot_device_type(1), -1);
  // Slot words follow the rows; the keyboard ends the list of everyone.
  EXPECT_EQ(g_slot_device_words[2][0], 5);
  EXPECT_EQ(g_slot_device_words[2][1], 1);
  // 255 is the word of a slot without a device, where input_slot_device_type gives -1.
  EXPECT_EQ(g_slot_device_words[1][0], 255);
  const PlayerDevices& all = g_input_players[2];
  ASSERT_EQ(all.count, 3);
  EXPECT_EQ(all.slots[0], 0);
  EXPECT_EQ(all.slots[1], 2);
  EXPECT_EQ(all.slots[2], kSlotKeyboard);
  // The mask has one bit per listed slot: 1 for slot 0, 4 for slot 2 and 0x100 for the keyboard.
  EXPECT_EQ(all.mask, 0x105);
}

TEST_F(PadTest, TheMenuSlotIsTheFirstPadThenTheOneLastTouched) {
  h::xinput_connect(2, h::PadKind::Gamepad);
  h::xinput_connect(3, h::PadKind::Gamepad);
  frame();
  // Nothing has been touched yet, so the lowest connected slot is taken and pad_used stays 0.
  // Being connected alone does not count as use.
  EXPECT_EQ(g_input_menu.menu_slot, 2);
  EXPECT_EQ(g_input_menu.first_pad_seen, 1);
  EXPECT_EQ(g_input_menu.pad_used, 0);
  h::xinput_axis(3, h::PadAxis::RX, 32767);  // a stick past 0.8 counts as a touch
  frame();
  EXPECT_EQ(g_input_menu.menu_slot, 3);
  EXPECT_EQ(g_input_menu.pad_used, 1);
  // Pad 3's stick is still pushed over, so both pads count as touched in this frame. The lower
  // slot wins, although slot 3 held the menu until now.
  h::xinput_hold(2, XINPUT_GAMEPAD_B, true);
  frame();
  EXPECT_EQ(g_input_menu.menu_slot, 2) << "the first touched slot of the frame";
}

TEST_F(PadTest, AFailingXinputCallDisconnectsTheSlotForOneFrame) {
  h::xinput_connect(1, h::PadKind::Gamepad);
  frame();
  EXPECT_TRUE(g_pad_slots[1].connected);
  // The pad stays plugged in and just one call fails. The slot is polled again in the next frame,
  // so it comes back without a new connect event.
  h::xinput_fail(1, false, 1);
  frame();
  EXPECT_FALSE(g_pad_slots[1].connected);
  frame();
  EXPECT_TRUE(g_pad_slots[1].connected);
}

TEST_F(PadTest, RumbleDrivesTheRightMotorOnly) {
  h::xinput_connect(3, h::PadKind::Gamepad);
  input_set_rumble(3, 1.0f);
  EXPECT_EQ(h::xinput_vibration(3).wLeftMotorSpeed, 0);
  EXPECT_EQ(h::xinput_vibration(3).wRightMotorSpeed, 65535);
  input_set_rumble(3, 0.5f);
  // 0.5 * 65535 = 32767.5, and the fraction is dropped rather than rounded up.
  EXPECT_EQ(h::xinput_vibration(3).wRightMotorSpeed, 32767);
  EXPECT_TRUE(h::input_log_has("XInputSetState 3 0 32767"));
}

TEST_F(PadTest, OptionBitNineEmptiesEveryPadButKeepsItConnected) {
  h::xinput_connect(0, h::PadKind::Gamepad);
  h::xinput_hold(0, XINPUT_GAMEPAD_A, true);
  h::xinput_axis(0, h::PadAxis::LX, 20000);
  frame();
  EXPECT_NE(g_pad_slots[0].current.buttons, 0u);
  // The button and the stick are still held in the harness, so the empty state below can only come
  // from the option. The slot goes on counting in g_pad_connected, so the pad does not look
  // unplugged.
  inputtest::g_options = 1u << 9;
  frame();
  EXPECT_TRUE(g_pad_slots[0].connected);
  EXPECT_EQ(g_pad_slots[0].current.buttons, 0u);
  EXPECT_EQ(g_pad_slots[0].current.sticks[0].raw_x, 0.0f);
  EXPECT_EQ(g_pad_connected.count, 1);
}

TEST_F(PadTest, TheRemotesOwnIdIsNeverOpenedThroughDirectInput) {
  h::di_attach(desc(1, 0x057E, 0x0306, "Remote Controller", {"x", "y"}, 11));
  // Twelve frames take in the re-scans of frames 1 and 11, so the device has to be passed over
  // each time it is found, not just once.
  frames(12);
  EXPECT_GE(h::di_scans(), 2);
  EXPECT_EQ(h::di_devices_created(), 0);
  EXPECT_EQ(input_dinput_record_count(), 0u);
}

TEST_F(PadTest, PadsThatWmiListsAsXinputAreLeftToXinput) {
  // This entry names the same product as the second device below but has no "IG_", so being listed
  // by WMI is not enough to leave a device to XInput.
  h::wmi_entry("HID\\VID_2468&PID_1357\\7&1C8E5&0&0000");
  h::wmi_entry("USB\\VID_045E&PID_028E&IG_00\\6&2B3A&0&00");
  h::di_attach(desc(1, 0x045E, 0x028E, "Pad Controller", {"x", "y", "z", "rx", "ry"}, 10));
  h::di_attach(desc(2, 0x2468, 0x1357, "Dual Stick Pad", {"x", "y", "z", "rz"}, 12));
  // Input's start-up scanned once; this frame scans again.
  frame();
  EXPECT_EQ(h::di_devices_created(), 1);
  EXPECT_STREQ(input_dinput_record(0).product_name, "Dual Stick Pad");
  EXPECT_EQ(h::wmi_enumerations(), 2) << "one per product, then cached";
  // The next re-scan falls in these ten frames. It meets both products again and has to answer
  // from the cache, without another enumeration.
  frames(10);
  EXPECT_EQ(h::wmi_enumerations(), 2);
  EXPECT_TRUE(h::input_log_has("wmi CoSetProxyBlanket -1 3 3"));
  EXPECT_TRUE(h::input_log_has("wmi Next 20"));
}

// A DeviceID names an XInput device only with "IG_" and two fields of four
// hexadecimal digits; fields that a lax reading would take as 045e:0028 do
// not make this pad an XInput one, and nothing is read past an ID's end.
TEST_F(PadTest, MalformedDeviceIdsCountAsOtherDevices) {
  for (const char* id : {"USB\\VID_045E&PID_0028\\6&2B3A",  // no IG_
                         "USB\\VID_045E&PID_028&IG_00",     // a short product field
                         "USB\\VID_45E&PID_0028&IG_00",     // a short vendor field
                         "USB\\VID_045E&PID_28G0&IG_00",    // not hexadecimal
                         "USB\\IG_00&VID_045E",             // no product field
                         "USB\\IG_00&VID_045E&PID_28"}) {   // ends inside the field
    h::wmi_entry(id);
  }
  // One device stands against all six entries. If a single one of them were read as 045e:0028, the
  // pad would be left to XInput and the count below would be 0.
  h::di_attach(desc(1, 0x045E, 0x0028, "Pad", {"x", "y"}, 10));
  frame();
  EXPECT_EQ(h::di_devices_created(), 1);
  // The well-formed ID of the same product is recognised.
  h::input_reset();
  h::wmi_entry("USB\\VID_045E&PID_0028&IG_00\\6&2B3A");
  h::di_attach(desc(1, 0x045E, 0x0028, "Pad", {"x", "y"}, 10));
  // The same product has just been judged not to be XInput, and such answers are cached. The
  // restart has to drop that answer, or the well-formed ID would never be looked at.
  restart_input();
  EXPECT_EQ(h::di_devices_created(), 0);
}

TEST_F(PadTest, WithoutWmiEveryDeviceCountsAsOther) {
  for (const h::WmiFault fault : {h::WmiFault::Com, h::WmiFault::Locator, h::WmiFault::Connect, h::WmiFault::Class}) {
    h::input_reset();
    h::wmi_fail(fault, true);
    h::wmi_entry("USB\\VID_045E&PID_028E&IG_00\\6&2B3A&0&00");
    h::di_attach(desc(1, 0x045E, 0x028E, "Pad Controller", {"x", "y"}, 10));
    // The fault must be set before the restart, because start-up runs the first scan itself and no
    // frame follows. The pad is opened although its entry has "IG_", since each of these faults
    // stops the query before an enumeration starts.
    restart_input();
    EXPECT_EQ(h::di_devices_created(), 1) << static_cast<int>(fault);
    EXPECT_EQ(h::wmi_enumerations(), 0);
  }
}

// Another layer made the main thread's apartment multithreaded first: COM
// answers "changed mode", WMI still works, and input leaves COM alone.
TEST_F(PadTest, ComThatIsNotOursStillServesWmiAndIsNotEnded) {
  stop_input();
  // S_OK, and not S_FALSE, shows that stop_input left no COM initialisation behind on this thread.
  // The model chosen here then stays fixed until the matching CoUninitialize.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  h::wmi_entry("USB\\VID_045E&PID_028E&IG_00\\6&2B3A&0&00");
  h::di_attach(desc(1, 0x045E, 0x028E, "Pad Controller", {"x", "y"}, 10));
  input_init();
  input_receivers_reset();
  EXPECT_EQ(h::di_devices_created(), 0) << "the XInput pad was recognised through WMI";
  EXPECT_EQ(h::wmi_enumerations(), 1);
  stop_input();
  // The one count left is the test's own CoInitializeEx. Had input also called CoUninitialize for
  // the initialisation it was refused, this would be 0 and COM would be gone for its other users.
  EXPECT_EQ(plat::harness::com_balance(), 1) << "input did not end COM it had not started";
  // The test's own COM goes first, so that the input_init below can set up its own apartment again
  // and leave input running, as the test found it.
  CoUninitialize();
  input_init();
  input_receivers_reset();
}

TEST_F(PadTest, AKnownGuitarIsReadThroughItsOwnFormat) {
  h::di_attach(desc(1, 0x12BA, 0x0200,
                    "Stage Guitar for Console\xC2\xAE"
                    "3",
                    {"z"}, 13));
  frame();
  ASSERT_EQ(input_dinput_record_count(), 1u);
  const DinputRecordView r = input_dinput_record(0);
  EXPECT_EQ(r.row, 6);
  EXPECT_EQ(r.layout_flags, 2) << "the hat";
  EXPECT_EQ(r.button_count, 13);
  // The attached name holds the sign as the two UTF-8 bytes C2 AE. The record has to hold it as
  // the single byte AE, the form in which input_device_type_find knows this name.
  EXPECT_STREQ(r.product_name,
               "Stage Guitar for Console\xAE"
               "3");
  EXPECT_EQ(h::di_format_size(1), 80u);
  // Opened non-exclusive, in the background, on input's message-only window.
  const HWND hidden = h::find_window("STATIC");
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(h::message_only_windows(), 1);
  // 0xa is DISCL_BACKGROUND, 8, plus DISCL_NONEXCLUSIVE, 2.
  EXPECT_TRUE(h::input_log_has("di SetCooperativeLevel 1 0xa"));
  LONG lo = 0, hi = 0;
  ASSERT_TRUE(h::di_axis_range(1, "z", &lo, &hi));
  // The range has to be 0 to 65534 because input_axis_to_unit is built for it: 0 gives -1, 65534
  // gives 1, and the middle, 32767, falls in the dead band.
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 65534);
  h::di_set(1, "b0", 1);     // map B: device button 0 is the blue fret (X)
  h::di_set(1, "b1", 1);     // and 1 the green fret (A)
  h::di_set(1, "hat", 0);    // up
  h::di_set(1, "z", 65534);  // the whammy bar down
  frame();
  // DirectInput records fill the slots from 4 on, after the four XInput users: record 0 is slot 4,
  // record 1 slot 5.
  const PadSlot& slot = g_pad_slots[4];
  ASSERT_TRUE(slot.connected);
  EXPECT_EQ(slot.current.buttons, (1u << kPadX) | (1u << kPadA) | (1u << kPadUp));
  EXPECT_EQ(slot.current.sticks[1].raw_x, 1.0f);
  EXPECT_EQ(slot.current.sticks[0].raw_x, 0.0f);
  EXPECT_EQ(input_slot_device_type(4), 6);
  EXPECT_EQ(g_slot_device_words[4][3], 0) << "guitar kind 0";
}

TEST_F(PadTest, AKnownPadReadsItsPressureAxes) {
  h::di_attach(desc(1, 0x054C, 0x0268, "PLAYSTATION(R)3 Controller", {"x", "y", "z", "rx", "ry", "rz"}, 13));
  // The pressure axes run backwards, with 0 for fully pressed. Putting rx and ry at opposite ends
  // catches a lost inversion on both triggers, while the LT bit itself comes from button 4.
  h::di_set(1, "rx", 0);
  h::di_set(1, "ry", 65534);
  h::di_set(1, "x", 0);
  h::di_set(1, "b4", 1);  // map A: LT
  frame();
  const PadSlot& slot = g_pad_slots[4];
  ASSERT_TRUE(slot.connected);
  EXPECT_EQ(input_dinput_record(0).row, 1);
  EXPECT_EQ(slot.current.analog[kPadLT], 1.0f) << "a pressure axis at 0 is fully pressed";
  EXPECT_EQ(slot.current.analog[kPadRT], 0.0f) << "and at 65534 released";
  EXPECT_EQ(slot.current.buttons, 1u << kPadLT);
  EXPECT_EQ(slot.current.sticks[0].raw_x, -1.0f);
}

TEST_F(PadTest, ARefusedFormatFallsBackToTheGenericLayout) {
  // Scripted refusal, and a device that lacks what its row's format needs.
  h::di_attach(desc(1, 0x12BA, 0x0200, "Guitar", {"z"}, 13));
  // Device 1 has what its row needs and is turned down by script. Device 2 is turned down for its
  // two axes and four buttons. Both have to end in row 0, whose 24 buttons and 272 bytes do not
  // depend on what the device really has.
  h::di_refuse_format(1, true);
  h::di_attach(desc(2, 0x054C, 0x0268, "PLAYSTATION(R)3 Controller", {"x", "y"}, 4));
  frame();
  ASSERT_EQ(input_dinput_record_count(), 2u);
  for (u32 i = 0; i < 2; ++i) {
    EXPECT_EQ(input_dinput_record(i).row, 0) << i;
    EXPECT_EQ(input_dinput_record(i).button_count, 24) << i;
    EXPECT_EQ(h::di_format_size(i + 1), 272u) << i;
  }
  h::di_set(1, "b0", 1);
  h::di_set(1, "hat", 27000);
  h::di_set(2, "x", 65534);
  frame();
  // In the generic layout the hat takes pad bits 0 to 3 and the device buttons follow, so button 0
  // lands on bit 4, which is kPadY. 27000 is the hat's left.
  EXPECT_EQ(g_pad_slots[4].current.buttons, (1u << kPadY) | (1u << kPadLeft)) << "button 0 to bit 4, the hat first";
  EXPECT_EQ(g_pad_slots[5].current.sticks[0].raw_x, 1.0f);
  EXPECT_EQ(g_pad_slots[5].current.sticks[1].raw_x, 0.0f) << "an absent axis reads the middle";
}

TEST_F(PadTest, FourDevicesGetThreeRecordsForTheRun) {
  for (unsigned id = 1; id <= 4; ++id) h::di_attach(desc(id, 0x1234, static_cast<WORD>(id), "Pad", {"x", "y"}, 8));
  // The re-scans of frames 1 and 11 both find all four devices, so the fourth is turned away
  // repeatedly and must not push out an earlier one.
  frames(30);
  EXPECT_EQ(h::di_devices_created(), 3);
  EXPECT_EQ(input_dinput_record_count(), 3u);
  EXPECT_EQ(log_count("di CreateDevice 4"), 0);
  // Slots 4 to 6 are all that DirectInput devices get; slot 7 belongs to the Wii remote.
  for (u32 s = 4; s < 7; ++s) EXPECT_TRUE(g_pad_slots[s].connected) << s;
}

TEST_F(PadTest, AnUnpluggedDeviceKeepsItsRecordAndReturnsToIt) {
  h::di_attach(desc(1, 0x1234, 0x0001, "Pad", {"x", "y"}, 8));
  h::di_attach(desc(2, 0x1234, 0x0002, "Pad", {"x", "y"}, 8));
  frame();
  ASSERT_TRUE(g_pad_slots[4].connected);
  ASSERT_TRUE(g_pad_slots[5].connected);
  h::di_unplug(1);
  frames(3);
  EXPECT_FALSE(g_pad_slots[4].connected);
  // The second device stays in slot 5. Records do not move up when an earlier device goes away, so
  // a player keeps the same slot.
  EXPECT_TRUE(g_pad_slots[5].connected);
  EXPECT_FALSE(h::di_acquired(1));
  h::di_replug(1);
  // This is frame 5, and the next re-scan is not due before frame 11. The device can only come
  // back by polling the record it already has.
  frame();
  EXPECT_TRUE(g_pad_slots[4].connected) << "polled through the same record again";
  EXPECT_EQ(h::di_devices_created(), 2);
  EXPECT_TRUE(h::di_acquired(1));
}

TEST_F(PadTest, RescansBackOffUpToTheirCap) {
  std::vector<u32> intervals;
  std::vector<int> gaps;
  int last_scan = 0;
  // Start-up has scanned already, so counting begins from its total and the lists hold re-scans
  // only.
  int scans = h::di_scans();
  for (int f = 1; f <= 3200; ++f) {
    frame();
    if (h::di_scans() != scans) {
      scans = h::di_scans();
      intervals.push_back(input_dinput_rescan_interval());
      gaps.push_back(f - last_scan);
      last_scan = f;
    }
  }
  // Each interval is twice the last plus one: 9, 19, 39 and so on to 639. The next would be 1279
  // and is cut to 900. The ninth re-scan falls in frame 2172, well inside the 3200 frames run.
  const std::vector<u32> expected = {9, 19, 39, 79, 159, 319, 639, 900, 900};
  ASSERT_GE(intervals.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(intervals[i], expected[i]) << i;
  // The first re-scan runs in the first frame; each later one the frame
  // after its countdown ran out.
  EXPECT_EQ(gaps[0], 1);
  for (size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(gaps[i], static_cast<int>(expected[i - 1]) + 1) << i;
}

TEST_F(PadTest, WithAPadConnectedRescansBackOffFurther) {
  h::xinput_connect(0, h::PadKind::Gamepad);
  u32 last = 0;
  // With a pad connected the doubling goes on to 10239, and 20479 is then cut to 18000. The gaps
  // add up to 20471 frames, so 21000 is enough to reach the cap and still ends the loop if it is
  // never reached.
  for (int f = 0; f < 21000 && last < 18000; ++f) {
    frame();
    last = input_dinput_rescan_interval();
  }
  EXPECT_EQ(last, 18000u);
  // Start-up's scan, then 9, 19, ..., 10239 and the cap.
  EXPECT_EQ(h::di_scans(), 1 + 12);
}

TEST_F(PadTest, AHoldKeepsRescansWaiting) {
  frame();  // the first re-scan
  const int scans = h::di_scans();
  input_dinput_hold_rescans(50);
  // The hold stops the countdown instead of running beside it: 50 held frames, then the 9 that
  // were left. The re-scan comes in the 60th frame; without the hold it would come in the 10th.
  frames(50 + 9);
  EXPECT_EQ(h::di_scans(), scans);
  frames(1);
  EXPECT_EQ(h::di_scans(), scans + 1);
}

// The raw-HID guitar: present through DirectInput, read from its reports.
class RawGuitarTest : public InputTest {
 protected:
  void attach() {
    // The raw device and the DirectInput device are two faces of one guitar. Their ids differ, 7
    // and 2, but vendor and product are the same. Later calls to raw_report use the 7.
    h::raw_device_add(7, 0x12BA, 0x0100, 1, 5);
    h::di_attach(desc(2, 0x12BA, 0x0100, "Stage Guitar 3 for Console (R) 3", {"x", "y", "z", "rz"}, 13));
    frame();
    // A failed ASSERT leaves only this helper, and the calling test runs on.
    ASSERT_EQ(input_dinput_record_count(), 1u);
  }
  // A report of `size` bytes with the given bytes set.
  static std::vector<uint8_t> report(size_t size, std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
    std::vector<uint8_t> r(size, 0);
    // Positions must be below `size`, as r[at] is not range-checked. Bytes left out are 0, and a 0
    // in byte 3 is the hat pointing up, so reports that want no direction set it to 15.
    for (const auto& [at, v] : bytes) r[at] = v;
    return r;
  }
};

TEST_F(RawGuitarTest, ReportsBecomePadStatesThroughTheMap) {
  attach();
  const DinputRecordView r = input_dinput_record(0);
  EXPECT_EQ(r.row, 7);
  EXPECT_EQ(r.layout_flags, 2 | 4) << "a hat and extra axes";
  const std::vector<RAWINPUTDEVICE> regs = h::raw_registrations();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].usUsagePage, 1);
  EXPECT_EQ(regs[0].usUsage, 5);
  // RIDEV_INPUTSINK delivers reports even while the window is not in the foreground, and Windows
  // requires a target window with it.
  EXPECT_EQ(regs[0].dwFlags, RIDEV_INPUTSINK);
  EXPECT_EQ(regs[0].hwndTarget, window());
  // Byte 1 bit 1: button byte 21 (green); byte 3: the hat (0: up); byte 6:
  // the whammy axis; byte 20: the tilt.
  ASSERT_EQ(h::raw_report(7, report(27, {{1, 0x02}, {3, 0}, {6, 0x7F}, {20, 0xC0}})), 1);
  frame();
  const PadState& p = g_pad_slots[4].current;
  ASSERT_TRUE(g_pad_slots[4].connected);
  EXPECT_EQ(p.buttons, (1u << kPadA) | (1u << kPadUp));
  // Both analog bytes fit one rule: flip the top bit, then shift left by eight. 0x7F becomes
  // 0xFF00 = 65280, which reads 24321 / 24575 = 0.9897 before the one is added. For the tilt, 0xC0
  // becomes 0x4000 = 16384, about -0.3333.
  EXPECT_NEAR(p.sticks[1].raw_x, 1.0f + (65280.0f - 40959.0f) / 24575.0f, 1e-5f) << "whammy plus one";
  EXPECT_NEAR(p.extra[0], (16384.0f - 24575.0f) / 24575.0f, 1e-6f);
  EXPECT_EQ(p.sticks[0].raw_x, 0.0f);
  ASSERT_EQ(h::raw_report(7, report(27, {{3, 15}})), 1);
  frame();
  EXPECT_EQ(g_pad_slots[4].current.buttons, 0u) << "hat 15 is centred";
}

TEST_F(RawGuitarTest, ReportsLongerThan128BytesAreCut) {
  attach();
  // Byte 2 lies before the cut and must still count, while byte 200 lies behind it and must change
  // nothing. The long report is shortened, not dropped.
  ASSERT_EQ(h::raw_report(7, report(300, {{2, 0x02}, {3, 15}, {200, 0xFF}})), 1);
  frame();
  EXPECT_EQ(g_pad_slots[4].current.buttons, 1u << kPadStart) << "byte 2 bit 1: button byte 28";
}

TEST_F(RawGuitarTest, AShorterReportLeavesNoStaleButtonHeld) {
  attach();
  ASSERT_EQ(h::raw_report(7, report(8, {{2, 0x02}, {3, 15}})), 1);
  frame();
  ASSERT_EQ(g_pad_slots[4].current.buttons, 1u << kPadStart);
  // This report ends after byte 1, so it says nothing about the byte that held Start. Whatever
  // lies past its end has to be cleared, not kept from the report before.
  ASSERT_EQ(h::raw_report(7, report(2, {{1, 0x01}})), 1);
  frame();
  const u32 buttons = g_pad_slots[4].current.buttons;
  EXPECT_NE(buttons & (1u << 4), 0u) << "byte 1 bit 0: button byte 20";
  EXPECT_EQ(buttons & (1u << kPadStart), 0u) << "byte 2 is past the report: Start is released";
}

TEST_F(RawGuitarTest, AReportThatDoesNotFitWhatWasReadIsIgnored) {
  attach();
  ASSERT_EQ(h::raw_report(7, report(8, {{2, 0x02}, {3, 15}})), 1);
  frame();
  // Size 8 x count 1000 claimed, 8 bytes present.
  std::vector<uint8_t> bytes(sizeof(RAWINPUTHEADER) + 8 + 8, 0);
  // The handle is that of the known guitar and the header's own size is right, so the message can
  // only be refused for its size and count.
  RAWINPUTHEADER header{RIM_TYPEHID, static_cast<DWORD>(bytes.size()), h::raw_device_handle_of(7), RIM_INPUTSINK};
  std::memcpy(bytes.data(), &header, sizeof(header));
  const uint32_t size = 8;
  const uint32_t count = 1000;
  std::memcpy(bytes.data() + sizeof(header), &size, 4);
  std::memcpy(bytes.data() + sizeof(header) + 4, &count, 4);
  // The handler is called directly so that the forged fields reach it unchanged. The data bytes
  // are all 0 and would release Start if they were read, so Start still being held shows that they
  // were not.
  input_raw_input_message(reinterpret_cast<intptr_t>(h::raw_input_make(bytes)));
  frame();
  EXPECT_EQ(g_pad_slots[4].current.buttons, 1u << kPadStart) << "the last good report stands";
}

TEST_F(PadTest, ProductNamesAreCutAt127Characters) {
  const std::string name(200, 'n');
  h::di_attach(desc(1, 0x1234, 0x0001, name.c_str(), {"x", "y"}, 8));
  frame();
  ASSERT_EQ(input_dinput_record_count(), 1u);
  // Building the string stops at the first zero byte, so equality also shows that the cut name is
  // terminated right after its 127th character.
  EXPECT_EQ(std::string(input_dinput_record(0).product_name), std::string(127, 'n'));
}

// The Wii remote: connected when re-scans are due, LED 1, the report type
// set only on a change, and its rows by extension.
TEST_F(PadTest, TheRemoteConnectsLightsItsLedAndFollowsItsExtension) {
  h::wii_presence(h::WiiPresence::Answers);
  frame();
  ASSERT_TRUE(g_pad_slots[7].connected);
  EXPECT_EQ(h::wii_leds(), 1);
  EXPECT_EQ(input_slot_device_type(7), 2);
  frame();
  EXPECT_EQ(log_count("wii SetReportType 0x31"), 1);
  frames(3);
  EXPECT_EQ(log_count("wii SetReportType"), 1) << "set only when it changes";
  struct Case {
    wiimote::extension_type ext;
    const char* report;
    i32 row;
  };
  // The order of the cases matters. The Nunchuk changes the type from 0x31 to 0x35, the Classic
  // and the guitar find 0x35 already set and must log nothing, and NONE changes it back.
  const Case cases[] = {{wiimote::NUNCHUK, "wii SetReportType 0x35", 2},
                        {wiimote::CLASSIC, "wii SetReportType 0x35", 3},
                        {wiimote::GUITAR, "wii SetReportType 0x35", 9},
                        {wiimote::NONE, "wii SetReportType 0x31", 2}};
  for (const Case& c : cases) {
    h::wii_extension(c.ext);
    // Clearing the log for each case makes the count below cover this change of extension alone.
    h::input_log_clear();
    frames(2);
    EXPECT_EQ(input_slot_device_type(7), c.row) << c.ext;
    EXPECT_EQ(log_count("wii SetReportType"), c.ext == wiimote::CLASSIC || c.ext == wiimote::GUITAR ? 0 : 1) << c.ext;
    if (c.ext == wiimote::NUNCHUK || c.ext == wiimote::NONE) {
      EXPECT_TRUE(h::input_log_has(c.report)) << c.ext;
    }
  }
  EXPECT_FALSE(h::input_log_has("wii SetReportType 0x35 continuous"));
}

TEST_F(PadTest, TheRemoteIsHeldSideways) {
  h::wii_presence(h::WiiPresence::Answers);
  frames(2);
  // Held sideways, the remote's directions are turned by a quarter, so its Right button is the
  // pad's Up. Two becomes A and Minus becomes Y.
  h::wii_hold(wiimote::kRight | wiimote::kTwo | wiimote::kMinus, true);
  h::wii_pitch(45.0f);
  frame();
  const PadState& p = g_pad_slots[7].current;
  EXPECT_EQ(p.buttons, (1u << kPadUp) | (1u << kPadA) | (1u << kPadY));
  EXPECT_FLOAT_EQ(p.extra[0], 0.5f);
  EXPECT_EQ(p.can_rumble, 1);
  h::wii_extension(wiimote::NUNCHUK);
  h::wii_hold_nunchuk(true, true);   // C
  h::wii_hold_nunchuk(false, true);  // Z
  h::wii_stick('l', 0.0f, 0.5f);
  frames(2);  // the extension's data comes with the 0x35 reports
  // The remote's own buttons are still held from above, so only the two bits of C and Z are
  // compared here.
  EXPECT_EQ(g_pad_slots[7].current.buttons & ((1u << kPadRB) | (1u << kPadRT)), (1u << kPadRB) | (1u << kPadRT));
  EXPECT_FLOAT_EQ(g_pad_slots[7].current.sticks[0].raw_y, 0.5f);
  h::wii_extension(wiimote::CLASSIC);
  h::wii_hold_classic(wiimote::kClassicB | wiimote::kClassicL, true);
  h::wii_trigger('l', 0.25f);
  frames(2);
  // The comparison is exact although Right, Two and Minus are still held on the remote: with a
  // Classic attached only the extension's buttons count. The same holds for the guitar below.
  EXPECT_EQ(g_pad_slots[7].current.buttons, (1u << kPadA) | (1u << kPadLB));
  // The L button sets the LB bit, while the trigger's travel gives the analog value, so the two
  // can differ.
  EXPECT_FLOAT_EQ(g_pad_slots[7].current.analog[kPadLB], 0.25f);
  h::wii_extension(wiimote::GUITAR);
  h::wii_hold_guitar(wiimote::kGuitarOrange | wiimote::kGuitarStrumDown, true);
  h::wii_whammy(0.75f);
  frames(2);
  EXPECT_EQ(g_pad_slots[7].current.buttons, (1u << kPadLB) | (1u << kPadDown));
  EXPECT_FLOAT_EQ(g_pad_slots[7].current.sticks[1].raw_x, 0.75f);
}

TEST_F(PadTest, ARemoteThatFailsIsTriedAgainAtTheNextRescan) {
  h::wii_presence(h::WiiPresence::Fails);
  frame();
  EXPECT_EQ(h::wii_connect_attempts(), 1);
  // The failed attempt belonged to the re-scan of frame 1. These nine frames are its countdown, in
  // which no new attempt may be made.
  frames(9);
  EXPECT_EQ(h::wii_connect_attempts(), 1);
  h::wii_presence(h::WiiPresence::Answers);
  frame();  // the frame of the next re-scan
  EXPECT_EQ(h::wii_connect_attempts(), 2);
  EXPECT_TRUE(g_pad_slots[7].connected);
  h::wii_drop();
  // A dropped connection shows in the very next frame, without waiting for a re-scan as connecting
  // does.
  frame();
  EXPECT_FALSE(g_pad_slots[7].connected);
}

}  // namespace
