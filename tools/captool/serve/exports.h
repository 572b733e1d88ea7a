// Exports of a range of records, one at a time on a thread of their own, into the server's own
// folder: an AVI through CapToAviConv (the range first copied into a library of its own there),
// or an MP4 (H.264). Each job tells its progress until its file is ready to download.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lib_read.h"

namespace serve {

enum class ExportFormat { kAvi, kMp4 };

struct ExportJob {
  uint32_t id = 0;
  std::shared_ptr<LibraryIndex> library;
  std::string library_name, generation;
  uint32_t from = 0, to = 0;  // record positions, 1-based, inclusive
  int width = 320;            // 640, 320 or 160 (height three quarters of it)
  bool stamps = false;
  ExportFormat format = ExportFormat::kAvi;
  int fps = 10;
  // Progress, read by the page while the job runs.
  std::atomic<int> permille{0};
  std::atomic<int> state{0};  // 0 waiting, 1 running, 2 done, 3 failed
  std::mutex lock;            // guards error and file
  std::string error;
  std::string file;           // full path of the finished video
};

struct Exports {
  std::string out_dir;
  std::mutex lock;
  std::condition_variable wake;
  std::map<uint32_t, std::shared_ptr<ExportJob>> jobs;
  std::deque<std::shared_ptr<ExportJob>> queue;
  uint32_t next_id = 1;
  bool stopping = false;
  std::thread worker;
};

// At most this many records in one export, and this many jobs waiting at once.
constexpr uint32_t kMaxExportRecords = 100000;
constexpr size_t kMaxQueuedExports = 8;
// Finished exports kept for download; past this the oldest finished one goes, with its file.
constexpr size_t kMaxKeptExports = 64;

void exports_start(Exports *e, const std::string &out_dir);
void exports_stop(Exports *e);
// Queues the job (its id is set); false when too many are waiting.
bool exports_submit(Exports *e, const std::shared_ptr<ExportJob> &job);
std::shared_ptr<ExportJob> exports_find(Exports *e, uint32_t id);

// The rate the records were stored at, from their stamps: records per second over the seconds
// the range covers (gaps of more than two seconds left out), rounded, 1 to 60; `fallback` when
// the stamps say nothing.
int stored_rate(const LibraryIndex &index, uint32_t from, uint32_t to, int fallback);

}  // namespace serve
