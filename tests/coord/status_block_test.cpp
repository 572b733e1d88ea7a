// The shared status block through its exports, within one process that opens both sides (they
// share no mapping, view or lock), and its raw bytes read through a mapping of our own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "coord/status_block.h"
#include "coord_support.h"

using coord_test::Numbers;

namespace {

// The returned string is a temporary, so its c_str() is good only until the end of the full
// expression, as in the mapping and mutex calls below that pass it straight on.
std::string block_name(Numbers n) {
  char name[64];
  StatusBlockName(name, n.first, n.second);
  return name;
}

// Both sides open on a fresh block, and a raw view of it; everything closed afterwards.
class StatusBlockTest : public ::testing::Test {
 protected:
  // The creator opens first because the opener is refused while no block of that name exists. A
  // failed ASSERT here skips the test body but TearDown still runs, which is why it checks raw and
  // raw_mapping for null.
  void SetUp() override {
    numbers = coord_test::fresh_numbers();
    ASSERT_EQ(Creat_Mapview_Opn(numbers.first, numbers.second), 0);
    ASSERT_EQ(Mapview_Open(numbers.first, numbers.second), 0);
    raw_mapping = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, block_name(numbers).c_str());
    ASSERT_NE(raw_mapping, nullptr);
    raw = static_cast<unsigned char *>(MapViewOfFile(raw_mapping, FILE_MAP_WRITE, 0, 0, 784));
    ASSERT_NE(raw, nullptr);
  }
  // Some tests close a side themselves, so these calls may meet a side that is already closed. The
  // raw view goes last, and with it the fixture's last hold on the block.
  void TearDown() override {
    Mapview_Close(0, 0);
    Creat_Mapview_Cls();
    if (raw) UnmapViewOfFile(raw);
    if (raw_mapping) CloseHandle(raw_mapping);
  }
  // Puts the four bytes together with the lowest first, so a check does not rest on alignment or
  // on the library's own struct: bytes EC 03 00 00 give 1004.
  int32_t word(size_t offset) const {
    int32_t v = raw[offset] | raw[offset + 1] << 8 | raw[offset + 2] << 16 | static_cast<int32_t>(raw[offset + 3]) << 24;
    return v;
  }
  // Shifting the value as unsigned keeps negative numbers well defined: -3 is stored as FD FF FF
  // FF.
  void set_word(size_t offset, int32_t v) {
    for (int i = 0; i < 4; ++i) raw[offset + i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i));
  }
  Numbers numbers{};
  HANDLE raw_mapping = nullptr;
  unsigned char *raw = nullptr;
};

// Two words come first, then five channels of 104 bytes, so channel 4 starts at 424 and ends at
// 528, where the 256 bytes of text run on to 784. Inside a channel, offsets 0 and 4 hold the
// fields of selectors 2 and 3, and the queues follow from offset 8.
size_t channel_at(int n) { return 8 + 104 * static_cast<size_t>(n); }

// Three digits are a minimum width: 1 is padded to 001, while 1234 keeps all its digits.
TEST(StatusBlockName, FormatsBothNumbersWithThreeDigits) {
  EXPECT_EQ(block_name({1, 2}), "KORVELT_MAPVIEW001-002");
  EXPECT_EQ(block_name({1234, 5}), "KORVELT_MAPVIEW1234-005");
}

// An empty queue answers -1, while a field that was never set answers 0. The byte scan comes last,
// so it also shows that none of the reads before it wrote into the block.
TEST_F(StatusBlockTest, FreshBlockHasNothingPending) {
  for (int ch = 0; ch < 5; ++ch) {
    EXPECT_EQ(Mapview_Recv(ch), -1);
    EXPECT_EQ(OpenMap_Recv(ch), -1);
    EXPECT_EQ(Mapview_HelsRecv(ch), -1);
    EXPECT_EQ(OpenMap_HelsRecv(ch), -1);
    for (int sel = 0; sel < 4; ++sel) {
      EXPECT_EQ(Mapview_GetBin(sel, ch), 0);
      EXPECT_EQ(OpenMap_GetBin(sel, ch), 0);
    }
  }
  coord_test::TextWindow w;
  // The window starts with some text so that the check below proves an empty status text is really
  // put there, and not that nothing happened.
  w.set("before");
  EXPECT_EQ(OpenMap_GetChr(0, 0, w.hwnd), 0);
  EXPECT_EQ(w.text(), "");
  for (size_t i = 0; i < 784; ++i) ASSERT_EQ(raw[i], 0) << "byte " << i;
}

