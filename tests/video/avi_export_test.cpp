// Library-to-AVI conversion: set-up and tear-down, the refused rate, the empty library, rates
// and sizes, frames as decoded, stretched and stamped, records passed over, a library cut
// short, and the progress bar. ffmpeg/ffprobe read the videos back natively; the Windows build
// reads them back through AVIFile and the reference decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "caplib_fixtures.h"
#include "capjpeg.h"
#include "capsupport.h"
#include "draw_fixtures.h"
#include "gui_support.h"
#include "test_support.h"
#include "msvideo1_reference.h"
#include "video/avi_export.h"
#include "video/avi_reader.h"
#ifndef _WIN32
#include "avi_test_support.h"
#include "camera_frames.h"
#include "capwin_test.h"
#include "vfw/msvideo1_encoder.h"
#endif

namespace {

using caplib_test::Bytes;

class AviExport : public ::testing::Test {
 protected:
  // Frames are re-rendered with the library's DrawDib context, which the library's start opens.
  void SetUp() override {
    ASSERT_EQ(Dll_Start_Rtn(), 0);
    ASSERT_EQ(CapAviInit(), 0);
  }
  void TearDown() override {
    CapAviEnd();
    Dll_End_Rtn();
  }

  std::string Library(const std::vector<caplib_test::Frame> &frames, const char *name = "lib.cap") {
    std::string path = dir.file(name);
    EXPECT_TRUE(test_support::write_file(path, caplib_test::BuildLibrary(frames)));
    return path;
  }
  test_support::ScratchDir dir;
};

caplib_test::Frame Camera(int w, int h, uint32_t seed, const char *stamp = "2024-07-03 10:15:00") {
  return {stamp, draw_test::CameraJpeg(w, h, seed)};
}

TEST(AviExportSetUp, InitAndEndResults) {
  EXPECT_EQ(CapAviEnd(), 1);
  EXPECT_EQ(CapToAviConv(nullptr, "x.cap", "x.avi", nullptr, 0, 10, 0), 1);
  EXPECT_EQ(CapAviInit(), 0);
  EXPECT_EQ(CapAviInit(), 1);
  EXPECT_EQ(CapAviEnd(), 0);
  EXPECT_EQ(CapAviEnd(), 1);
}

TEST_F(AviExport, RateZeroIsRefusedBeforeAnyFile) {
  const std::string lib = Library({Camera(160, 120, 1)});
  EXPECT_EQ(CapToAviConv(nullptr, lib.c_str(), dir.file("zero.avi").c_str(), nullptr, 2, 0, 0), 1);
  EXPECT_FALSE(test_support::file_exists(dir.file("zero.avi")));
}

// An AVI path naming the library, spelt the same or otherwise or through a second link, is
// refused before anything is created: the library stays whole.
TEST_F(AviExport, AviPathNamingTheLibraryIsRefusedAndTheLibraryKept) {
  const std::string lib = Library({Camera(160, 120, 1), Camera(160, 120, 2)});
  const Bytes before = test_support::read_file(lib);
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("sub")));
  std::vector<std::string> spellings = {lib, dir.path() + "/./lib.cap", dir.file("sub") + "\\..\\lib.cap"};
  std::error_code ec;
  std::filesystem::create_hard_link(lib, dir.file("link.cap"), ec);
  if (!ec) spellings.push_back(dir.file("link.cap"));
  for (const std::string &avi : spellings) {
    EXPECT_EQ(CapToAviConv(nullptr, lib.c_str(), avi.c_str(), nullptr, 2, 10, 0), 1) << avi;
    EXPECT_EQ(before, test_support::read_file(lib)) << avi;
  }
  // Another file of the same name elsewhere is no clash.
  const std::string other = (std::filesystem::path(dir.file("sub")) / "lib.cap").string();
  EXPECT_EQ(CapToAviConv(nullptr, lib.c_str(), other.c_str(), nullptr, 2, 10, 0), 0);
  EXPECT_EQ(before, test_support::read_file(lib));
  EXPECT_TRUE(test_support::file_exists(other));
}

