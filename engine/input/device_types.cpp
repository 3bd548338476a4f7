// The device-type table: the ten kinds of controller the program knows,
// with their custom DirectInput formats, button and axis maps and the
// raw-report map of the one raw-HID guitar.
#include <cstring>

#include "engine/input/input.h"

// Matches a controller to a row of constants and answers which of its buttons sets a given pad
// bit. input_device_type_find picks the row from the product word or the name, and the row points
// at the layout lists and maps defined above it. input_device_button_index searches those maps
// backwards, from pad bit to device button. Only this raw-report map is written at run time; the
// table holds its address, so the pointer is valid even before the rows are copied in.
RawReportEntry input_raw_report_map[10];

namespace {

// Filled before main, like the other static tables of the ground: the
// report bytes of "Stage Guitar 3 for Console (R) 3" (12ba:0100).
const bool g_raw_report_map_filled = [] {
  // In the first row, bit 1 of report byte 1 goes to frame byte 21. Buttons start at frame byte
  // 16, so that is button 5, which the identity map makes pad bit 5, green.
  const RawReportEntry rows[10] = {{0, 1, 1, 0, 21}, {0, 1, 2, 0, 23}, {0, 1, 0, 0, 20}, {0, 1, 3, 0, 22},
                                   {0, 1, 4, 0, 24}, {1, 3, 0, 2, 44}, {0, 2, 1, 0, 28}, {0, 2, 0, 0, 29},
                                   {1, 6, 0, 1, 8},  {1, 20, 0, 1, 56}};
  std::memcpy(input_raw_report_map, rows, sizeof(rows));
  // The value exists only to give the constant an initialiser, which is what runs the copy.
  // Another file's static initialiser may run earlier and would still read zeros.
  return true;
}();

constexpr DeviceObjectEntry kObjectListA[19] = {
    {kObjX, 0},       {kObjY, 4},       {kObjZ, 8},       {kObjRx, 48},     {kObjRy, 52},
    {kObjRz, 12},     {kObjHat, 44},    {kObjButton, 16}, {kObjButton, 17}, {kObjButton, 18},
    {kObjButton, 19}, {kObjButton, 20}, {kObjButton, 21}, {kObjButton, 22}, {kObjButton, 23},
    {kObjButton, 24}, {kObjButton, 25}, {kObjButton, 26}, {kObjButton, 27},
};

constexpr DeviceObjectEntry kObjectListB[15] = {
    {kObjZ, 8},       {kObjHat, 44},    {kObjButton, 16}, {kObjButton, 17}, {kObjButton, 18},
    {kObjButton, 19}, {kObjButton, 20}, {kObjButton, 21}, {kObjButton, 22}, {kObjButton, 23},
    {kObjButton, 24}, {kObjButton, 25}, {kObjButton, 26}, {kObjButton, 27}, {kObjButton, 28},
};

// Index is the device button, value the pad bit: device button 2 sets bit 5 (A).
constexpr u8 kButtonMapA[13] = {4, 7, 5, 6, 9, 11, 8, 10, 12, 13, 14, 15, 16};
constexpr u8 kButtonMapB[13] = {6, 5, 7, 4, 8, 17, 14, 18, 13, 12, 19, 20, 16};
constexpr AxisMapEntry kAxisMapA[2] = {{48, kPadLT}, {52, kPadRT}};

#define ZV_STANDARD {1, 1, 0, 0, 1, 1, 0, 0}
// An array member cannot be initialised from another array, so the shared transforms are macros.
// Here only stick 1's x, the whammy bar, has a non-zero scale.
#define ZV_WHAMMY {0, 0, 0, 0, 1, 0, 0, 0}
#define ZV_WHAMMY_PLUS_ONE {0, 0, 0, 0, 1, 0, 1, 0}

}  // namespace

// The generic map: the four hat directions (up, right, down, left) first,
// then device button k to pad bit k + 4.
extern const u8 kInputGenericButtonMap[24] = {0,  3,  1,  2,  4,  5,  6,  7,  8,  9,  10, 11,
                                              12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
extern const u8 kInputIdentityButtonMap[24] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                               12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};