// A run of sends on one queue, then receives: what each receive gives and the raw indices.
struct QueueCase {
  const char *what;
  std::vector<int32_t> sends;
  std::vector<int32_t> receives;  // expected results, in order
  int32_t write_index, read_index;  // after the sends, before any receive
};

// The ring has four slots, and equal indices mean empty. A receive gives the newest value and
// drops the older ones by moving the read index up to the write index, so after 1, 2, 3 comes 3
// and then -1. The fourth send wraps the write index to 0, where it would meet the read index and
// look empty, so the read index is expected at 3. Sends five and six then move only the write
// index, to 2.
TEST_F(StatusBlockTest, DownMessageQueueFollowsTheRingRules) {
  const QueueCase cases[] = {
      {"one value", {7}, {7, -1}, 1, 0},
      {"three values", {1, 2, 3}, {3, -1}, 3, 0},
      {"four fill the ring", {1, 2, 3, 4}, {4, -1}, 0, 3},
      {"six values", {1, 2, 3, 4, 5, 6}, {6, -1}, 2, 3},
      {"minus one looks empty", {-1}, {-1, -1}, 1, 0},
  };
  for (const QueueCase &c : cases) {
    SCOPED_TRACE(c.what);
    // The opener and the raw view keep holding the same block through this call, so each case
    // starts with both indices at 0 and no view has to be opened anew.
    ASSERT_EQ(Creat_Mapview_Opn(numbers.first, numbers.second), 0);  // zeroes the block
    for (int32_t v : c.sends) ASSERT_EQ(Mapview_Send(2, v), 0);
    EXPECT_EQ(word(channel_at(2) + 8), c.write_index);
    EXPECT_EQ(word(channel_at(2) + 12), c.read_index);
    // For the sent value -1 both results are the same number, so a caller cannot tell that value
    // from an empty queue; only the indices checked above show the difference.
    for (int32_t expected : c.receives) EXPECT_EQ(OpenMap_Recv(2), expected);
    EXPECT_EQ(OpenMap_Recv(1), -1);
    EXPECT_EQ(Mapview_Recv(2), -1) << "the creator's send fills only the down queue";
  }
}

// A channel has four queues, each with its own index pair and slots. The routes share channel 4
// and the block is not zeroed between them, so a send that strayed into a later route's queue
// would upset that route's expected write index of 1.
TEST_F(StatusBlockTest, EachOperationUsesItsOwnQueueAtTheDocumentedOffsets) {
  struct Route {
    const char *what;
    int32_t(CAPSUPPORT_CALL *send)(int32_t, int32_t);
    int32_t(CAPSUPPORT_CALL *recv)(int32_t);
    size_t write_offset, slots_offset;
  };
  const Route routes[] = {
      {"down messages", Mapview_Send, OpenMap_Recv, 8, 24},
      {"up messages", OpenMap_Send, Mapview_Recv, 16, 40},
      {"down heartbeats", Mapview_HelsSend, OpenMap_HelsRecv, 56, 72},
      {"up heartbeats", OpenMap_HelsSend, Mapview_HelsRecv, 64, 88},
  };
  for (const Route &r : routes) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(r.send(4, 1000 + 4), 0);
    // On a fresh queue the first value goes into slot 0, so it is found at slots_offset itself and
    // the write index becomes 1.
    EXPECT_EQ(word(channel_at(4) + r.write_offset), 1);
    EXPECT_EQ(word(channel_at(4) + r.slots_offset), 1004);
    EXPECT_EQ(r.recv(4), 1004);
    EXPECT_EQ(word(channel_at(4) + r.write_offset + 4), 1) << "read index follows the write index";
    EXPECT_EQ(r.recv(4), -1);
  }
}