TEST_F(AviExport, MissingLibraryGivesTwo) {
  EXPECT_EQ(CapToAviConv(nullptr, dir.file("none.cap").c_str(), dir.file("none.avi").c_str(), nullptr, 2, 10, 0), 2);
}

// The finished video is read back before success is reported: the platform's own AVIFile
// passes on an empty library and on records without a frame at either end.
TEST_F(AviExport, VideosWithoutFramesAtTheirEndsAreWhole) {
  const caplib_test::Frame none = {"2024-07-03 10:15:00", caplib_test::FakeJpeg(300, 5)};
  const std::vector<std::vector<caplib_test::Frame>> libraries = {
      {}, {none}, {none, Camera(160, 120, 3), Camera(160, 120, 4)}, {Camera(160, 120, 5), none, none}};
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    const std::string lib = Library(libraries[i]), avi = dir.file("ends.avi");
    EXPECT_EQ(CapToAviConv(nullptr, lib.c_str(), avi.c_str(), nullptr, 2, 10, 0), 0) << "library " << i;
  }
}

TEST_F(AviExport, ProgressBarWidths) {
  gui_test::set_paint_color(RGB(255, 255, 255));
  HWND window = gui_test::make_window(300, 20);
  ASSERT_NE(window, nullptr);
  gui_test::pump();
  const COLORREF blue = RGB(0, 0, 255);
  AviProgressDraw(window, 1, 200);
  EXPECT_EQ(gui_test::window_pixel(window, 0, 10), blue);
  EXPECT_NE(gui_test::window_pixel(window, 1, 10), blue);
  AviProgressDraw(window, 100, 200);
  EXPECT_EQ(gui_test::window_pixel(window, 149, 19), blue);
  EXPECT_NE(gui_test::window_pixel(window, 150, 0), blue);
  AviProgressDraw(window, 200, 200);
  EXPECT_EQ(gui_test::window_pixel(window, 299, 0), blue);
  DestroyWindow(window);
}

TEST_F(AviExport, BitDateDispWithCodeZeroDrawsNothing) {
  gui_test::set_paint_color(RGB(0, 128, 0));
  HWND window = gui_test::make_window(200, 60);
  ASSERT_NE(window, nullptr);
  gui_test::pump();
  HDC dc = GetDC(window);
  EXPECT_EQ(CapBitDateDisp(dc, 200, 60, 0, "  2024-07-03 10:15:00 "), 0);
  EXPECT_EQ(CapBitDateDisp(dc, 200, 60, 7, "  2024-07-03 10:15:00 "), 0);
  ReleaseDC(window, dc);
  EXPECT_TRUE(draw_test::ShowsColour(window, 200, 60, RGB(0, 128, 0)));
  dc = GetDC(window);
  EXPECT_EQ(CapBitDateDisp(dc, 200, 60, 2, "  2024-07-03 10:15:00 "), 0);
  ReleaseDC(window, dc);
  EXPECT_NE(gui_test::window_pixel(window, 0, 0), RGB(0, 0, 0)) << "top left stays";
  DestroyWindow(window);
}

