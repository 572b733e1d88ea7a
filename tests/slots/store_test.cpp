// Slot pictures to the hourly library: the file as loaded, the picture as changed, the encoder's
// BMP image, the sizes that give bytes, refusals, the hour change, and threads storing at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "caplib_fixtures.h"
#include "capjpeg.h"
#include "capsupport.h"
#include "draw_fixtures.h"
#include "frame/dib_draw.h"
#include "slots/slots.h"
#include "slots/store.h"
#include "test_support.h"
#ifndef _WIN32
#include "capwin_test.h"
#include "capwin_test_gdi.h"
#endif

using draw_test::Bytes;

namespace {

// Fills slots from files or directly with packed DIBs, stores them with JpgSetLib and JpgWrtLib,
// and reads the library file back to compare its records. JpgSetLib stores the JPEG bytes kept
// from the last JPEG load, while JpgWrtLib encodes the picture now in the slot, so the two may
// differ for one slot. Slot n goes to CAPJPGLIBn.cap for 0 to 5, and the slots must be set up
// first. A return of 1 means a record was appended, not that it has picture bytes; those are
// checked in the record.
constexpr char kStamp[] = "2024/07/03 10:15:00";

// Each test gets its own scratch directory as the library directory, so record counts start from
// nothing.
class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    Dll_Start_Rtn();
    ASSERT_EQ(BitDispInit(nullptr), 1);
  }
  void TearDown() override {
#ifndef _WIN32
    // Done here rather than in the test that sets the clock, so that a failed ASSERT there cannot
    // leave a fixed time for later tests.
    capwin_test_set_clock(nullptr, 0);
#endif
    Dll_End_Rtn();
  }
  // Writes a JPEG file of a camera-like picture and loads it into the slot; returns its bytes.
  Bytes LoadJpeg(int slot, int w, int h, uint32_t seed) {
    // The returned bytes are what JpgSetLib is expected to store, so callers keep them for
    // comparison.
    Bytes jpeg = draw_test::CameraJpeg(w, h, seed);
    std::string path = dir_.file("f" + std::to_string(seed) + ".jpg");
    EXPECT_TRUE(draw_test::WriteFile(path, jpeg));
    JpegFileInfo info{};
    EXPECT_EQ(JpegFileSetMemory(slot, path.c_str(), &info), 1);
    EXPECT_EQ(info.width, w);
    return jpeg;
  }
  // Bypasses the loaders and their checks to place formats they might not produce. The slot's JPEG
  // bytes and jpeg_size stay as they were, and the DIB must fit the image buffer; the largest used
  // here is 800 x 600 at 24 bits, 1440040 bytes.
  static void Put(int slot, const Bytes &dib) {
    DisplaySlot &s = bit_disp_state.slots[slot];
    std::memcpy(s.image, dib.data(), dib.size());
    s.image_size = static_cast<uint32_t>(dib.size());
  }
  // Reads the file afresh on each call, so the result is a snapshot in the order of appending.
  std::vector<caplib_test::StoredRecord> Records(int camera) const {
    return caplib_test::StoredRecords(test_support::read_file(dir_.file("CAPJPGLIB" + std::to_string(camera) + ".cap")));
  }
  const char *Dir() const { return dir_.path().c_str(); }
  test_support::ScratchDir dir_;
};

// A 24-bit packed DIB decoded from JPEG bytes, header included; empty when it does not decode.
Bytes Decode(const Bytes &jpeg) {
  Bytes bmp(2000000);
  int32_t n = JpegDecodeBounded(jpeg.data(), static_cast<int32_t>(jpeg.size()), bmp.data(), static_cast<int32_t>(bmp.size()));
  // The count includes 54 header bytes, so anything up to that means no pixels.
  if (n <= 54) return {};
  // Leaves out the 14-byte file header, which gives the layout of a slot's image.
  return Bytes(bmp.begin() + 14, bmp.begin() + n);
}