TEST_F(StatusBlockTest, SelectorsAddressTheirFields) {
  EXPECT_EQ(Mapview_SetBin(2, 3, 55), 0);
  // Selector 2 is the first word of its channel: 8 + 104 * 3 = 320.
  EXPECT_EQ(word(320), 55);
  EXPECT_EQ(OpenMap_GetBin(2, 3), 55);
  EXPECT_EQ(OpenMap_GetBin(2, 4), 0);
  EXPECT_EQ(OpenMap_SetBin(3, 1, 66), 0);
  EXPECT_EQ(word(channel_at(1) + 4), 66);
  EXPECT_EQ(Mapview_GetBin(3, 1), 66);
  // Selectors 0 and 1 are the block's two leading words and belong to no channel, so the numbers
  // 9, -7 and 77 pass here although selectors 2 and 3 refuse such channels.
  EXPECT_EQ(Mapview_SetBin(0, 9, 5), 0) << "the channel is not used for selector 0";
  EXPECT_EQ(word(0), 5);
  EXPECT_EQ(OpenMap_GetBin(0, 0), 5);
  EXPECT_EQ(OpenMap_SetBin(1, -7, 8), 0);
  EXPECT_EQ(word(4), 8);
  EXPECT_EQ(Mapview_GetBin(1, 77), 8);
  // An unknown selector is no error: a set answers 0 and a get answers 0. The result alone does
  // not show whether something was stored, so the whole block is compared.
  std::vector<unsigned char> before(raw, raw + 784);
  EXPECT_EQ(Mapview_SetBin(4, 0, 5), 0);
  EXPECT_EQ(Mapview_SetBin(-1, 0, 5), 0);
  EXPECT_EQ(Mapview_GetBin(4, 0), 0);
  EXPECT_EQ(Mapview_GetBin(-1, 0), 0);
  EXPECT_EQ(std::vector<unsigned char>(raw, raw + 784), before);
}

TEST_F(StatusBlockTest, ChannelsOutsideTheBlockAreRefusedAndTouchNothing) {
  std::vector<unsigned char> before(raw, raw + 784);
  // Channel 5 would start at 528, where the text area begins, so it would still fall inside the
  // block and has to be refused by its number. Channel -1 would land in front of the block.
  for (int32_t ch : {5, -1, 1000}) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(Mapview_Send(ch, 1), 1);
    EXPECT_EQ(OpenMap_Send(ch, 1), 1);
    EXPECT_EQ(Mapview_HelsSend(ch, 1), 1);
    EXPECT_EQ(OpenMap_HelsSend(ch, 1), 1);
    // A refused receive gives 1, not the -1 of an empty queue, so it looks the same as a received
    // value of 1. A refused get gives 0, the same as a field that holds 0.
    EXPECT_EQ(Mapview_Recv(ch), 1);
    EXPECT_EQ(OpenMap_Recv(ch), 1);
    EXPECT_EQ(Mapview_HelsRecv(ch), 1);
    EXPECT_EQ(OpenMap_HelsRecv(ch), 1);
    EXPECT_EQ(Mapview_SetBin(2, ch, 1), 1);
    EXPECT_EQ(OpenMap_SetBin(3, ch, 1), 1);
    EXPECT_EQ(Mapview_GetBin(2, ch), 0);
    EXPECT_EQ(OpenMap_GetBin(3, ch), 0);
  }
  EXPECT_EQ(std::vector<unsigned char>(raw, raw + 784), before);
}

TEST_F(StatusBlockTest, StatusTextCrossesAndIsBounded) {
  coord_test::TextWindow w;
  // The text is reached only with 0 as the first argument: with 1 the write below still answers 0
  // but stores nothing. The second argument is 123 here and 0 in the read, without effect.
  EXPECT_EQ(Mapview_WrtChr(0, 123, "camera 2 ready"), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(raw) + 528), "camera 2 ready");
  EXPECT_EQ(OpenMap_GetChr(0, 0, w.hwnd), 0);
  EXPECT_EQ(w.text(), "camera 2 ready");
  EXPECT_EQ(Mapview_WrtChr(1, 0, "ignored"), 0);
  EXPECT_EQ(OpenMap_GetChr(1, 0, w.hwnd), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(raw) + 528), "camera 2 ready");

  // 300 characters are cut to 255, which leaves byte 783, the last of the block, for the NUL.
  std::string longer(300, 'x');
  EXPECT_EQ(OpenMap_WrtChr(0, 0, longer.c_str()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(raw) + 528), std::string(255, 'x'));
  EXPECT_EQ(word(0), 0) << "nothing beyond the text area changed";

  // A peer that left the area without its NUL: the window gets the first 255 characters.
  std::memset(raw + 528, 'y', 256);
  // The text area ends where the block ends, so the reader has to stop by count; a search for a
  // NUL would run past byte 783.
  EXPECT_EQ(Mapview_GetChr(0, 0, w.hwnd), 0);
  EXPECT_EQ(w.text(), std::string(255, 'y'));
}

