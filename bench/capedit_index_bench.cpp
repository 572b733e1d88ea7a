// Insertion and deletion at position 1 of an edit of 80,000 records, each operation through the
// exports, against a memmove of the index entries alone (80,000 entries of 36 bytes, one place
// up or down): the floor, since every entry behind the position moves. Required: ratio >= 0.5.
// An insertion also reads and encodes a BMP file (16 x 16 pixels) and appends one record to the
// working copy, which a row of its own measures on an edit of one record; a deletion opens no
// file. Each repetition starts from the freshly opened edit. A pair of its own times the index
// pass alone (an entry in and out at place 1) against the two memmoves.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capedit/edit_state.h"
#include "capsupport.h"
#include "library_maker.h"
#include "ratio_reporter.h"
#include "test_images.h"
#include "win.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRecords = 80000;
constexpr int kOperations = 500;  // per repetition
constexpr size_t kEntryBytes = 36;

struct Setup {
  fs::path dir;
  std::string bmp;
};

const Setup &setup() {
  static const Setup s = [] {
    Setup made;
    made.dir = bench_support::fresh_folder("capedit-index-bench");
    const std::vector<std::vector<uint8_t>> frames = {test_images::jpeg_of(test_images::photo(8, 8, 1), 20)};
    bench_support::write_library(made.dir / "many.cap", frames, kRecords);
    bench_support::write_library(made.dir / "one.cap", frames, 1);  // for the fixed cost of an insertion
    made.bmp = (made.dir / "small.bmp").string();
    const test_images::Bytes bmp = test_images::make_bmp(test_images::photo(16, 16, 2));
    std::ofstream(made.bmp, std::ios::binary).write(reinterpret_cast<const char *>(bmp.data()),
                                                     static_cast<std::streamsize>(bmp.size()));
    Dll_Start_Rtn();
    return made;
  }();
  return s;
}

bool reopen(const Setup &s) {
  CapEditClose();
  return CapEditOpen(s.dir.string().c_str(), "many.cap") == 0 && CapEditGetInf() == static_cast<int32_t>(kRecords);
}

void insert_ours(benchmark::State &state) {
  const Setup &s = setup();
  if (!reopen(s)) state.SkipWithError("CapEditOpen failed");
  for (auto _ : state) {
    if (CapEditAddJpgRec(1, s.bmp.c_str(), 0) != 0) state.SkipWithError("CapEditAddJpgRec failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void delete_ours(benchmark::State &state) {
  const Setup &s = setup();
  if (!reopen(s)) state.SkipWithError("CapEditOpen failed");
  for (auto _ : state) {
    if (CapEditDelJpgRec(1) != 0) state.SkipWithError("CapEditDelJpgRec failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// The floor: the entries behind position 1 moved one place, up or down.
void move_entries(benchmark::State &state, bool up) {
  std::vector<uint8_t> index(4 + (kRecords + kOperations + 1) * kEntryBytes, 1);
  size_t count = kRecords;
  for (auto _ : state) {
    uint8_t *first = index.data() + 4;
    if (up) {
      std::memmove(first + kEntryBytes, first, count * kEntryBytes);
      ++count;
    } else {
      std::memmove(first, first + kEntryBytes, (count - 1) * kEntryBytes);
      --count;
    }
    benchmark::DoNotOptimize(index.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// What an insertion costs besides its pass over the index: the same insertion into an edit of
// one record (reading and encoding the BMP, opening the working copy, appending the record).
void insert_fixed_cost(benchmark::State &state) {
  const Setup &s = setup();
  CapEditClose();
  if (CapEditOpen(s.dir.string().c_str(), "one.cap") != 0) state.SkipWithError("CapEditOpen failed");
  for (auto _ : state) {
    if (CapEditAddJpgRec(1, s.bmp.c_str(), 0) != 0) state.SkipWithError("CapEditAddJpgRec failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// The index pass alone, without the file work of an insertion (which dominates where file calls
// are dear, as under Wine): an entry put at place 1 of the open edit and taken out again,
// against the two memmoves of the same entries.
void index_move_ours(benchmark::State &state) {
  if (!reopen(setup())) state.SkipWithError("CapEditOpen failed");
  for (auto _ : state) {
    EditInsertEntry(&edit_state, 0, 10, kCapFirstOffset);
    EditRemoveEntry(&edit_state, 0);
  }
  state.SetItemsProcessed(state.iterations());
}

void index_move_anchor(benchmark::State &state) {
  std::vector<uint8_t> index(4 + (kRecords + 1) * kEntryBytes, 1);
  for (auto _ : state) {
    uint8_t *first = index.data() + 4;
    std::memmove(first + kEntryBytes, first, kRecords * kEntryBytes);
    std::memmove(first, first + kEntryBytes, kRecords * kEntryBytes);
    benchmark::DoNotOptimize(index.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void insert_anchor(benchmark::State &state) { move_entries(state, true); }
void delete_anchor(benchmark::State &state) { move_entries(state, false); }

}  // namespace

int main(int argc, char **argv) {
  bench_support::paired("insert_at_1_of_80000/ours", insert_ours)->Iterations(kOperations);
  bench_support::paired("insert_at_1_of_80000/anchor", insert_anchor)->Iterations(kOperations);
  bench_support::paired("delete_at_1_of_80000/ours", delete_ours)->Iterations(kOperations);
  bench_support::paired("delete_at_1_of_80000/anchor", delete_anchor)->Iterations(kOperations);
  bench_support::paired("index_move_up_and_down_80000/ours", index_move_ours)->Iterations(kOperations);
  bench_support::paired("index_move_up_and_down_80000/anchor", index_move_anchor)->Iterations(kOperations);
  benchmark::RegisterBenchmark("insert_into_one_record_edit", insert_fixed_cost)
      ->Unit(benchmark::kMicrosecond)
      ->Iterations(kOperations)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
  int rc = bench_support::run_all(argc, argv, 0.5);
  CapEditClose();
  Dll_End_Rtn();
  fs::remove_all(setup().dir);
  return rc;
}
