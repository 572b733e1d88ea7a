// capwin's AVIFile writer: the RIFF layout field by field, empty chunks for skipped positions,
// key frames by the platform's rule, the error answers, and an OpenDML file past 1 GiB that
// ffprobe reads whole. ffmpeg/ffprobe serve as the independent reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "avi_test_support.h"
#include "camera_frames.h"
#include "capwin.h"
#include "test_support.h"

namespace {

using avi_test::Chunk;
using avi_test::le16;
using avi_test::le32;

std::vector<std::vector<uint8_t>> camera(int w, int h, int count) {
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < count; ++i) frames.push_back(camera_frames::frame(w, h, i));
  return frames;
}

// Reads exactly four characters, so the text must have at least that many.
uint32_t fourcc(const char *s) { return mmioFOURCC(s[0], s[1], s[2], s[3]); }

TEST(AviFile, LayoutFieldByField) {
  test_support::ScratchDir dir;
  const std::string path = dir.file("layout.avi");
  avi_test::StreamSetup setup;
  // Five frames a second gives 1,000,000 / 5 = 200,000 microseconds a frame in the main header
  // below.
  setup.rate = 5;
  setup.name = "capture library 2024-05-01 10h00";  // 32 characters: strn pads to even
  ASSERT_EQ(avi_test::write_msvc(path, setup, camera(64, 48, 3), {0, 1, 2}), AVIERR_OK);

  std::vector<Chunk> top = avi_test::parse(path);
  ASSERT_EQ(top.size(), 1u);
  const Chunk &riff = top[0];
  EXPECT_EQ(riff.tag, "RIFF");
  EXPECT_EQ(riff.type, "AVI ");
  std::vector<std::string> order;
  // Lists are written as tag and type, plain chunks as the tag alone, so one comparison checks
  // both the order and the kind of the children.
  for (const Chunk &c : riff.children) order.push_back(c.type.empty() ? c.tag : c.tag + ":" + c.type);
  EXPECT_EQ(order, (std::vector<std::string>{"LIST:hdrl", "JUNK", "LIST:movi", "idx1"}));
  const std::vector<uint8_t> file = test_support::read_file(path);
  // The RIFF must reach exactly to the last byte of the file, with nothing behind it.
  EXPECT_EQ(riff.data + riff.size, file.size());

  const Chunk &hdrl = riff.children[0];
  order.clear();
  for (const Chunk &c : hdrl.children) order.push_back(c.type.empty() ? c.tag : c.tag + ":" + c.type);
  EXPECT_EQ(order, (std::vector<std::string>{"avih", "LIST:strl", "JUNK"}));
  // The fixed positions used below, such as children[0] for strh and children[2] for strn, rely on
  // the chunk orders checked here.
  const Chunk *strl = hdrl.find("strl");
  ASSERT_NE(strl, nullptr);
  order.clear();
  for (const Chunk &c : strl->children) order.push_back(c.tag);
  EXPECT_EQ(order, (std::vector<std::string>{"strh", "strf", "strn", "JUNK"}));

  const Chunk &avih = hdrl.children[0];
  ASSERT_EQ(avih.size, 56u);
  const std::size_t a = avih.data;
  EXPECT_EQ(le32(file, a + 0), 200000u);     // dwMicroSecPerFrame
  EXPECT_EQ(le32(file, a + 12), 0x810u);     // dwFlags
  EXPECT_EQ(le32(file, a + 16), 3u);         // dwTotalFrames
  EXPECT_EQ(le32(file, a + 24), 1u);         // dwStreams
  EXPECT_EQ(le32(file, a + 32), 64u);        // dwWidth
  EXPECT_EQ(le32(file, a + 36), 48u);        // dwHeight

  const Chunk &strh = strl->children[0];
  ASSERT_EQ(strh.size, 56u);
  const std::size_t s = strh.data;
  EXPECT_EQ(le32(file, s + 0), fourcc("vids"));  // fccType
  EXPECT_EQ(le32(file, s + 4), fourcc("MSVC"));  // fccHandler
  EXPECT_EQ(le32(file, s + 20), 1u);             // dwScale
  EXPECT_EQ(le32(file, s + 24), 5u);             // dwRate
  EXPECT_EQ(le32(file, s + 28), 0u);             // dwStart
  EXPECT_EQ(le32(file, s + 32), 3u);             // dwLength
  EXPECT_EQ(le32(file, s + 40), 6500u);          // dwQuality
  EXPECT_EQ(le32(file, s + 44), 0u);             // dwSampleSize
  EXPECT_EQ(le16(file, s + 52), 64u);            // rcFrame.right
  EXPECT_EQ(le16(file, s + 54), 48u);            // rcFrame.bottom

  // Both headers must announce the size of the biggest coded frame, which depends on the pictures,
  // so it is worked out from the movi chunks instead of being written as a number.
  uint32_t largest = 0;
  const Chunk *movi = riff.find("movi");
  ASSERT_NE(movi, nullptr);
  for (const Chunk &c : movi->children) largest = std::max(largest, c.size);
  EXPECT_EQ(le32(file, a + 28), largest);   // avih dwSuggestedBufferSize
  EXPECT_EQ(le32(file, s + 36), largest);   // strh dwSuggestedBufferSize

  const Chunk &strf = strl->children[1];
  // Forty bytes is the bare bitmap header with no colour table behind it. It describes the coded
  // stream, hence 16 bits and CRAM although the frames were handed in with 24 bits.
  ASSERT_EQ(strf.size, 40u);
  const std::size_t f = strf.data;
  EXPECT_EQ(le32(file, f + 0), 40u);              // biSize
  EXPECT_EQ(le32(file, f + 4), 64u);              // biWidth
  EXPECT_EQ(le32(file, f + 8), 48u);              // biHeight
  EXPECT_EQ(le16(file, f + 12), 1u);              // biPlanes
  EXPECT_EQ(le16(file, f + 14), 16u);             // biBitCount
  EXPECT_EQ(le32(file, f + 16), fourcc("CRAM"));  // biCompression
  EXPECT_EQ(le32(file, f + 20), 64u * 48 * 2);    // biSizeImage

  const Chunk &strn = strl->children[2];
  // The 32 characters and their NUL make 33 bytes, and the pad makes 34.
  EXPECT_EQ(strn.size, 34u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&file[strn.data])), setup.name);

  // movi data start on a 2,048 boundary; idx1 offsets count from the 'movi' tag.
  ASSERT_EQ(movi->children.size(), 3u);
  // data of a list is the offset of its four-character type, so the first chunk inside starts four
  // bytes later.
  EXPECT_EQ((movi->data + 4) % 2048, 0u);
  const Chunk *idx1 = riff.find("idx1");
  ASSERT_NE(idx1, nullptr);
  // One index entry of 16 bytes for each chunk: tag, flags, offset and size.
  ASSERT_EQ(idx1->size, 3u * 16);
  for (int i = 0; i < 3; ++i) {
    const std::size_t e = idx1->data + 16 * i;
    const Chunk &c = movi->children[i];
    EXPECT_EQ(le32(file, e), fourcc("00dc"));
    // The default setup asks for a key frame every 7 positions, so of positions 0 to 2 only the
    // first is one.
    EXPECT_EQ(le32(file, e + 4), i == 0 ? 0x10u : 0u);  // key frame, then delta frames
    // data of a plain chunk is the start of its contents. Taking off the 8 bytes of tag and size
    // gives the chunk header, which is what the index points to.
    EXPECT_EQ(le32(file, e + 8), c.data - 8 - movi->data);
    EXPECT_EQ(le32(file, e + 12), c.size);
  }
  // The first chunk follows the four letters of 'movi' directly, so its offset is 4.
  EXPECT_EQ(le32(file, idx1->data + 8), 4u);

  EXPECT_EQ(avi_test::ffprobe(path, "stream=codec_name,width,height,r_frame_rate,nb_frames"),
            "codec_name=msvideo1\nwidth=64\nheight=48\nr_frame_rate=5/1\nnb_frames=3\n");
}