#ifdef _WIN32
// Through the platform's AVIFile and the registered video driver (the system's on Windows,
// capmsvc.dll under Wine): the library converts whole, and the file read back through AVIFile
// is what the Linux build writes: the stream header names MSVC with quality 6500, a key frame
// every 7 positions (a skipped position counts), and chunks that the reference decoder turns
// into the records' pictures within a bounded loss.
TEST_F(AviExport, ConvertsThroughThePlatformsCompressor) {
  std::vector<caplib_test::Frame> frames;
  for (uint32_t i = 0; i < 10; ++i) frames.push_back(Camera(320, 240, 50 + i));
  frames[2].jpeg = caplib_test::FakeJpeg(300, 3);  // no frame at position 2
  const std::string lib = Library(frames), avi = dir.file("ours.avi");
  ASSERT_EQ(CapToAviConv(nullptr, lib.c_str(), avi.c_str(), nullptr, 1, 5, 0), 0);

  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, avi.c_str(), OF_READ, nullptr), AVIERR_OK);
  ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), AVIERR_OK);
  AVISTREAMINFOA info{};
  ASSERT_EQ(AVIStreamInfoA(stream, &info, sizeof info), AVIERR_OK);
  EXPECT_EQ(info.fccHandler, mmioFOURCC('M', 'S', 'V', 'C'));
  EXPECT_EQ(info.dwQuality, 6500u);
  EXPECT_EQ(info.dwRate, 5u);
  EXPECT_EQ(info.dwStart + info.dwLength, 10u);
  msv1_reference::Picture pic(320, 240);
  std::vector<uint8_t> chunk(400000), bmp(kAviFrameBufferSize);
  for (LONG d = 0; d < 10; ++d) {
    LONG bytes = 0, samples = 0;
    HRESULT hr = AVIStreamRead(stream, d, 1, chunk.data(), static_cast<LONG>(chunk.size()), &bytes, &samples);
    if (d == 2) {
      EXPECT_TRUE(hr != AVIERR_OK || bytes == 0) << "position 2 holds no frame";
      continue;
    }
    EXPECT_EQ(AVIStreamFindSample(stream, d, FIND_KEY | FIND_PREV) == d, d == 0 || d == 7) << "key frame at " << d;
    ASSERT_EQ(hr, AVIERR_OK) << d;
    ASSERT_GT(bytes, 0) << d;
    msv1_reference::ModeCounts counts;
    ASSERT_TRUE(msv1_reference::decode(chunk.data(), static_cast<std::size_t>(bytes), pic, &counts)) << d;
    if (d == 0 || d == 7) EXPECT_EQ(counts.skipped, 0) << "a key frame stands alone: " << d;
    ASSERT_EQ(JpegDecode(frames[d].jpeg.data(), static_cast<int32_t>(frames[d].jpeg.size()), bmp.data()),
              54 + 320 * 240 * 3);
    std::vector<uint8_t> shown = msv1_reference::to_bgr(pic);
    double sse = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      double e = static_cast<double>(shown[i]) - bmp[54 + i];
      sse += e * e;
    }
    const double psnr = 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(shown.size()) / (sse + 1e-9));
    EXPECT_GT(psnr, 30.0) << "position " << d;
  }
  AVIStreamRelease(stream);
  AVIFileRelease(file);
}
#else

std::string Probe(const std::string &avi) {
  return avi_test::ffprobe(avi, "stream=codec_name,width,height,r_frame_rate");
}

TEST_F(AviExport, EmptyLibraryGivesAValidVideoAndNoBar) {
  gui_test::set_paint_color(RGB(255, 255, 255));
  HWND bar = gui_test::make_window(300, 20);
  gui_test::pump();
  const std::string lib = Library({});
  const std::string avi = dir.file("empty.avi");
  EXPECT_EQ(CapToAviConv(nullptr, lib.c_str(), avi.c_str(), bar, 0, 10, 0), 0);
  EXPECT_EQ(Probe(avi), "codec_name=msvideo1\nwidth=640\nheight=480\nr_frame_rate=10/1\n");
  EXPECT_EQ(avi_test::ffprobe(avi, "packet=pts", "-show_packets"), "");
  EXPECT_TRUE(draw_test::ShowsColour(bar, 300, 20, RGB(255, 255, 255)));
  DestroyWindow(bar);
}

