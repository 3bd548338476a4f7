// The adapters' labelled mode list and the ways modes are found.
#include <string>
#include <vector>

#include "tests/engine/gfx/fixture.h"

namespace {

using plat::harness::GfxAdapter;
using plat::harness::GfxMode;

// Lists display modes from the harness's made-up adapters and monitors and checks their labels,
// order, chosen refresh rates and lookup. A test first changes the adapters, monitors or caps,
// then calls `enumerate`, which loads the interface and fills `g_gfx.modes` and
// `g_gfx.mode_count`; the finders search that list. Each `enumerate` leaves an interface in
// `g_gfx.d3d`, which must be released before the next one, and `TearDown` releases the last.
class ModeList : public gfxtest::DeviceTest {
 protected:
  // Loads the interface and lists the modes, as start-up does.
  u16 enumerate() {
    g_gfx.mode_filter = D3DDISPLAYMODEFILTER{sizeof(D3DDISPLAYMODEFILTER), D3DFMT_X8R8G8B8,
                                             D3DSCANLINEORDERING_PROGRESSIVE};
    // A fatal assertion needs a function that returns void, so a failed load is only reported
    // here.
    EXPECT_TRUE(gfx_load_d3d9());
    g_gfx.mode_count = gfx_enumerate_modes(g_gfx.modes, D3DFMT_A8R8G8B8, D3DFMT_D24S8);
    return g_gfx.mode_count;
  }
  void TearDown() override {
    if (g_gfx.d3d != nullptr) g_gfx.d3d->Release();
    g_gfx.d3d = nullptr;
    plat::harness::monitors_reset();
    DeviceTest::TearDown();
  }
  static std::vector<std::string> labels() {
    std::vector<std::string> out;
    // Entries from `mode_count` up do not belong to the list.
    for (u16 i = 0; i < g_gfx.mode_count; ++i) out.push_back(g_gfx.modes[i].label);
    return out;
  }
  static GfxAdapter& adapter(size_t i) { return plat::harness::gfx_adapters()[i]; }
};

TEST_F(ModeList, OneMonitorGivesPlainSizesInPixelOrder) {
  ASSERT_EQ(enumerate(), 14);
  const std::vector<std::string> l = labels();
  EXPECT_EQ(l.front(), "640x480");
  EXPECT_EQ(l.back(), "1920x1080");
  // 1280x768 (983,040 pixels) before 1152x864 (995,328).
  EXPECT_EQ(l[4], "1280x768");
  EXPECT_EQ(l[5], "1152x864");
  const DisplayMode& m = g_gfx.modes[3];
  EXPECT_STREQ(m.label, "1280x720");
  // The key names monitor and adapter even where the shown label needs neither, so it stays
  // distinct when adapters share a size. Monitors count from 1 in the text and from 0 in the
  // `monitor` field.
  EXPECT_STREQ(m.key_label, "1280x720, Monitor 1 (Adapter 56524f5a4e4148454541444c45535331)");
  EXPECT_EQ(m.refresh, 60);
  EXPECT_EQ(m.scan_lines, D3DSCANLINEORDERING_PROGRESSIVE);
}

TEST_F(ModeList, SeveralMonitorsNameTheMonitorAndTwinAdaptersGetASuffix) {
  plat::harness::monitors_set({{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}},
                               {RECT{1920, 0, 3840, 1080}, RECT{1920, 0, 3840, 1080}}});
  GfxAdapter second = adapter(0);
  second.description = "Second Adapter";
  // A different identifier makes this a separate adapter with its own keys.
  second.identifier.Data1 = 0x11111111;
  second.monitor = 0;  // the same monitor as the first
  second.modes = {{800, 600, 60, D3DSCANLINEORDERING_PROGRESSIVE}};
  GfxAdapter third = second;
  third.description = std::string(60, 'D');  // too long for the label
  third.identifier.Data1 = 0x22222222;
  third.monitor = 1;
  GfxAdapter fourth = third;
  fourth.identifier.Data1 = 0x33333333;
  plat::harness::gfx_adapters().push_back(second);
  plat::harness::gfx_adapters().push_back(third);
  plat::harness::gfx_adapters().push_back(fourth);
  enumerate();
  std::vector<std::string> l800;
  for (const std::string& s : labels()) {
    if (s.rfind("800x600", 0) == 0) l800.push_back(s);
  }
  // The first adapter on a monitor gets no suffix, the next one does. The fourth is second on
  // monitor 2, and as its description is too long, its number in the adapter list stands in.
  EXPECT_EQ(l800, (std::vector<std::string>{"800x600, Monitor 1", "800x600, Monitor 1 (Second Adapter)",
                                            "800x600, Monitor 2", "800x600, Monitor 2 (Adapter 4)"}));
  EXPECT_EQ(labels().back(), "1920x1080, Monitor 1");
}