// Positions written with gaps: the first position becomes dwStart, the gaps get empty chunks
// with empty index entries, and a reader keeps every frame at its time.
TEST(AviFile, SkippedPositionsKeepLaterFramesInPlace) {
  ASSERT_TRUE(avi_test::have_ffmpeg()) << "ffmpeg and ffprobe are needed (Debian package ffmpeg)";
  test_support::ScratchDir dir;
  const std::string path = dir.file("gaps.avi");
  avi_test::StreamSetup setup;
  // Positions 0 and 1 lie before the first frame and get no chunks; 4, 6, 7 and 8 are gaps between
  // frames.
  const std::vector<long> positions = {2, 3, 5, 9};
  ASSERT_EQ(avi_test::write_msvc(path, setup, camera(64, 48, 4), positions), AVIERR_OK);

  const std::vector<uint8_t> file = test_support::read_file(path);
  std::vector<Chunk> top = avi_test::parse(path);
  const Chunk *strh = top[0].find("hdrl")->find("strl")->find("strh");
  EXPECT_EQ(le32(file, strh->data + 28), 2u);  // dwStart
  EXPECT_EQ(le32(file, strh->data + 32), 8u);  // dwLength: positions 2 to 9
  const Chunk *movi = top[0].find("movi");
  const Chunk *idx1 = top[0].find("idx1");
  // Positions 2 to 9 make eight chunks, four with a frame and four empty ones.
  ASSERT_EQ(movi->children.size(), 8u);
  ASSERT_EQ(idx1->size, 8u * 16);
  const std::vector<bool> empty = {false, false, true, false, true, true, true, false};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(movi->children[i].size == 0, empty[i]) << "chunk " << i;
    EXPECT_EQ(le32(file, idx1->data + 16 * i + 12), movi->children[i].size);
    // An empty chunk must not be flagged as a key frame, as there is nothing in it to start
    // decoding from.
    if (empty[i]) {
      EXPECT_EQ(le32(file, idx1->data + 16 * i + 4), 0u);
    }
  }
  // The reader reports only the chunks with data, and the first one at 2, which shows that it
  // takes dwStart into account.
  EXPECT_EQ(avi_test::ffprobe(path, "packet=pts", "-show_packets"), "pts=2\npts=3\npts=5\npts=9\n");
  EXPECT_EQ(avi_test::ffprobe(path, "stream=nb_read_frames", "-count_frames"), "nb_read_frames=4\n");
}