TEST_F(AviExport, RatesAndSizes) {
  const std::string lib = Library({Camera(320, 240, 1), Camera(320, 240, 2)});
  struct Case {
    int32_t size_type, rate;
    const char *expected;
  } cases[] = {{0, 25, "width=640\nheight=480\nr_frame_rate=10/1\n"},
               {3, 5, "width=640\nheight=480\nr_frame_rate=5/1\n"},
               {-1, -1, "width=640\nheight=480\nr_frame_rate=10/1\n"},
               {1, 10, "width=320\nheight=240\nr_frame_rate=10/1\n"},
               {2, 1, "width=160\nheight=120\nr_frame_rate=1/1\n"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size_type << " rate " << c.rate);
    const std::string avi = dir.file("rate.avi");
    ASSERT_EQ(CapToAviConv(nullptr, lib.c_str(), avi.c_str(), nullptr, c.size_type, c.rate, 0), 0);
    EXPECT_EQ(Probe(avi), std::string("codec_name=msvideo1\n") + c.expected);
    EXPECT_EQ(avi_test::ffprobe(avi, "stream=nb_read_frames", "-count_frames"), "nb_read_frames=2\n");
  }
}

// Every frame of ffmpeg's decoding against the record's JPEG decoded at the same size.
TEST_F(AviExport, FramesAsDecodedAreWrittenWithBoundedLoss) {
  std::vector<caplib_test::Frame> frames;
  for (uint32_t i = 0; i < 8; ++i) frames.push_back(Camera(640, 480, 10 + i));
  const std::string lib = Library(frames);
  const std::string avi = dir.file("frames.avi");
  ASSERT_EQ(CapToAviConv(nullptr, lib.c_str(), avi.c_str(), nullptr, 0, 10, 0), 0);
  std::vector<std::vector<uint16_t>> decoded = avi_test::ffmpeg_decode_555(avi, 640, 480);
  ASSERT_EQ(decoded.size(), frames.size());
  std::vector<uint8_t> bmp(kAviFrameBufferSize);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    int32_t n = JpegDecode(frames[i].jpeg.data(), static_cast<int32_t>(frames[i].jpeg.size()), bmp.data());
    ASSERT_EQ(n, 54 + 640 * 480 * 3);
    msv1_reference::Picture pic(640, 480);
    pic.pixels = decoded[i];
    std::vector<uint8_t> shown = msv1_reference::to_bgr(pic);
    EXPECT_GT(camera_frames::psnr(shown.data(), bmp.data() + 54, shown.size()), 30.0) << "frame " << i;
  }
  // One key frame in every 7 positions.
  EXPECT_EQ(avi_test::ffprobe(avi, "packet=flags", "-show_packets"),
            "flags=K_\nflags=__\nflags=__\nflags=__\nflags=__\nflags=__\nflags=__\nflags=K_\n");
}

// A 320 x 240 frame: stretched to 640 x 480 with size type 0; kept with size type 1, and with
// position code 2 the time stamp lands in the bottom-left corner only.
TEST_F(AviExport, StretchedOrStampedInTheBottomLeftCorner) {
  const std::string lib = Library({Camera(320, 240, 5)});
  const std::string plain = dir.file("plain.avi"), stamped = dir.file("stamped.avi"), big = dir.file("big.avi");
  ASSERT_EQ(CapToAviConv(nullptr, lib.c_str(), big.c_str(), nullptr, 0, 10, 0), 0);
  EXPECT_EQ(Probe(big), "codec_name=msvideo1\nwidth=640\nheight=480\nr_frame_rate=10/1\n");
  // Stretched: each source pixel becomes 2 x 2.
  std::vector<uint8_t> bmp(kAviFrameBufferSize);
  const Bytes jpeg = Camera(320, 240, 5).jpeg;
  ASSERT_EQ(JpegDecode(jpeg.data(), static_cast<int32_t>(jpeg.size()), bmp.data()), 54 + 320 * 240 * 3);
  std::vector<uint8_t> doubled(640 * 480 * 3);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      for (int c = 0; c < 3; ++c) doubled[(y * 640 + x) * 3 + c] = bmp[54 + ((y / 2) * 320 + x / 2) * 3 + c];
  auto stretched = avi_test::ffmpeg_decode_555(big, 640, 480);
  ASSERT_EQ(stretched.size(), 1u);
  msv1_reference::Picture pic(640, 480);
  pic.pixels = stretched[0];
  std::vector<uint8_t> shown = msv1_reference::to_bgr(pic);
  EXPECT_GT(camera_frames::psnr(shown.data(), doubled.data(), shown.size()), 30.0);
  ASSERT_EQ(CapToAviConv(nullptr, lib.c_str(), plain.c_str(), nullptr, 1, 10, 0), 0);
  ASSERT_EQ(CapToAviConv(nullptr, lib.c_str(), stamped.c_str(), nullptr, 1, 10, 2), 0);
  auto a = avi_test::ffmpeg_decode_555(plain, 320, 240), b = avi_test::ffmpeg_decode_555(stamped, 320, 240);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  // Rows are bottom first: the stamp sits in the lowest 20 rows, left half.
  long inside = 0, outside = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      bool differs = a[0][y * 320 + x] != b[0][y * 320 + x];
      if (y < 20 && x < 200) inside += differs;
      else if (y >= 24 || x >= 204) outside += differs;
    }
  EXPECT_GT(inside, 100);
  EXPECT_EQ(outside, 0);
}

