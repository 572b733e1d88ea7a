// Named mappings and mutexes: creation and opening with their last errors, one namespace,
// case-sensitive names, lifetime with the handles of every process, mutex ownership.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "coord_support.h"
#ifndef _WIN32
#include "capwin_test_coord.h"
#endif

using coord_test::str;
using coord_test::wait_until;

namespace {

std::string fresh_name(const char *what) {
  coord_test::Numbers n = coord_test::fresh_numbers();
  return std::string("capwin-test-") + what + "-" + str(n.first) + "-" + str(n.second);
}

TEST(NamedMapping, CreateOpenAndTheirLastErrors) {
  std::string name = fresh_name("map");
  SetLastError(0xdeadbeef);
  HANDLE a = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 784, name.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  auto *va = static_cast<unsigned char *>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(va, nullptr);
  for (int i = 0; i < 784; ++i) ASSERT_EQ(va[i], 0);
  va[783] = 0x5a;
  EXPECT_TRUE(FlushViewOfFile(va, 0));

  SetLastError(0xdeadbeef);
  HANDLE b = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE c = OpenFileMappingA(FILE_MAP_WRITE, TRUE, name.c_str());
  ASSERT_NE(c, nullptr);
  auto *vc = static_cast<unsigned char *>(MapViewOfFile(c, FILE_MAP_WRITE, 0, 0, 784));
  ASSERT_NE(vc, nullptr);
  EXPECT_NE(vc, va);
  EXPECT_EQ(vc[783], 0x5a) << "one object behind every handle";
  vc[0] = 1;
  EXPECT_EQ(va[0], 1);
  EXPECT_TRUE(UnmapViewOfFile(vc));
  EXPECT_FALSE(UnmapViewOfFile(vc));
  CloseHandle(c);
  CloseHandle(b);
  CloseHandle(a);
  // The last handle is gone: so is the name, while the still-mapped view keeps its memory.
  SetLastError(0xdeadbeef);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(va[783], 0x5a);
  EXPECT_TRUE(UnmapViewOfFile(va));
}

TEST(NamedMapping, ViewsKeepToTheObjectAndTheHandlesAccess) {
  std::string name = fresh_name("views");
  HANDLE a = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * 65536, name.c_str());
  ASSERT_NE(a, nullptr);
  auto *whole = static_cast<unsigned char *>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(whole, nullptr);
  whole[65536] = 7;
  auto *second = static_cast<unsigned char *>(MapViewOfFile(a, FILE_MAP_READ, 0, 65536, 100));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second[0], 7) << "an offset view sees the same bytes";
  SetLastError(0xdeadbeef);
  EXPECT_EQ(MapViewOfFile(a, FILE_MAP_READ, 0, 4096, 100), nullptr);
  EXPECT_EQ(GetLastError(), 1132u) << "ERROR_MAPPED_ALIGNMENT";
  SetLastError(0xdeadbeef);
  EXPECT_EQ(MapViewOfFile(a, FILE_MAP_READ, 0, 0, 4 * 65536), nullptr);
  EXPECT_NE(GetLastError(), 0u);
  HANDLE reader = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
  ASSERT_NE(reader, nullptr);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(MapViewOfFile(reader, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  auto *read_view = static_cast<unsigned char *>(MapViewOfFile(reader, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(read_view, nullptr);
  EXPECT_EQ(read_view[65536], 7);
  EXPECT_TRUE(FlushViewOfFile(whole + 100, 10));
  // (A flush of memory that is no view is not compared: Wine lets it pass for a thread's stack.)
  int not_a_view = 0;
  EXPECT_FALSE(UnmapViewOfFile(&not_a_view));
  UnmapViewOfFile(read_view);
  UnmapViewOfFile(second);
  UnmapViewOfFile(whole);
  CloseHandle(reader);
  CloseHandle(a);
}

TEST(NamedMapping, NamesAreCaseSensitiveAndSharedWithMutexes) {
  std::string name = fresh_name("Case");
  std::string lower = name;
  for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  HANDLE a = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_WRITE, FALSE, lower.c_str()), nullptr);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0xdeadbeef);
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(a);
}

