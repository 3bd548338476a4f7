// The analysis files: both byte orders (one swap, a second open swaps
// nothing), the samplers at their edges, the envelope gain, and files that
// do not hold together, which are absent and left as they were. Files are
// made with our writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/audio/analysis.h"
#include "tools/audio/cue_writer.h"

namespace {

using sndw::Order;

// A sample byte maps linearly from 0..255 onto the range of -60 to 0 dB, so 51 is a fifth of the
// way, -48 dB, and 102 is -36 dB. The 0.5 in front is the seconds per sample, the one behind the
// range the reference amplitude.
const sndw::VolumeDesc kVolume{0.5f, -60.0f, 0.0f, 0.5f, {0, 255, 51, 102}};
const sndw::SpectrumDesc kSpectrum{2.0f, 10, 3, {0, 30, 255, 100, 60, 0, 200, 90, 51}};
const sndw::MelodyDesc kMelody{5, {0, 7, 11, 2}};

struct Kind {
  const char* name;
  std::function<sndw::Bytes(Order)> write;
  // Takes writable bytes because opening a file of the other byte order swaps it in place.
  std::function<bool(u8*, u32)> open;
};

// The order matters: the refusal test picks its row by number, with 0 for volume, 1 for spectrum
// and 2 for melody.
const Kind kKinds[] = {
    {"volume", [](Order o) { return sndw::volume_file(kVolume, o); }, audio_volume_open},
    {"spectrum", [](Order o) { return sndw::spectrum_file(kSpectrum, o); }, audio_spectrum_open},
    {"melody", [](Order o) { return sndw::melody_file(kMelody, o); }, audio_melody_open},
};

TEST(AnalysisFiles, EitherByteOrderReadsTheSameAfterOneSwap) {
  for (const Kind& k : kKinds) {
    // The native file is the yardstick for both orders: after opening, a swapped file must equal
    // it byte for byte, which covers every header field at once.
    const sndw::Bytes native = k.write(Order::Native);
    for (Order o : {Order::Native, Order::Swapped}) {
      sndw::Bytes f = k.write(o);
      if (o == Order::Swapped) {
        // Makes sure the writer really produced a different file; otherwise the swapped pass would
        // prove nothing.
        EXPECT_NE(f, native) << k.name;
      }
      ASSERT_TRUE(k.open(f.data(), static_cast<u32>(f.size()))) << k.name;
      EXPECT_EQ(f, native) << k.name;
      // Resident already: a second load finds its magic right and swaps nothing.
      ASSERT_TRUE(k.open(f.data(), static_cast<u32>(f.size()))) << k.name;
      EXPECT_EQ(f, native) << k.name;
    }
  }
  // The byte comparison can't show that the accessors read the right fields, so each kind is also
  // opened from swapped bytes and asked for its values.
  sndw::Bytes v = sndw::volume_file(kVolume, Order::Swapped);
  ASSERT_TRUE(audio_volume_open(v.data(), static_cast<u32>(v.size())));
  EXPECT_EQ(audio_volume_count(v.data()), 4u);
  EXPECT_EQ(audio_volume_seconds_per_sample(v.data()), 0.5f);
  sndw::Bytes s = sndw::spectrum_file(kSpectrum, Order::Swapped);
  ASSERT_TRUE(audio_spectrum_open(s.data(), static_cast<u32>(s.size())));
  EXPECT_EQ(audio_spectrum_frames(s.data()), 3u);
  EXPECT_EQ(audio_spectrum_start(s.data()), 2.0f);
  sndw::Bytes m = sndw::melody_file(kMelody, Order::Swapped);
  ASSERT_TRUE(audio_melody_open(m.data(), static_cast<u32>(m.size())));
  EXPECT_EQ(audio_melody_count(m.data()), 4u);
}

TEST(AnalysisFiles, FilesThatDoNotHoldTogetherAreAbsentAndUntouched) {
  // The cut is taken off after writing, so the header keeps the full count while bytes are
  // missing. Growing the list fills it with 9s, and a count of 0 empties it.
  auto volume = [](u32 n, f32 step, u32 cut = 0) {
    sndw::VolumeDesc d = kVolume;
    d.samples.resize(n, 9);
    d.seconds_per_sample = step;
    // Written swapped on purpose: an open that swapped first and refused afterwards would leave
    // altered bytes, which the comparison in the loop would catch.
    sndw::Bytes b = sndw::volume_file(d, Order::Swapped);
    b.resize(b.size() - cut);
    return b;
  };
  // Bands and values are set separately: 3 bands with 9 values make three frames, 3 with 0 make
  // none.
  auto spectrum = [](u8 bands, u32 values, u32 cut = 0) {
    sndw::SpectrumDesc d = kSpectrum;
    d.bands = bands;
    d.values.resize(values, 7);
    sndw::Bytes b = sndw::spectrum_file(d, Order::Swapped);
    b.resize(b.size() - cut);
    return b;
  };
  auto melody = [](u32 n, u32 cut = 0) {
    sndw::MelodyDesc d = kMelody;
    d.notes.resize(n, 3);
    sndw::Bytes b = sndw::melody_file(d, Order::Swapped);
    b.resize(b.size() - cut);
    return b;
  };
  struct Case {
    const char* name;
    sndw::Bytes file;
    u32 kind;  // 0 volume, 1 spectrum, 2 melody
    bool ok;
  };
  sndw::Bytes other_magic = melody(4);
  // One flipped bit in the first byte is enough to make the magic match neither byte order.
  other_magic[0] ^= 0x20;
  const Case cases[] = {
      {"volume", volume(4, 0.5f), 0, true},
      {"volume of no samples", volume(0, 0.5f), 0, false},
      {"volume one byte short", volume(4, 0.5f, 1), 0, false},
      {"volume step 0", volume(4, 0.0f), 0, false},
      {"volume step negative", volume(4, -0.5f), 0, false},
      {"volume step infinite", volume(4, INFINITY), 0, false},
      {"volume step NaN", volume(4, NAN), 0, false},
      {"volume header only", volume(1, 0.5f, 1), 0, false},
      {"spectrum", spectrum(3, 9), 1, true},
      {"spectrum of no frames", spectrum(3, 0), 1, false},
      {"spectrum of no bands", spectrum(0, 0), 1, false},
      {"spectrum one byte short", spectrum(3, 9, 1), 1, false},
      {"melody", melody(1), 2, true},
      {"melody of no notes", melody(0), 2, false},
      {"melody one byte short", melody(4, 1), 2, false},
      {"an unknown magic", other_magic, 2, false},
      {"a volume read as a melody", volume(4, 0.5f), 2, false},
      {"three bytes", sndw::Bytes{'M', 'L', 'O'}, 0, false},
  };
  for (const Case& c : cases) {
    // A working copy, since open writes into its argument and the table's original is needed for
    // the comparison.
    sndw::Bytes f = c.file;
    const bool ok = kKinds[c.kind].open(f.data(), static_cast<u32>(f.size()));
    EXPECT_EQ(ok, c.ok) << c.name;
    // Checked for refusals only: an accepted file was swapped to native order and rightly differs
    // from its source.
    if (!ok) {
      EXPECT_EQ(f, c.file) << c.name;
    }
  }
  EXPECT_FALSE(audio_volume_open(nullptr, 0));
}

// Why a file is refused: each kind's fault in either byte order, from the
// same bytes the check sees (the reason is what the refusal line names).
TEST(AnalysisFiles, EachFaultNamesItsReason) {
  using Fault = const char* (*)(const u8*, u32);
  struct FaultKind {
    const char* name;
    std::function<sndw::Bytes(Order)> write;
    // Returns the reason as text, or null for a sound file. It takes const bytes, as check does,
    // so both must judge a swapped file without converting it.
    Fault fault;
    bool (*check)(const u8*, u32);
    u32 header;
    const char* magic;
    // The text for a size that disagrees with the header, worded for each kind. It also stands for
    // a count of zero, as the rows below show.
    const char* count;
  };
  const FaultKind kinds[] = {
      {"volume", [](Order o) { return sndw::volume_file(kVolume, o); }, audio_volume_fault, audio_volume_check,
       kVolumeHeaderBytes, "not a volume envelope (unknown magic)", "its size does not match its sample count"},
      {"spectrum", [](Order o) { return sndw::spectrum_file(kSpectrum, o); }, audio_spectrum_fault, audio_spectrum_check,
       kSpectrumHeaderBytes, "not a spectrum (unknown magic)", "its size does not match its frames and bands"},
      {"melody", [](Order o) { return sndw::melody_file(kMelody, o); }, audio_melody_fault, audio_melody_check,
       kMelodyHeaderBytes, "not a melody (unknown magic)", "its size does not match its note count"},
  };
  // A header word rewritten in the file's own order.
  auto put32 = [](sndw::Bytes* b, u32 at, u32 v, Order o) {
    // The value is swapped up front so that a reader of a swapped file gets back exactly v, and
    // each row can state its number once for both orders.
    if (o == Order::Swapped) v = __builtin_bswap32(v);
    std::memcpy(b->data() + at, &v, 4);
  };
  auto put16 = [](sndw::Bytes* b, u32 at, u16 v, Order o) {
    if (o == Order::Swapped) v = __builtin_bswap16(v);
    std::memcpy(b->data() + at, &v, 2);
  };
  for (u32 k = 0; k < 3; ++k) {
    const FaultKind& kind = kinds[k];
    // Wraps around, so volume is tried with a spectrum, spectrum with a melody and melody with a
    // volume.
    const FaultKind& other = kinds[(k + 1) % 3];
    for (Order o : {Order::Native, Order::Swapped}) {
      const sndw::Bytes good = kind.write(o);
      struct Row {
        std::string name;
        sndw::Bytes file;
        const char* reason;  // null: no fault
      };
      std::vector<Row> rows;
      // Starts from the good file each time, so changes don't pile up from one row to the next.
      auto changed = [&](const char* name, const std::function<void(sndw::Bytes*)>& change, const char* reason) {
        sndw::Bytes b = good;
        change(&b);
        rows.push_back({name, b, reason});
      };
      changed("good", [](sndw::Bytes*) {}, nullptr);
      changed("unknown magic", [](sndw::Bytes* b) { (*b)[0] ^= 0x20; }, kind.magic);
      rows.push_back({"another kind's file", other.write(o), kind.magic});
      // With fewer than four bytes there is no magic to recognise, so the reason is the magic and
      // not the length. From four bytes on, the missing header is named instead.
      changed("three bytes", [](sndw::Bytes* b) { b->resize(3); }, kind.magic);
      changed("the magic alone", [](sndw::Bytes* b) { b->resize(4); }, "shorter than its header");
      changed("one byte short of its header", [&](sndw::Bytes* b) { b->resize(kind.header - 1); }, "shorter than its header");
      // A complete header passes the length check, but its count still promises data that isn't
      // there, so the reason moves on to the count.
      changed("the header alone", [&](sndw::Bytes* b) { b->resize(kind.header); }, kind.count);
      changed("one byte short of its count", [](sndw::Bytes* b) { b->pop_back(); }, kind.count);
      // The archive's zero padding may follow the file; any other byte past
      // its count means the count was cut short.
      changed("zero padding past its count", [](sndw::Bytes* b) { b->resize(b->size() + 13, 0); }, nullptr);
      changed("a byte past its count", [](sndw::Bytes* b) { b->push_back(7); }, kind.count);
      // Ends in zeros, so a check that looked only at the last byte would take it for padding. The
      // 7 in the middle of the tail must still be found.
      changed("a byte past its count, padded", [](sndw::Bytes* b) {
        b->push_back(7);
        b->resize(b->size() + 3, 0);
      }, kind.count);
      if (k == 0) {
        changed("no samples", [&](sndw::Bytes* b) { put16(b, 4, 0, o); }, kind.count);
        changed("65535 samples", [&](sndw::Bytes* b) { put16(b, 4, 0xFFFF, o); }, kind.count);
        changed("a step of 0", [&](sndw::Bytes* b) { put32(b, 8, 0, o); }, "seconds per sample not positive");
        // 0xBF000000 is -0.5 as a float. The floats are given as bit patterns because put32 writes
        // a 32-bit word and swaps it as one.
        changed("a negative step", [&](sndw::Bytes* b) { put32(b, 8, 0xBF000000u, o); }, "seconds per sample not positive");
        // A NaN makes every ordered comparison false, so a test for "step <= 0" would let it
        // through; this row demands that it is refused like 0.
        changed("a NaN step", [&](sndw::Bytes* b) { put32(b, 8, 0x7FC00000u, o); }, "seconds per sample not positive");
        // Levels (-60 to 0 dB) and the reference (0.5), each out of range.
        const char* levels = "its levels are out of range";
        const char* reference = "its reference amplitude is out of range";
        // The minimum at offset 12 becomes 0 dB and the maximum at 16 becomes -60 (0xC2700000).
        // The next row sets only the maximum to -60, equal to the minimum, so a range of zero
        // width is refused too.
        changed("the levels reversed", [&](sndw::Bytes* b) { put32(b, 12, 0x00000000u, o); put32(b, 16, 0xC2700000u, o); }, levels);
        changed("equal levels", [&](sndw::Bytes* b) { put32(b, 16, 0xC2700000u, o); }, levels);
        changed("a NaN minimum", [&](sndw::Bytes* b) { put32(b, 12, 0x7FC00000u, o); }, levels);
        // Finite and below the maximum, so the order of the levels is fine; only a bound on their
        // size can refuse it.
        changed("a minimum of -2^64", [&](sndw::Bytes* b) { put32(b, 12, 0xDF800000u, o); }, levels);
        changed("a maximum of 40 dB", [&](sndw::Bytes* b) { put32(b, 16, 0x42200000u, o); }, levels);
        // Marks the accepted side of the upper bound: 20 dB passes where 40 dB in the row above
        // does not.
        changed("a maximum of 20 dB", [&](sndw::Bytes* b) { put32(b, 16, 0x41A00000u, o); }, nullptr);
        changed("a reference of 0", [&](sndw::Bytes* b) { put32(b, 20, 0, o); }, reference);
        changed("a negative reference", [&](sndw::Bytes* b) { put32(b, 20, 0xBF000000u, o); }, reference);
        changed("a reference of 2^64", [&](sndw::Bytes* b) { put32(b, 20, 0x5F800000u, o); }, reference);
        changed("an infinite reference", [&](sndw::Bytes* b) { put32(b, 20, 0x7F800000u, o); }, reference);
      } else if (k == 1) {
        changed("no frames", [&](sndw::Bytes* b) { put32(b, 8, 0, o); }, kind.count);
        changed("no bands", [](sndw::Bytes* b) { (*b)[14] = 0; }, kind.count);
        // Frames × bands past 32 bits must not wrap into a small size (2 here).
        changed("2^31 + 1 frames of 2 bands", [&](sndw::Bytes* b) {
          put32(b, 8, 0x80000001u, o);
          (*b)[14] = 2;
        }, kind.count);
        // Four bands in three frames call for 12 values, but the file holds 9.
        changed("one band more than its bytes", [](sndw::Bytes* b) { ++(*b)[14]; }, kind.count);
        // Count and size agree here, one frame of 33 values, so the refusal can come only from the
        // limit on bands. The row after it shows that 32 is still accepted.
        changed("33 bands of one frame", [&](sndw::Bytes* b) {
          put32(b, 8, 1, o);
          (*b)[14] = 33;
          // The good file holds 9 values; the resize adds zeros up to the new count, so the size
          // rule is met.
          b->resize(kSpectrumHeaderBytes + 33);
        }, "more bands than a reader holds");
        changed("32 bands of one frame", [&](sndw::Bytes* b) {
          put32(b, 8, 1, o);
          (*b)[14] = 32;
          b->resize(kSpectrumHeaderBytes + 32);
        }, nullptr);
        changed("no frames per second", [](sndw::Bytes* b) { (*b)[13] = 0; }, "no frames per second");
        changed("a NaN start", [&](sndw::Bytes* b) { put32(b, 4, 0x7FC00000u, o); }, "its start time is no number");
        // 0xFF800000 is negative infinity, which an ordinary comparison would accept as an early
        // start; a start has to be finite.
        changed("an infinite start", [&](sndw::Bytes* b) { put32(b, 4, 0xFF800000u, o); }, "its start time is no number");
      } else {
        changed("no notes", [&](sndw::Bytes* b) { put16(b, 4, 0, o); }, kind.count);
        changed("65535 notes", [&](sndw::Bytes* b) { put16(b, 4, 0xFFFF, o); }, kind.count);
        // A single byte, written directly because byte order doesn't affect it. Offsets 0 to 11
        // cover the twelve pitch classes, so 12 is the first one refused.
        changed("a key offset of 11", [](sndw::Bytes* b) { (*b)[7] = 11; }, nullptr);
        changed("a key offset of 12", [](sndw::Bytes* b) { (*b)[7] = 12; }, "its key offset is not below 12");
        changed("a note of 24", [](sndw::Bytes* b) { b->back() = 24; }, nullptr);
        changed("a note of 25", [](sndw::Bytes* b) { b->back() = 25; }, "a note lies out of range");
        // Changes the first note, while the row above changes the last, so both ends of the list
        // are covered.
        changed("a note of 255", [](sndw::Bytes* b) { (*b)[kMelodyHeaderBytes] = 255; }, "a note lies out of range");
      }
      for (const Row& r : rows) {
        SCOPED_TRACE(std::string(kind.name) + (o == Order::Swapped ? ", swapped: " : ": ") + r.name);
        const char* fault = kind.fault(r.file.data(), static_cast<u32>(r.file.size()));
        // EXPECT_STREQ accepts null on both sides as equal and fails if only one is null, so rows
        // without a fault need no branch of their own.
        EXPECT_STREQ(fault, r.reason);
        // The yes-or-no check must agree with the reason in every row, so the two can't drift
        // apart.
        EXPECT_EQ(kind.check(r.file.data(), static_cast<u32>(r.file.size())), r.reason == nullptr);
      }
    }
    // No data at all is treated like a file too short for its magic.
    EXPECT_STREQ(kind.fault(nullptr, 0), kind.magic) << kind.name;
  }
}

TEST(AnalysisFiles, SamplersKeepTheirEdges) {
  sndw::Bytes v = sndw::volume_file(kVolume);
  ASSERT_TRUE(audio_volume_open(v.data(), static_cast<u32>(v.size())));
  // Levels: −60, 0, −48, −36 dB at 0, 0.5, 1.0, 1.5 s.
  struct VolumeCase {
    f32 t;
    f32 db;
  };
  // Times outside the file take the nearest end, -60 dB before 0 s and -36 dB after 1.5 s. Between
  // samples the level is linear in dB: 0.25 s is halfway from -60 to 0, so -30, and 1.25 s is
  // halfway from -48 to -36, so -42.
  for (const VolumeCase& c : {VolumeCase{-3.0f, -60.0f}, VolumeCase{0.0f, -60.0f}, VolumeCase{0.25f, -30.0f},
                              VolumeCase{0.5f, 0.0f}, VolumeCase{1.25f, -42.0f}, VolumeCase{1.5f, -36.0f},
                              VolumeCase{99.0f, -36.0f}}) {
    EXPECT_NEAR(play_volume_sample(v.data(), c.t), c.db, 1e-4) << c.t;
  }
  // Envelope gain: 10^(v/20) × 10^(−12/20) / reference, at least −17 dB, then +6 dB.
  const f32 scale = play_volume_scale(v.data());
  // The part of the gain that doesn't depend on time: 10^(-12/20) = 0.25118864, divided by the
  // reference 0.5. It is computed once and passed to each gain call.
  EXPECT_NEAR(scale, 0.50237728f, 1e-6);
  EXPECT_NEAR(play_volume_gain(v.data(), scale, 0.5f), 0.50237728 * 1.9952624, 1e-5);
  // At 0 s the level is -60 dB, which gives about 0.0005, far below the floor. The floor of -17
  // dB, 0.14125375, takes its place before the 6 dB are added.
  EXPECT_NEAR(play_volume_gain(v.data(), scale, 0.0f), 0.14125375 * 1.9952624, 1e-6);

  sndw::Bytes s = sndw::spectrum_file(kSpectrum);
  ASSERT_TRUE(audio_spectrum_open(s.data(), static_cast<u32>(s.size())));
  // Frames at 2.0, 2.1 and 2.2 s; bands {0, 30, 255}, {100, 60, 0}, {200, 90, 51}.
  struct SpectrumCase {
    f32 t;
    f32 bands[3];
  };
  // 2.05 s lies halfway between the first two frames: 0 and 100 give 50, 30 and 60 give 45, 255
  // and 0 give 127.5. Before the start the first frame holds, past 2.2 s the last one. The table
  // is in byte units, and the loop divides by 255.
  const SpectrumCase spectrum_cases[] = {
      {-1.0f, {0, 30, 255}},  {2.0f, {0, 30, 255}},       {2.05f, {50, 45, 127.5f}},
      {2.2f, {200, 90, 51}},  {2.2001f, {200, 90, 51}},   {50.0f, {200, 90, 51}},
  };
  for (const SpectrumCase& c : spectrum_cases) {
    f32 out[3];
    play_spectrum_sample(out, s.data(), c.t);
    for (u32 b = 0; b < 3; ++b) EXPECT_NEAR(out[b], c.bands[b] / 255.0f, 2e-3) << c.t << " band " << b;
  }
  // One band: interpolated, the last frame's value at or past the end.
  EXPECT_NEAR(audio_spectrum_band(s.data(), 0, 2.15f), 150.0f / 255.0f, 2e-3);
  EXPECT_NEAR(audio_spectrum_band(s.data(), 1, 2.3f), 90.0f / 255.0f, 1e-6);
  EXPECT_NEAR(audio_spectrum_band(s.data(), 2, 9.0f), 51.0f / 255.0f, 1e-6);
  EXPECT_NEAR(audio_spectrum_band(s.data(), 2, 0.0f), 1.0f, 1e-6);
  // The file has bands 0 to 2; a band it doesn't have reads as silence and not as a neighbour's
  // value.
  EXPECT_EQ(audio_spectrum_band(s.data(), 3, 2.0f), 0.0f);
  f32 frame[3];
  // Copies one whole frame without interpolation and returns the number of bands written, so the
  // caller's array must hold that many.
  EXPECT_EQ(audio_spectrum_frame(s.data(), frame, 1), 3u);
  EXPECT_NEAR(frame[0], 100.0f / 255.0f, 1e-6);

  sndw::Bytes m = sndw::melody_file(kMelody);
  ASSERT_TRUE(audio_melody_open(m.data(), static_cast<u32>(m.size())));
  // Worked through: 0 + 5 = 5, 7 + 5 = 12 wraps to 0, 11 + 5 = 16 wraps to 4, 2 + 5 = 7. Indices 4
  // and 5 are past the four notes and repeat 7.
  const u32 classes[] = {5, 0, 4, 7, 7, 7};  // (note + 5) mod 12; past the end the last
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(audio_melody_pitch_class(m.data(), i), classes[i]) << i;
  // Without a linked archive there is no melody to load.
  EXPECT_EQ(audio_load_melody(0), nullptr);
}

}  // namespace
