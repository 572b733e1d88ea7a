// The codec component through its exported operations, the same natively (libjpeg-turbo) and
// under Wine (the Windows Imaging Component).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capjpeg.h"
#include "test_images.h"

using namespace test_images;

namespace {

constexpr uint8_t kGuard = 0xA5;  // fills output buffers, so that untouched bytes show
constexpr size_t kGuardBytes = 64;

// The buffer is kGuardBytes longer than the capacity told to the codec, so a write past the limit
// lands in guard bytes where first_touched can find it. The vector keeps that full length whatever
// the result, and a caller that wants the JPEG alone must cut it to the returned count.
int32_t encode(int setting, const Bytes &bmp, Bytes *out, size_t capacity = CAPJPEG_ENCODE_DEFAULT_CAPACITY) {
  out->assign(capacity + kGuardBytes, kGuard);
  return JpegEncodeBounded(setting, bmp.data(), static_cast<int32_t>(bmp.size()), out->data(),
                           static_cast<int32_t>(capacity));
}

// Works as encode does: out is refilled on each call, so nothing from an earlier decode can pass
// for fresh output, and it stays kGuardBytes longer than capacity.
int32_t decode(const Bytes &jpeg, Bytes *out, size_t capacity) {
  out->assign(capacity + kGuardBytes, kGuard);
  return JpegDecodeBounded(jpeg.data(), static_cast<int32_t>(jpeg.size()), out->data(), static_cast<int32_t>(capacity));
}

// The first index from `from` on whose byte is not the guard, or npos when all are.
size_t first_touched(const Bytes &bytes, size_t from) {
  for (size_t i = from; i < bytes.size(); ++i)
    if (bytes[i] != kGuard) return i;
  return std::string::npos;
}

// BMP rows are rounded up to a multiple of four bytes. A width of 37 gives 111 bytes of pixels and
// a row of 112.
size_t padded_row(int width) { return (static_cast<size_t>(width) * 3 + 3) / 4 * 4; }
// The 54 bytes are the 14-byte file header and the 40-byte info header. The 160 x 120 frame needs
// 54 + 480 * 120 = 57,654 bytes.
size_t decoded_size(int width, int height) { return 54 + padded_row(width) * height; }

// Built on the first call and shared by the tests from then on, so a reference JPEG and a later
// encode start from identical pixels.
const Picture &frame() {
  static const Picture p = photo(160, 120, 7);
  return p;
}

// Decodes and checks every header field of the BMP file image against the picture's size.
Bytes decode_checked(const Bytes &jpeg, int width, int height) {
  // The capacity passed is exactly the expected size, so this also shows that the decoder needs no
  // spare room. The checks are EXPECTs, so a failure is recorded and the function still returns a
  // vector of the full size.
  Bytes out;
  const size_t size = decoded_size(width, height);
  EXPECT_EQ(decode(jpeg, &out, size), static_cast<int32_t>(size));
  EXPECT_EQ(first_touched(out, size), std::string::npos);
  EXPECT_EQ(out[0], 'B');
  EXPECT_EQ(out[1], 'M');
  EXPECT_EQ(get_u32(out, 2), size);                                      // bfSize
  EXPECT_EQ(get_u32(out, 6), 0u);                                        // bfReserved1, 2
  EXPECT_EQ(get_u32(out, 10), 54u);                                      // bfOffBits
  EXPECT_EQ(get_u32(out, 14), 40u);                                      // biSize
  EXPECT_EQ(get_u32(out, 18), static_cast<uint32_t>(width));             // biWidth
  EXPECT_EQ(get_u32(out, 22), static_cast<uint32_t>(height));            // biHeight: bottom-up
  EXPECT_EQ(get_u16(out, 26), 1);                                        // biPlanes
  EXPECT_EQ(get_u16(out, 28), 24);                                       // biBitCount
  EXPECT_EQ(get_u32(out, 30), 0u);                                       // biCompression BI_RGB
  EXPECT_EQ(get_u32(out, 34), padded_row(width) * height);               // biSizeImage
  EXPECT_EQ(get_u32(out, 46), 0u);                                       // biClrUsed
  // Cutting off the guard leaves just the file image, so callers can compare two results with ==.
  out.resize(size);
  return out;
}

// The codec is lossy, so the pixels are held to limits on the mean and the largest error, while
// the header fields must match exactly.
TEST(CodecRoundTrip, DecodedImageIsCloseToTheOriginalWithExactHeader) {
  const Bytes jpeg = jpeg_of(frame(), 10);
  // jpeg_of returns an empty vector on refusal, so the test has to stop here before it indexes the
  // first two bytes.
  ASSERT_GT(jpeg.size(), 2u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  const Bytes bmp = decode_checked(jpeg, frame().width, frame().height);
  const Difference d = compare(bmp, frame());
  EXPECT_LT(d.mean, 4.0);
  EXPECT_LT(d.largest, 80);
}

TEST(CodecRoundTrip, BytesAfterTheEndMarkerAreIgnored) {
  Bytes jpeg = jpeg_of(frame(), 40);
  const Bytes plain = decode_checked(jpeg, frame().width, frame().height);
  // The tail contains FF D8 FF, which looks like the start of another JPEG. A decoder that went on
  // looking for markers after the end of the image could be misled by it.
  jpeg.insert(jpeg.end(), {0x00, 0x12, 0xFF, 0xD8, 0xFF});
  EXPECT_EQ(decode_checked(jpeg, frame().width, frame().height), plain);
}

// Segments and fill bytes that other writers put in a JPEG do not stop it from decoding.
TEST(CodecRoundTrip, OtherWritersSegmentsAndFillBytesAreAccepted) {
  const Bytes jpeg = jpeg_of(frame(), 40);
  const Bytes plain = decode_checked(jpeg, frame().width, frame().height);
  // Puts the bytes directly behind the two-byte start marker, the first place where another
  // segment may stand. A segment's length field counts its own two bytes: the comment has 00 06
  // for two length bytes and four characters.
  auto after_soi = [&](std::initializer_list<uint8_t> insert) {
    Bytes b(jpeg.begin(), jpeg.begin() + 2);
    b.insert(b.end(), insert);
    b.insert(b.end(), jpeg.begin() + 2, jpeg.end());
    return b;
  };
  Bytes fill_before_end = jpeg;
  // The last two bytes are the end marker, so the extra FF bytes go between the scan data and that
  // marker.
  fill_before_end.insert(fill_before_end.end() - 2, {0xFF, 0xFF, 0xFF});
  const struct {
    const char *name;
    Bytes bytes;
  } cases[] = {
      {"comment segment", after_soi({0xFF, 0xFE, 0x00, 0x06, 'c', 'a', 'm', '1'})},
      {"APP1 segment", after_soi({0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0x00, 0x00})},
      {"fill bytes before a marker", after_soi({0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x02})},
      {"fill bytes before the end marker", fill_before_end},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The additions carry no picture data, so the output has to equal the plain decode byte for
    // byte and not merely come close.
    EXPECT_EQ(decode_checked(c.bytes, frame().width, frame().height), plain);
  }
}

TEST(CodecRoundTrip, OddWidthsKeepRowPaddingAndPixels) {
  // A 24-bit row needs width mod 4 padding bytes, and these widths cover remainders 1, 2 and 3:
  // width 5 pads 15 bytes to 16, width 7 pads 21 to 24. Widths 17 and 33 also run one pixel past a
  // multiple of 16.
  for (int width : {1, 2, 3, 5, 7, 17, 33}) {
    for (int height : {1, 9}) {
      SCOPED_TRACE("width " + std::to_string(width) + " height " + std::to_string(height));
      const Picture p = photo(width, height, static_cast<uint32_t>(width * 31 + height));
      const Bytes jpeg = jpeg_of(p, 0);
      ASSERT_FALSE(jpeg.empty());
      const Bytes bmp = decode_checked(jpeg, width, height);
      EXPECT_LT(compare(bmp, p).mean, 20.0);  // a padding fault would be far off
    }
  }
}

// Uses the calls that take no output capacity, so both buffers must have the default sizes that
// those calls assume. A 640 x 480 picture decodes to 54 + 1920 * 480 = 921,654 bytes and fits.
TEST(CodecRoundTrip, DefaultCapacitiesFitAFullFrameButNoMore) {
  const Picture fits = photo(640, 480, 3);
  Bytes jpeg(CAPJPEG_ENCODE_DEFAULT_CAPACITY);
  const Bytes bmp = make_bmp(fits);
  const int32_t n = JpegEncode(40, bmp.data(), static_cast<int32_t>(bmp.size()), jpeg.data());
  ASSERT_GT(n, 0);
  jpeg.resize(n);
  Bytes out(CAPJPEG_DECODE_DEFAULT_CAPACITY, kGuard);
  EXPECT_EQ(JpegDecode(jpeg.data(), n, out.data()), static_cast<int32_t>(decoded_size(640, 480)));

  // 641 x 480 needs 923,574 bytes, more than the 922,600 the unbounded decode may use.
  const Bytes wide = jpeg_of(photo(641, 480, 3), 40);
  // The extra column makes a row 1923 bytes, padded to 1924, and 1924 * 480 + 54 gives the size
  // above. An empty JPEG here would make the decode return 0 for the wrong reason.
  ASSERT_FALSE(wide.empty());
  // The successful decode has overwritten the guard, so it must be restored before the buffer can
  // show that a refused decode writes nothing.
  std::fill(out.begin(), out.end(), kGuard);
  EXPECT_EQ(JpegDecode(wide.data(), static_cast<int32_t>(wide.size()), out.data()), 0);
  EXPECT_EQ(first_touched(out, 0), std::string::npos);
}

// A higher setting means lower quality, so with one and the same picture each size must be
// strictly below the one before it.
TEST(CodecQuality, StrongerSettingGivesSmallerJpeg) {
  const int settings[] = {0, 20, 40, 60, 80, 95};
  std::vector<size_t> sizes;
  for (int setting : settings) sizes.push_back(jpeg_of(frame(), setting).size());
#ifdef _WIN32
  // Only when all sizes agree is the option taken as ignored. If even one differs, the setting has
  // some effect and the strict order below is required.
  if (std::all_of(sizes.begin(), sizes.end(), [&](size_t s) { return s == sizes[0]; }))
    GTEST_SKIP() << "this system's JPEG encoder ignores the ImageQuality option (Wine 8's does)";
#endif
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE("setting " + std::to_string(settings[i]));
    EXPECT_GT(sizes[i], 0u);
    if (i > 0) {
      EXPECT_LT(sizes[i], sizes[i - 1]);
    }
  }
}

// Settings below 0 act as 0 and those above 99 act as 99. The extreme values matter because 100 -
// INT32_MIN does not fit in 32 bits, so a codec that subtracted before limiting the setting would
// overflow.
TEST(CodecQuality, SettingIsKeptWithinTheQualityRange) {
  EXPECT_EQ(jpeg_of(frame(), -50), jpeg_of(frame(), 0));            // quality 100
  EXPECT_EQ(jpeg_of(frame(), 150), jpeg_of(frame(), 99));           // quality 1
  EXPECT_EQ(jpeg_of(frame(), INT32_MIN), jpeg_of(frame(), 0));
  EXPECT_EQ(jpeg_of(frame(), INT32_MAX), jpeg_of(frame(), 99));
}

struct AcceptedCase {
  const char *name;
  BmpLayout layout;
};

// The picture is posterised first so that the 8-bit layouts can hold it without loss. Every layout
// then describes the same pixels, and the JPEG must equal the one from the default 24-bit
// bottom-up layout byte for byte.
TEST(CodecEncodeInput, EveryAcceptedLayoutGivesTheSamePicture) {
  const Picture p = posterised(photo(37, 23, 11));  // odd width: every layout pads its rows
  const Bytes reference = jpeg_of(p, 20);
  ASSERT_FALSE(reference.empty());
  // The braces follow the field order of BmpLayout: bits, top_down, info_size, colours_used, gap.
  // Fields left out keep their defaults.
  const AcceptedCase cases[] = {
      {"24-bit top-down", {24, true}},
      {"32-bit bottom-up", {32, false}},
      {"32-bit top-down", {32, true}},
      {"8-bit, 256-entry table (biClrUsed 0)", {8, false, 40, 0}},
      {"8-bit, table of biClrUsed entries", {8, false, 40, kPaletteSize}},
      {"8-bit top-down", {8, true, 40, 0}},
      {"24-bit, 108-byte info header", {24, false, 108}},
      {"8-bit, gap between table and pixels", {8, false, 40, kPaletteSize, 10}},
  };
  for (const AcceptedCase &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    const int32_t n = encode(20, make_bmp(p, c.layout), &out);
    ASSERT_GT(n, 0);
    // Only the first n bytes are the JPEG; the rest of out is unused capacity and guard.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), reference);
  }
}

// First gives the encoder exactly as many bytes as the JPEG needs, which must succeed, and then
// too few, which must return 0.
TEST(CodecEncodeInput, OutputNeverPassesTheCapacity) {
  const Bytes bmp = make_bmp(frame());
  const Bytes reference = jpeg_of(frame(), 40);
  ASSERT_FALSE(reference.empty());
  Bytes out;
  ASSERT_EQ(encode(40, bmp, &out, reference.size()), static_cast<int32_t>(reference.size()));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + reference.size()), reference);
  EXPECT_EQ(first_touched(out, reference.size()), std::string::npos);

  for (size_t capacity : {reference.size() - 1, size_t{100}, size_t{1}}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    EXPECT_EQ(encode(40, bmp, &out, capacity), 0);
    // The search starts at capacity and not at 0, because a failed encode may leave part of its
    // output inside the space it was given.
    EXPECT_EQ(first_touched(out, capacity), std::string::npos);
  }
}