TEST(NamedMutex, CreateOpenOwnership) {
  std::string name = fresh_name("mutex");
  SetLastError(0xdeadbeef);
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  SetLastError(0xdeadbeef);
  HANDLE m = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  SetLastError(0xdeadbeef);
  HANDLE again = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(ReleaseMutex(m)) << "owned from the creation";
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(ReleaseMutex(again)) << "initial ownership is ignored for an existing mutex";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "recursive for its owner";
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  HANDLE o = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str());
  EXPECT_NE(o, nullptr);
  CloseHandle(o);
  CloseHandle(again);
  CloseHandle(m);
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
}

DWORD WINAPI try_mutex(LPVOID p) { return WaitForSingleObject(static_cast<HANDLE>(p), 0); }

TEST(NamedMutex, AnOwnedMutexKeepsOtherThreadsOut) {
  std::string name = fresh_name("owned");
  HANDLE m = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(m, nullptr);
  HANDLE t = CreateThread(nullptr, 0, try_mutex, m, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, WAIT_TIMEOUT);
  CloseHandle(t);
  ReleaseMutex(m);
  t = CreateThread(nullptr, 0, try_mutex, m, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 20000), WAIT_OBJECT_0);
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, WAIT_OBJECT_0);
  CloseHandle(t);
  CloseHandle(m);
}

// Holds a named mapping (with a value in it) and a named mutex, owned, until it is killed.
CHILD_MAIN(named_holder) {
  std::string map = argv[0], mutex = argv[1];
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, map.c_str());
  HANDLE m = CreateMutexA(nullptr, TRUE, mutex.c_str());
  if (!h || !m) return 10;
  auto *v = static_cast<int *>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0));
  v[1] = 99;
  v[0] = 1;
  for (;;) Sleep(1000);
}

TEST(NamedObjectsAcrossProcesses, ExistWhileTheHolderLivesAndGoWithItsDeath) {
  std::string map = fresh_name("pmap"), mutex = fresh_name("pmutex");
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(coord_test::start_child("named_holder", {map, mutex}, &pi));
  HANDLE h = nullptr;
  ASSERT_TRUE(wait_until([&] { return (h = OpenFileMappingA(FILE_MAP_READ, FALSE, map.c_str())) != nullptr; }));
  auto *v = static_cast<volatile int *>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(wait_until([&] { return v[0] == 1; }));
  EXPECT_EQ(v[1], 99);
  HANDLE m = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, mutex.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT) << "owned by the other process";
  CloseHandle(m);
  UnmapViewOfFile(const_cast<int *>(v));
  CloseHandle(h);
  coord_test::kill_child(&pi);
  EXPECT_TRUE(wait_until([&] {
    HANDLE again = OpenFileMappingA(FILE_MAP_READ, FALSE, map.c_str());
    if (again) CloseHandle(again);
    return again == nullptr;
  }));
  EXPECT_TRUE(wait_until([&] {
    HANDLE again = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, mutex.c_str());
    if (again) CloseHandle(again);
    return again == nullptr;
  }));
}

// Makes named mutexes prefix0, prefix1, ..., each owned from its creation, the next one when
// the mapping prefix + "turn" asks for it, and keeps them until it is killed.
CHILD_MAIN(mutex_maker) {
  std::string prefix = argv[0];
  const int count = std::atoi(argv[1]);
  HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, (prefix + "turn").c_str());
  auto *turn = h ? static_cast<volatile int *>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0)) : nullptr;
  if (!turn) return 10;
  for (int i = 0; i < count; ++i) {
    while (turn[0] != i) {
    }
    if (!CreateMutexA(nullptr, TRUE, (prefix + std::to_string(i)).c_str())) return 11;
  }
  for (;;) Sleep(1000);
}

// Windows makes a mutex and gives it to its creator in one step: a process that opens it the
// moment its name exists finds it owned, never free.
TEST(NamedObjectsAcrossProcesses, AMutexMadeOwnedIsNeverSeenFree) {
  const std::string prefix = fresh_name("made");
  const int count = 300;
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, (prefix + "turn").c_str());
  ASSERT_NE(h, nullptr);
  auto *turn = static_cast<volatile int *>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(turn, nullptr);
  turn[0] = -1;
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(coord_test::start_child("mutex_maker", {prefix, std::to_string(count)}, &pi));
  int free_seen = 0;
  for (int i = 0; i < count; ++i) {
    const std::string name = prefix + std::to_string(i);
    turn[0] = i;
    HANDLE m = nullptr;
    for (int tries = 0; m == nullptr && tries < 100000000; ++tries) m = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(m, nullptr) << name;
    const DWORD got = WaitForSingleObject(m, 0);
    if (got != WAIT_TIMEOUT) {
      ++free_seen;
      if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) ReleaseMutex(m);
    }
    CloseHandle(m);
  }
  coord_test::kill_child(&pi);
  UnmapViewOfFile(const_cast<int *>(turn));
  CloseHandle(h);
  EXPECT_EQ(free_seen, 0) << "of " << count << " mutexes, opened the moment they were made";
}

