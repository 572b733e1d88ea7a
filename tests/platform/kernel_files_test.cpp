// Conformance of capwin's file calls with the real API: the same expectations run natively and
// under Wine. Sharing is checked against a model of the rule, pair by pair, with the exact last
// error after SetLastError(0xdeadbeef).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform_api.h"
#include "test_support.h"

namespace {

using test_support::ScratchDir;

// Leaves out delete sharing, so an open with data access that uses this mask blocks renaming and
// deleting the file.
constexpr DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The sharing rule: an open with data access must share what every other open holds, and hold
// nothing that another refuses to share. An open without data access shares everything.
bool sharing_compatible(DWORD access1, DWORD share1, DWORD access2, DWORD share2) {
  // Without data access the share mask given is ignored: access 0 with share 0 goes together with
  // an exclusive GENERIC_READ open, because its share becomes kShareAll and it holds nothing that
  // needs sharing.
  if (!access1) share1 = kShareAll;
  if (!access2) share2 = kShareAll;
  auto allows = [](DWORD access, DWORD other_share) {
    if ((access & GENERIC_READ) && !(other_share & FILE_SHARE_READ)) return false;
    if ((access & GENERIC_WRITE) && !(other_share & FILE_SHARE_WRITE)) return false;
    if ((access & DELETE) && !(other_share & FILE_SHARE_DELETE)) return false;
    return true;
  };
  // Both directions must hold. GENERIC_READ sharing read, followed by GENERIC_WRITE sharing read,
  // is refused: the second open shares the first one's reading, but the first does not share
  // writing.
  return allows(access1, share2) && allows(access2, share1);
}

// The last error is kept beside the handle because a success sets one too, for example
// ERROR_ALREADY_EXISTS from CREATE_ALWAYS, and the next call may overwrite it.
struct Result {
  HANDLE handle;
  DWORD error;
};

Result create(const std::string &path, DWORD access, DWORD share, DWORD disposition) {
  // The marker value proves that CreateFileA sets the last error itself: a success that left it
  // alone would show 0xdeadbeef and fail the checks for 0.
  SetLastError(0xdeadbeef);
  HANDLE h = CreateFileA(path.c_str(), access, share, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
  return {h, GetLastError()};
}

void expect_refused(const Result &r, DWORD error) {
  EXPECT_EQ(r.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(r.error, error);
}

// A call that returns FALSE and sets exactly this last error.
#define EXPECT_FAILS_WITH(call, error)                    \
  do {                                                    \
    SetLastError(0xdeadbeef);                             \
    EXPECT_FALSE(call);                                   \
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(error)); \
  } while (0)

// Labels a case in failure messages with both masks in hex, so GENERIC_READ with kShareRW reads
// "access 80000000 share 3".
std::string describe(DWORD access, DWORD share) {
  std::ostringstream s;
  s << "access " << std::hex << access << " share " << share;
  return s.str();
}

// Replaces whatever the file held. It opens with share 0, so it cannot be used on a file that is
// open with data access. The ASSERT macros leave only this helper on failure; the calling test
// goes on.
void make_file(const std::string &path, const std::string &content) {
  Result r = create(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(r.handle, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(r.handle, content.data(), static_cast<DWORD>(content.size()), &written, NULL));
  ASSERT_EQ(written, content.size());
  ASSERT_TRUE(CloseHandle(r.handle));
}

// Opens with access 0, which conflicts with no other open, so the size can be read while the file
// is held exclusively. INVALID_FILE_SIZE also stands for a file that cannot be opened, and the
// move tests use that to show that a name is gone. Only the low 32 bits are returned.
DWORD size_of(const std::string &path) {
  Result r = create(path, 0, kShareAll, OPEN_EXISTING);
  if (r.handle == INVALID_HANDLE_VALUE) return INVALID_FILE_SIZE;
  DWORD size = GetFileSize(r.handle, NULL);
  CloseHandle(r.handle);
  return size;
}

// Reads from the current file position, not from the start. A failing read ends the loop just as
// the end of the file does, so the caller has to compare the content it gets.
std::string read_all(HANDLE h) {
  std::string out;
  char buf[256];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, NULL) && n > 0) out.append(buf, n);
  return out;
}

// The in-process matrix covers every data access and every share mask.
const DWORD kAllAccesses[] = {0, GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE, DELETE,
                              GENERIC_READ | DELETE};
// The eight subsets of the three share bits.
const DWORD kAllShares[] = {0,
                            FILE_SHARE_READ,
                            FILE_SHARE_WRITE,
                            FILE_SHARE_DELETE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE,
                            FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            kShareAll};

// Six accesses times eight shares give 48 kinds of open, so 48 x 48 = 2304 ordered pairs are tried
// on one file. Both orders matter, as either open may be the one that refuses.
TEST(FileSharing, EveryPairInOneProcessFollowsTheRule) {
  ScratchDir dir;
  std::string path = dir.file("shared.bin");
  make_file(path, "data");
  for (DWORD a1 : kAllAccesses) {
    for (DWORD s1 : kAllShares) {
      Result first = create(path, a1, s1, OPEN_EXISTING);
      // Each first open must succeed whatever its masks are, which holds only if every handle of
      // the previous round has been closed.
      ASSERT_NE(first.handle, INVALID_HANDLE_VALUE) << describe(a1, s1);
      EXPECT_EQ(first.error, 0u) << describe(a1, s1);
      for (DWORD a2 : kAllAccesses) {
        for (DWORD s2 : kAllShares) {
          Result second = create(path, a2, s2, OPEN_EXISTING);
          std::string pair = describe(a1, s1) + " then " + describe(a2, s2);
          if (sharing_compatible(a1, s1, a2, s2)) {
            EXPECT_NE(second.handle, INVALID_HANDLE_VALUE) << pair;
            EXPECT_EQ(second.error, 0u) << pair;
          } else {
            EXPECT_EQ(second.handle, INVALID_HANDLE_VALUE) << pair;
            EXPECT_EQ(second.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << pair;
          }
          // Closed before the next pair, since a second open left behind would take part in the
          // following checks as a third one.
          if (second.handle != INVALID_HANDLE_VALUE) CloseHandle(second.handle);
        }
      }
      ASSERT_TRUE(CloseHandle(first.handle));
    }
  }
}

// The cross-process matrix: the parent holds one first open per file, one child tries every
// second open on every file and writes "i j opened error" lines.
const DWORD kDataAccesses[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
// No mask here has delete sharing, and the child's rename and delete checks rely on that. Adding
// one would make their expected result wrong for those cases.
const DWORD kDataShares[] = {0, FILE_SHARE_READ, FILE_SHARE_WRITE, kShareRW};
// Three accesses times four shares; it must follow the sizes of the two tables.
constexpr int kCases = 12;
// Case numbers run through the shares first. Case 7 has access 7 / 4 = 1, GENERIC_WRITE, and share
// 7 % 4 = 3, kShareRW.
DWORD case_access(int i) { return kDataAccesses[i / 4]; }
DWORD case_share(int i) { return kDataShares[i % 4]; }
// One file per case lets the parent hold all twelve first opens at once without them meeting each
// other.
std::string case_file(const std::string &folder, int i) { return folder + "\\case" + std::to_string(i) + ".bin"; }

// Runs in the child process. Its arguments start at argv[0]: the folder with the case files, then
// the path of the results file. The exit code is 2 for a wrong argument count and 3 when the
// output stream has failed; the parent accepts only 0.
CHILD_MAIN(second_opens) {
  if (argc != 2) return 2;
  std::ofstream out(argv[1]);
  for (int i = 0; i < kCases; ++i) {
    for (int j = 0; j < kCases; ++j) {
      Result r = create(case_file(argv[0], i), case_access(j), case_share(j), OPEN_EXISTING);
      out << i << ' ' << j << ' ' << (r.handle != INVALID_HANDLE_VALUE) << ' ' << r.error << '\n';
      // A handle kept here would clash with the next values of j on the same file, and those lines
      // would no longer describe the parent's open alone.
      if (r.handle != INVALID_HANDLE_VALUE) CloseHandle(r.handle);
    }
  }
  // No first open shares delete: renaming and deleting each file must be refused. The line
  // holds -1 for the rename and -2 for the delete in place of j.
  for (int i = 0; i < kCases; ++i) {
    std::string file = case_file(argv[0], i), moved = file + ".moved";
    SetLastError(0xdeadbeef);
    BOOL ok = MoveFileA(file.c_str(), moved.c_str());
    out << i << " -1 " << (ok != FALSE) << ' ' << GetLastError() << '\n';
    SetLastError(0xdeadbeef);
    // Uses the original name, which is still there only because the rename before it was refused.
    ok = DeleteFileA(file.c_str());
    out << i << " -2 " << (ok != FALSE) << ' ' << GetLastError() << '\n';
  }
  return out ? 0 : 3;
}

// The parent sets up the files and holds them, the child tries the second opens and records what
// happened, and the parent then judges the lines against sharing_compatible. The checks stay in
// the parent, so a mismatch is reported as a failure of this test.
TEST(FileSharing, EveryPairBetweenTwoProcessesFollowsTheRule) {
  ScratchDir dir;
  std::vector<HANDLE> held;
  for (int i = 0; i < kCases; ++i) {
    // make_file closes its own handle before the first open is made; with its share of 0 the two
    // could not overlap.
    make_file(case_file(dir.path(), i), "data");
    Result r = create(case_file(dir.path(), i), case_access(i), case_share(i), OPEN_EXISTING);
    ASSERT_NE(r.handle, INVALID_HANDLE_VALUE) << i;
    held.push_back(r.handle);
  }
  std::string results = dir.file("results.txt");
  // The child's exit code comes back from this call, so the child has finished before the held
  // handles are closed. Closing them earlier would let opens succeed that should be refused.
  ASSERT_EQ(test_support::spawn_child("second_opens", {dir.path(), results}), 0);
  for (HANDLE h : held) CloseHandle(h);

  std::ifstream in(results);
  int lines = 0, i, j, opened;
  DWORD error;
  // Stops at the first line that does not parse as well as at the end of the file; the line count
  // after the loop tells the two apart.
  while (in >> i >> j >> opened >> error) {
    ++lines;
    // Negative values of j mark the rename and delete lines. They have to be taken out here, as
    // case_access(j) would index its table with them.
    if (j < 0) {
      EXPECT_FALSE(opened) << (j == -1 ? "rename of " : "delete of ") << describe(case_access(i), case_share(i));
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      continue;
    }
    std::string pair = describe(case_access(i), case_share(i)) + " then " + describe(case_access(j), case_share(j));
    if (sharing_compatible(case_access(i), case_share(i), case_access(j), case_share(j))) {
      EXPECT_TRUE(opened) << pair;
      EXPECT_EQ(error, 0u) << pair;
    } else {
      EXPECT_FALSE(opened) << pair;
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << pair;
    }
  }
  // 144 pairs and 24 rename or delete lines make 168. Without this check a short or empty results
  // file would pass.
  EXPECT_EQ(lines, kCases * kCases + 2 * kCases);
}

// Two threads opening one file exclusively at the same instant: exactly one gets it, round
// after round, whether the file is there already or the racers create it. The threads meet
// through atomics so that the opens really overlap.
void race_exclusive_opens() {
  ScratchDir dir;
  constexpr int kRounds = 200;
  for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS}) {
    // Fresh counters for each disposition, since the waiting loops count rounds from zero and the
    // counters are never reset between rounds.
    std::atomic<int> arrived{0}, done{0};
    // Each thread writes only its own vector, which has its full size from the start, so the
    // results need no lock.
    std::vector<HANDLE> got[2] = {std::vector<HANDLE>(kRounds), std::vector<HANDLE>(kRounds)};
    // Disposition and round are both part of the name, so each round has its own file and the two
    // creating dispositions start with no file there.
    auto name = [&](int round) { return dir.file("race" + std::to_string(disposition) + "-" + std::to_string(round)); };
    if (disposition == OPEN_EXISTING) {
      for (int round = 0; round < kRounds; ++round) make_file(name(round), "x");
    }
    auto racer = [&](int who) {
      for (int round = 0; round < kRounds; ++round) {
        // First meeting point: each thread adds one and spins until both have arrived. The total
        // to wait for is 2 in round 0, 4 in round 1 and so on.
        arrived.fetch_add(1);
        while (arrived.load() < 2 * (round + 1)) {
        }
        got[who][round] = CreateFileA(name(round).c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, disposition, 0, NULL);
        // Second meeting point: the winner keeps its handle until the other thread has tried as
        // well. If it closed at once, a slower thread could open the file afterwards and both
        // would count as winners.
        done.fetch_add(1);
        while (done.load() < 2 * (round + 1)) {
        }
        if (got[who][round] != INVALID_HANDLE_VALUE) CloseHandle(got[who][round]);
      }
    };
    std::thread first(racer, 0), second(racer, 1);
    first.join();
    second.join();
    int winners[3] = {0, 0, 0};  // rounds won by nobody, one, both
    for (int round = 0; round < kRounds; ++round) {
      // The two comparisons add up to 0, 1 or 2, which is the index of the counter to raise.
      ++winners[(got[0][round] != INVALID_HANDLE_VALUE) + (got[1][round] != INVALID_HANDLE_VALUE)];
    }
    EXPECT_EQ(winners[1], kRounds) << "disposition " << disposition << ": " << winners[0] << " rounds lost by both, "
                                   << winners[2] << " won by both";
  }
}

// Uses the normal creation path; the variant without unnamed creation is a separate test built
// only for capwin.
TEST(FileSharing, RacingExclusiveOpensNeverBothSucceed) { race_exclusive_opens(); }

TEST(FileCreate, DispositionsAndTheirLastError) {
  ScratchDir dir;
  std::string path = dir.file("d.bin");
  // The error is the exact last error for successes too: CREATE_ALWAYS and OPEN_ALWAYS open an
  // existing file and still report ERROR_ALREADY_EXISTS.
  struct Case {
    DWORD disposition;
    bool exists_before;
    bool opens;
    DWORD error;
  };
  const Case cases[] = {
      {CREATE_NEW, false, true, 0},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS},
      {CREATE_ALWAYS, false, true, 0},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND},
      {OPEN_EXISTING, true, true, 0},
      {OPEN_ALWAYS, false, true, 0},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND},
      {TRUNCATE_EXISTING, true, true, 0},
  };
  for (const Case &c : cases) {
    // The result is ignored because the file may be missing, as it is in the first case. What
    // counts is that every case starts without one.
    DeleteFileA(path.c_str());
    if (c.exists_before) make_file(path, "old content");
    // Write access is part of the request because TRUNCATE_EXISTING requires it.
    Result r = create(path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(r.handle != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " " << c.exists_before;
    EXPECT_EQ(r.error, c.error) << c.disposition << " " << c.exists_before;
    if (r.handle == INVALID_HANDLE_VALUE) continue;
    // Only the two OPEN dispositions keep the content, so an existing file then still has the 11
    // bytes of "old content". The other successful cases end with an empty file.
    bool keeps = c.disposition == OPEN_EXISTING || c.disposition == OPEN_ALWAYS;
    EXPECT_EQ(GetFileSize(r.handle, NULL), (c.exists_before && keeps) ? 11u : 0u) << c.disposition;
    CloseHandle(r.handle);
  }
}

TEST(FileCreate, CreateAlwaysOnAFileOpenElsewhereChecksSharingBeforeTruncating) {
  ScratchDir dir;
  std::string path = dir.file("busy.bin");
  make_file(path, "0123456789");

  Result exclusive = create(path, GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_NE(exclusive.handle, INVALID_HANDLE_VALUE);
  // The new open offers sharing, but the existing handle shares nothing, so the call must fail
  // before it touches the content. The size read through the first handle shows that all 10 bytes
  // are still there.
  Result refused = create(path, GENERIC_WRITE, kShareRW, CREATE_ALWAYS);
  expect_refused(refused, ERROR_SHARING_VIOLATION);
  EXPECT_EQ(GetFileSize(exclusive.handle, NULL), 10u);  // untouched
  CloseHandle(exclusive.handle);

  Result sharing = create(path, GENERIC_READ, kShareRW, OPEN_EXISTING);
  ASSERT_NE(sharing.handle, INVALID_HANDLE_VALUE);
  // The same call with a first open that shares writing: now the file is emptied, and the older
  // handle sees size 0 at once.
  Result truncating = create(path, GENERIC_WRITE, kShareRW, CREATE_ALWAYS);
  ASSERT_NE(truncating.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(truncating.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(GetFileSize(sharing.handle, NULL), 0u);
  CloseHandle(truncating.handle);
  CloseHandle(sharing.handle);
}

// A missing last part of the path gives ERROR_FILE_NOT_FOUND and a missing folder before it gives
// ERROR_PATH_NOT_FOUND. CREATE_ALWAYS does not make the folder.
TEST(FileCreate, MissingFileAndMissingFolder) {
  ScratchDir dir;
  Result file = create(dir.file("absent.bin"), GENERIC_READ, 0, OPEN_EXISTING);
  expect_refused(file, ERROR_FILE_NOT_FOUND);
  Result folder = create(dir.file("no-such-folder\\absent.bin"), GENERIC_READ, 0, OPEN_EXISTING);
  expect_refused(folder, ERROR_PATH_NOT_FOUND);
  Result creating = create(dir.file("no-such-folder\\new.bin"), GENERIC_WRITE, 0, CREATE_ALWAYS);
  expect_refused(creating, ERROR_PATH_NOT_FOUND);
}

// Names without a folder are taken in the current folder.
TEST(FileCreate, RelativeNames) {
  ScratchDir dir;
  std::filesystem::path before = std::filesystem::current_path();
  // The current folder belongs to the whole process. From here to the line that restores it the
  // checks are EXPECT, not ASSERT, since an early return would leave later tests in this folder.
  std::filesystem::current_path(dir.path());
  Result made = create("rel.bin", GENERIC_WRITE, 0, CREATE_NEW);
  EXPECT_NE(made.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(made.error, 0u);
  if (made.handle != INVALID_HANDLE_VALUE) CloseHandle(made.handle);
  expect_refused(create("absent.bin", GENERIC_READ, 0, OPEN_EXISTING), ERROR_FILE_NOT_FOUND);
  expect_refused(create("absent\\x.bin", GENERIC_READ, 0, OPEN_EXISTING), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(MoveFileA("rel.bin", "rel2.bin"));
  EXPECT_TRUE(DeleteFileA("rel2.bin"));
  std::filesystem::current_path(before);
}

TEST(FileCreate, AFolderIsNotAFile) {
  ScratchDir dir;
  // Even full sharing does not help: CreateFileA opens a folder only with
  // FILE_FLAG_BACKUP_SEMANTICS, which create() does not pass.
  Result r = create(dir.path(), GENERIC_READ, kShareAll, OPEN_EXISTING);
  expect_refused(r, ERROR_ACCESS_DENIED);
}

TEST(FileCreate, BackslashesSeparateFolders) {
  ScratchDir dir;
  std::string sub = dir.path() + "\\sub";
  ASSERT_TRUE(CreateDirectoryA(sub.c_str(), NULL));
  make_file(sub + "\\inner.bin", "abc");
  EXPECT_EQ(size_of(sub + "\\inner.bin"), 3u);
  // The same file seen through the platform's own separator.
  const std::string separator = dir.file("").substr(dir.path().size());
  // The separator is whatever dir.file("") adds after dir.path(). The check therefore fails if a
  // backslash became part of a file name instead of separating folders.
  EXPECT_TRUE(test_support::file_exists(dir.file("sub") + separator + "inner.bin"));
}

TEST(FileIo, ReadWriteSeekSizeAndEnd) {
  ScratchDir dir;
  Result r = create(dir.file("io.bin"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(r.handle, INVALID_HANDLE_VALUE);
  HANDLE h = r.handle;
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, NULL));
  EXPECT_EQ(n, 10u);
  // Filled with a marker to show that GetFileSize writes the high part even when it is 0.
  DWORD high = 0xdeadbeef;
  EXPECT_EQ(GetFileSize(h, &high), 10u);
  EXPECT_EQ(high, 0u);

  struct Seek {
    LONG distance;
    DWORD method;
    DWORD expected;
  };
  // The steps build on each other: 0, then 0 + 4 = 4, then 4 - 2 = 2, then 10 - 1 = 9 and 10 + 3 =
  // 13 from the end, then 6. Going past the end is allowed and does not make the file longer. The
  // last step sets the position for the read below.
  const Seek seeks[] = {{0, FILE_BEGIN, 0}, {4, FILE_CURRENT, 4}, {-2, FILE_CURRENT, 2},
                        {-1, FILE_END, 9}, {3, FILE_END, 13}, {6, FILE_BEGIN, 6}};
  for (const Seek &s : seeks) EXPECT_EQ(SetFilePointer(h, s.distance, NULL, s.method), s.expected) << s.distance;

  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, 3, &n, NULL));
  EXPECT_EQ(std::string(buf, n), "678");

  SetLastError(0xdeadbeef);
  // The position is 9 after reading "678", so this would lead to -91. The call fails and the
  // position stays where it was.
  EXPECT_EQ(SetFilePointer(h, -100, NULL, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(SetFilePointer(h, 0, NULL, FILE_CURRENT), 9u);  // unchanged by the failed seek

  // Asks for 16 bytes with one left, the "9" at offset 9: a read that reaches the end succeeds
  // with a smaller count.
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, NULL));
  EXPECT_EQ(n, 1u);
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, NULL));  // at the end: success, no bytes
  EXPECT_EQ(n, 0u);

  // The high part goes in with the distance and comes back with the new position. High 1 and low 5
  // mean 4294967296 + 5 = 4294967301.
  LONG far_high = 1;
  EXPECT_EQ(SetFilePointer(h, 5, &far_high, FILE_BEGIN), 5u);
  EXPECT_EQ(far_high, 1);
  // Set back to 0 so that the distance is really 0; with the 1 from the call before, the position
  // would move on by another 4 GiB.
  far_high = 0;
  EXPECT_EQ(SetFilePointer(h, 0, &far_high, FILE_CURRENT), 5u);
  EXPECT_EQ(far_high, 1);

  // Past 4 GiB (a sparse file): the size needs its high part.
  far_high = 1;
  EXPECT_EQ(SetFilePointer(h, 5, &far_high, FILE_BEGIN), 5u);
  ASSERT_TRUE(SetEndOfFile(h));
  high = 0;
  EXPECT_EQ(GetFileSize(h, &high), 5u);
  EXPECT_EQ(high, 1u);

  // Cuts the file back to its first three bytes, which still hold "012" from the first write.
  EXPECT_EQ(SetFilePointer(h, 3, NULL, FILE_BEGIN), 3u);
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, NULL), 3u);
  EXPECT_TRUE(FlushFileBuffers(h));
  // SetEndOfFile leaves the position at 3, where read_all would find nothing.
  EXPECT_EQ(SetFilePointer(h, 0, NULL, FILE_BEGIN), 0u);
  EXPECT_EQ(read_all(h), "012");
  ASSERT_TRUE(CloseHandle(h));
}