// The codec's JPEG of a packed DIB at the store's setting.
Bytes EncodeDib(const Bytes &dib) {
  Bytes bmp(14, 0);
  // Pixel offset 54 holds for DIBs without a palette or masks, which is what callers pass.
  uint32_t size = static_cast<uint32_t>(14 + dib.size()), off = 54;
  bmp[0] = 'B';
  bmp[1] = 'M';
  std::memcpy(bmp.data() + 2, &size, 4);
  std::memcpy(bmp.data() + 10, &off, 4);
  bmp.insert(bmp.end(), dib.begin(), dib.end());
  Bytes out(1000000);
  // The setting has to equal the store's own, because the result is compared with stored records
  // byte for byte.
  int32_t n = JpegEncodeBounded(40, bmp.data(), static_cast<int32_t>(bmp.size()), out.data(), static_cast<int32_t>(out.size()));
  out.resize(n > 0 ? n : 0);
  return out;
}

// Mean absolute difference of two packed DIBs' pixel bytes of the same layout.
double MeanDifference(const Bytes &a, const Bytes &b) {
  EXPECT_EQ(a.size(), b.size());
  size_t n = std::min(a.size(), b.size());
  double sum = 0;
  // Starts after the 40-byte header, so that only pixel bytes and row padding count.
  for (size_t i = 40; i < n; ++i) sum += std::abs(int(a[i]) - int(b[i]));
  // With no pixels to compare the result is huge, so it cannot be taken for a close match.
  return n > 40 ? sum / double(n - 40) : 1e9;
}

// A flat picture with each pixel byte 90, no palette even at 8 bits. Rows are rounded up to 4
// bytes: 640 pixels of 24 bits need 1920, giving 40 + 1920 * 480 = 921640 bytes.
Bytes Dib(int w, int h, WORD bits, DWORD compression = BI_RGB) {
  size_t stride = (static_cast<size_t>(w) * bits / 8 + 3) / 4 * 4;
  Bytes dib(40 + stride * h, 90);
  BITMAPINFOHEADER hd{40, w, h, 1, bits, compression, static_cast<DWORD>(stride * h), 0, 0, 0, 0};
  std::memcpy(dib.data(), &hd, 40);
  return dib;
}

TEST_F(Store, SetLibStoresTheLoadedFileByteForByte) {
  Bytes jpeg = LoadJpeg(2, 320, 240, 1);
  ASSERT_EQ(JpgSetLib(Dir(), 2, kStamp), 1);
  auto records = Records(2);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].jpeg, jpeg);
  EXPECT_EQ(caplib_test::Stamp20(records[0].header), std::string(kStamp) + '\0');
}

TEST_F(Store, WrtLibStoresTheChangedPictureAndSetLibTheFileAsLoaded) {
  Bytes jpeg = LoadJpeg(0, 640, 480, 2);
  const DisplaySlot &s = bit_disp_state.slots[0];
  // Copied now because BitMapChange and BitMapMeshSet alter the slot's picture in place.
  Bytes loaded(s.image, s.image + s.image_size);
  ASSERT_EQ(BitMapChange(0, 15, 12, 8, 10), 1);
  ASSERT_EQ(BitMapMeshSet(0), 1);
  Bytes changed(s.image, s.image + s.image_size);
  ASSERT_EQ(JpgWrtLib(Dir(), 0, kStamp), 1);
  // Stored after the changes on purpose: the loaded file must come out unaltered all the same.
  ASSERT_EQ(JpgSetLib(Dir(), 0, kStamp), 1);
  auto records = Records(0);
  ASSERT_EQ(records.size(), 2u);
  // The stored bytes are the codec's own encoding of the changed picture at setting 40.
  EXPECT_EQ(records[0].jpeg, EncodeDib(changed));
  EXPECT_NE(records[0].jpeg, EncodeDib(loaded));
  Bytes stored = Decode(records[0].jpeg);
  ASSERT_EQ(stored.size(), changed.size());
  // JPEG is lossy, so the decoded record is not equal to either picture; it has to lie nearer to
  // the changed one.
  EXPECT_LT(MeanDifference(stored, changed), MeanDifference(stored, loaded));
  EXPECT_EQ(records[1].jpeg, jpeg);
}

