// Libraries for the benchmarks, written straight by the format's append rule.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

namespace bench_support {

// Writes a library of `count` records at path, record i holding frames[i % frames.size()], all
// with the time stamp "2024". Returns the file's size.
uintmax_t write_library(const std::filesystem::path &path, const std::vector<std::vector<uint8_t>> &frames,
                        uint32_t count);

// Puts what has been written to the file system that holds `dir` on the disk (sync -f), so that a
// timed copy starts with no write-back of earlier runs pending: past the kernel's write-back
// threshold (a few GB of dirty pages) the next writer is held back for data it did not write,
// and which side of a pair that is depended on the order the runs came in.
void settle_writes(const std::filesystem::path &dir);

// A fresh folder for one benchmark program: CAP_BENCH_DIR when set, else the system's temporary
// folder, holding a folder named after `stem` and the process.
std::filesystem::path fresh_folder(const char *stem);

}  // namespace bench_support
