// Fault injection through capwin's file seam: for every N until an operation runs through, the
// Nth read or write fails outright, separately falls short, and separately fails part-way (FALSE
// with a count, as a write that fills the disk does). Afterwards every library
// verifies (bytes after its end allowed), holds exactly the records written whole, and the
// result says the operation failed. capwin's seam only, so native only.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "capsupport.h"
#include "capwin_test.h"
#include "caplib/hourly.h"
#include "caplib/repair.h"
#include "caplib_fixtures.h"
#include "test_support.h"

using namespace caplib_test;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

namespace {

struct FaultCase {
  int kind;  // CAPWIN_FAULT_READ or CAPWIN_FAULT_WRITE
  int mode;  // CAPWIN_FAULT_FAIL or CAPWIN_FAULT_SHORT
  unsigned n;
};

// One operation under test: prepares its files, runs, and checks what a fault at `fc` (or none,
// when fired is false) must leave.
struct Operation {
  const char *name;
  std::function<void(const ScratchDir &)> prepare;
  std::function<int32_t(const ScratchDir &)> run;
  std::function<void(const ScratchDir &, int32_t result, const FaultCase &fc, bool fired)> check;
};

const SYSTEMTIME kNow = {2024, 7, 3, 3, 10, 15, 0, 0};

// Counted records of a library file, each checked to verify.
std::vector<Bytes> CountedFrames(const std::string &path) {
  Bytes lib = read_file(path);
  EXPECT_TRUE(Verifies(lib)) << path;
  std::vector<Bytes> out;
  for (const auto &r : StoredRecords(lib)) out.push_back(r.jpeg);
  return out;
}

std::vector<Bytes> Jpegs(const std::vector<Frame> &frames) {
  std::vector<Bytes> out;
  for (const auto &f : frames) out.push_back(f.jpeg);
  return out;
}

std::vector<Bytes> Concat(std::vector<Bytes> a, const std::vector<Bytes> &b, size_t take) {
  for (size_t i = 0; i < take && i < b.size(); ++i) a.push_back(b[i]);
  return a;
}

const std::vector<Frame> kOld = SomeFrames(2, 300, 1);
const std::vector<Frame> kSource = SomeFrames(3, 400, 2);
const std::vector<Frame> kLargeSource = SomeFrames(7, 300000, 3);  // about 2 MB: three buffers
const Bytes kFrame = FakeJpeg(5000, 77);
// A library whose last append was cut short: its three counted records, then half of a fourth.
const Bytes kCutShort = [] {
  Bytes whole = BuildLibrary(SomeFrames(4, 400, 2));
  Bytes lib = BuildLibrary(kSource);
  lib.insert(lib.end(), whole.begin() + static_cast<long>(lib.size()), whole.end() - 200);
  return lib;
}();
// Source records lying whole in the first half of the source's records: what a write of them
// that falls short (capwin writes half) still appends.
const size_t kSourceWholeInHalf = [] {
  size_t total = 0, whole = 0, at = 0;
  for (const auto &f : kSource) total += kCapRecordHeaderSize + f.jpeg.size();
  for (const auto &f : kSource) {
    at += kCapRecordHeaderSize + f.jpeg.size();
    if (at <= total / 2) ++whole;
  }
  return whole;
}();

std::vector<Operation> Operations() {
  std::vector<Operation> ops;
  ops.push_back({"CaplibCreat", [](const ScratchDir &) {},
                 [](const ScratchDir &d) { return CaplibCreat(d.file("new.cap").c_str()); },
                 [](const ScratchDir &d, int32_t result, const FaultCase &, bool fired) {
                   EXPECT_EQ(fired ? 1 : 0, result);
                   // No half-made file is left to block the name.
                   EXPECT_EQ(!fired, test_support::file_exists(d.file("new.cap")));
                   if (!fired) {
                     EXPECT_TRUE(CountedFrames(d.file("new.cap")).empty());
                   }
                 }});
  ops.push_back({"JpgLibAppend", [](const ScratchDir &d) {
                   write_file(d.file("CAPJPGLIB0.cap"), BuildLibrary(kOld, 2024, 7, 3, 10, 1));
                 },
                 [](const ScratchDir &d) {
                   return JpgLibAppend(d.path().c_str(), 0, "2024/07/03 10:15:00", kFrame.data(),
                                       static_cast<uint32_t>(kFrame.size()));
                 },
                 [](const ScratchDir &d, int32_t result, const FaultCase &, bool fired) {
                   EXPECT_EQ(fired ? 0 : 1, result);
                   auto expected = Jpegs(kOld);
                   if (!fired) expected.push_back(kFrame);
                   EXPECT_EQ(expected, CountedFrames(d.file("CAPJPGLIB0.cap")));
                 }});
  ops.push_back({"JpgLibAppend rotating", [](const ScratchDir &d) {
                   write_file(d.file("CAPJPGLIB0.cap"), BuildLibrary(kOld, 2024, 7, 3, 9, 1));
                 },
                 [](const ScratchDir &d) {
                   return JpgLibAppend(d.path().c_str(), 0, "2024/07/03 10:15:00", kFrame.data(),
                                       static_cast<uint32_t>(kFrame.size()));
                 },
                 [](const ScratchDir &d, int32_t result, const FaultCase &fc, bool fired) {
                   EXPECT_EQ(fired ? 0 : 1, result);
                   std::string aside = d.file("CAPSAV0_20240703_0901.cap");
                   std::string current = d.file("CAPJPGLIB0.cap");
                   // Reads: the current library's header, the header of what was set aside (to
                   // tell it from a library another writer began meanwhile), the new library's
                   // header under the append's open. Writes: the new header, then the record.
                   bool read_fault = fired && fc.kind == CAPWIN_FAULT_READ;
                   if (read_fault && fc.n == 1) {
                     EXPECT_EQ(Jpegs(kOld), CountedFrames(current));  // never set aside
                     return;
                   }
                   EXPECT_EQ(Jpegs(kOld), CountedFrames(aside));
                   bool created = !(fired && fc.n == (read_fault ? 2u : 1u));
                   ASSERT_EQ(created, test_support::file_exists(current));
                   if (created) {
                     EXPECT_EQ(fired ? 0u : 1u, CountedFrames(current).size());
                   }
                 }});
  // A current library too short for a header is set aside, untouched, under a numbered name
  // before anything is read or written.
  ops.push_back({"JpgLibAppend short file", [](const ScratchDir &d) {
                   write_file(d.file("CAPJPGLIB0.cap"), Bytes(10, 'J'));
                 },
                 [](const ScratchDir &d) {
                   return JpgLibAppend(d.path().c_str(), 0, "2024/07/03 10:15:00", kFrame.data(),
                                       static_cast<uint32_t>(kFrame.size()));
                 },
                 [](const ScratchDir &d, int32_t result, const FaultCase &fc, bool fired) {
                   EXPECT_EQ(fired ? 0 : 1, result);
                   EXPECT_EQ(Bytes(10, 'J'), read_file(d.file("CAPSAV0_20240703_1015-2.cap")));
                   bool created = !(fired && fc.kind == CAPWIN_FAULT_WRITE && fc.n == 1);
                   ASSERT_EQ(created, test_support::file_exists(d.file("CAPJPGLIB0.cap")));
                   if (created) {
                     EXPECT_EQ(fired ? 0u : 1u, CountedFrames(d.file("CAPJPGLIB0.cap")).size());
                   }
                 }});
  ops.push_back({"CapLibAdd", [](const ScratchDir &d) {
                   write_file(d.file("src.cap"), BuildLibrary(kSource));
                   write_file(d.file("dst.cap"), BuildLibrary(kOld));
                 },
                 [](const ScratchDir &d) { return CapLibAdd(d.path().c_str(), "src.cap", d.path().c_str(), "dst.cap"); },
                 [](const ScratchDir &d, int32_t result, const FaultCase &fc, bool fired) {
                   EXPECT_EQ(BuildLibrary(kSource), read_file(d.file("src.cap")));
                   auto dest = CountedFrames(d.file("dst.cap"));
                   if (!fired) {
                     EXPECT_EQ(0, result);
                     EXPECT_EQ(Concat(Jpegs(kOld), Jpegs(kSource), 3), dest);
                   } else if (fc.kind == CAPWIN_FAULT_READ) {
                     // Reads: the source's header, the destination's, then the source's records
                     // in one read (they fit the buffer). A read that fails ends the copy as a
                     // source cut short does, with result 0; one that falls short still brings
                     // more than the three records.
                     int32_t want = fc.n == 1 ? 2 : fc.n == 2 ? 4 : 0;
                     EXPECT_EQ(want, result);
                     size_t copied = fc.n <= 2 || fc.mode != CAPWIN_FAULT_SHORT ? 0 : 3;
                     EXPECT_EQ(Concat(Jpegs(kOld), Jpegs(kSource), copied), dest);
                   } else {
                     // Writes: the three records in one write, then the header. Records written
                     // whole before the failure are counted, also when the write that fell short
                     // reports failure with its count; a failed header write counts none.
                     EXPECT_EQ(5, result);
                     size_t copied = fc.n == 1 && fc.mode != CAPWIN_FAULT_FAIL ? kSourceWholeInHalf : 0;
                     EXPECT_EQ(Concat(Jpegs(kOld), Jpegs(kSource), copied), dest);
                   }
                 }});
  // A source larger than the frame buffer: several reads and writes, each fault leaving the old
  // records followed by a prefix of the source's, each whole.
  ops.push_back({"CapLibAdd, many buffers", [](const ScratchDir &d) {
                   write_file(d.file("src.cap"), BuildLibrary(kLargeSource));
                   write_file(d.file("dst.cap"), BuildLibrary(kOld));
                 },
                 [](const ScratchDir &d) { return CapLibAdd(d.path().c_str(), "src.cap", d.path().c_str(), "dst.cap"); },
                 [](const ScratchDir &d, int32_t result, const FaultCase &fc, bool fired) {
                   auto dest = CountedFrames(d.file("dst.cap"));
                   ASSERT_GE(dest.size(), kOld.size());
                   size_t copied = dest.size() - kOld.size();
                   EXPECT_EQ(Concat(Jpegs(kOld), Jpegs(kLargeSource), copied), dest);
                   if (!fired) {
                     EXPECT_EQ(0, result);
                     EXPECT_EQ(kLargeSource.size(), copied);
                   } else if (fc.kind == CAPWIN_FAULT_WRITE) {
                     EXPECT_EQ(5, result);
                     EXPECT_LT(copied, kLargeSource.size());
                   } else {
                     EXPECT_EQ(fc.n == 1 ? 2 : fc.n == 2 ? 4 : 0, result);
                   }
                 }});
  // A read that fails is no damage: either the repair keeps every whole record and the original
  // as its backup, or it reports failure and leaves only the library, as it was.
  ops.push_back({"repair in place", [](const ScratchDir &d) { write_file(d.file("lib.cap"), kCutShort); },
                 [](const ScratchDir &d) {
                   CapRepairRun run;
                   return static_cast<int32_t>(CapRepairFile(d.file("lib.cap").c_str(), nullptr, false, true, &run));
                 },
                 [](const ScratchDir &d, int32_t result, const FaultCase &, bool fired) {
                   if (!fired) {
                     EXPECT_EQ(kCapRepaired, result);
                   }
                   if (result == kCapRepaired) {
                     EXPECT_EQ(BuildLibrary(kSource), read_file(d.file("lib.cap")));
                     EXPECT_EQ(kCutShort, read_file(d.file("lib.cap.damaged")));
                   } else {
                     EXPECT_EQ(kCutShort, read_file(d.file("lib.cap")));
                     size_t files = 0;
                     for (const auto &entry : std::filesystem::directory_iterator(d.path())) files += !entry.is_directory();
                     EXPECT_EQ(1u, files);
                   }
                 }});
  return ops;
}

const char *ModeName(int mode) {
  return mode == CAPWIN_FAULT_FAIL ? "fails" : mode == CAPWIN_FAULT_SHORT ? "falls short" : "fails part-way";
}

}  // namespace

