/*
 * Runs queued exports one after another on a single worker thread. exports_submit gives a job its
 * id and puts it in both the map, where exports_find looks, and the queue, from which worker_loop
 * takes it and hands it to run_avi or run_mp4. The lock in Exports guards the map, the queue and
 * the stop flag, and is not held while a job runs; each job's own lock guards its error and file,
 * while its state and progress are atomic. exports_start comes first, and exports_stop must run
 * before the Exports object goes away.
 */
#include "exports.h"

#include <chrono>
#include <cmath>
#include <filesystem>

#include "caplib/libfile.h"
#include "capsupport.h"
#include "mp4_writer.h"
#include "pictures.h"
#include "progress_bar.h"
#include "win.h"

namespace fs = std::filesystem;

namespace serve {

namespace {

// The error is stored before the state turns to 3, so whoever sees 3 and then takes the lock finds
// the reason there.
void fail(ExportJob *job, const std::string &why) {
  std::lock_guard<std::mutex> hold(job->lock);
  job->error = why;
  job->state = 3;
}

// The range as a library of its own in the export folder, for CapToAviConv, which converts a
// whole library. Copying takes the first tenth of the bar.
bool copy_range(ExportJob *job, const std::string &path, std::string *why) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  CapLibHeader h;
  if (!CapCreateEmpty(path.c_str(), now, &h)) {
    *why = "the range library cannot be created in the export folder";
    return false;
  }
  HANDLE out = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    *why = "the range library cannot be opened";
    return false;
  }
  // Kept from before the first append, because CapRewriteHeader is given both the new header and
  // the one the file started with.
  const CapLibHeader empty = h;
  std::string jpeg;
  bool ok = true;
  for (uint32_t n = job->from; n <= job->to && ok; ++n) {
    RecordEntry e;
    // read_frame compares the generation, so a library that has been started afresh under the same
    // path ends the export instead of mixing in other records.
    if (read_frame(job->library.get(), job->generation, n, &jpeg, &e) != FrameResult::kOk) {
      *why = "record " + std::to_string(n) + " cannot be read";
      ok = false;
      break;
    }
    uint8_t ts[kCapTimeStampSize] = {};
    // A stamp shorter than the field leaves zero bytes after it.
    for (size_t i = 0; i < kCapTimeStampSize && e.stamp[i] != '\0'; ++i) ts[i] = static_cast<uint8_t>(e.stamp[i]);
    if (!CapAppendRecord(out, &h, ts, jpeg.data(), static_cast<uint32_t>(jpeg.size()))) {
      *why = "the range library cannot be written (is the disk full?)";
      ok = false;
    }
    // For records 11 to 30, finishing record 20 gives 100 * 10 / 20 = 50. The 64-bit factor keeps
    // the product from overflowing.
    job->permille = static_cast<int>(100ull * (n - job->from + 1) / (job->to - job->from + 1));
  }
  if (ok && !CapRewriteHeader(out, h, empty)) {
    *why = "the range library's header cannot be written";
    ok = false;
  }
  CloseHandle(out);
  return ok;
}

