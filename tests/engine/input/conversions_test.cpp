// The conversion tables of the pad layer: thumbs, triggers, sticks, device
// axes, hats and the remote's tilt.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/input/input.h"

namespace {

// Values inside the dead zone, its edge included, give 0. Past it the distance from the edge is
// divided by 32767 minus the dead zone, so 7850 gives 1 / 24918. -32768 would come to -24919 /
// 24918 and has to be held at -1.
TEST(InputConversions, ThumbsPassTheirDeadZones) {
  struct Case {
    i32 value;
    i32 dead_zone;
    f32 expected;
  };
  const Case cases[] = {
      {-32768, 7849, -1.0f},  // exactly -1, not a hair below
      {-7849, 7849, 0.0f},
      {7849, 7849, 0.0f},
      {7850, 7849, 1.0f / 24918.0f},
      {-7850, 7849, -1.0f / 24918.0f},
      {32767, 7849, 1.0f},
      {-32768, 8689, -1.0f},
      {8690, 8689, 1.0f / (32767 - 8689)},
      {8689, 8689, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(input_thumb_to_unit(c.value, c.dead_zone), c.expected) << c.value << " in dead zone " << c.dead_zone;
  }
}

TEST(InputConversions, TriggersCountAboveThirty) {
  EXPECT_EQ(input_trigger_to_unit(0), 0.0f);
  EXPECT_EQ(input_trigger_to_unit(30), 0.0f);
  // Above the threshold 255 - 30 = 225 steps remain, so 31 is one step and 142 is 112 of them.
  EXPECT_FLOAT_EQ(input_trigger_to_unit(31), 1.0f / 225.0f);
  EXPECT_FLOAT_EQ(input_trigger_to_unit(142), 112.0f / 225.0f);
  EXPECT_EQ(input_trigger_to_unit(255), 1.0f);
}

TEST(InputConversions, StickRestingAtTheCentreKeepsItsHeading) {
  StickState s{};
  input_stick_set(&s, 0.0f, 0.5f);
  EXPECT_FLOAT_EQ(s.heading_x, 0.0f);
  // The magnitude is the square root of the stick's length, and the heading is the position
  // divided by it: 0.5 / 0.7071 = 0.7071. Heading times magnitude gives the position back, so the
  // heading is not a unit vector.
  EXPECT_FLOAT_EQ(s.heading_y, 0.5f / std::sqrt(0.5f));
  EXPECT_FLOAT_EQ(s.magnitude, std::sqrt(0.5f));
  EXPECT_FLOAT_EQ(s.y, 0.5f);
  input_stick_set(&s, 0.0f, 0.0f);
  EXPECT_EQ(s.x, 0.0f);
  EXPECT_EQ(s.y, 0.0f);
  EXPECT_EQ(s.magnitude, 0.0f);
  EXPECT_FLOAT_EQ(s.heading_y, 0.5f / std::sqrt(0.5f)) << "the last heading stays";
}

TEST(InputConversions, StickBeyondTheCircleIsClamped) {
  StickState s{};
  input_stick_set(&s, 1.0f, 1.0f);
  // The length of (1, 1) is 1.4142 and its square root 1.1892, so the heading is 1 / 1.1892 =
  // 0.8409. The magnitude is cut to 1, which leaves x and y equal to the heading.
  const f32 k = 1.0f / std::pow(2.0f, 0.25f);
  EXPECT_FLOAT_EQ(s.x, k);
  EXPECT_FLOAT_EQ(s.y, k);
  EXPECT_FLOAT_EQ(s.heading_x, k);
  EXPECT_EQ(s.magnitude, 1.0f);
  EXPECT_EQ(s.raw_x, 1.0f);
  EXPECT_EQ(s.raw_y, 1.0f);
}

TEST(InputConversions, DeviceAxesHaveADeadBandInTheMiddle) {
  struct Case {
    i32 v;
    f32 expected;
  };
  // The dead band runs from 24575 to 40959, both included, with 24575 steps on either side: 65534
  // - 40959 = 24575 gives 1. Values outside 0 to 65534 are held at the ends.
  const Case cases[] = {
      {-1, -1.0f},    {0, -1.0f},         {24574, -1.0f / 24575.0f}, {24575, 0.0f},
      {0x7FFF, 0.0f}, {40959, 0.0f},      {40960, 1.0f / 24575.0f},  {65534, 1.0f},
      {65535, 1.0f},  {0x7FFFFFFF, 1.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(input_axis_to_unit(c.v), c.expected) << c.v;
}

TEST(InputConversions, HatsGiveTheirOctants) {
  struct Case {
    u32 hat;
    bool centred;
    bool up, right, down, left;
  };
  // Octants are centred on multiples of 4500, so 2249 is still up and 2250 is up with right; 35999
  // wraps round to up. A low word of 0xFFFF means centred even when the high word is not zero.
  const Case cases[] = {
      {0xFFFF, true, false, false, false, false},     {0xFFFFFFFF, true, false, false, false, false},
      {0x8000FFFF, true, false, false, false, false}, {0, false, true, false, false, false},
      {4500, false, true, true, false, false},        {9000, false, false, true, false, false},
      {13500, false, false, true, true, false},       {18000, false, false, false, true, false},
      {22500, false, false, false, true, true},       {27000, false, false, false, false, true},
      {31500, false, true, false, false, true},       {35999, false, true, false, false, false},
      {2249, false, true, false, false, false},       {2250, false, true, true, false, false},
  };
  for (const Case& c : cases) {
    bool d[4];
    // d is unset here and read below even for a centred hat, so the function has to write all four
    // entries whichever value it returns.
    EXPECT_EQ(input_pov_to_dpad(c.hat, d), !c.centred) << c.hat;
    EXPECT_EQ(d[0], c.up) << c.hat;
    EXPECT_EQ(d[1], c.right) << c.hat;
    EXPECT_EQ(d[2], c.down) << c.hat;
    EXPECT_EQ(d[3], c.left) << c.hat;
  }
}

TEST(InputConversions, TiltFoldsAtNinetyDegrees) {
  EXPECT_FLOAT_EQ(input_tilt_fold(0.0f), 0.0f);
  EXPECT_FLOAT_EQ(input_tilt_fold(45.0f), 0.5f);
  EXPECT_FLOAT_EQ(input_tilt_fold(90.0f), 1.0f);
  // Past 90 degrees the angle is measured back from 180: (180 - 135) / 90 = 0.5. The sign is kept.
  EXPECT_FLOAT_EQ(input_tilt_fold(135.0f), 0.5f);
  EXPECT_FLOAT_EQ(input_tilt_fold(180.0f), 0.0f);
  EXPECT_FLOAT_EQ(input_tilt_fold(-100.0f), -80.0f / 90.0f);
}

TEST(InputConversions, DeviceTypesAreFoundByProductThenName) {
  // The product id sits in the high word and the vendor id in the low one. A known pair decides
  // the row whatever the name says.
  EXPECT_EQ(input_device_type_find(0x0268054Cu, "anything", 8)->row, 1);
  EXPECT_EQ(input_device_type_find(0x020012BAu, "", 0)->row, 6);
  // The literal is split because a hex escape swallows every hex digit after it, so the 3 would
  // become part of the escape.
  const char guitar[] =
      "Stage Guitar for Console\xAE"
      "3";
  EXPECT_EQ(input_device_type_find(0x12345678u, guitar, sizeof(guitar) - 1)->row, 6) << "the name with byte 0xAE";
  EXPECT_EQ(input_device_type_find(0, "Stage Guitar for Console(R)3", 28)->row, 0);
  EXPECT_EQ(input_device_type_find(0, "XInput_Guitar", 13)->row, 5);
  EXPECT_EQ(input_device_type_find(0, "XInput_Guitar", 12)->row, 0) << "a shorter length is another name";
  EXPECT_EQ(input_device_type_find(0x00041BADu, nullptr, 0)->row, 8);
}

TEST(InputConversions, DeviceButtonsOfPadBits) {
  EXPECT_EQ(input_device_button_index(0, kPadUp), 0);
  EXPECT_EQ(input_device_button_index(0, kPadRight), 1);
  EXPECT_EQ(input_device_button_index(0, kPadA), 5);
  EXPECT_EQ(input_device_button_index(1, kPadY), 0);
  EXPECT_EQ(input_device_button_index(1, kPadUp), -1);
  EXPECT_EQ(input_device_button_index(6, kPadA), 1);
  EXPECT_EQ(input_device_button_index(7, 20), 20) << "the raw-HID row maps one to one";
  EXPECT_EQ(input_device_button_index(4, kPadStart), 12);
}

TEST(InputConversions, TheRawReportMapIsFilledBeforeMain) {
  const RawReportEntry first = input_raw_report_map[0];
  const RawReportEntry hat = input_raw_report_map[5];
  const RawReportEntry last = input_raw_report_map[9];
  EXPECT_EQ(first.report_byte, 1);
  EXPECT_EQ(first.bit, 1);
  EXPECT_EQ(first.frame_offset, 21);
  EXPECT_EQ(hat.whole, 1);
  EXPECT_EQ(hat.target, 2);
  EXPECT_EQ(hat.frame_offset, 44);
  EXPECT_EQ(last.report_byte, 20);
  EXPECT_EQ(last.frame_offset, 56);
  EXPECT_EQ(kDeviceTypes[7].report_map, input_raw_report_map);
}

}  // namespace