TEST_F(StatusBlockTest, IndicesOutOfRangeInTheBlockStayInsideIt) {
  // A faulty peer wrote indices beyond 0..3: they are used masked, never beyond the slots.
  set_word(channel_at(0) + 8, 6);   // msg_down_write
  set_word(channel_at(0) + 12, -3); // msg_down_read
  set_word(channel_at(0) + 24 + 4, 42);  // slot 1, just before the masked write index 2
  // Masking with 3 turns 6 into 2 and -3 into 1. The two differ, so the queue is not empty, and
  // the newest value sits in slot (2 - 1) & 3 = 1.
  EXPECT_EQ(OpenMap_Recv(0), 42);
  EXPECT_EQ(OpenMap_Recv(0), -1);
  // Normal traffic goes on from the masked position, with no new open needed to put the indices
  // right.
  EXPECT_EQ(Mapview_Send(0, 9), 0);
  EXPECT_EQ(OpenMap_Recv(0), 9);
}

TEST_F(StatusBlockTest, CreatingAgainZeroesTheBlockForEveryHolder) {
  Mapview_Send(1, 5);
  Mapview_SetBin(0, 0, 9);
  Mapview_WrtChr(0, 0, "text");
  // The opener is not reopened: it sees the zeroes through the view it already had, because both
  // sides map the same memory object. Whatever was still pending is lost by this call.
  EXPECT_EQ(Creat_Mapview_Opn(numbers.first, numbers.second), 0);
  EXPECT_EQ(OpenMap_Recv(1), -1);
  EXPECT_EQ(OpenMap_GetBin(0, 0), 0);
  EXPECT_EQ(raw[528], 0);
}

// An opener that is already open has to be closed before it can open again, even on the same
// numbers. The creator differs: its second open replaces the first.
TEST_F(StatusBlockTest, SecondOpenerOpenIsRefusedAndLeavesTheFirst) {
  EXPECT_EQ(Mapview_Open(numbers.first, numbers.second), 1);
  EXPECT_EQ(OpenMap_Send(0, 3), 0);
  EXPECT_EQ(Mapview_Recv(0), 3);
}

// Each side has its own state, so closing the creator makes the creator's calls fail and leaves
// the opener's alone. The opener's view and the raw view both keep the memory object alive.
TEST_F(StatusBlockTest, ClosedCreatorLeavesTheOpenerWorking) {
  EXPECT_EQ(Creat_Mapview_Cls(), 0);
  EXPECT_EQ(Mapview_Send(0, 1), 1);
  EXPECT_EQ(OpenMap_Send(0, 1), 0);
  EXPECT_EQ(OpenMap_SetBin(0, 0, 77), 0);
  EXPECT_EQ(word(0), 77) << "the block lives while a holder remains";
}

// The sides are state of the whole process, so both are closed first and nothing depends on which
// test ran before. The results equal those for a refused channel: 1, but 0 from a get, which a
// caller cannot tell from a stored 0.
TEST(StatusBlockClosed, EveryOperationOfAClosedSideGivesItsNotOpenResult) {
  coord_test::TextWindow w;
  Mapview_Close(0, 0);
  Creat_Mapview_Cls();
  EXPECT_EQ(Mapview_SetBin(0, 0, 1), 1);
  EXPECT_EQ(OpenMap_SetBin(0, 0, 1), 1);
  EXPECT_EQ(Mapview_GetBin(0, 0), 0);
  EXPECT_EQ(OpenMap_GetBin(0, 0), 0);
  EXPECT_EQ(Mapview_Send(0, 1), 1);
  EXPECT_EQ(OpenMap_Send(0, 1), 1);
  EXPECT_EQ(Mapview_Recv(0), 1);
  EXPECT_EQ(OpenMap_Recv(0), 1);
  EXPECT_EQ(Mapview_HelsSend(0, 1), 1);
  EXPECT_EQ(OpenMap_HelsSend(0, 1), 1);
  EXPECT_EQ(Mapview_HelsRecv(0), 1);
  EXPECT_EQ(OpenMap_HelsRecv(0), 1);
  EXPECT_EQ(Mapview_WrtChr(0, 0, "x"), 1);
  EXPECT_EQ(OpenMap_WrtChr(0, 0, "x"), 1);
  EXPECT_EQ(Mapview_GetChr(0, 0, w.hwnd), 1);
  EXPECT_EQ(OpenMap_GetChr(0, 0, w.hwnd), 1);
}