// One way to make a valid BMP unacceptable. The layout is applied first, then spoil edits the
// bytes unless it is null, and short_by is taken off the end last.
struct RefusedCase {
  const char *name;
  BmpLayout layout;
  void (*spoil)(Bytes &bmp);
  size_t short_by;  // the size passed is this much less than the image
};

TEST(CodecEncodeInput, RefusedImagesGiveNothing) {
  // In the default layout this picture is 54 + 36 * 10 = 414 bytes. That makes the near misses
  // below exact: a biSize of 41 ends at byte 55, one past the pixel offset, and a height of 11
  // would need 450 bytes. With 8 bits the table ends at 54 + 1024 = 1078, so taking 4 from
  // bfOffBits puts the pixels on top of the last table entry.
  const Picture p = posterised(photo(12, 10, 5));
  const RefusedCase cases[] = {
      {"bfType not BM", {}, [](Bytes &b) { b[1] = 'N'; }, 0},
      {"biSize 39", {}, [](Bytes &b) { put_u32(b, 14, 39); }, 0},
      {"biSize 12 (core header)", {}, [](Bytes &b) { put_u32(b, 14, 12); }, 0},
      {"biSize past bfOffBits", {}, [](Bytes &b) { put_u32(b, 14, 41); }, 0},
      {"biSize huge", {}, [](Bytes &b) { put_u32(b, 14, 0xFFFFFFF0u); }, 0},
      {"BI_RLE8", {8}, [](Bytes &b) { put_u32(b, 30, 1); }, 0},
      {"BI_BITFIELDS", {32}, [](Bytes &b) { put_u32(b, 30, 3); }, 0},
      {"16-bit", {}, [](Bytes &b) { put_u16(b, 28, 16); }, 0},
      {"1-bit", {8}, [](Bytes &b) { put_u16(b, 28, 1); }, 0},
      {"4-bit", {8}, [](Bytes &b) { put_u16(b, 28, 4); }, 0},
      {"size short by one byte", {}, nullptr, 1},
      {"8-bit size short by one byte", {8}, nullptr, 1},
      {"only the file header", {}, nullptr, 0},  // see below: size 14
      {"colour table past bfOffBits", {8}, [](Bytes &b) { put_u32(b, 10, get_u32(b, 10) - 4); }, 0},
      {"more than 256 colours", {8, false, 40, 257}, nullptr, 0},
      {"bfOffBits past the end", {}, [](Bytes &b) { put_u32(b, 10, static_cast<uint32_t>(b.size())); }, 0},
      {"bfOffBits inside the headers", {}, [](Bytes &b) { put_u32(b, 10, 40); }, 0},
      {"zero width", {}, [](Bytes &b) { put_u32(b, 18, 0); }, 0},
      {"negative width", {}, [](Bytes &b) { put_u32(b, 18, static_cast<uint32_t>(-12)); }, 0},
      {"zero height", {}, [](Bytes &b) { put_u32(b, 22, 0); }, 0},
      {"height too tall for the pixels", {}, [](Bytes &b) { put_u32(b, 22, 11); }, 0},
      {"huge width", {}, [](Bytes &b) { put_u32(b, 18, 0x7FFFFFFF); }, 0},
      {"huge height", {}, [](Bytes &b) { put_u32(b, 22, 0x7FFFFFFF); }, 0},
      {"most negative height", {}, [](Bytes &b) { put_u32(b, 22, 0x80000000u); }, 0},
      {"width past the JPEG limit", {}, [](Bytes &b) { put_u32(b, 18, 70000); put_u32(b, 22, 1); }, 0},
  };
  for (const RefusedCase &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bmp = make_bmp(p, c.layout);
    if (c.spoil != nullptr) c.spoil(bmp);
    // This case is found by its name. If the name in the table changes, this line must change with
    // it, or the image stays whole and is accepted.
    if (std::strcmp(c.name, "only the file header") == 0) bmp.resize(14);
    bmp.resize(bmp.size() - c.short_by);
    Bytes out;
    EXPECT_EQ(encode(20, bmp, &out), 0);
    // Bad input must leave the whole buffer untouched, a stricter demand than the one made when
    // the output capacity is too small.
    EXPECT_EQ(first_touched(out, 0), std::string::npos);
  }
}