TEST_F(Store, EncoderGetsTheBmpImageOfThePicture) {
  Bytes dib = Dib(640, 480, 24);
  ASSERT_EQ(dib.size(), 921640u);
  Put(1, dib);
  // The 14-byte file header is put before the DIB: 921640 + 14 = 921654.
  ASSERT_EQ(BuildEncoderImage(1), 921654u);
  const uint8_t *bmp = bit_disp_state.encode_work;
  uint32_t bf_size, off_bits;
  uint16_t reserved[2];
  std::memcpy(&bf_size, bmp + 2, 4);
  // One copy of 4 bytes fills both reserved words, at offsets 6 and 8.
  std::memcpy(reserved, bmp + 6, 4);
  std::memcpy(&off_bits, bmp + 10, 4);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(bf_size, 921654u);
  EXPECT_EQ(reserved[0], 0);
  EXPECT_EQ(reserved[1], 0);
  EXPECT_EQ(off_bits, 54u);
  EXPECT_EQ(std::memcmp(bmp + 14, dib.data(), dib.size()), 0);
}

// Which pictures give JPEG bytes: the record is appended either way.
TEST_F(Store, PicturesThatGiveBytes) {
  struct Case {
    const char *what;
    Bytes dib;
    bool bytes;
  } cases[] = {
      {"640 x 480", Dib(640, 480, 24), true},
      {"160 x 120", Dib(160, 120, 24), true},
      {"640 x 120, sides tested apart", Dib(640, 120, 24), true},
      {"800 x 600", Dib(800, 600, 24), false},
      {"640 x 481", Dib(640, 481, 24), false},
      {"32 bits", Dib(320, 240, 32), false},
      {"16 bits", Dib(320, 240, 16), false},
      {"8 bits", Dib(320, 240, 8), false},
      {"another compression", Dib(320, 240, 24, mmioFOURCC('M', 'J', 'P', 'G')), false},
      {"a header alone", Dib(320, 240, 24), false},
  };
  uint32_t n = 0;
  // Index 9 is the "a header alone" entry and must follow the table if cases are added before it.
  // Its header still promises 320 x 240 pixels, but only 40 bytes remain.
  cases[9].dib.resize(40);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Put(3, c.dib);
    ASSERT_EQ(JpgWrtLib(Dir(), 3, kStamp), 1);
    auto records = Records(3);
    // The library grows by one record per case, with or without bytes, so the newest is at the
    // back.
    ASSERT_EQ(records.size(), ++n);
    EXPECT_EQ(records.back().jpeg.empty(), !c.bytes);
    if (c.bytes) {
      BITMAPINFOHEADER h;
      std::memcpy(&h, c.dib.data(), 40);
      Bytes back = Decode(records.back().jpeg);
      ASSERT_FALSE(back.empty());
      EXPECT_EQ(reinterpret_cast<BITMAPINFOHEADER *>(back.data())->biWidth, h.biWidth);
      EXPECT_EQ(reinterpret_cast<BITMAPINFOHEADER *>(back.data())->biHeight, h.biHeight);
    }
  }
}

TEST_F(Store, EmptySlotsStoreRecordsWithoutBytes) {
  ASSERT_EQ(JpgSetLib(Dir(), 4, kStamp), 1);
  ASSERT_EQ(JpgWrtLib(Dir(), 4, kStamp), 1);
  // A file that does not decode: its size is kept, but the slot holds no picture.
  std::string bad = dir_.file("bad.jpg");
  ASSERT_TRUE(draw_test::WriteFile(bad, Bytes(500, 0x11)));
  JpegFileInfo info;
  ASSERT_EQ(JpegFileSetMemory(4, bad.c_str(), &info), 1);
  // The 500 bytes are in the slot with their size, yet the record stays empty: JpgSetLib also
  // wants a decoded picture.
  ASSERT_EQ(JpgSetLib(Dir(), 4, kStamp), 1);
  auto records = Records(4);
  ASSERT_EQ(records.size(), 3u);
  for (const auto &r : records) EXPECT_EQ(r.header.jpeg_size, 0u);
}