// Goes from no block, through both sides open, back to no block. Windows removes a named mapping
// with its last handle and view, so both closes are needed before the name is gone again.
TEST(StatusBlockOpen, OpenerNeedsAnExistingBlock) {
  Numbers n = coord_test::fresh_numbers();
  EXPECT_EQ(Mapview_Open(n.first, n.second), 1);
  EXPECT_EQ(Creat_Mapview_Opn(n.first, n.second), 0);
  EXPECT_EQ(Mapview_Open(n.first, n.second), 0);
  Mapview_Close(0, 0);
  Creat_Mapview_Cls();
  EXPECT_EQ(Mapview_Open(n.first, n.second), 1) << "the last holder's close removed the block";
}

// The opener stays closed until both creator opens are done; if it held block a, that name would
// still exist and its release could not be seen.
TEST(StatusBlockOpen, OpeningTheCreatorAgainReleasesTheEarlierBlock) {
  Numbers a = coord_test::fresh_numbers(), b = coord_test::fresh_numbers();
  EXPECT_EQ(Creat_Mapview_Opn(a.first, a.second), 0);
  EXPECT_EQ(Creat_Mapview_Opn(b.first, b.second), 0);
  EXPECT_EQ(Mapview_Open(a.first, a.second), 1) << "the first block went with its only holder";
  EXPECT_EQ(Mapview_Open(b.first, b.second), 0);
  EXPECT_EQ(Mapview_Send(3, 12), 0);
  EXPECT_EQ(OpenMap_Recv(3), 12);
  Mapview_Close(0, 0);
  Creat_Mapview_Cls();
}

TEST(StatusBlockOpen, ASmallerObjectOfTheNameStillHoldsTheWholeBlock) {
  // Memory-only objects come in whole pages, so an existing one made smaller than the block by
  // some other program still has room for all 784 bytes.
  Numbers n = coord_test::fresh_numbers();
  // A create call for a name that exists gives the existing object with its old size, so the 100
  // bytes asked for here decide what the creator gets below.
  HANDLE small = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, block_name(n).c_str());
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(Creat_Mapview_Opn(n.first, n.second), 0);
  // The text area starts at byte 528, well past those 100 bytes, so this write needs the rest of
  // the page.
  EXPECT_EQ(Mapview_WrtChr(0, 0, "end of the block"), 0);
  EXPECT_EQ(Mapview_Open(n.first, n.second), 0);
  coord_test::TextWindow w;
  EXPECT_EQ(OpenMap_GetChr(0, 0, w.hwnd), 0);
  EXPECT_EQ(w.text(), "end of the block");
  Mapview_Close(0, 0);
  Creat_Mapview_Cls();
  CloseHandle(small);
}

TEST(StatusBlockOpen, ABlockThatCannotBeMadeIsSaidSo) {
  // Another kind of object holds the block's name: the block cannot be made.
  Numbers n = coord_test::fresh_numbers();
  // Mutexes and file mappings share one name space in Windows, so a mapping of this name cannot be
  // created while the handle lives.
  HANDLE squat = CreateMutexA(nullptr, FALSE, block_name(n).c_str());
  ASSERT_NE(squat, nullptr);
  EXPECT_EQ(Creat_Mapview_Opn(n.first, n.second), 1);
  EXPECT_EQ(Mapview_Send(0, 5), 1) << "the side stays closed";
  CloseHandle(squat);
  // The same numbers work once the mutex is gone, so the failed open left nothing behind that
  // blocks a later one.
  EXPECT_EQ(Creat_Mapview_Opn(n.first, n.second), 0);
  EXPECT_EQ(Mapview_Send(0, 5), 0);
  Creat_Mapview_Cls();
}