// Who reads the records: the caller's thread alone, readers, or readers with the caller's
// thread taking records whenever its next frame is not ready.
struct ReadingThreads {
  const char *name;
  int readers, caller;
  void choose() const {
    AviExportReaders(readers);
    AviExportCallerReads(caller);
  }
  static void reset() {
    AviExportReaders(-1);
    AviExportCallerReads(-1);
  }
};
const ReadingThreads kReadingThreads[] = {
    {"caller alone", 0, -1}, {"one reader", 1, 0}, {"three readers", 3, 0},
    {"one reader and the caller", 1, 1}, {"three readers and the caller", 3, 1}};

// Records that give no frame leave their position empty; later frames keep their positions,
// whoever reads the records.
TEST_F(AviExport, RecordsWithoutAFrameLeaveTheirPositionEmpty) {
  std::vector<caplib_test::Frame> frames;
  for (uint32_t i = 0; i < 6; ++i) frames.push_back(Camera(160, 120, 20 + i));
  frames[2].jpeg = caplib_test::FakeJpeg(300, 7);                   // does not decode
  frames[4].jpeg = caplib_test::FakeJpeg(kAviFrameBufferSize + 1, 8);  // too large for the buffer
  const std::string lib = Library(frames);
  const std::string avi = dir.file("gaps.avi");
  for (const ReadingThreads &way : kReadingThreads) {
    SCOPED_TRACE(way.name);
    way.choose();
    ASSERT_EQ(CapToAviConv(nullptr, lib.c_str(), avi.c_str(), nullptr, 2, 10, 0), 0);
    EXPECT_EQ(avi_test::ffprobe(avi, "packet=pts", "-show_packets"), "pts=0\npts=1\npts=3\npts=5\n");
  }
  ReadingThreads::reset();
}

// A library cut short ends the conversion with 1 and the frames before the cut, however many
// threads read ahead of it.
TEST_F(AviExport, LibraryCutInsideTheFifthRecord) {
  std::vector<caplib_test::Frame> frames;
  for (uint32_t i = 0; i < 6; ++i) frames.push_back(Camera(160, 120, 30 + i));
  Bytes file = caplib_test::BuildLibrary(frames);
  std::vector<caplib_test::StoredRecord> records = caplib_test::StoredRecords(file);
  ASSERT_EQ(records.size(), 6u);
  file.resize(records[4].offset + 36 + records[4].jpeg.size() / 2);
  const std::string lib = dir.file("cut.cap"), avi = dir.file("cut.avi");
  ASSERT_TRUE(test_support::write_file(lib, file));
  for (const ReadingThreads &way : kReadingThreads) {
    SCOPED_TRACE(way.name);
    way.choose();
    EXPECT_EQ(CapToAviConv(nullptr, lib.c_str(), avi.c_str(), nullptr, 2, 10, 0), 1);
    EXPECT_EQ(avi_test::ffprobe(avi, "stream=nb_read_frames", "-count_frames"), "nb_read_frames=4\n");
  }
  ReadingThreads::reset();
}