// Each row number must equal its index, and layout_count must match the length of the list it goes
// with. The name in row 6 is split before the 3 because a hex escape would otherwise take that
// digit too.
const DeviceType kDeviceTypes[kDeviceTypeRows] = {
    {0, 0, 5, -1, nullptr, 0, kDeviceKindDirectInput, ZV_STANDARD, nullptr, nullptr, 0, 24, 0, nullptr, nullptr},
    {1, 0, 0, -1, "PLAYSTATION(R)3 Controller", 0x0268054Cu, kDeviceKindDirectInput, ZV_STANDARD, kObjectListA,
     nullptr, 19, 13, 2, kButtonMapA, kAxisMapA},
    {2, 0, 2, -1, "WiiMote_Normal", 0, kDeviceKindBuiltIn, ZV_STANDARD, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
    {3, 0, 3, -1, "WiiMote_Classic", 0, kDeviceKindBuiltIn, ZV_STANDARD, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
    {4, 0, 1, -1, "XInput_Gamepad", 0, kDeviceKindBuiltIn, ZV_STANDARD, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
    {5, 1, 4, 1, "XInput_Guitar", 0, kDeviceKindBuiltIn, {1, 1, 0, 0, 0.5f, 0, 0.5f, 0}, nullptr, nullptr, 0, 0, 0,
     nullptr, nullptr},
    // The (R) of this name is byte 0xAE of the ANSI code page.
    {6, 1, 4, 0, "Stage Guitar for Console\xAE" "3", 0x020012BAu, kDeviceKindDirectInput, ZV_WHAMMY, kObjectListB,
     nullptr, 15, 13, 0, kButtonMapB, nullptr},
    {7, 1, 4, 0, "Stage Guitar 3 for Console (R) 3", 0x010012BAu, kDeviceKindRawHid, ZV_WHAMMY_PLUS_ONE, nullptr,
     input_raw_report_map, 10, 24, 0, nullptr, nullptr},
    {8, 1, 4, 2, "Stage Guitar Controller for Console W", 0x00041BADu, kDeviceKindDirectInput, ZV_WHAMMY, kObjectListB,
     nullptr, 15, 13, 0, kButtonMapB, nullptr},
    {9, 1, 4, 2, "WiiMote_Guitar", 0, kDeviceKindBuiltIn, ZV_STANDARD, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};

#undef ZV_STANDARD
#undef ZV_WHAMMY
#undef ZV_WHAMMY_PLUS_ONE

// Never returns null. A product word that matches no row still falls through to the name search.
const DeviceType* input_device_type_find(u32 product_word, const char* name, u32 name_length) {
  if (product_word != 0) {
    for (u32 r = 1; r < kDeviceTypeRows; ++r) {
      if (kDeviceTypes[r].product_word != 0 && kDeviceTypes[r].product_word == product_word) return &kDeviceTypes[r];
    }
  }
  if (name != nullptr) {
    for (u32 r = 1; r < kDeviceTypeRows; ++r) {
      const char* n = kDeviceTypes[r].name;
      // The name needs no NUL: equal lengths are checked first, so memcmp stays inside both
      // strings.
      if (n != nullptr && std::strlen(n) == name_length && std::memcmp(n, name, name_length) == 0) {
        return &kDeviceTypes[r];
      }
    }
  }
  return &kDeviceTypes[0];
}

i32 input_device_button_index(u32 row, u32 pad_bit) {
  if (row >= kDeviceTypeRows) return -1;
  const DeviceType& t = kDeviceTypes[row];
  const u8* map = kInputGenericButtonMap;
  u32 count = 24;
  if (t.kind != kDeviceKindDirectInput) {
    map = kInputIdentityButtonMap;
  } else if (t.button_map != nullptr) {
    map = t.button_map;
    // The count must follow the map, since a row's own map has 13 entries, not 24.
    count = t.button_count;
  }
  for (u32 i = 0; i < count; ++i) {
    // For row 0 and pad bit 1 (down) the generic map matches at index 2, so the result is 2.
    if (map[i] == pad_bit) return static_cast<i32>(i);
  }
  return -1;
}