// The key frame rule: the first frame, then any frame whose position is dwKeyFrameEvery or
// more past the last key frame's; without AVICOMPRESSF_KEYFRAMES every frame is key.
TEST(AviFile, KeyFramesFollowTheRule) {
  ASSERT_TRUE(avi_test::have_ffmpeg()) << "ffmpeg and ffprobe are needed (Debian package ffmpeg)";
  // Positions 5, 9 and 10 are missing, so the distance to the last key frame can pass the interval
  // without ever equalling it.
  const std::vector<long> positions = {1, 2, 3, 4, 6, 7, 8, 11, 12, 13, 14, 15};
  struct Case {
    // With 3 the key frames fall at 1, 4, 7, 11 and 14: 11 is key because it lies 4 past 7, and
    // counting goes on from 11. With 7 they fall at 1, 8 and 15. With 0 only the first frame is
    // key, and with 1 every frame is.
    DWORD flags, every;
  } cases[] = {{AVICOMPRESSF_VALID | AVICOMPRESSF_KEYFRAMES, 3},
               {AVICOMPRESSF_VALID | AVICOMPRESSF_KEYFRAMES, 7},
               {AVICOMPRESSF_VALID | AVICOMPRESSF_KEYFRAMES, 1},
               {AVICOMPRESSF_VALID | AVICOMPRESSF_KEYFRAMES, 0},
               {AVICOMPRESSF_VALID, 7}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " every " << c.every);
    test_support::ScratchDir dir;
    const std::string path = dir.file("keys.avi");
    avi_test::StreamSetup setup;
    setup.flags = c.flags;
    setup.key_every = c.every;
    ASSERT_EQ(avi_test::write_msvc(path, setup, camera(64, 48, static_cast<int>(positions.size())), positions),
              AVIERR_OK);
    std::string expected;
    // Without the flag the interval in the options is ignored. An interval of 1 stands for that
    // case, since rising positions always differ by at least 1.
    const long every = (c.flags & AVICOMPRESSF_KEYFRAMES) ? static_cast<long>(c.every) : 1;
    // Minus one means that no key frame has been seen yet, which makes the first frame key
    // whatever the interval is.
    long last_key = -1;
    for (long p : positions) {
      bool key = last_key < 0 || (every != 0 && p - last_key >= every);
      if (key) last_key = p;
      expected += "pts=" + std::to_string(p) + "\nflags=" + (key ? "K_" : "__") + "\n";
    }
    EXPECT_EQ(avi_test::ffprobe(path, "packet=pts,flags", "-show_packets"), expected);
    // The coded data agree with the flags: a key frame has no skip codes.
    std::vector<Chunk> top = avi_test::parse(path);
    const Chunk *movi = top[0].find("movi");
    // Counts only the chunks with data, so that k finds the position of each written frame
    // although the gaps have chunks of their own.
    std::size_t k = 0;
    // The same rule is run a second time from the start, now alongside the chunks of the file.
    last_key = -1;
    for (const Chunk &ch : movi->children) {
      if (ch.size == 0) continue;
      long p = positions[k++];
      bool key = last_key < 0 || (every != 0 && p - last_key >= every);
      if (key) last_key = p;
      if (!key) continue;
      std::vector<uint8_t> data = avi_test::read_at(path, ch.data, ch.size);
      for (std::size_t i = 0; i + 1 < data.size();) {
        unsigned w = data[i] | (data[i + 1] << 8);
        // A skip code leaves blocks as the previous frame had them, so a key frame, which must
        // decode on its own, may not contain one.
        ASSERT_FALSE(w >= 0x8400 && w < 0x8800) << "skip code in key frame at " << p;
        i += (w & 0x8000) || w == 0 ? 2 : ((data[i + 2] | (data[i + 3] << 8)) & 0x8000) ? 20 : 6;
      }
    }
  }
}