// A read that fails part-way through the library ends the conversion with 1 whichever thread
// met it, with the readers stopped and their slots released: the next conversion is whole.
TEST_F(AviExport, FailedReadIsReportedWithReadersAhead) {
  std::vector<caplib_test::Frame> frames;
  for (uint32_t i = 0; i < 24; ++i) frames.push_back(Camera(160, 120, 80 + i));
  const std::string lib = Library(frames), avi = dir.file("fault.avi");
  for (const ReadingThreads &way : kReadingThreads) {
    SCOPED_TRACE(way.name);
    way.choose();
    // The library's header and the first records are read, then a read fails.
    capwin_test_set_file_fault(CAPWIN_FAULT_READ, 20, CAPWIN_FAULT_FAIL, ERROR_READ_FAULT);
    EXPECT_EQ(CapToAviConv(nullptr, lib.c_str(), avi.c_str(), nullptr, 2, 10, 0), 1);
    capwin_test_set_file_fault(CAPWIN_FAULT_READ, 0, CAPWIN_FAULT_FAIL, 0);
    ASSERT_EQ(CapToAviConv(nullptr, lib.c_str(), avi.c_str(), nullptr, 2, 10, 0), 0);
    EXPECT_EQ(avi_test::ffprobe(avi, "stream=nb_read_frames", "-count_frames"), "nb_read_frames=24\n");
  }
  ReadingThreads::reset();
}

// A write of the video that fails, outright or part-way with the disk full, ends the conversion
// with 1 wherever it falls: among the frames, or in the last writes, which the file's release
// makes and reports to no one. One that falls short and is resumed changes no byte.
TEST_F(AviExport, FailedWriteIsReportedWhereverItFalls) {
  std::vector<caplib_test::Frame> frames;
  for (uint32_t i = 0; i < 64; ++i) frames.push_back(Camera(640, 480, 120 + i));
  const std::string lib = Library(frames), avi = dir.file("write.avi");
  capwin_test_set_file_fault(CAPWIN_FAULT_WRITE, 0, CAPWIN_FAULT_FAIL, 0);
  ASSERT_EQ(CapToAviConv(nullptr, lib.c_str(), avi.c_str(), nullptr, 0, 10, 0), 0);
  const unsigned writes = capwin_test_file_calls(CAPWIN_FAULT_WRITE);
  const Bytes whole = test_support::read_file(avi);
  ASSERT_GE(writes, 3u) << "frames sent on the way, the last of them, the header; " << whole.size();
  for (int mode : {CAPWIN_FAULT_FAIL, CAPWIN_FAULT_PARTIAL, CAPWIN_FAULT_SHORT}) {
    for (unsigned n = 1; n <= writes; ++n) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", write " << n << " of " << writes);
      capwin_test_set_file_fault(CAPWIN_FAULT_WRITE, n, mode, ERROR_DISK_FULL);
      const int32_t result = CapToAviConv(nullptr, lib.c_str(), avi.c_str(), nullptr, 0, 10, 0);
      capwin_test_set_file_fault(CAPWIN_FAULT_WRITE, 0, CAPWIN_FAULT_FAIL, 0);
      if (mode == CAPWIN_FAULT_SHORT) {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(test_support::read_file(avi) == whole);
      } else {
        EXPECT_EQ(result, 1);
      }
    }
  }
}

TEST_F(AviExport, ProgressBarIsFullAfterTheLastRecord) {
  gui_test::set_paint_color(RGB(255, 255, 255));
  HWND bar = gui_test::make_window(300, 20);
  gui_test::pump();
  std::vector<caplib_test::Frame> frames(3, Camera(160, 120, 40));
  const std::string lib = Library(frames);
  ASSERT_EQ(CapToAviConv(nullptr, lib.c_str(), dir.file("bar.avi").c_str(), bar, 2, 10, 0), 0);
  EXPECT_TRUE(draw_test::ShowsColour(bar, 300, 20, RGB(0, 0, 255)));
  DestroyWindow(bar);
}