TEST(FileIo, AccessNotAskedForIsDenied) {
  ScratchDir dir;
  std::string path = dir.file("ro.bin");
  make_file(path, "abc");
  // Both opens share reading and writing, so they can exist together and the refusals below come
  // from the access of each handle, not from sharing.
  Result reader = create(path, GENERIC_READ, kShareRW, OPEN_EXISTING);
  ASSERT_NE(reader.handle, INVALID_HANDLE_VALUE);
  // Starts at 7 to show that the failed write sets the count to 0.
  DWORD n = 7;
  EXPECT_FAILS_WITH(WriteFile(reader.handle, "x", 1, &n, NULL), ERROR_ACCESS_DENIED);
  EXPECT_EQ(n, 0u);
  Result writer = create(path, GENERIC_WRITE, kShareRW, OPEN_EXISTING);
  ASSERT_NE(writer.handle, INVALID_HANDLE_VALUE);
  char buf[4];
  EXPECT_FAILS_WITH(ReadFile(writer.handle, buf, sizeof buf, &n, NULL), ERROR_ACCESS_DENIED);
  CloseHandle(reader.handle);
  CloseHandle(writer.handle);
}

TEST(FileIo, AppendOnlyAccessWritesAtTheEnd) {
  ScratchDir dir;
  std::string path = dir.file("log.txt");
  make_file(path, "abc");
  Result r = create(path, FILE_APPEND_DATA, kShareRW, OPEN_EXISTING);
  ASSERT_NE(r.handle, INVALID_HANDLE_VALUE);
  // Moves to the start on purpose: with FILE_APPEND_DATA and no GENERIC_WRITE the position is not
  // used for writing, so "de" still lands after "abc".
  SetFilePointer(r.handle, 0, NULL, FILE_BEGIN);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(r.handle, "de", 2, &n, NULL));
  CloseHandle(r.handle);
  Result reader = create(path, GENERIC_READ, kShareRW, OPEN_EXISTING);
  ASSERT_NE(reader.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(read_all(reader.handle), "abcde");
  CloseHandle(reader.handle);
}