// A stream with a format and no frames is a valid, empty AVI.
TEST(AviFile, EmptyStreamIsAValidFile) {
  ASSERT_TRUE(avi_test::have_ffmpeg()) << "ffmpeg and ffprobe are needed (Debian package ffmpeg)";
  test_support::ScratchDir dir;
  const std::string path = dir.file("empty.avi");
  avi_test::StreamSetup setup;
  setup.width = 640;
  setup.height = 480;
  // With no frames the picture size can come only from the format, which write_msvc sets before
  // its loop.
  ASSERT_EQ(avi_test::write_msvc(path, setup, {}, {}), AVIERR_OK);
  EXPECT_EQ(avi_test::ffprobe(path, "stream=codec_name,width,height"),
            "codec_name=msvideo1\nwidth=640\nheight=480\n");
  EXPECT_EQ(avi_test::ffprobe(path, "packet=pts", "-show_packets"), "");
  std::vector<Chunk> top = avi_test::parse(path);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_NE(top[0].find("movi"), nullptr);
  // The index chunk is still written, only without entries.
  EXPECT_EQ(top[0].find("idx1")->size, 0u);
}

// One long sequence on the same file and streams. Each refused call must leave them usable,
// because the successful calls further down build on them.
TEST(AviFile, ErrorAnswers) {
  test_support::ScratchDir dir;
  PAVIFILE file = nullptr;
  // The folder is never created, so the file cannot be made, and the caller's pointer must stay
  // null.
  EXPECT_EQ(AVIFileOpenA(&file, dir.file("missing/x.avi").c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_FILEOPEN);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(AVIFileOpenA(&file, dir.file("r.avi").c_str(), OF_READ, nullptr), AVIERR_UNSUPPORTED);
  EXPECT_EQ(AVIFileOpenA(nullptr, dir.file("r.avi").c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_BADPARAM);

  ASSERT_EQ(AVIFileOpenA(&file, dir.file("e.avi").c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
  AVISTREAMINFOA info{};
  info.fccType = mmioFOURCC('a', 'u', 'd', 's');
  PAVISTREAM raw = nullptr, second = nullptr, compressed = nullptr;
  EXPECT_EQ(AVIFileCreateStreamA(file, &raw, &info), AVIERR_UNSUPPORTED);
  info.fccType = streamtypeVIDEO;
  info.dwScale = 1;
  info.dwRate = 10;
  ASSERT_EQ(AVIFileCreateStreamA(file, &raw, &info), AVIERR_OK);
  // A file takes one stream only; the refusal does not disturb the first.
  EXPECT_EQ(AVIFileCreateStreamA(file, &second, &info), AVIERR_UNSUPPORTED);

  AVICOMPRESSOPTIONS options{};
  options.fccType = streamtypeVIDEO;
  options.fccHandler = mmioFOURCC('X', 'V', 'I', 'D');
  // No compressor answers to this code, and the output pointer stays null. The same raw stream is
  // then accepted with MSVC.
  EXPECT_EQ(AVIMakeCompressedStream(&compressed, raw, &options, nullptr), AVIERR_NOCOMPRESSOR);
  EXPECT_EQ(compressed, nullptr);
  options.fccHandler = mmioFOURCC('M', 'S', 'V', 'C');
  options.dwQuality = 6500;
  options.dwFlags = AVICOMPRESSF_VALID;
  ASSERT_EQ(AVIMakeCompressedStream(&compressed, raw, &options, nullptr), AVIERR_OK);

  // One frame of 64 x 48 in 24 bits: a row is 192 bytes, already a multiple of four, so no row
  // padding is needed and the frame is 9,216 bytes.
  std::vector<uint8_t> pixels(64 * 3 * 48);
  EXPECT_EQ(AVIStreamWrite(compressed, 0, 1, pixels.data(), static_cast<LONG>(pixels.size()), 0, nullptr, nullptr),
            AVIERR_BADFORMAT);  // no format yet
  BITMAPINFOHEADER bi{};
  bi.biSize = sizeof bi;
  bi.biWidth = 66;
  bi.biHeight = 48;
  bi.biPlanes = 1;
  bi.biBitCount = 24;
  EXPECT_EQ(AVIStreamSetFormat(compressed, 0, &bi, sizeof bi), AVIERR_BADFORMAT);  // not a multiple of 4
  bi.biWidth = 64;
  bi.biBitCount = 16;
  EXPECT_EQ(AVIStreamSetFormat(compressed, 0, &bi, sizeof bi), AVIERR_BADFORMAT);  // not 24-bit
  bi.biBitCount = 24;
  // The format pointer is good, but 20 bytes are fewer than the 40 of a bitmap header.
  EXPECT_EQ(AVIStreamSetFormat(compressed, 0, &bi, 20), AVIERR_BADSIZE);
  ASSERT_EQ(AVIStreamSetFormat(compressed, 0, &bi, sizeof bi), AVIERR_OK);
  EXPECT_EQ(AVIStreamSetFormat(compressed, 0, &bi, sizeof bi), AVIERR_OK);  // the same again
  bi.biWidth = 32;
  // Setting an identical format again is accepted, but once a format is set it cannot be changed.
  EXPECT_EQ(AVIStreamSetFormat(compressed, 0, &bi, sizeof bi), AVIERR_UNSUPPORTED);

  // Starting from -1 shows that the failing write sets both counts to 0 instead of leaving them
  // alone.
  LONG samples = -1, bytes = -1;
  EXPECT_EQ(AVIStreamWrite(compressed, 0, 1, pixels.data(), 100, 0, &samples, &bytes), AVIERR_BADSIZE);
  EXPECT_EQ(samples, 0);
  EXPECT_EQ(bytes, 0);
  // Each call writes a single frame, so a sample count of 2 is refused even though the position is
  // fine.
  EXPECT_EQ(AVIStreamWrite(compressed, 0, 2, pixels.data(), static_cast<LONG>(pixels.size()), 0, nullptr, nullptr),
            AVIERR_UNSUPPORTED);
  ASSERT_EQ(AVIStreamWrite(compressed, 4, 1, pixels.data(), static_cast<LONG>(pixels.size()), 0, &samples, &bytes),
            AVIERR_OK);
  EXPECT_EQ(samples, 1);
  EXPECT_GT(bytes, 0);
  EXPECT_EQ(AVIStreamWrite(compressed, 4, 1, pixels.data(), static_cast<LONG>(pixels.size()), 0, nullptr, nullptr),
            AVIERR_UNSUPPORTED);  // positions only go forward
  EXPECT_EQ(AVIStreamWrite(compressed, -1, 1, pixels.data(), static_cast<LONG>(pixels.size()), 0, nullptr, nullptr),
            AVIERR_BADPARAM);
  // Every skipped position gets an empty chunk, so going from 4 to this position would mean more
  // than two billion of them.
  EXPECT_EQ(AVIStreamWrite(compressed, 0x7FFFFFFF, 1, pixels.data(), static_cast<LONG>(pixels.size()), 0, nullptr,
                           nullptr),
            AVIERR_BADPARAM);  // an absurd jump

  // References: each stream holds the file, the compressed stream holds the raw one.
  EXPECT_EQ(AVIStreamRelease(raw), 1u);
  // The two that remain belong to the raw and the compressed stream, so the file stays open
  // although the caller has let go of it.
  EXPECT_EQ(AVIFileRelease(file), 2u);
  // The last release sets off the others: the compressed stream gives up the raw one, and both
  // give up the file. That is why the file release below finds nothing left and returns 0.
  EXPECT_EQ(AVIStreamRelease(compressed), 0u);
  EXPECT_EQ(AVIStreamRelease(compressed), 0u);  // no longer a stream
  EXPECT_EQ(AVIFileRelease(file), 0u);
  EXPECT_EQ(AVIStreamWrite(compressed, 5, 1, pixels.data(), static_cast<LONG>(pixels.size()), 0, nullptr, nullptr),
            AVIERR_BADHANDLE);
}

// Past 1 GiB the file goes on as OpenDML; ffprobe counts every frame and finds the last one at
// its time. Uncompressed 12 MiB frames keep this quick.
TEST(AviFile, OpenDmlPastOneGibIsReadWhole) {
  ASSERT_TRUE(avi_test::have_ffmpeg()) << "ffmpeg and ffprobe are needed (Debian package ffmpeg)";
  test_support::ScratchDir dir;
  const std::string path = dir.file("big.avi");
  const int w = 2048, h = 2048, frames = 100;  // 100 x 12 MiB: 1.2 GiB, two RIFFs
  PAVIFILE file = nullptr;
  PAVISTREAM raw = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
  AVISTREAMINFOA info{};
  // The frames go straight into the raw stream with no compressor between, so each chunk in the
  // file is as big as its picture.
  info.fccType = streamtypeVIDEO;
  info.fccHandler = comptypeDIB;
  info.dwScale = 1;
  info.dwRate = 10;
  ASSERT_EQ(AVIFileCreateStreamA(file, &raw, &info), AVIERR_OK);
  BITMAPINFOHEADER bi{};
  bi.biSize = sizeof bi;
  bi.biWidth = w;
  bi.biHeight = h;
  bi.biPlanes = 1;
  bi.biBitCount = 24;
  // 2,048 x 2,048 x 3 is 12,582,912 bytes, exactly 12 MiB.
  bi.biSizeImage = w * h * 3;
  ASSERT_EQ(AVIStreamSetFormat(raw, 0, &bi, sizeof bi), AVIERR_OK);
  std::vector<uint8_t> pixels(static_cast<std::size_t>(w) * h * 3, 0x40);
  for (int i = 0; i < frames; ++i) {
    // Sets one more byte for each frame, so no two frames are equal. It comes before the skip, so
    // byte 50 is set as well and first shows up in frame 51.
    pixels[i] = 0xFF;
    // Position 50 is left out: the gap crosses nothing but still counts.
    if (i == 50) continue;
    ASSERT_EQ(AVIStreamWrite(raw, i, 1, pixels.data(), static_cast<LONG>(pixels.size()), AVIIF_KEYFRAME, nullptr,
                             nullptr),
              AVIERR_OK);
  }
  // Both references have to go before the file is read, because the headers and indexes can be
  // completed only when no more frames can come.
  AVIStreamRelease(raw);
  AVIFileRelease(file);

  std::vector<Chunk> top = avi_test::parse(path);
  ASSERT_GE(top.size(), 2u);
  EXPECT_EQ(top[0].type, "AVI ");
  // The first RIFF keeps the ordinary type; those that continue it are marked AVIX.
  EXPECT_EQ(top[1].type, "AVIX");
  // The indx chunk in the stream header leads to the ix00 index inside each movi list, so a reader
  // can find the frames of both RIFFs. The old idx1 is still there in the first one.
  EXPECT_NE(top[0].find("hdrl")->find("strl")->find("indx"), nullptr);
  EXPECT_NE(top[0].find("hdrl")->find("odml"), nullptr);
  EXPECT_NE(top[0].find("movi")->find("ix00"), nullptr);
  EXPECT_NE(top[1].find("movi")->find("ix00"), nullptr);
  EXPECT_NE(top[0].find("idx1"), nullptr);
  // One position of the hundred was left out, so 99 packets have data.
  EXPECT_EQ(avi_test::ffprobe(path, "stream=nb_read_packets", "-count_packets"),
            "nb_read_packets=" + std::to_string(frames - 1) + "\n");
  std::string last = avi_test::ffprobe(path, "packet=pts", "-show_packets");
  // rfind picks the last line of the list. It must say 99, not 98, because the skipped position
  // still takes up its time.
  EXPECT_EQ(last.substr(last.rfind("pts=")), "pts=" + std::to_string(frames - 1) + "\n");
  EXPECT_EQ(last.find("pts=50\n"), std::string::npos);
  // The file is larger than 1 GiB, so it is deleted as soon as the checks are done.
  std::remove(path.c_str());
}

}  // namespace