// A long library: the video passes 1 GiB and goes on as OpenDML; ffprobe counts every frame.
// Two pictures of noise, alternating, keep every frame large (about 133 KB of Microsoft Video 1)
// while their JPEGs stay small (about 87 KB): 8,400 records make 1.1 GB.
TEST_F(AviExport, ConversionPastOneGibIsReadWhole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "8,400 large frames: too slow under the sanitizers, the plain build runs it";
#endif
  std::vector<uint8_t> bmp = camera_frames::bmp_file(640, 480);
  std::vector<Bytes> noise;
  uint32_t state = 12345;
  for (int k = 0; k < 2; ++k) {
    for (std::size_t i = 54; i < bmp.size(); ++i) {
      state = state * 1664525u + 1013904223u;
      bmp[i] = static_cast<uint8_t>(state >> 24);
    }
    Bytes jpeg(CAPJPEG_ENCODE_DEFAULT_CAPACITY);
    int32_t n = JpegEncode(70, bmp.data(), static_cast<int32_t>(bmp.size()), jpeg.data());
    ASSERT_GT(n, 0);
    jpeg.resize(static_cast<std::size_t>(n));
    noise.push_back(jpeg);
  }
  const uint32_t records = 8400;
  std::vector<caplib_test::Frame> frames;
  for (uint32_t i = 0; i < records; ++i) frames.push_back({"2024-07-03 10:15:00", noise[i % 2]});
  const std::string lib = Library(frames), avi = dir.file("long.avi");
  frames.clear();
  ASSERT_EQ(CapToAviConv(nullptr, lib.c_str(), avi.c_str(), nullptr, 0, 10, 0), 0);
  std::remove(lib.c_str());
  std::vector<avi_test::Chunk> top = avi_test::parse(avi);
  ASSERT_GE(top.size(), 2u);
  EXPECT_EQ(top[1].type, "AVIX");
  EXPECT_EQ(avi_test::ffprobe(avi, "stream=nb_read_packets", "-count_packets"),
            "nb_read_packets=" + std::to_string(records) + "\n");
  std::remove(avi.c_str());
}
// captool avi: the conversion with its bar on the terminal, the result in words, the video as a
// reader sees it and the subtitles; a wrong size is a usage error.
// For the kill runs (export_kill_runs.sh). argv: library, records, pictures: a library of that
// many records, 640 x 480 camera frames going round that many pictures.
CHILD_MAIN(make_camera_library) {
  if (argc < 3) return 100;
  const int records = std::atoi(argv[1]), pictures = std::atoi(argv[2]);
  if (records < 0 || pictures < 1) return 100;
  std::vector<caplib_test::Frame> shown, frames;
  for (int i = 0; i < pictures; ++i) shown.push_back(Camera(640, 480, 300 + static_cast<uint32_t>(i)));
  for (int i = 0; i < records; ++i) frames.push_back(shown[static_cast<std::size_t>(i % pictures)]);
  return test_support::write_file(argv[0], caplib_test::BuildLibrary(frames)) ? 0 : 1;
}

// argv: video, positions. Exits 0 when the video is whole with that many positions, 1 otherwise.
CHILD_MAIN(video_is_whole) {
  if (argc < 2) return 100;
  return capavi::VideoIsWhole(argv[0], static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10))) ? 0 : 1;
}