TEST_F(Store, SetLibAfterBmpLoadStoresTheEarlierJpeg) {
  Bytes jpeg = LoadJpeg(1, 160, 120, 3);
  std::string bmp = dir_.file("p.bmp");
  ASSERT_TRUE(draw_test::WriteFile(bmp, draw_test::PatternBmp(160, 120, 1)));
  // Replaces the picture only; the JPEG bytes of the load before it stay in the slot and are what
  // gets stored.
  ASSERT_EQ(BitMapSetMemry(1, bmp.c_str()), 1);
  ASSERT_EQ(JpgSetLib(Dir(), 1, kStamp), 1);
  auto records = Records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].jpeg, jpeg);
}

TEST_F(Store, SlotSixIsRefusedAndSlotFiveIsCameraFive) {
  // Slot 6 is a good slot for loading, and it is filled here so that its refusal below cannot come
  // from being empty.
  LoadJpeg(6, 160, 120, 4);
  LoadJpeg(5, 160, 120, 5);
  for (int slot : {6, 7, -1}) {
    EXPECT_EQ(JpgSetLib(Dir(), slot, kStamp), 0) << slot;
    EXPECT_EQ(JpgWrtLib(Dir(), slot, kStamp), 0) << slot;
  }
  EXPECT_FALSE(test_support::file_exists(dir_.file("CAPJPGLIB6.cap")));
  EXPECT_EQ(JpgSetLib(Dir(), 5, kStamp), 1);
  EXPECT_EQ(Records(5).size(), 1u);
}

TEST_F(Store, NotSetUpReturnsZero) {
  LoadJpeg(0, 160, 120, 6);
  // The slot was loaded first, so the zeros below come from the missing set-up and not from an
  // empty slot.
  ASSERT_EQ(BitDispEnd(), 1);
  EXPECT_EQ(JpgSetLib(Dir(), 0, kStamp), 0);
  EXPECT_EQ(JpgWrtLib(Dir(), 0, kStamp), 0);
  EXPECT_FALSE(test_support::file_exists(dir_.file("CAPJPGLIB0.cap")));
}

// A plain test without the fixture, whose SetUp would call BitDispInit.
TEST(StoreNotSetUp, BeforeBitDispInitBothReturnZero) {
  test_support::ScratchDir dir;
  EXPECT_EQ(JpgSetLib(dir.path().c_str(), 0, kStamp), 0);
  EXPECT_EQ(JpgWrtLib(dir.path().c_str(), 0, kStamp), 0);
  EXPECT_FALSE(test_support::file_exists(dir.file("CAPJPGLIB0.cap")));
}

// A current library begun in another hour is set aside under its creation time.
TEST_F(Store, LibraryOfAnotherHourIsSetAside) {
  // Two frames in a library created on 2001-02-03 at 04:05, which becomes 20010203_0405 in the
  // name it is set aside under.
  Bytes old = caplib_test::BuildLibrary(caplib_test::SomeFrames(2), 2001, 2, 3, 4, 5);
  ASSERT_TRUE(test_support::write_file(dir_.file("CAPJPGLIB0.cap"), old));
  Bytes jpeg = LoadJpeg(0, 160, 120, 7);
  ASSERT_EQ(JpgSetLib(Dir(), 0, kStamp), 1);
  EXPECT_EQ(test_support::read_file(dir_.file("CAPSAV0_20010203_0405.cap")), old);
  auto records = Records(0);
  // The new library holds the new frame alone; the two old ones went with the renamed file.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].jpeg, jpeg);
}