TEST(Handles, ClosingABadHandleFails) {
  ScratchDir dir;
  Result r = create(dir.file("h.bin"), GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(r.handle, INVALID_HANDLE_VALUE);
  ASSERT_NE(r.handle, (HANDLE)NULL);
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(r.handle) % 4, 0u);  // handle values are multiples of 4
  EXPECT_TRUE(CloseHandle(r.handle));
  // The pseudo handles of the current process and thread close without effect.
  EXPECT_TRUE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_TRUE(CloseHandle((HANDLE)(LONG_PTR)-2));
  // The handle just closed is tried again, before any other open could be given the same value,
  // and NULL is tried as a handle that was never valid.
  for (HANDLE bad : {r.handle, (HANDLE)NULL}) {
    EXPECT_FAILS_WITH(CloseHandle(bad), ERROR_INVALID_HANDLE);
  }
  DWORD n;
  EXPECT_FAILS_WITH(WriteFile(r.handle, "x", 1, &n, NULL), ERROR_INVALID_HANDLE);
}

// The handle table under threads that open and close at once: every open gets a handle of its
// own, and every handle closes exactly once.
TEST(Handles, ManyThreadsOpenAndCloseAtOnce) {
  ScratchDir dir;
  std::string path = dir.file("busy.bin");
  make_file(path, "x");
  // Each thread makes 200 opens and closes them in 20 batches of 10, so the eight threads hold up
  // to 80 handles between them while values are freed and given out again.
  constexpr int kThreads = 8, kOpens = 200, kKept = 10;
  std::atomic<int> failures{0};
  // One list per thread, sized before the threads start, so the threads can append without a lock.
  std::vector<std::vector<HANDLE>> seen(kThreads);
  auto worker = [&](int who) {
    std::vector<HANDLE> open;
    for (int i = 0; i < kOpens; ++i) {
      HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, kShareRW, NULL, OPEN_EXISTING, 0, NULL);
      if (h == INVALID_HANDLE_VALUE) {
        ++failures;
        continue;
      }
      seen[who].push_back(h);
      open.push_back(h);
      if (open.size() == kKept) {
        // A failed close adds one. If two threads had been given the same handle at the same time,
        // one of the two closes would fail and show up here.
        for (HANDLE k : open) failures += !CloseHandle(k);
        open.clear();
      }
    }
    // Closes an unfinished batch. As 200 is a multiple of 10, there is one only when an open has
    // failed.
    for (HANDLE k : open) failures += !CloseHandle(k);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (const auto &handles : seen) {
    EXPECT_EQ(handles.size(), static_cast<size_t>(kOpens));
    // Handle values may be reused, so one value can occur several times in these lists. By now no
    // thread has any open, so every one must be refused.
    for (HANDLE h : handles) EXPECT_FALSE(CloseHandle(h));  // all closed already
  }
}