void run_avi(ExportJob *job, const std::string &base) {
  const std::string range = base + "-range.cap", video = base + ".avi";
  std::string why;
  if (!copy_range(job, range, &why)) {
    DeleteFileA(range.c_str());
    fail(job, why);
    return;
  }
  const uint32_t total = job->to - job->from + 1;
  // One pixel per record, held between 100 and 20000: 5 records get 100 pixels, 300 get 300.
  const int width = total < 100 ? 100 : total > 20000 ? 20000 : static_cast<int>(total);
  HWND bar = captool::make_progress_window(width);
  if (bar == nullptr) {
    DeleteFileA(range.c_str());
    fail(job, "the progress window cannot be made");
    return;
  }
  std::atomic<bool> running{true};
  std::thread watcher([&] {
    while (running.load()) {
      // The copy has used the first 100 of the 1000, so 150 blue pixels out of 300 give 100 + 450
      // = 550.
      job->permille = 100 + 900 * captool::progress_bar_width(bar, width) / width;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const int size_type = job->width == 640 ? 0 : job->width == 320 ? 1 : 2;
  const int32_t result = CapToAviConv(nullptr, range.c_str(), video.c_str(), bar, size_type, job->fps > 10 ? 10 : job->fps,
                                      job->stamps ? 1 : 0);
  running = false;
  // The watcher reads the window and locals of this function, so it must end before the window is
  // destroyed. Joining here also keeps it from overwriting the final 1000.
  watcher.join();
  DestroyWindow(bar);
  DeleteFileA(range.c_str());
  if (result != 0) {
    fail(job, result == 2 ? "CapToAviConv: the range library cannot be opened"
                          : "CapToAviConv: the video could not be made or written whole");
    return;
  }
  std::lock_guard<std::mutex> hold(job->lock);
  job->file = video;
  job->permille = 1000;
  job->state = 2;
}

void run_mp4(ExportJob *job, const std::string &base) {
  const std::string video = base + ".mp4";
  Mp4Writer w;
  std::string why;
  const int height = job->width * 3 / 4;
  bool ok = mp4_open(&w, video, job->width, height, job->fps, &why);
  std::string jpeg;
  for (uint32_t n = job->from; ok && n <= job->to; ++n) {
    RecordEntry e;
    if (read_frame(job->library.get(), job->generation, n, &jpeg, &e) != FrameResult::kOk) {
      why = "record " + std::to_string(n) + " cannot be read";
      ok = false;
      break;
    }
    Picture p;
    // A record that was read but does not decode goes in as an empty Picture and the export
    // carries on; only a record that cannot be read ends it.
    if (!decode_picture(jpeg, &p)) p = Picture{};
    ok = mp4_add(&w, p, job->stamps ? 1 : 0, e.stamp, &why);
    job->permille = static_cast<int>(1000ull * (n - job->from + 1) / (job->to - job->from + 1));
  }
  // Closing runs after a failure too, told so by ok, and can itself turn a good run into a failed
  // one. The file is removed only after it.
  if (!mp4_close(&w, ok, &why)) ok = false;
  if (!ok) {
    std::error_code ec;
    fs::remove(video, ec);
    fail(job, why);
    return;
  }
  std::lock_guard<std::mutex> hold(job->lock);
  job->file = video;
  job->permille = 1000;
  job->state = 2;
}

void worker_loop(Exports *e) {
  // The video export is one family per process: set up once here, used by this thread alone.
  Dll_Start_Rtn();
  CapAviInit();
  std::unique_lock<std::mutex> hold(e->lock);
  for (;;) {
    e->wake.wait(hold, [e] { return e->stopping || !e->queue.empty(); });
    // Tested before the queue is looked at, so stopping drops the waiting jobs, while a job
    // already running is finished first.
    if (e->stopping) break;
    std::shared_ptr<ExportJob> job = e->queue.front();
    e->queue.pop_front();
    hold.unlock();
    job->state = 1;
    const std::string base = (fs::path(e->out_dir) / ("export-" + std::to_string(job->id))).string();
    if (job->format == ExportFormat::kAvi) run_avi(job.get(), base);
    else run_mp4(job.get(), base);
    hold.lock();
  }
  hold.unlock();
  CapAviEnd();
  Dll_End_Rtn();
}

}  // namespace

void exports_start(Exports *e, const std::string &out_dir) {
  // Set before the thread starts, because the worker reads it without the lock.
  e->out_dir = out_dir;
  e->worker = std::thread(worker_loop, e);
}

void exports_stop(Exports *e) {
  {
    std::lock_guard<std::mutex> hold(e->lock);
    e->stopping = true;
  }
  e->wake.notify_all();
  if (e->worker.joinable()) e->worker.join();
}

bool exports_submit(Exports *e, const std::shared_ptr<ExportJob> &job) {
  std::lock_guard<std::mutex> hold(e->lock);
  if (e->queue.size() >= kMaxQueuedExports) return false;
  // The map is ordered by id, so the oldest finished job goes first. Waiting and running jobs are
  // skipped, so the map can grow past the limit when too few are finished.
  for (auto it = e->jobs.begin(); e->jobs.size() >= kMaxKeptExports && it != e->jobs.end();) {
    const int state = it->second->state;
    if (state != 2 && state != 3) {
      ++it;
      continue;
    }
    std::string file;
    {
      // Taken while the Exports lock is held; code holding a job's lock must therefore not take
      // the Exports lock, or the two could deadlock.
      std::lock_guard<std::mutex> job_hold(it->second->lock);
      file = it->second->file;
    }
    std::error_code ec;
    if (!file.empty()) fs::remove(file, ec);
    it = e->jobs.erase(it);
  }
  job->id = e->next_id++;
  e->jobs[job->id] = job;
  e->queue.push_back(job);
  e->wake.notify_one();
  return true;
}

// Null for an id never given out or already dropped. The shared pointer keeps the job alive for
// the caller even if it is dropped later, though its file is then gone.
std::shared_ptr<ExportJob> exports_find(Exports *e, uint32_t id) {
  std::lock_guard<std::mutex> hold(e->lock);
  auto it = e->jobs.find(id);
  return it == e->jobs.end() ? nullptr : it->second;
}

int stored_rate(const LibraryIndex &index, uint32_t from, uint32_t to, int fallback) {
  if (from == 0 || to <= from || to > index.records.size()) return fallback;
  // Records over the seconds they cover, gaps of more than two seconds left out, so that an hour
  // with pauses still plays at the pace the camera stored at.
  uint64_t steps = 0, seconds = 0;
  for (uint32_t n = from; n < to; ++n) {
    int32_t a = index.records[n - 1].seconds, b = index.records[n].seconds;
    // Skips pairs with an unreadable stamp, a clock that runs backwards (as at midnight) or a long
    // gap. Seconds 0, 0, 1, 1, 5, 5, 6, 6 leave 6 steps over 2 seconds, a rate of 3.
    if (a < 0 || b < a || b - a > 2) continue;
    ++steps;
    seconds += static_cast<uint64_t>(b - a);
  }
  if (steps == 0 || seconds == 0) return fallback;
  int r = static_cast<int>(std::lround(static_cast<double>(steps) / seconds));
  return r < 1 ? 1 : r > 60 ? 60 : r;
}

}  // namespace serve
