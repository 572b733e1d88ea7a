// captool serve on the loopback: the frame request for record 80,000 of an 87,402-record library
// against the same JPEG served as a static file by the same server, one keep-alive connection
// each. Required: ratio >= 0.5 (our round trip within 2x of the static file's). Also the listing
// of a folder of 24 hourly libraries (a day of one camera), timed from a fresh server: required
// under one second. The folder is CAP_BENCH_DIR when set (it needs about 1.5 GB), else the
// system's temporary folder.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "library_maker.h"
#include "ratio_reporter.h"
#include "serve/server.h"
#include "test_images.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRecords = 87402;
constexpr uint32_t kRecordShown = 80000;

struct Served {
  fs::path dir;
  std::string library;  // file name
  std::string generation;
  std::string jpeg;     // record kRecordShown's bytes
  httplib::Server server;
  serve::ServeState state;
  std::thread listener;
  int port = 0;
};


Served &served() {
  static Served *s = [] {
    auto *made = new Served;
    made->dir = bench_support::fresh_folder("serve-frame-bench");
    fs::create_directories(made->dir / "cameras");
    fs::create_directories(made->dir / "static");
    fs::create_directories(made->dir / "out");
    std::vector<test_images::Bytes> frames;
    for (int i = 0; i < 7; ++i) frames.push_back(test_images::jpeg_of(test_images::photo(320, 240, 300 + i), 25));
    made->library = "CAPSAV0_20240703_1000.cap";
    uintmax_t bytes = bench_support::write_library(made->dir / "cameras" / made->library, frames, kRecords);
    const test_images::Bytes &shown = frames[(kRecordShown - 1) % frames.size()];
    made->jpeg.assign(shown.begin(), shown.end());
    std::ofstream(made->dir / "static" / "frame.jpg", std::ios::binary).write(made->jpeg.data(),
                                                                             static_cast<std::streamsize>(made->jpeg.size()));
    std::printf("library: %u records, %ju bytes; record %u is %zu JPEG bytes\n", kRecords, bytes, kRecordShown,
                made->jpeg.size());
    serve::serve_setup(&made->state, &made->server, (made->dir / "cameras").string(), (made->dir / "out").string());
    made->server.set_mount_point("/static", (made->dir / "static").string());
    made->port = made->server.bind_to_any_port("127.0.0.1");
    made->listener = std::thread([made] { made->server.listen_after_bind(); });
    httplib::Client c("127.0.0.1", made->port);
    // The first look at a library walks its record headers once; later requests use the index.
    auto start = std::chrono::steady_clock::now();
    auto info = c.Get(("/api/library?name=" + made->library).c_str());
    std::printf("first look at the library (its index made): %.0f ms\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1000);
    if (info && info->status == 200) {
      auto at = info->body.find("\"generation\":\"");
      if (at != std::string::npos) made->generation = info->body.substr(at + 14, 12);
    }
    return made;
  }();
  return *s;
}

void fetch_loop(benchmark::State &state, const std::string &path) {
  Served &s = served();
  httplib::Client c("127.0.0.1", s.port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  auto first = c.Get(path.c_str());
  if (!first || first->status != 200 || first->body != s.jpeg) {
    state.SkipWithError("the response is not the record's JPEG");
    return;
  }
  for (auto _ : state) {
    auto r = c.Get(path.c_str());
    if (!r || r->status != 200 || r->body.size() != s.jpeg.size()) {
      state.SkipWithError("request failed");
      break;
    }
  }
}

void frame_ours(benchmark::State &state) {
  Served &s = served();
  fetch_loop(state, "/api/frame?name=" + s.library + "&gen=" + s.generation + "&n=" + std::to_string(kRecordShown));
}

void frame_anchor(benchmark::State &state) { fetch_loop(state, "/static/frame.jpg"); }

// A day of one camera: 24 set-aside hours. The listing reads headers (and two record headers)
// only; a fresh server each time, so no verdict or index is there yet.
bool listing_within_a_second(const fs::path &root) {
  fs::path day = root / "day";
  fs::create_directories(day);
  fs::create_directories(root / "day-out");
  std::vector<test_images::Bytes> frames = {test_images::jpeg_of(test_images::photo(160, 120, 7), 30)};
  for (int h = 0; h < 24; ++h) {
    char name[64];
    std::snprintf(name, sizeof name, "CAPSAV0_20240703_%02d00.cap", h);
    bench_support::write_library(day / name, frames, 3000);
  }
  double worst = 0;
  for (int run = 0; run < 3; ++run) {
    httplib::Server server;
    serve::ServeState state;
    serve::serve_setup(&state, &server, day.string(), (root / "day-out").string());
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread t([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    httplib::Client c("127.0.0.1", port);
    auto start = std::chrono::steady_clock::now();
    auto r = c.Get("/api/folder");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bool ok = r && r->status == 200 && r->body.find("CAPSAV0_20240703_2300.cap") != std::string::npos;
    server.stop();
    t.join();
    serve::serve_teardown(&state);
    if (!ok) {
      std::printf("listing of 24 hourly libraries: the request failed\n");
      return false;
    }
    worst = std::max(worst, seconds);
  }
  std::printf("listing of 24 hourly libraries: %.1f ms at worst of 3 fresh servers; required under 1000 ms\n",
              worst * 1000);
  return worst < 1.0;
}

}  // namespace

int main(int argc, char **argv) {
  bench_support::paired("frame_80000_of_87402/ours", frame_ours);
  bench_support::paired("frame_80000_of_87402/anchor", frame_anchor);
  int rc = bench_support::run_all(argc, argv, 0.5);
  Served &s = served();
  s.server.stop();
  s.listener.join();
  serve::serve_teardown(&s.state);
  if (!listing_within_a_second(s.dir)) rc = 1;
  fs::remove_all(s.dir);
  return rc;
}
