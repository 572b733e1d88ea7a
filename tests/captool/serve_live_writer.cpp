// A camera for the live-folder test: stores JPEG files one after the other, cycling, through
// JpegFileSetMemory and JpgSetLib into FOLDER's current library of camera 0, at FPS frames a
// second for SECONDS seconds, and counts every JpgSetLib that did not return 1.
// usage: serve_live_writer FOLDER SECONDS FPS FILE.jpg...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "capsupport.h"

int main(int argc, char **argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: serve_live_writer FOLDER SECONDS FPS FILE.jpg...\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int seconds = std::atoi(argv[2]), fps = std::atoi(argv[3]);
  std::vector<std::string> files(argv + 4, argv + argc);
  Dll_Start_Rtn();
  BitDispInit(nullptr);
  const int total = seconds * fps;
  const auto period = std::chrono::microseconds(1000000 / fps);
  auto next = std::chrono::steady_clock::now();
  int stored = 0, refused = 0;
  for (int i = 0; i < total; ++i) {
    JpegFileInfo info;
    if (JpegFileSetMemory(0, files[i % files.size()].c_str(), &info) != 1) {
      std::fprintf(stderr, "frame %d: %s cannot be loaded\n", i + 1, files[i % files.size()].c_str());
      return 1;
    }
    SYSTEMTIME t;
    GetLocalTime(&t);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    if (JpgSetLib(folder.c_str(), 0, stamp) == 1) {
      ++stored;
    } else {
      ++refused;
      std::fprintf(stderr, "frame %d: JpgSetLib returned 0\n", i + 1);
    }
    if (i == 0) {
      std::printf("first frame stored\n");
      std::fflush(stdout);
    }
    next += period;
    std::this_thread::sleep_until(next);
  }
  BitDispEnd();
  Dll_End_Rtn();
  std::printf("stored %d, refused %d\n", stored, refused);
  return refused == 0 ? 0 : 1;
}