TEST_F(Store, I420PictureIsRenderedAndEncoded) {
  Put(2, draw_test::PatternI420(320, 240));
  // A planar picture is first rendered to 24 bits, so the image is 54 + 320 * 240 * 3 = 230454
  // bytes.
  ASSERT_EQ(BuildEncoderImage(2), 14u + 40 + 320 * 240 * 3);
  ASSERT_EQ(JpgWrtLib(Dir(), 2, kStamp), 1);
  auto records = Records(2);
  ASSERT_EQ(records.size(), 1u);
  Bytes back = Decode(records[0].jpeg);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(reinterpret_cast<BITMAPINFOHEADER *>(back.data())->biWidth, 320);
}

#ifndef _WIN32
TEST_F(Store, HourChangeOnTheClockSetsTheLibraryAside) {
  // The third field is the day of the week, so this is 3 July 2024, 10:15.
  SYSTEMTIME t{2024, 7, 3, 3, 10, 15, 0, 0};
  capwin_test_set_clock(&t, 0);
  LoadJpeg(0, 160, 120, 8);
  ASSERT_EQ(JpgWrtLib(Dir(), 0, kStamp), 1);
  // 10:59 is still the hour of creation, so this record joins the first one.
  t.wMinute = 59;
  capwin_test_set_clock(&t, 0);
  ASSERT_EQ(JpgSetLib(Dir(), 0, kStamp), 1);
  // One minute later the hour differs, which is enough. The old library is named after its
  // creation at 10:15, not its last record at 10:59.
  t.wHour = 11;
  t.wMinute = 0;
  capwin_test_set_clock(&t, 0);
  ASSERT_EQ(JpgSetLib(Dir(), 0, kStamp), 1);
  auto aside = caplib_test::StoredRecords(test_support::read_file(dir_.file("CAPSAV0_20240703_1015.cap")));
  EXPECT_EQ(aside.size(), 2u);
  EXPECT_EQ(Records(0).size(), 1u);
}

TEST_F(Store, PalettisedRenderGivesNoBytes) {
  // On an 8-bit screen the render does not give the 24-bit picture the encoder needs, so no image
  // is built, yet a record is still appended.
  capwin_test_set_screen_depth(8);
  Put(2, draw_test::PatternI420(320, 240));
  EXPECT_EQ(BuildEncoderImage(2), 0u);
  EXPECT_EQ(JpgWrtLib(Dir(), 2, kStamp), 1);
  // TearDown does not restore the depth, so it is put back before the first ASSERT that could
  // leave the test.
  capwin_test_set_screen_depth(32);
  auto records = Records(2);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].header.jpeg_size, 0u);
}
#endif