TEST_F(ModeList, EachSizeKeepsItsBestRefreshRate) {
  struct Case {
    UINT desktop;
    std::vector<UINT> rates;
    UINT kept;
  };
  // Each case leaves out the rates that would win by an earlier rule: the third offers neither 75
  // nor 60, the fourth no multiple of 60 either. The second lists 120 before 60 to show that the
  // adapter's order does not decide.
  const Case cases[] = {
      {120, {60, 120}, 120},  // the display's current rate first
      {75, {120, 60}, 60},    // then 60 Hz
      {75, {50, 120}, 120},   // then a multiple of 60
      {60, {50, 85}, 85},     // then the higher rate
      {60, {20000, 75}, 75},  // rates above 10000 are left out
  };
  for (const Case& c : cases) {
    GfxAdapter& a = adapter(0);
    a.desktop.refresh = c.desktop;
    a.modes.clear();
    for (UINT r : c.rates) a.modes.push_back({1024, 768, r, D3DSCANLINEORDERING_PROGRESSIVE});
    ASSERT_EQ(enumerate(), 1);
    EXPECT_EQ(g_gfx.modes[0].refresh, c.kept) << c.desktop;
    // `enumerate` loads a new interface for the next case and would lose this pointer.
    g_gfx.d3d->Release();
    g_gfx.d3d = nullptr;
  }
}

TEST_F(ModeList, TheListHoldsAtMost128Sizes) {
  GfxAdapter& a = adapter(0);
  a.modes.clear();
  for (UINT w = 0; w < 300; ++w) a.modes.push_back({640 + w, 480, 60, D3DSCANLINEORDERING_PROGRESSIVE});
  EXPECT_EQ(enumerate(), 128);
  // The height is constant, so pixel order is width order: 640 to 767 are kept and 768 to 939
  // dropped.
  EXPECT_EQ(g_gfx.modes[127].width, 640 + 127);  // the smallest kept
}

TEST_F(ModeList, ThePlainInterfaceListsTheSameModes) {
  // Without this entry point the loader falls back to the plain interface. Its mode structure has
  // no scan line field, hence the 0 below.
  plat::harness::remove_entry("d3d9.dll", "Direct3DCreate9Ex");
  ASSERT_EQ(enumerate(), 14);
  EXPECT_EQ(g_gfx.d3d_ex, nullptr);
  EXPECT_STREQ(g_gfx.modes[13].label, "1920x1080");
  EXPECT_EQ(g_gfx.modes[13].scan_lines, 0);
}

TEST_F(ModeList, AnAdapterThatFailsTheCheckIsLeftOut) {
  plat::harness::gfx_caps().PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE;  // no interval one
  EXPECT_EQ(enumerate(), 0);
  EXPECT_EQ(gfx_find_mode(800, 600, -1), nullptr);
  EXPECT_EQ(gfx_find_mode_by_label("800x600"), -1);
}

TEST_F(ModeList, FindingModesBySizeAndByLabel) {
  plat::harness::monitors_set({{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}},
                               {RECT{1920, 0, 3840, 1080}, RECT{1920, 0, 3840, 1080}}});
  GfxAdapter second = adapter(0);
  second.identifier.Data1 = 0x11111111;
  second.modes = {{1024, 768, 60, D3DSCANLINEORDERING_PROGRESSIVE}};
  plat::harness::gfx_adapters().push_back(second);
  enumerate();
  struct Case {
    int w, h, monitor;
    int found_w, found_h;  // 0: none
  };
  // Shape goes before pixel count: 888x486 has 431,568 pixels, closer to 800x600 with 480,000, yet
  // the wide 1280x720 wins. For 1000x1000 no shape fits, and 1152x864 is only 4,672 pixels away.
  // Monitor -1 means any; others count from 0.
  const Case cases[] = {
      {1280, 720, -1, 1280, 720},   // exact
      {1360, 765, -1, 1366, 768},   // 16:9: the nearest pixel count among similar shapes
      {888, 486, -1, 1280, 720},    // start-up's first choice
      {1000, 1000, -1, 1152, 864},  // no similar shape: the nearest pixel count
      {1280, 720, 1, 1024, 768},    // on monitor 2 only 1024x768 exists
      {1280, 720, 2, 0, 0},         // no such monitor
  };
  for (const Case& c : cases) {
    const DisplayMode* m = gfx_find_mode(c.w, c.h, c.monitor);
    if (c.found_w == 0) {
      EXPECT_EQ(m, nullptr) << c.w << "x" << c.h;
      continue;
    }
    ASSERT_NE(m, nullptr) << c.w << "x" << c.h;
    EXPECT_EQ(m->width, c.found_w) << c.w << "x" << c.h << " on " << c.monitor;
    EXPECT_EQ(m->height, c.found_h) << c.w << "x" << c.h << " on " << c.monitor;
  }
  const int i = gfx_find_mode_by_label("1024x768, Monitor 2 (Adapter 111111114e4148454541444c45535331)");
  ASSERT_GE(i, 0);
  EXPECT_EQ(g_gfx.modes[i].monitor, 1);
  EXPECT_EQ(gfx_find_mode_by_label("1024x768, Monitor 2"), -1);  // the shown label is not the key
}

TEST(ModeKeys, IdentifierBytesInMemoryOrder) {
  // The first three fields are stored low byte first, so 0x01234567 reads 67452301 and 0x89AB
  // reads ab89, while the last eight bytes keep their order. Small bytes keep their leading zero,
  // giving 32 digits and a terminator.
  const GUID id = {0x01234567, 0x89AB, 0xCDEF, {0, 1, 2, 3, 0xFC, 0xFD, 0xFE, 0xFF}};
  char hex[33];
  gfx_guid_to_hex(&id, hex);
  EXPECT_STREQ(hex, "67452301ab89efcd00010203fcfdfeff");
}

}  // namespace