TEST(FileMove, NeverReplacesAndMovesTheContent) {
  ScratchDir dir;
  std::string a = dir.file("a.bin"), b = dir.file("b.bin"), c = dir.file("c.bin");
  // The different lengths tell the files apart: after the refused move they are still 3 and 2
  // bytes, and after the successful one the 3 bytes are found under the new name.
  make_file(a, "aaa");
  make_file(b, "bb");
  EXPECT_FAILS_WITH(MoveFileA(a.c_str(), b.c_str()), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(size_of(a), 3u);
  EXPECT_EQ(size_of(b), 2u);
  EXPECT_TRUE(MoveFileA(a.c_str(), c.c_str()));
  EXPECT_EQ(size_of(c), 3u);
  EXPECT_EQ(size_of(a), INVALID_FILE_SIZE);
  EXPECT_FAILS_WITH(MoveFileA(a.c_str(), dir.file("d.bin").c_str()), ERROR_FILE_NOT_FOUND);
}

// The volume and file index name a file whatever path reaches it, also through an open for the
// attributes only while another open shares nothing.
TEST(FileInformation, VolumeAndIndexNameTheFile) {
  ScratchDir dir;
  std::string a = dir.file("a.bin"), b = dir.file("b.bin");
  make_file(a, "aaa");
  make_file(b, "bb");
  // Holds the file with share 0 during all the queries. FILE_READ_ATTRIBUTES is not data access,
  // so identity() can still open it.
  Result held = create(a, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
  auto identity = [](const std::string &path, BY_HANDLE_FILE_INFORMATION *info) {
    Result r = create(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
    if (r.handle == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(r.handle, info) != FALSE;
    CloseHandle(r.handle);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION x{}, y{}, z{};
  ASSERT_TRUE(identity(a, &x));
  // The extra "." folder gives a different spelling of the path to the same file.
  ASSERT_TRUE(identity(dir.path() + "\\.\\a.bin", &y));
  ASSERT_TRUE(identity(b, &z));
  EXPECT_EQ(x.dwVolumeSerialNumber, y.dwVolumeSerialNumber);
  EXPECT_EQ(x.nFileIndexHigh, y.nFileIndexHigh);
  EXPECT_EQ(x.nFileIndexLow, y.nFileIndexLow);
  // The index is one number in two halves, so two files may agree in one half; only a match of
  // both would mean the same file.
  EXPECT_FALSE(x.nFileIndexLow == z.nFileIndexLow && x.nFileIndexHigh == z.nFileIndexHigh);
  EXPECT_EQ(x.nFileSizeLow, 3u);
  EXPECT_EQ(x.nFileSizeHigh, 0u);
  EXPECT_EQ(x.nNumberOfLinks, 1u);
  EXPECT_EQ(x.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  CloseHandle(held.handle);
  EXPECT_FAILS_WITH(GetFileInformationByHandle(held.handle, &x), ERROR_INVALID_HANDLE);
}

// Renaming and deleting need the delete sharing of every open with data access.
TEST(FileMove, AndDeleteFileAreRefusedWhileOpenWithoutDeleteSharing) {
  ScratchDir dir;
  std::string path = dir.file("open.bin"), moved = dir.file("moved.bin");
  make_file(path, "x");
  // The last case has no data access, so its share of 0 counts for nothing and the move is
  // allowed.
  struct Case {
    DWORD access;
    DWORD share;
    bool allowed;
  };
  const Case cases[] = {
      {GENERIC_READ, kShareRW, false},
      {GENERIC_WRITE, FILE_SHARE_READ, false},
      {GENERIC_READ | GENERIC_WRITE, 0, false},
      {GENERIC_READ, kShareAll, true},
      {0, 0, true},
  };
  for (const Case &c : cases) {
    Result open = create(path, c.access, c.share, OPEN_EXISTING);
    ASSERT_NE(open.handle, INVALID_HANDLE_VALUE);
    SetLastError(0xdeadbeef);
    BOOL ok = MoveFileA(path.c_str(), moved.c_str());
    EXPECT_EQ(ok != FALSE, c.allowed) << describe(c.access, c.share);
    if (ok) {
      // Puts the file back, because the next case opens it under its first name.
      ASSERT_TRUE(MoveFileA(moved.c_str(), path.c_str()));
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << describe(c.access, c.share);
    }
    // Deletion is tried only where it must fail; in an allowed case it would remove the file that
    // the later cases need.
    if (!c.allowed) {
      SetLastError(0xdeadbeef);
      EXPECT_FALSE(DeleteFileA(path.c_str()));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << describe(c.access, c.share);
    }
    CloseHandle(open.handle);
  }
  // With all handles closed the same call succeeds, so the refusals above were due to the open
  // handles.
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  EXPECT_FAILS_WITH(DeleteFileA(path.c_str()), ERROR_FILE_NOT_FOUND);
}

// MoveFileExA: without MOVEFILE_REPLACE_EXISTING like MoveFileA; with it an existing file is
// replaced in one step, but never a folder, a read-only file, or a file that an open without
// delete sharing holds (the mover's file then stays where it was).
TEST(FileMove, ReplacingMoveTakesTheDestinationsPlace) {
  ScratchDir dir;
  std::string a = dir.file("a.bin"), b = dir.file("b.bin"), sub = dir.file("sub");
  // Three bytes against five: a size of 3 under the destination's name shows that the content was
  // replaced.
  make_file(a, "new");
  make_file(b, "older");
  EXPECT_FAILS_WITH(MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_WRITE_THROUGH), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(size_of(b), 3u);
  EXPECT_EQ(size_of(a), INVALID_FILE_SIZE);
  EXPECT_TRUE(MoveFileExA(b.c_str(), a.c_str(), MOVEFILE_REPLACE_EXISTING));  // no file at the name
  EXPECT_EQ(size_of(a), 3u);
  EXPECT_TRUE(MoveFileExA(a.c_str(), a.c_str(), MOVEFILE_REPLACE_EXISTING));  // onto itself
  EXPECT_EQ(size_of(a), 3u);
  EXPECT_FAILS_WITH(MoveFileExA(dir.file("none.bin").c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING),
                    ERROR_FILE_NOT_FOUND);

  ASSERT_TRUE(CreateDirectoryA(sub.c_str(), NULL));
  // The replace flag does not extend to folders, even an empty one like this.
  EXPECT_FAILS_WITH(MoveFileExA(a.c_str(), sub.c_str(), MOVEFILE_REPLACE_EXISTING), ERROR_ACCESS_DENIED);

  // The attribute applies to later opens, so the creating handle may still have write access. The
  // file stays empty, and its size of 0 is used further down to show that it was not replaced.
  HANDLE ro = CreateFileA(b.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_READONLY, NULL);
  ASSERT_NE(ro, INVALID_HANDLE_VALUE);
  CloseHandle(ro);
#ifndef _WIN32
  // Windows refuses to replace a read-only file; Wine 8 replaces it, so only capwin is held to it.
  EXPECT_FAILS_WITH(MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING), ERROR_ACCESS_DENIED);
#endif
  // Made writable again so that the refusals in the loop come from the open handle and not from
  // the attribute.
  ASSERT_TRUE(SetFileAttributesA(b.c_str(), FILE_ATTRIBUTE_NORMAL));

  // Neither mask has delete sharing. With the destination held, the error is ERROR_ACCESS_DENIED,
  // while a held source file gives ERROR_SHARING_VIOLATION in the test above.
  for (DWORD share : {DWORD{0}, DWORD{kShareRW}}) {
    Result held = create(b, GENERIC_READ, share, OPEN_EXISTING);
    ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
    EXPECT_FAILS_WITH(MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING), ERROR_ACCESS_DENIED);
    CloseHandle(held.handle);
  }
  EXPECT_EQ(size_of(a), 3u);
  EXPECT_EQ(size_of(b), 0u);
  // The same call succeeds once nobody holds the destination.
  EXPECT_TRUE(MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(size_of(b), 3u);
}

// A folder made with an owner-only descriptor is the owner's alone (mode 0700 in capwin).
TEST(Folders, OwnerOnlyDescriptor) {
  ScratchDir dir;
  PSECURITY_DESCRIPTOR descriptor = NULL;
  // The descriptor has one entry, full access for the owner, which files and folders inside
  // inherit. The P keeps entries of the parent folder out.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;OICI;FA;;;OW)", SDDL_REVISION_1,
                                                                   &descriptor, NULL));
  SECURITY_ATTRIBUTES sa{sizeof sa, descriptor, FALSE};
  std::string sub = dir.file("private");
  ASSERT_TRUE(CreateDirectoryA(sub.c_str(), &sa));
  // The owner must still be able to create and open files inside.
  make_file(sub + "\\f.bin", "x");
  EXPECT_EQ(size_of(sub + "\\f.bin"), 1u);
#ifndef _WIN32
  namespace fs = std::filesystem;
  // The mask leaves only the permission bits for owner, group and others, so a bit such as
  // set-group-ID taken over from the parent does not matter.
  EXPECT_EQ(fs::status(sub).permissions() & fs::perms::all, fs::perms::owner_all);
  // capwin turns down this descriptor, which grants access to everyone, instead of accepting it
  // and making a folder with other rights.
  EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;GA;;;WD)", SDDL_REVISION_1, &descriptor,
                                                                    NULL));
#endif
  // Frees through the copy in sa, because descriptor was passed to the second conversion as its
  // output.
  LocalFree(sa.lpSecurityDescriptor);
}

