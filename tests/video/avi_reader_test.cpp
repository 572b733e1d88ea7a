// The one AVI reader on files made by hand: a whole header gives the facts; sizes that pass
// what holds them, short fields, a stream of another kind, deep nesting and foreign files give
// a cut chunk or no facts, never a read outside the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"
#include "video/avi_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v low byte first, the byte order of every RIFF field: 0x4356534D goes in as 4D 53 56 43,
// which reads "MSVC".
void put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Tag, size, payload. A size of 0 or more is written as the chunk's claim whatever the payload
// really holds, which is how the tests make chunks that lie; a negative one writes the true
// length.
Bytes chunk(const std::string &tag, const Bytes &payload, int64_t size = -1) {
  Bytes b(tag.begin(), tag.end());
  put32(b, size < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(size));
  b.insert(b.end(), payload.begin(), payload.end());
  // Chunks start on even offsets. The pad byte is not counted in the size: 11 payload bytes give a
  // size of 11 and 20 bytes in all.
  if (payload.size() & 1) b.push_back(0);
  return b;
}

// Makes LISTs and whole RIFFs alike. The four-letter type is the start of the payload, so the size
// covers it too: one 16-byte child gives 20.
Bytes list(const std::string &tag, const std::string &type, const std::vector<Bytes> &children, int64_t size = -1) {
  Bytes payload(type.begin(), type.end());
  for (const Bytes &c : children) payload.insert(payload.end(), c.begin(), c.end());
  return chunk(tag, payload, size);
}

// strh of a stream: type, handler, scale, rate, length.
Bytes strh(const std::string &type, uint32_t scale, uint32_t rate, uint32_t length, size_t bytes = 56) {
  Bytes b(type.begin(), type.end());
  put32(b, 0x4356534D);  // "MSVC"
  // After type and handler these land at offsets 8 to 35, with scale at 20, rate at 24 and length
  // at 32.
  for (uint32_t v : {0u, 0u, 0u, scale, rate, 0u, length}) put32(b, v);
  // Pads or cuts. At 30 bytes the payload ends before the length field at offset 32, which the
  // short strh case relies on.
  b.resize(bytes, 0);
  return b;
}

Bytes strf(uint32_t width, uint32_t height, uint32_t compression, size_t bytes = 40) {
  Bytes b;
  put32(b, 40);
  put32(b, width);
  put32(b, height);
  put32(b, 0x00100001);  // planes 1, 16 bits
  put32(b, compression);
  // The compression field takes bytes 16 to 19, so a payload of 16 bytes ends exactly before it.
  b.resize(bytes, 0);
  return b;
}

Bytes avi(const Bytes &strh_payload, const Bytes &strf_payload) {
  Bytes avih(56, 0);
  return list("RIFF", "AVI ",
              {list("LIST", "hdrl",
                    {chunk("avih", avih), list("LIST", "strl", {chunk("strh", strh_payload), chunk("strf", strf_payload)})}),
               list("LIST", "movi", {chunk("00dc", Bytes(10, 7)), chunk("00dc", {})})});
}

// One row: the file's bytes, whether facts are expected, and which. The numbers are compared only
// when ok is true.
struct FactsCase {
  const char *what;
  Bytes file;
  bool ok;
  uint32_t frames, width, height;
};

}  // namespace

