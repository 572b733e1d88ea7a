// Several processes storing frames of one camera into one folder at the same time, thousands of
// calls each: every frame whose call returned 1 is in the libraries exactly once, each process's
// frames in the order it stored them, no frame of a refused call is there, and every library
// verifies.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "caplib/hourly.h"
#include "caplib_fixtures.h"
#include "test_support.h"
#ifndef _WIN32
#include "capwin_test.h"
#endif

using namespace caplib_test;
using test_support::ScratchDir;

namespace {

// Frame i of process p: its size, bytes and label follow from p and i alone.
uint32_t FrameSize(uint32_t p, uint32_t i) { return 60 + (i * 37 + p * 101) % 400; }
uint32_t FrameSeed(uint32_t p, uint32_t i) { return p * 100000 + i; }
std::string FrameLabel(uint32_t p, uint32_t i) {
  char label[20];
  std::snprintf(label, sizeof label, "p%u %06u", p, i);
  return label;
}
bool ParseLabel(const CapRecordHeader &r, uint32_t *p, uint32_t *i) {
  char text[kCapTimeStampSize + 1];
  CapTimeStampText(r.time_stamp, text);
  return std::sscanf(text, "p%u %u", p, i) == 2;
}

bool WaitFor(const std::string &path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!test_support::file_exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The libraries of camera 0 in the order they were begun: the set-aside ones by their dated
// name (a numbered name after the plain one), then the current one.
std::vector<std::string> LibrariesInOrder(const ScratchDir &dir) {
  std::vector<std::pair<std::pair<std::string, unsigned>, std::string>> aside;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    if (name.rfind("CAPSAV0_", 0) != 0) continue;
    std::string stem = name.substr(0, name.size() - 4);
    size_t dash = stem.find('-');
    unsigned number = dash == std::string::npos ? 1 : static_cast<unsigned>(std::atoi(stem.c_str() + dash + 1));
    aside.push_back({{stem.substr(0, dash), number}, name});
  }
  std::sort(aside.begin(), aside.end());
  std::vector<std::string> out;
  for (const auto &a : aside) out.push_back(dir.file(a.second));
  if (test_support::file_exists(dir.file("CAPJPGLIB0.cap"))) out.push_back(dir.file("CAPJPGLIB0.cap"));
  return out;
}

}  // namespace

// argv: folder, process number, calls, results file, ready file, go file. Stores frames 1..calls
// of its process as soon as the go file exists; writes "i result" per call to the results file.
CHILD_MAIN(store_many) {
  if (argc < 6) return 100;
#ifndef _WIN32
  // One hour for the whole run: every process stores into the one current library.
  SYSTEMTIME now = {2024, 7, 3, 3, 10, 15, 0, 0};
  capwin_test_set_clock(&now, 0);
#endif
  uint32_t p = static_cast<uint32_t>(std::atoi(argv[1])), calls = static_cast<uint32_t>(std::atoi(argv[2]));
  if (!test_support::write_file(argv[4], {'r'}) || !WaitFor(argv[5])) return 101;
  std::vector<int32_t> results(calls + 1);
  for (uint32_t i = 1; i <= calls; ++i) {
    Bytes frame = FakeJpeg(FrameSize(p, i), FrameSeed(p, i));
    results[i] = JpgLibAppend(argv[0], 0, FrameLabel(p, i).c_str(), frame.data(), static_cast<uint32_t>(frame.size()));
  }
  std::ofstream out(argv[3]);
  for (uint32_t i = 1; i <= calls; ++i) out << i << ' ' << results[i] << '\n';
  return out ? 0 : 102;
}

TEST(HourlyProcesses, EveryAcknowledgedFrameIsStoredOnceInEachProcesssOrder) {
  const struct {
    uint32_t processes, calls;
  } runs[] = {{2, 3000}, {4, 2000}};
  for (const auto &run : runs) {
    SCOPED_TRACE(std::to_string(run.processes) + " processes");
    ScratchDir dir;
    const std::string go = dir.file("go");
    std::vector<std::thread> threads;
    std::vector<int> codes(run.processes, -1);
    for (uint32_t p = 0; p < run.processes; ++p) {
      std::vector<std::string> args = {dir.path(), std::to_string(p), std::to_string(run.calls),
                                       dir.file("results" + std::to_string(p)), dir.file("ready" + std::to_string(p)), go};
      threads.emplace_back([&codes, p, args] { codes[p] = test_support::spawn_child("store_many", args); });
    }
    bool ready = true;
    for (uint32_t p = 0; p < run.processes; ++p) ready = WaitFor(dir.file("ready" + std::to_string(p))) && ready;
    test_support::write_file(go, {'g'});
    for (auto &t : threads) t.join();
    ASSERT_TRUE(ready);
    for (uint32_t p = 0; p < run.processes; ++p) ASSERT_EQ(0, codes[p]) << "process " << p;

    // What each process was told.
    std::vector<std::vector<uint32_t>> acknowledged(run.processes);
    for (uint32_t p = 0; p < run.processes; ++p) {
      std::ifstream in(dir.file("results" + std::to_string(p)));
      uint32_t i = 0;
      int32_t result = 0;
      while (in >> i >> result) {
        if (result == 1) acknowledged[p].push_back(i);
        else EXPECT_EQ(0, result);
      }
    }
    // What the libraries hold, in the order the frames were stored.
    std::vector<std::vector<uint32_t>> stored(run.processes);
    for (const std::string &path : LibrariesInOrder(dir)) {
      Bytes lib = test_support::read_file(path);
      ASSERT_TRUE(Verifies(lib)) << path;
      for (const auto &r : StoredRecords(lib)) {
        uint32_t p = 0, i = 0;
        ASSERT_TRUE(ParseLabel(r.header, &p, &i)) << path << " offset " << r.offset;
        ASSERT_LT(p, run.processes);
        ASSERT_EQ(FakeJpeg(FrameSize(p, i), FrameSeed(p, i)), r.jpeg) << FrameLabel(p, i);
        stored[p].push_back(i);
      }
    }
    size_t total = 0;
    for (uint32_t p = 0; p < run.processes; ++p) {
      EXPECT_EQ(acknowledged[p], stored[p]) << "process " << p;
      total += stored[p].size();
    }
    // A call finding the library held by another process is refused, so how many calls of each
    // process store varies; the process that runs last runs alone and stores.
    EXPECT_GT(total, 0u);
    std::printf("[ stores   ] %u processes x %u calls: %zu frames acknowledged and stored\n", run.processes, run.calls,
                total);
  }
}