TEST(FileDelete, ReadOnlyFilesStay) {
  ScratchDir dir;
  std::string path = dir.file("readonly.bin");
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_READONLY, NULL);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  DWORD attributes = GetFileAttributesA(path.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
  // Deletion is refused because of the attribute alone; the creating handle is already closed.
  EXPECT_FAILS_WITH(DeleteFileA(path.c_str()), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(test_support::file_exists(path));

  // Clearing the attribute is enough to make the file deletable.
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_FALSE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  EXPECT_FAILS_WITH(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL), ERROR_FILE_NOT_FOUND);
}

TEST(Folders, CreateRemoveAndAttributes) {
  ScratchDir dir;
  std::string sub = dir.file("sub"), inner = dir.file("sub") + "\\f.bin";
  ASSERT_TRUE(CreateDirectoryA(sub.c_str(), NULL));
  EXPECT_FAILS_WITH(CreateDirectoryA(sub.c_str(), NULL), ERROR_ALREADY_EXISTS);
  // Only the last folder of a path is created, so a missing parent is an error.
  EXPECT_FAILS_WITH(CreateDirectoryA(dir.file("none\\deeper").c_str(), NULL), ERROR_PATH_NOT_FOUND);

  make_file(inner, "x");
  DWORD attributes = GetFileAttributesA(sub.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  attributes = GetFileAttributesA(inner.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  // The marker is set by hand here because the macro expects FALSE, and this call reports failure
  // as INVALID_FILE_ATTRIBUTES.
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetFileAttributesA(dir.file("absent").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetFileAttributesA(dir.file("absent\\deeper").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // Order matters from here on: the folder is refused while it holds a file, then the file is
  // deleted, and only then can the renamed folder be removed.
  EXPECT_FAILS_WITH(RemoveDirectoryA(sub.c_str()), ERROR_DIR_NOT_EMPTY);
  EXPECT_FAILS_WITH(DeleteFileA(sub.c_str()), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(DeleteFileA(inner.c_str()));
  std::string renamed = dir.file("renamed");
  ASSERT_TRUE(MoveFileA(sub.c_str(), renamed.c_str()));  // folders move too
  EXPECT_EQ(GetFileAttributesA(sub.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(RemoveDirectoryA(renamed.c_str()));
  EXPECT_EQ(GetFileAttributesA(renamed.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(TempPath, EndsInASeparatorAndReportsTheSizeNeeded) {
  char path[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof path, path);
  ASSERT_GT(length, 0u);
  // A result of at least the buffer's size would be the size needed, with nothing copied, so this
  // has to hold before the text is used.
  ASSERT_LT(length, sizeof path);
  EXPECT_EQ(std::strlen(path), length);
  EXPECT_TRUE(path[length - 1] == '\\' || path[length - 1] == '/') << path;
  DWORD attributes = GetFileAttributesA(path);
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);

  // Room for the text but not its terminator: the size needed, terminator counted.
  std::vector<char> small(length, 'x');
  // The result counts differently in the two cases: for a path of 5 characters a large buffer
  // gives 5, while a buffer of 5 gives 6.
  EXPECT_EQ(GetTempPathA(length, small.data()), length + 1);
  EXPECT_EQ(std::string(small.begin(), small.end()), std::string(length, 'x'));  // nothing written
  // Asking with no buffer at all is allowed and gives the same size.
  EXPECT_EQ(GetTempPathA(0, NULL), length + 1);
}

#ifndef _WIN32
// The same where new files cannot be made unnamed first (O_CREAT | O_EXCL, then the marks).
TEST(FileSharing, RacingExclusiveOpensWithPlainCreation) {
  // The switch affects the whole process, so it is set back after the race. A failed check inside
  // race_exclusive_opens does not skip that line, as it only ends the function it is in.
  capwin_test_disable_unnamed_create(1);
  race_exclusive_opens();
  capwin_test_disable_unnamed_create(0);
}

// Native only: Windows symlinks need privileges and its temporary folder lies elsewhere.
TEST(FileCreate, NeverCreatesThroughASymlink) {
  ScratchDir dir;
  std::string target = dir.file("target.bin"), link = dir.file("link.bin");
  // The link points to a file that does not exist, so an open that followed it would create the
  // target.
  std::filesystem::create_symlink(target, link);
  for (DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS}) {
    Result r = create(link, GENERIC_WRITE, 0, disposition);
    EXPECT_EQ(r.handle, INVALID_HANDLE_VALUE) << disposition;
    // CREATE_NEW finds the link's own name taken. The other two would have to create the file
    // behind the link and report that the name cannot be resolved.
    EXPECT_EQ(r.error, disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_CANT_RESOLVE_FILENAME) << disposition;
    EXPECT_FALSE(test_support::file_exists(target)) << disposition;
  }
}

TEST(TempPath, IsTmpdirOrAPrivateFolder) {
  char path[MAX_PATH + 1];
  ASSERT_GT(GetTempPathA(sizeof path, path), 0u);
  const char *tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as not set. Otherwise its value is used with one slash added if it has
  // none: /var/tmp gives /var/tmp/.
  if (tmpdir && tmpdir[0]) {
    std::string expected = tmpdir;
    if (expected.back() != '/') expected += '/';
    EXPECT_EQ(path, expected);
    return;
  }
  std::string p = path;
  EXPECT_EQ(p.rfind("/tmp/capwin-", 0), 0u) << p;
  // The final slash is cut off because with it the system would follow a symlink, and the check is
  // that the name itself is a folder.
  auto status = std::filesystem::symlink_status(p.substr(0, p.size() - 1));
  EXPECT_EQ(status.type(), std::filesystem::file_type::directory);
  EXPECT_EQ(status.permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

// Another file system, where there is one: the file is copied and the original removed; the
// copy never replaces an existing name either.
TEST(FileMove, AcrossFileSystemsCopiesTheFile) {
  std::error_code ec;
  // The form with an error code does not throw when the path cannot be examined, so the test is
  // skipped instead of failing.
  if (!std::filesystem::is_directory("/dev/shm", ec)) GTEST_SKIP() << "no /dev/shm here";
  ScratchDir dir;
  std::string from = dir.file("travel.bin");
  // The process id keeps test runs at the same time from using each other's file in this shared
  // folder.
  std::string to = "/dev/shm/capwin-move-" + std::to_string(GetCurrentProcessId()) + ".bin";
  std::string content(200000, 'q');
  make_file(from, content);
  make_file(to, "taken");
  EXPECT_FAILS_WITH(MoveFileA(from.c_str(), to.c_str()), ERROR_ALREADY_EXISTS);
  // Removes the file that blocked the name, so that the next move has a free destination.
  ASSERT_TRUE(DeleteFileA(to.c_str()));
  ASSERT_TRUE(MoveFileA(from.c_str(), to.c_str()));
  EXPECT_FALSE(test_support::file_exists(from));
  EXPECT_EQ(size_of(to), content.size());
  EXPECT_TRUE(DeleteFileA(to.c_str()));
}

// A device that is always full: a write that the system cannot complete is ERROR_DISK_FULL.
TEST(FileIo, AFullDiskIsReportedAsSuch) {
  Result r = create("/dev/full", GENERIC_WRITE, kShareRW, OPEN_EXISTING);
  ASSERT_NE(r.handle, INVALID_HANDLE_VALUE);
  DWORD n = 7;
  // Linux answers each write to /dev/full with "no space left", which must arrive as
  // ERROR_DISK_FULL with a count of 0, not the 7 set before.
  EXPECT_FAILS_WITH(WriteFile(r.handle, "abc", 3, &n, NULL), ERROR_DISK_FULL);
  EXPECT_EQ(n, 0u);
  CloseHandle(r.handle);
}

// The fault seam exists only in capwin.
TEST(FileFaultSeam, NthCallFailsOrFallsShort) {
  ScratchDir dir;
  Result r = create(dir.file("faults.bin"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(r.handle, INVALID_HANDLE_VALUE);
  HANDLE h = r.handle;
  DWORD n = 0;
  // Setting a fault starts the count of calls anew, and the number is the call that is to fail:
  // the first write works, the second fails and the third works again.
  capwin_test_set_file_fault(CAPWIN_FAULT_WRITE, 2, CAPWIN_FAULT_FAIL, ERROR_DISK_FULL);
  EXPECT_TRUE(WriteFile(h, "abcd", 4, &n, NULL));
  EXPECT_FAILS_WITH(WriteFile(h, "efgh", 4, &n, NULL), ERROR_DISK_FULL);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(WriteFile(h, "ijkl", 4, &n, NULL));  // only the nth call faults
  EXPECT_EQ(capwin_test_file_calls(CAPWIN_FAULT_WRITE), 3u);
  // Only "abcd" and "ijkl" arrived; the failed write added nothing and did not move the position.
  EXPECT_EQ(GetFileSize(h, NULL), 8u);

  // A short write succeeds with half of the bytes: 3 of 6 here, so the size goes from 8 to 11.
  capwin_test_set_file_fault(CAPWIN_FAULT_WRITE, 1, CAPWIN_FAULT_SHORT, 0);
  EXPECT_TRUE(WriteFile(h, "mnopqr", 6, &n, NULL));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(GetFileSize(h, NULL), 11u);
  // Part-way: half of the bytes land and are counted, and the call still fails, as Windows
  // reports a disk that fills during a write.
  capwin_test_set_file_fault(CAPWIN_FAULT_WRITE, 1, CAPWIN_FAULT_PARTIAL, ERROR_DISK_FULL);
  EXPECT_FAILS_WITH(WriteFile(h, "stuvwx", 6, &n, NULL), ERROR_DISK_FULL);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(GetFileSize(h, NULL), 14u);
  SetFilePointer(h, 11, NULL, FILE_BEGIN);
  // Call number 0 switches the fault off.
  capwin_test_set_file_fault(CAPWIN_FAULT_WRITE, 0, 0, 0);

  SetFilePointer(h, 0, NULL, FILE_BEGIN);
  char buf[16];
  capwin_test_set_file_fault(CAPWIN_FAULT_READ, 1, CAPWIN_FAULT_SHORT, 0);
  // Half of one byte rounds down to 0, so this success looks just like the end of the file, and
  // the position stays at 0.
  EXPECT_TRUE(ReadFile(h, buf, 1, &n, NULL));
  EXPECT_EQ(n, 0u);  // at least one byte less than asked
  capwin_test_set_file_fault(CAPWIN_FAULT_READ, 2, CAPWIN_FAULT_FAIL, ERROR_READ_FAULT);
  EXPECT_TRUE(ReadFile(h, buf, 4, &n, NULL));
  EXPECT_EQ(std::string(buf, n), "abcd");
  EXPECT_FAILS_WITH(ReadFile(h, buf, 4, &n, NULL), ERROR_READ_FAULT);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(ReadFile(h, buf, 4, &n, NULL));
  EXPECT_EQ(std::string(buf, n), "ijkl");  // the failed call moved nothing
  EXPECT_EQ(capwin_test_file_calls(CAPWIN_FAULT_READ), 3u);
  EXPECT_FALSE(ReadFile(NULL, buf, 4, &n, NULL));  // every call counts, whatever the handle
  EXPECT_EQ(capwin_test_file_calls(CAPWIN_FAULT_READ), 4u);
  // Switching the fault off also sets the count back to 0, so no state is left for later tests.
  capwin_test_set_file_fault(CAPWIN_FAULT_READ, 0, 0, 0);
  EXPECT_EQ(capwin_test_file_calls(CAPWIN_FAULT_READ), 0u);
  CloseHandle(h);
}
#endif

}  // namespace