TEST(NamedObjectsAcrossProcesses, AMutexLeftOwnedByADeadProcessIsAbandoned) {
  std::string map = fresh_name("amap"), mutex = fresh_name("amutex");
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(coord_test::start_child("named_holder", {map, mutex}, &pi));
  HANDLE m = nullptr;
  ASSERT_TRUE(wait_until([&] {
    HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, map.c_str());
    if (!h) return false;
    CloseHandle(h);
    return (m = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, mutex.c_str())) != nullptr;
  }));
  coord_test::kill_child(&pi);
  EXPECT_EQ(WaitForSingleObject(m, 20000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

#ifndef _WIN32
using coord_test::run_shell;
using coord_test::shell_quote;

std::string read_text(const std::string &file) {
  auto bytes = test_support::read_file(file);
  return std::string(bytes.begin(), bytes.end());
}

// Sets XDG_RUNTIME_DIR for the children started while it lives (this process found its own
// folder long before).
struct RuntimeDirForChildren {
  explicit RuntimeDirForChildren(const std::string &dir) {
    const char *old = std::getenv("XDG_RUNTIME_DIR");
    had = old != nullptr;
    if (had) saved = old;
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  ~RuntimeDirForChildren() {
    if (had) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }
  bool had = false;
  std::string saved;
};

// Holds a named mapping and writes the folder its objects live in to the file named second.
CHILD_MAIN(folder_holder) {
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, argv[0]);
  if (!h) return 10;
  {
    std::ofstream out(argv[1]);
    out << capwin_test_named_folder();
  }
  for (;;) Sleep(1000);
}

// The objects live in $XDG_RUNTIME_DIR/capwin when that folder is the user's own and closed to
// others, else in the folder under /dev/shm; a runtime folder that is open to others or that
// another user owns is never used.
TEST(NamedObjectsPerUser, TheRuntimeFolderServesOnlyWhenItIsSafe) {
  test_support::ScratchDir scratch;
  coord_test::OtherUser other;
  std::string why;
  const bool have_other = coord_test::other_user(&other, &why);
  struct Case {
    const char *what;
    const char *mode;
    bool by_other;
    bool used;
  };
  const Case cases[] = {
      {"the user's own, closed to others", "700", false, true},
      {"open to others", "777", false, false},
      {"another user's", "700", true, false},
  };
  const std::string shared = capwin_test_named_folder();
  ASSERT_FALSE(shared.empty());
  run_shell("chmod 1777 " + shell_quote(scratch.path()));
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.by_other && !have_other) {
      std::printf("skipped the case \"%s\": %s\n", c.what, why.c_str());
      continue;
    }
    const std::string runtime = scratch.file("run" + str(index)), seen = scratch.file("seen" + str(index));
    ++index;
    const std::string make = "mkdir " + shell_quote(runtime) + " && chmod " + c.mode + " " + shell_quote(runtime);
    ASSERT_EQ(c.by_other ? coord_test::run_as(other, "umask 077; " + make) : run_shell(make), 0);
    const std::string name = fresh_name("xdg");
    PROCESS_INFORMATION pi;
    {
      RuntimeDirForChildren env(runtime);
      ASSERT_TRUE(coord_test::start_child("folder_holder", {name, seen}, &pi));
    }
    EXPECT_TRUE(wait_until([&] { return !read_text(seen).empty(); }));
    HANDLE mine = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (c.used) {
      EXPECT_EQ(read_text(seen), runtime + "/capwin/");
      EXPECT_EQ(mine, nullptr) << "a folder of its own: not this process's";
    } else {
      EXPECT_EQ(read_text(seen).rfind("/dev/shm/capwin-", 0), 0u) << read_text(seen);
      // (This process uses that folder too unless its own runtime folder serves it.)
      if (shared == read_text(seen)) {
        EXPECT_NE(mine, nullptr) << "the folder under /dev/shm";
      }
      std::error_code ec;
      EXPECT_FALSE(std::filesystem::exists(runtime + "/capwin", ec));
    }
    if (mine) CloseHandle(mine);
    coord_test::kill_child(&pi);
  }
}