// Two threads store into camera 0 at once while a third re-renders and the window's thread
// draws another slot: every frame is appended exactly once with its bytes, and the lock order
// (store_lock, then render_lock) lets all four finish.
TEST_F(Store, ThreadsStoringAtOnceAppendEveryFrameOnce) {
  LoadJpeg(0, 160, 120, 9);
  Put(0, draw_test::PatternI420(160, 120));  // JpgWrtLib re-renders under store_lock
  Put(1, draw_test::PatternDib(160, 120, 3));
  HWND window = gui_test::make_window(160, 120);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(BitDispWindSet(1, window), 1);
#ifndef _WIN32
  const int overlaps = capwin_test_drawdib_overlaps();
#endif
  constexpr int kFrames = 40;
  Bytes source = draw_test::PatternDib(160, 120, 2), out(source.size() + 2048);
  // The re-rendering thread and the window's thread work once for every frame stored: a loop
  // that never pauses would keep the locks to itself.
  int frames = 0;
  auto each_frame = [&](auto work) {
    for (int seen = 0; seen < 2 * kFrames;) {
      work();
      while (__atomic_load_n(&frames, __ATOMIC_ACQUIRE) == seen) std::this_thread::yield();
      seen = __atomic_load_n(&frames, __ATOMIC_ACQUIRE);
    }
  };
  std::thread render(each_frame, [&] {
    DibRender(nullptr, source.data(), static_cast<uint32_t>(source.size()), out.data(), static_cast<uint32_t>(out.size()));
  });
  auto store = [&](char who, int32_t(CAPSUPPORT_CALL * fn)(const char *, int32_t, const char *)) {
    for (int i = 0; i < kFrames; ++i) {
      std::string stamp = std::string(1, who) + std::to_string(i);
      EXPECT_EQ(fn(Dir(), 0, stamp.c_str()), 1) << stamp;
      __atomic_add_fetch(&frames, 1, __ATOMIC_RELEASE);
    }
  };
  std::thread a(store, 'a', JpgSetLib), b(store, 'b', JpgWrtLib);
  each_frame([] { BitMapDisplay(1); });
  a.join();
  b.join();
  render.join();
  BitDispWindReset(1);
  DestroyWindow(window);
  gui_test::pump();
#ifndef _WIN32
  // The drawings and the re-renders share the library's one DrawDib context, one at a time.
  EXPECT_EQ(capwin_test_drawdib_overlaps(), overlaps);
#endif

  Bytes file = test_support::read_file(dir_.file("CAPJPGLIB0.cap"));
  EXPECT_TRUE(caplib_test::Verifies(file));
  auto records = caplib_test::StoredRecords(file);
  ASSERT_EQ(records.size(), 2u * kFrames);
  std::set<std::string> stamps;
  for (const auto &r : records) {
    std::string s = caplib_test::Stamp20(r.header);
    stamps.insert(s.substr(0, s.find('\0')));
    EXPECT_NE(r.header.jpeg_size, 0u);
  }
  EXPECT_EQ(stamps.size(), 2u * kFrames);
}


// One slot used by three threads at once: one loads two JPEG files into it by turns, one stores
// it (the file as loaded and the picture encoded afresh), and the window's thread redraws it.
// Every stored frame is one of the two files (or their encodings) whole, never a mix of both.
TEST_F(Store, ALoadOnAnotherThreadNeverTearsAStoredFrame) {
  Bytes files[2] = {draw_test::CameraJpeg(640, 480, 10), draw_test::CameraJpeg(320, 240, 11)};
  std::string paths[2];
  std::set<Bytes> whole;
  for (int i = 0; i < 2; ++i) {
    paths[i] = dir_.file("t" + std::to_string(i) + ".jpg");
    ASSERT_TRUE(draw_test::WriteFile(paths[i], files[i]));
    whole.insert(files[i]);
    whole.insert(EncodeDib(Decode(files[i])));
  }
  HWND window = gui_test::make_window(64, 48);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(BitDispWindSet(0, window), 1);
  constexpr int kRounds = 40;
  int rounds = 0;
  std::thread load([&] {
    for (int i = 0; i < 2 * kRounds; ++i) {
      JpegFileInfo info;
      JpegFileSetMemory(0, paths[i % 2].c_str(), &info);
    }
  });
  std::thread store([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(JpgSetLib(Dir(), 0, "set"), 1);
      EXPECT_EQ(JpgWrtLib(Dir(), 0, "wrt"), 1);
      __atomic_add_fetch(&rounds, 1, __ATOMIC_RELEASE);
    }
  });
  // One drawing for every round stored, as a window repaints now and then.
  for (int seen = 0; seen < kRounds;) {
    BitMapDisplay(0);
    while (__atomic_load_n(&rounds, __ATOMIC_ACQUIRE) == seen) std::this_thread::yield();
    seen = __atomic_load_n(&rounds, __ATOMIC_ACQUIRE);
  }
  store.join();
  load.join();
  BitDispWindReset(0);
  DestroyWindow(window);
  gui_test::pump();

  auto records = Records(0);
  ASSERT_EQ(records.size(), 2u * kRounds);
  size_t torn = 0;
  for (const auto &r : records) torn += !r.jpeg.empty() && whole.count(r.jpeg) == 0;
  EXPECT_EQ(torn, 0u);
}

}  // namespace