// Each call spoils one argument and keeps the others usable, so a 0 can be traced to that
// argument. The codec is called directly because the encode helper cannot pass a null pointer or a
// negative size.
TEST(CodecEncodeInput, NullOrEmptyArgumentsGiveNothing) {
  const Bytes bmp = make_bmp(frame());
  Bytes out(1000, kGuard);
  const int32_t size = static_cast<int32_t>(bmp.size());
  EXPECT_EQ(JpegEncodeBounded(20, nullptr, size, out.data(), 1000), 0);
  EXPECT_EQ(JpegEncodeBounded(20, bmp.data(), 0, out.data(), 1000), 0);
  EXPECT_EQ(JpegEncodeBounded(20, bmp.data(), -1, out.data(), 1000), 0);
  EXPECT_EQ(JpegEncodeBounded(20, bmp.data(), size, nullptr, 1000), 0);
  EXPECT_EQ(JpegEncodeBounded(20, bmp.data(), size, out.data(), 0), 0);
  EXPECT_EQ(JpegEncodeBounded(20, bmp.data(), size, out.data(), -5), 0);
  EXPECT_EQ(first_touched(out, 0), std::string::npos);
}

TEST(CodecDecodeInput, PictureOneByteLargerThanTheCapacityWritesNothing) {
  const Bytes jpeg = jpeg_of(frame(), 40);
  const size_t size = decoded_size(frame().width, frame().height);
  // The capacities are one byte short of the picture, room for the headers alone, and a single
  // byte. Since the check starts at index 0, the decoder has to compare sizes before it writes
  // even a header.
  for (size_t capacity : {size - 1, size_t{54}, size_t{1}}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    Bytes out;
    EXPECT_EQ(decode(jpeg, &out, capacity), 0);
    EXPECT_EQ(first_touched(out, 0), std::string::npos);
  }
}