// Another user can create nothing in this user's folder, and what it leaves where the objects
// once lived, or under its own names, changes nothing here.
TEST(NamedObjectsPerUser, AnotherUserCanNeitherSquatNorBlockTheNames) {
  coord_test::OtherUser other;
  std::string why;
  if (!coord_test::other_user(&other, &why)) GTEST_SKIP() << why;
  const std::string folder = capwin_test_named_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(coord_test::run_as(other, "touch " + shell_quote(folder + "squat") + " 2>/dev/null"), 0);
  EXPECT_NE(coord_test::run_as(other, "ls " + shell_quote(folder) + " >/dev/null 2>&1"), 0);
  const std::string map = fresh_name("squat-map"), mutex = fresh_name("squat-mutex");
  // The names a process of this user once used, squatted, and the registry held.
  const std::string old = "/dev/shm/capwin-0-";
  ASSERT_EQ(coord_test::run_as(other, "for n in " + shell_quote(map) + " " + shell_quote(mutex) + "; do touch " + old +
                                          "\"$n\" && chmod 666 " + old + "\"$n\" || exit 1; done; " +
                                          "touch /dev/shm/capwin-0%registry 2>/dev/null; true"),
            0);
  // A process of the other user holding the same names in its own folder.
  test_support::ScratchDir scratch;
  const std::string seen = scratch.file("seen"), pid = scratch.file("pid");
  run_shell("chmod 1777 " + shell_quote(scratch.path()));
  ASSERT_EQ(coord_test::run_as(other, "timeout 60 " + shell_quote(test_support::self_path()) +
                                          " --child folder_holder " + shell_quote(map) + " /dev/null >/dev/null 2>&1 & " +
                                          "echo $! > " + shell_quote(pid)),
            0);
  // (Its folder is closed to this user too; root sees into it.)
  const std::string others_object = "/dev/shm/capwin-" + std::to_string(other.uid) + "/" + map;
  EXPECT_TRUE(wait_until([&] {
    std::error_code ec;
    return std::filesystem::exists(others_object, ec);
  })) << others_object;

  SetLastError(0xdeadbeef);
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, map.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), 0u) << "a new object of this user's";
  SetLastError(0xdeadbeef);
  HANDLE x = CreateMutexA(nullptr, FALSE, mutex.c_str());
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(x);
  CloseHandle(m);
  run_shell("kill $(cat " + shell_quote(pid) + ") 2>/dev/null; rm -f " + old + shell_quote(map) + " " + old +
            shell_quote(mutex));
}

// Holds the named-object registry as a process stopped in the middle of a named call would.
CHILD_MAIN(registry_holder) {
  if (!capwin_test_hold_named_registry()) return 10;
  {
    std::ofstream out(argv[0]);
    out << "held";
  }
  for (;;) Sleep(1000);
}

// Tries to make a mutex while another process holds the registry: 0 when the call failed with
// ERROR_TIMEOUT.
CHILD_MAIN(registry_waiter) {
  HANDLE h = CreateMutexA(nullptr, FALSE, argv[0]);
  if (h) return 20;
  return GetLastError() == ERROR_TIMEOUT ? 0 : 21;
}

TEST(NamedObjectsPerUser, AProcessStuckHoldingTheRegistryMakesCallsFailNotHang) {
  // In a runtime folder of their own, so that the other tests' named calls never meet it.
  test_support::ScratchDir scratch;
  const std::string runtime = scratch.file("run"), held = scratch.file("held");
  ASSERT_EQ(run_shell("mkdir -m 700 " + shell_quote(runtime)), 0);
  RuntimeDirForChildren env(runtime);
  PROCESS_INFORMATION holder, waiter;
  ASSERT_TRUE(coord_test::start_child("registry_holder", {held}, &holder));
  ASSERT_TRUE(wait_until([&] { return test_support::file_exists(held); }));
  ASSERT_TRUE(coord_test::start_child("registry_waiter", {fresh_name("stuck")}, &waiter));
  EXPECT_EQ(coord_test::finish_child(&waiter), 0);
  coord_test::kill_child(&holder);
  ASSERT_TRUE(coord_test::start_child("registry_waiter", {fresh_name("free")}, &waiter));
  EXPECT_EQ(coord_test::finish_child(&waiter), 20) << "with the holder gone the call succeeds";
}
#endif

}  // namespace