TEST_F(AviExport, CaptoolAviConvertsWithABarAndSubtitles) {
  std::vector<caplib_test::Frame> frames;
  for (uint32_t i = 0; i < 5; ++i) frames.push_back(Camera(160, 120, 60 + i, i == 3 ? "2024-07-03 10:15:03" : "2024-07-03 10:15:00"));
  const std::string lib = Library(frames), avi = dir.file("tool.avi"), srt = dir.file("tool.srt");
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "avi");
    return test_support::run_program(test_support::program_beside_self("captool"), args, dir.path());
  };
  test_support::ProgramRun o = run({lib, avi, "--size", "160", "--fps", "5", "--stamp", "2", "--srt", srt});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("converted: every record was read"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("msvideo1, 160 x 120, 5 frames at 5/1 fps"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("] 5/5 "), std::string::npos) << o.err;
  EXPECT_EQ(Probe(avi), "codec_name=msvideo1\nwidth=160\nheight=120\nr_frame_rate=5/1\n");
  std::vector<unsigned char> srt_bytes = test_support::read_file(srt);
  const std::string subtitles(srt_bytes.begin(), srt_bytes.end());
  EXPECT_NE(subtitles.find("4\n00:00:00,600 --> 00:00:00,800\n2024-07-03 10:15:03\n"), std::string::npos) << subtitles;
  EXPECT_EQ(run({lib, avi, "--size", "100"}).code, 2);
}
#endif

// Records read and decoded ahead by several threads, block rows coded by several: the video is
// byte for byte the one a single thread writes, with frames as decoded, stretched and stamped,
// key frames, delta frames and a record passed over, whoever of the readers and the caller's
// thread read the records. Three readers go round their ring of twelve slots; eight hold sixteen
// for twenty records. Each thread re-renders through a DrawDib context of its own: none ever
// finds its context busy.
TEST_F(AviExport, ThreadsWriteTheBytesOneThreadWrites) {
  std::vector<caplib_test::Frame> frames;
  for (uint32_t i = 0; i < 20; ++i)
    frames.push_back(i % 4 == 3 ? Camera(320, 240, 70 + i) : Camera(640, 480, i < 6 ? 50 : 50 + i));
  frames[5].jpeg = caplib_test::FakeJpeg(300, 9);
  const std::string lib = Library(frames);
  struct Threads {
    int readers, rows;  // rows: the compressor's threads, 0 every processor (Linux build only)
    int caller;         // the caller's thread takes records: 1 whenever it waits, -1 by its choice
  } ways[] = {{1, 1, -1}, {3, 1, -1}, {8, 1, -1}, {-1, 0, -1}, {3, 0, -1}, {1, 1, 1}, {3, 0, 1}};
#ifndef _WIN32
  const int overlaps = capwin_test_drawdib_overlaps();
#endif
  for (int32_t position : {0, 4}) {
    const std::string one = dir.file("one.avi");
    AviExportReaders(0);
#ifndef _WIN32
    const int rows_before = capwin::msv1_limit_threads(1);
#endif
    ASSERT_EQ(CapToAviConv(nullptr, lib.c_str(), one.c_str(), nullptr, 0, 10, position), 0);
    const std::vector<unsigned char> a = test_support::read_file(one);
    EXPECT_GT(a.size(), 100000u);
    for (const Threads &way : ways) {
      SCOPED_TRACE(testing::Message() << "position " << position << ", readers " << way.readers << ", rows "
                                      << way.rows << ", caller " << way.caller);
      const std::string many = dir.file("many.avi");
      AviExportReaders(way.readers);
      AviExportCallerReads(way.caller);
#ifndef _WIN32
      capwin::msv1_limit_threads(way.rows);
#endif
      ASSERT_EQ(CapToAviConv(nullptr, lib.c_str(), many.c_str(), nullptr, 0, 10, position), 0);
      EXPECT_TRUE(a == test_support::read_file(many));
    }
#ifndef _WIN32
    capwin::msv1_limit_threads(rows_before);
#endif
  }
  AviExportReaders(-1);
  AviExportCallerReads(-1);
#ifndef _WIN32
  EXPECT_EQ(capwin_test_drawdib_overlaps(), overlaps);
#endif
}

}  // namespace