TEST(AviReader, FactsOnlyFromWholeChunks) {
  const uint32_t cram = 0x4D415243;  // "CRAM"
  const Bytes good = avi(strh("vids", 1, 10, 300), strf(640, 480, cram));
  Bytes lying_riff = good;
  // Bytes 4 to 7 are the RIFF's size, here 0x7FFFFFFF where the true one is 242. The facts must
  // still come out, as the chunks inside are whole.
  lying_riff[4] = 0xFF, lying_riff[5] = 0xFF, lying_riff[6] = 0xFF, lying_riff[7] = 0x7F;
  // The cut at 150 of 250 bytes falls 42 bytes into the strh payload: the length field is there,
  // but strf is gone.
  const std::vector<FactsCase> cases = {
      {"a whole header", good, true, 300, 640, 480},
      {"the RIFF's size passing the file", lying_riff, true, 300, 640, 480},
      {"strf short of biCompression", avi(strh("vids", 1, 10, 300), strf(640, 480, cram, 16)), false, 0, 0, 0},
      {"strh short of dwLength", avi(strh("vids", 1, 10, 300, 30), strf(640, 480, cram)), false, 0, 0, 0},
      {"a stream of sound", avi(strh("auds", 1, 10, 300), strf(640, 480, cram)), false, 0, 0, 0},
      {"the file cut in the header", Bytes(good.begin(), good.begin() + 150), false, 0, 0, 0},
      {"not a RIFF", Bytes{'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0, 0, 0}, false, 0, 0, 0},
      {"a RIFF of another form", list("RIFF", "WAVE", {chunk("fmt ", Bytes(16, 1))}), false, 0, 0, 0},
      {"empty", Bytes{}, false, 0, 0, 0},
  };
  test_support::ScratchDir dir;
  for (const FactsCase &c : cases) {
    const std::string path = dir.file("case.avi");
    ASSERT_TRUE(test_support::write_file(path, c.file));
    const capavi::VideoFacts f = capavi::ReadVideoFacts(path);
    EXPECT_EQ(c.ok, f.ok) << c.what;
    // A refused file promises nothing about the other fields, so they are not looked at.
    if (!c.ok) continue;
    EXPECT_EQ(c.frames, f.frames) << c.what;
    EXPECT_EQ(c.width, static_cast<uint32_t>(f.width)) << c.what;
    EXPECT_EQ(c.height, static_cast<uint32_t>(f.height)) << c.what;
    EXPECT_EQ(10u, f.rate) << c.what;
    EXPECT_EQ(cram, f.compression) << c.what;
  }
}

TEST(AviReader, TreeMarksChunksThatPassTheirHolder) {
  test_support::ScratchDir dir;
  const std::string path = dir.file("tree.avi");
  // A list whose child claims more than the list holds, then a chunk beyond the file's end.
  Bytes inner = chunk("abcd", Bytes(8, 1), 1000);
  // The list holds 4 + 16 = 20 bytes while its child claims 1000; JUNK has 4 bytes and claims
  // 5000. The sizes of the LIST and the RIFF themselves are true.
  Bytes file = list("RIFF", "AVI ", {list("LIST", "hdrl", {inner}), chunk("JUNK", Bytes(4, 0), 5000)});
  ASSERT_TRUE(test_support::write_file(path, file));
  const std::vector<capavi::Chunk> top = capavi::ReadTree(path);
  ASSERT_EQ(1u, top.size());
  // A list is found by its type, not by the tag "LIST"; a plain chunk, like JUNK below, by its
  // tag.
  const capavi::Chunk *hdrl = top[0].find("hdrl");
  ASSERT_NE(nullptr, hdrl);
  ASSERT_EQ(1u, hdrl->children.size());
  EXPECT_TRUE(hdrl->children[0].cut);
  EXPECT_EQ(8u, hdrl->children[0].size);  // what the list holds of it
  // Finding JUNK shows that the child's false size did not carry the reader past the end of hdrl.
  const capavi::Chunk *junk = top[0].find("JUNK");
  ASSERT_NE(nullptr, junk);
  EXPECT_TRUE(junk->cut);
  EXPECT_EQ(4u, junk->size);
  EXPECT_EQ(0u, capavi::Le32(Bytes{1, 2, 3}, 0));  // a field past the bytes reads as 0
  // Two of the four bytes exist, yet the result is 0, not a number made from part of the field.
  EXPECT_EQ(0u, capavi::Le32(Bytes{1, 2, 3, 4}, 2));
}

TEST(AviReader, DeepNestingStopsAtItsDepth) {
  Bytes nest = chunk("data", Bytes(4, 9));
  // Each turn wraps the last result in 12 more bytes, so the file stays small, about 24 KB, while
  // its nesting is 2000 lists deep.
  for (int i = 0; i < 2000; ++i) nest = list("LIST", "deep", {nest});
  test_support::ScratchDir dir;
  const std::string path = dir.file("deep.avi");
  ASSERT_TRUE(test_support::write_file(path, list("RIFF", "AVI ", {nest})));
  const std::vector<capavi::Chunk> top = capavi::ReadTree(path);
  ASSERT_EQ(1u, top.size());
  int depth = 0;
  // Follows the first child down from the RIFF. Read to the bottom, this file would give 2001
  // steps.
  for (const capavi::Chunk *c = &top[0]; !c->children.empty(); c = &c->children[0]) ++depth;
  EXPECT_LE(depth, 9);
  EXPECT_FALSE(capavi::ReadVideoFacts(path).ok);
}

namespace {

// A finished video of two positions in the writer's layout: header, frames, first index; with
// `riffs` > 1 further AVIX RIFFs, the OpenDML header and the super index.
Bytes finished(uint32_t length = 2, int riffs = 1, bool idx1 = true) {
  std::vector<Bytes> strl = {chunk("strh", strh("vids", 1, 10, length)), chunk("strf", strf(160, 120, 0))};
  std::vector<Bytes> hdrl = {chunk("avih", Bytes(56, 0))};
  if (riffs > 1) {
    strl.push_back(chunk("indx", Bytes(24, 0)));
    hdrl.push_back(list("LIST", "strl", strl));
    hdrl.push_back(list("LIST", "odml", {chunk("dmlh", Bytes(248, 0))}));
  } else {
    // Same size as the indx chunk of the other branch. Below, JUNK's 8 + 260 bytes equal the odml
    // list's 12 + 8 + 248, so the later chunks sit at the same offsets in both layouts.
    strl.push_back(chunk("JUNK", Bytes(24, 0)));
    hdrl.push_back(list("LIST", "strl", strl));
    hdrl.push_back(chunk("JUNK", Bytes(260, 0)));
  }
  // The second frame chunk is empty but is still a position, so two positions match the default
  // length of 2.
  std::vector<Bytes> first = {list("LIST", "hdrl", hdrl),
                              list("LIST", "movi", {chunk("00dc", Bytes(11, 7)), chunk("00dc", {})})};
  if (idx1) first.push_back(chunk("idx1", Bytes(32, 1)));
  Bytes file = list("RIFF", "AVI ", first);
  for (int i = 1; i < riffs; ++i) {
    // This frame is not added to the length in strh: finished(2, 2) has three frame chunks, a
    // length of 2, and is expected to be whole for 2 positions.
    const Bytes avix = list("RIFF", "AVIX", {list("LIST", "movi", {chunk("00dc", Bytes(5, 3))})});
    file.insert(file.end(), avix.begin(), avix.end());
  }
  return file;
}

uint32_t get32(const Bytes &b, size_t at) { return capavi::Le32(b, at); }
// Offset of the first match, or b.size() when there is none; a caller that writes there must know
// the tag is present.
size_t find_tag(const Bytes &b, const std::string &tag) {
  return static_cast<size_t>(std::search(b.begin(), b.end(), tag.begin(), tag.end()) - b.begin());
}
// Overwrites four bytes in place, in put32's order. There is no bounds check: at + 4 must not pass
// the end.
void set32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// positions is the count the caller expects of the video, whole the answer VideoIsWhole must give
// for it.
struct WholeCase {
  const char *what;
  Bytes file;
  uint32_t positions;
  bool whole;
};

}  // namespace

// What a video whose last writes did not land looks like: cut, its RIFF or stream lengths still
// the placeholders, its index or OpenDML header missing.
TEST(AviReader, WholeOnlyWhenTheLastWritesLanded) {
  const Bytes good = finished();
  Bytes riff_unset = good;
  set32(riff_unset, 4, 0);
  Bytes riff_short = good;
  // The idx1 chunk takes 8 + 32 = 40 bytes at the end of the file, so the shortened RIFF stops
  // exactly where it begins.
  set32(riff_short, 4, get32(good, 4) - 40);  // the RIFF ends before its index
  Bytes longer = good, zeros_after = good;
  // Four bytes that are not zero must fail, while the 20 zeros added to the other copy are
  // accepted as filler.
  longer.insert(longer.end(), {'0', '0', 'd', 'c'});
  zeros_after.resize(good.size() + 20, 0);
  Bytes no_format = good;
  // Only the tag changes, so every size and offset still holds and the missing format is the one
  // difference.
  std::copy_n("JUNK", 4, no_format.begin() + static_cast<std::ptrdiff_t>(find_tag(good, "strf")));
  const Bytes two = finished(2, 2);
  Bytes second_unset = two;
  // 8 + the first RIFF's size is where the second begins, and its size field is 4 further: 8 + 584
  // + 4 = 596.
  set32(second_unset, 8 + get32(two, 4) + 4, 0);  // the AVIX RIFF's size
  // Taking off 20 bytes leaves half of the 40-byte index chunk; taking off 40 removes it whole and
  // ends the file right after movi.
  const std::vector<WholeCase> cases = {
      {"a finished video", good, 2, true},
      {"no frame written", finished(0, 1, false), 0, true},
      {"counts other than the frames written", good, 3, false},
      {"the stream's length not rewritten", finished(0), 2, false},
      {"the last byte missing", Bytes(good.begin(), good.end() - 1), 2, false},
      {"cut inside the index", Bytes(good.begin(), good.end() - 20), 2, false},
      {"cut after the frames", Bytes(good.begin(), good.end() - 40), 2, false},
      {"the RIFF's size not written", riff_unset, 2, false},
      {"the RIFF ending before its index", riff_short, 2, false},
      {"bytes after the last RIFF", longer, 2, false},
      {"zeros after the last RIFF", zeros_after, 2, true},
      {"no index", finished(2, 1, false), 2, false},
      {"no format", no_format, 2, false},
      {"two RIFFs, the headers rewritten", two, 2, true},
      {"two RIFFs, no OpenDML header", [&] {
         // Starts from the one-RIFF layout, which has JUNK where a video of several RIFFs has indx
         // and odml, and adds an AVIX RIFF behind it.
         Bytes b = good;
         const Bytes avix = list("RIFF", "AVIX", {list("LIST", "movi", {})});
         b.insert(b.end(), avix.begin(), avix.end());
         return b;
       }(), 2, false},
      {"the second RIFF's size not written", second_unset, 2, false},
      {"a RIFF of another form", list("RIFF", "WAVE", {chunk("fmt ", Bytes(16, 1))}), 0, false},
      {"empty", Bytes{}, 0, false},
  };
  test_support::ScratchDir dir;
  for (const WholeCase &c : cases) {
    const std::string path = dir.file("case.avi");
    ASSERT_TRUE(test_support::write_file(path, c.file));
    EXPECT_EQ(c.whole, capavi::VideoIsWhole(path, c.positions)) << c.what;
  }
  // A file that does not exist is not whole even for 0 positions, unlike a finished video without
  // frames.
  EXPECT_FALSE(capavi::VideoIsWhole(dir.file("missing.avi"), 0));
}