// Unlike a picture that is too large, damaged data may be noticed only after some rows are
// decoded. Writes inside the capacity are therefore tolerated, but the result must be 0 and the
// buffer must not begin with BM.
TEST(CodecDecodeInput, BytesThatDoNotDecodeGiveZeroAndStayInsideTheCapacity) {
  const Bytes jpeg = jpeg_of(frame(), 40);
  const size_t size = decoded_size(frame().width, frame().height);
  Bytes garbage(jpeg.size());
  uint32_t state = 99;
  // A linear congruential generator with a fixed start, so the garbage is the same in each run.
  // The top byte is taken because the low bits of such a generator repeat after short periods.
  for (uint8_t &b : garbage) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  Bytes no_frame(jpeg.begin(), jpeg.begin() + 2);  // SOI only
  Bytes bad_marker = jpeg;
  // Bytes 0 and 1 are the start marker and byte 2 is the FF of the next one, so byte 3 is that
  // marker's code. Inverting it turns, for example, E0 into 1F.
  bad_marker[3] ^= 0xFF;
  Bytes scrambled_scan = jpeg;
  for (size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 64; ++i) scrambled_scan[i] = 0xFF;  // no valid markers
  Bytes bmp_file = make_bmp(frame());

  const struct {
    const char *name;
    Bytes bytes;
  } cases[] = {
      {"garbage", garbage},
      {"start of image only", no_frame},
      {"truncated at half", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
      {"truncated before the end marker", Bytes(jpeg.begin(), jpeg.end() - 100)},
      {"end marker missing", Bytes(jpeg.begin(), jpeg.end() - 2)},
      {"header marker spoiled", bad_marker},
      {"entropy data overwritten by marker bytes", scrambled_scan},
      {"a BMP file, not a JPEG", bmp_file},
      {"one byte", Bytes(1, 0xFF)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(decode(c.bytes, &out, size), 0);
    EXPECT_EQ(first_touched(out, size), std::string::npos);
    EXPECT_NE(std::memcmp(out.data(), "BM", 2), 0);  // no header claims a picture
  }
}

// All calls share one buffer that would be large enough for the picture, so the results come from
// the spoiled argument and not from a lack of room.
TEST(CodecDecodeInput, NullOrEmptyArgumentsGiveZero) {
  const Bytes jpeg = jpeg_of(frame(), 40);
  Bytes out(decoded_size(frame().width, frame().height), kGuard);
  const int32_t count = static_cast<int32_t>(jpeg.size());
  const int32_t capacity = static_cast<int32_t>(out.size());
  EXPECT_EQ(JpegDecodeBounded(nullptr, count, out.data(), capacity), 0);
  EXPECT_EQ(JpegDecodeBounded(jpeg.data(), 0, out.data(), capacity), 0);
  EXPECT_EQ(JpegDecodeBounded(jpeg.data(), -3, out.data(), capacity), 0);
  EXPECT_EQ(JpegDecodeBounded(jpeg.data(), count, nullptr, capacity), 0);
  EXPECT_EQ(JpegDecodeBounded(jpeg.data(), count, out.data(), -1), 0);
  EXPECT_EQ(first_touched(out, 0), std::string::npos);
}

// The encoder gets two starts and three ends, the decoder one start and two ends. Encoding must
// give the same bytes before the first start, between the calls and after the surplus ends.
TEST(CodecLifecycle, OperationsWorkWithAndWithoutStartsAndSurplusEndsAreHarmless) {
  const Bytes before = jpeg_of(frame(), 40);  // no start yet
  ASSERT_FALSE(before.empty());
  JpegEncStart();
  JpegDecStart();
  JpegEncStart();  // a second start, as a host that loads the library twice would make
  EXPECT_EQ(jpeg_of(frame(), 40), before);
  // One encoder start is still outstanding after this end.
  JpegEncEnd();
  EXPECT_EQ(jpeg_of(frame(), 40), before);
  JpegEncEnd();
  JpegDecEnd();
  JpegDecEnd();  // surplus
  JpegEncEnd();
  EXPECT_EQ(jpeg_of(frame(), 40), before);
  // By now the decoder has had more ends than starts and must still work. decode_checked does its
  // own checks, so its result is not needed.
  decode_checked(before, frame().width, frame().height);
}

// The expected JPEGs and BMPs are made on this thread before the others start. Afterwards the
// shared vectors are only read, which is why the workers use them without a lock.
TEST(CodecThreads, ConcurrentEncodesAndDecodesMatchTheSingleThreadResults) {
  JpegEncStart();
  JpegDecStart();
  constexpr int kThreads = 6, kRounds = 8;
  std::vector<Picture> pictures;
  std::vector<Bytes> jpegs, bmps;
  for (int i = 0; i < kThreads; ++i) {
    pictures.push_back(photo(96 + 8 * i, 64, static_cast<uint32_t>(i + 1)));
    jpegs.push_back(jpeg_of(pictures.back(), 30));
    Bytes out;
    const size_t size = decoded_size(pictures.back().width, 64);
    decode(jpegs.back(), &out, size);
    out.resize(size);
    bmps.push_back(out);
  }
  // Each thread counts in its own element, so the counters need no lock. They are read only after
  // the joins.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      // Each thread works on every picture in its own order, so calls on the same data overlap.
      for (int r = 0; r < kRounds; ++r) {
        // Thread 0 takes pictures 0, 1, 2 and so on while thread 1 starts at 1. With eight rounds
        // and six pictures, each thread meets all of them and two a second time.
        const int i = (t + r) % kThreads;
        if (jpeg_of(pictures[i], 30) != jpegs[i]) ++mismatches[t];
        Bytes out;
        const size_t size = bmps[i].size();
        // out still has its guard bytes and is longer than the expected image, so the comparison
        // runs over the length of bmps[i] only.
        if (decode(jpegs[i], &out, size) != static_cast<int32_t>(size) || !std::equal(bmps[i].begin(), bmps[i].end(), out.begin()))
          ++mismatches[t];
      }
    });
  }
  // The joins must come before the counters are read and before the codec is ended, since a thread
  // could otherwise still be in a call.
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  JpegEncEnd();
  JpegDecEnd();
}

}  // namespace