TEST(FaultInjection, EveryReadAndWriteOfEachOperation) {
  SYSTEMTIME now = kNow;
  capwin_test_set_clock(&now, 0);
  for (const Operation &op : Operations()) {
    for (int kind : {CAPWIN_FAULT_READ, CAPWIN_FAULT_WRITE}) {
      for (int mode : {CAPWIN_FAULT_FAIL, CAPWIN_FAULT_SHORT, CAPWIN_FAULT_PARTIAL}) {
        unsigned n = 1;
        for (;; ++n) {
          SCOPED_TRACE(std::string(op.name) + (kind == CAPWIN_FAULT_READ ? " read " : " write ") + ModeName(mode) +
                       " at call " + std::to_string(n));
          ScratchDir dir;
          op.prepare(dir);
          capwin_test_set_file_fault(kind, n, mode, kind == CAPWIN_FAULT_READ ? ERROR_READ_FAULT : ERROR_DISK_FULL);
          int32_t result = op.run(dir);
          bool fired = capwin_test_file_calls(kind) >= n;
          capwin_test_set_file_fault(kind, 0, mode, 0);
          op.check(dir, result, FaultCase{kind, mode, n}, fired);
          if (!fired || n > 100) break;
        }
        std::printf("[ fault    ] %-24s %-5s %-14s N_max %u, %u runs\n", op.name,
                    kind == CAPWIN_FAULT_READ ? "read" : "write", ModeName(mode), n - 1, n);
      }
    }
  }
  capwin_test_set_clock(nullptr, 0);
}
#endif