// Threads that send through a side while another thread opens it again and again, closes it, or
// opens it for the first time: every send finds the side either open, with a whole view, or
// closed. (The heartbeat thread's sends are such sends.)
TEST(StatusBlockThreads, SendsMeetOpeningAndClosingWhole) {
  Numbers a = coord_test::fresh_numbers(), b = coord_test::fresh_numbers();
  Creat_Mapview_Cls();
  Mapview_Close(0, 0);
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0}, sent{0};
  // Serves either side. During the rounds a send may be taken or refused, and both are counted as
  // normal; what the rounds look for is a call that meets a half-opened or vanished view.
  auto sender = [&](bool creator) {
    while (!stop.load()) {
      int32_t r = creator ? Mapview_HelsSend(1, 3) : OpenMap_HelsSend(1, 3);
      (r == 0 ? sent : refused)++;
      // Reads go through the same view, so they race with the opening and closing as well.
      if (creator) Mapview_GetBin(2, 1);
      else OpenMap_Recv(1);
    }
  };
  std::vector<std::thread> senders;
  for (int i = 0; i < 2; ++i) {
    senders.emplace_back(sender, true);
    senders.emplace_back(sender, false);
  }
  // A refusal shows that senders are already running, so the first open happens under load too.
  ASSERT_TRUE(coord_test::wait_until([&] { return refused.load() > 0; })) << "sends on the closed sides";
  ASSERT_EQ(CntlHelsGo(), 1);  // a real heartbeat beside them
  for (int round = 0; round < 300; ++round) {
    // Alternating numbers make each open move to another block. The creator is closed only in
    // every third round, so after the other two the next open replaces a side still in use. The
    // opener is closed in every round because a second open of it would be refused.
    Numbers n = round % 2 ? a : b;
    EXPECT_EQ(Creat_Mapview_Opn(n.first, n.second), 0);
    EXPECT_EQ(Mapview_Open(n.first, n.second), 0);
    if (round % 3 == 0) Creat_Mapview_Cls();
    Mapview_Close(0, 0);
  }
  EXPECT_EQ(Creat_Mapview_Opn(a.first, a.second), 0);
  EXPECT_EQ(Mapview_Open(a.first, a.second), 0);
  EXPECT_TRUE(coord_test::wait_until([&] { return sent.load() > 100; }));
  // The senders use stop, sent and refused by reference, so they are joined before these locals go
  // out of scope.
  stop = true;
  for (auto &t : senders) t.join();
  EXPECT_EQ(CntlHelsEnd(), 1);
  // The sender threads above use channel 1, so their values cannot be what is received here.
  EXPECT_EQ(Mapview_HelsSend(2, 3), 0);
  EXPECT_EQ(OpenMap_HelsRecv(2), 3) << "the side works on after it all";
  Mapview_Close(0, 0);
  Creat_Mapview_Cls();
}

}  // namespace

namespace {

// One writer thread and one reader thread on a queue in plain memory, the writer wrapping the
// ring while the reader is between its loads: every value received must be newer than the one
// before it, never one received already, nor an older one after a newer.
TEST(StatusQueueThreads, AReaderNeverGoesBackInTime) {
  StatusChannel ch;
  // All-zero indices are an empty queue, the same state the creator gives a fresh block.
  std::memset(&ch, 0, sizeof ch);
  constexpr int32_t kLast = 2000000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Numbers start at 1 because last starts at 0 and a value not above it counts as a step back.
    for (int32_t seq = 1; seq <= kLast; ++seq) {
      StatusQueueWrite(&ch, kMsgDown, seq);
      // The yield lets the reader in between bursts. As 97 is one more than a multiple of 4, each
      // burst ends one slot further on: after 97 writes the write index is 1, after 194 it is 2.
      if (seq % 97 == 0) std::this_thread::yield();
    }
    done = true;
  });
  int32_t last = 0;
  long long received = 0, backwards = 0;
  while (!done.load() || last < kLast) {
    bool took;
    // took tells an empty queue from a value, which the exports' -1 cannot do. Gaps in the numbers
    // are expected, since a read skips to the newest value.
    int32_t v = StatusQueueRead(&ch, kMsgDown, &took);
    if (!took) {
      if (done.load()) break;
      continue;
    }
    ++received;
    // An equal value counts too, as it means one was handed out twice. last keeps the highest
    // number seen, so an old value does not lower the bar for the next.
    if (v <= last) {
      if (backwards++ < 5) std::printf("after %d came %d\n", last, v);
    } else {
      last = v;
    }
  }
  writer.join();
  EXPECT_EQ(backwards, 0) << "of " << received << " values received";
  EXPECT_GT(received, 0);
}

}  // namespace
