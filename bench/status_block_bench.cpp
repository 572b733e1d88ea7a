// The status block's data path: a value sent on one side and received on the other, against a
// fair anchor: the same ring of slot and index words in the same mapping, each operation under
// its side's critical section as ours takes it, without the queue's full rule and the flush.
// (Bare stores, with no lock at all, are not a queue two processes could share.)
//
// pair_one_thread: Mapview_Send then OpenMap_Recv on one thread (two sides, two views, two
// locks): the cost of the queue rules and the flushes over the locked ring, with no other
// process.
// pingpong_processes: a display process echoes every value back (OpenMap_Recv, OpenMap_Send)
// while this process sends and waits for the echo (Mapview_Send, Mapview_Recv); one iteration
// is two send/receive pairs between processes. The anchor echoes through the locked ring of the
// same words, so both pay the same trips of the cache line between the cores.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "capsupport.h"
#include "coord/status_block.h"
#include "ratio_reporter.h"

namespace {

constexpr int kFirst = 970;
std::string self;

int32_t load(const int32_t *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void store(int32_t *p, int32_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

// The anchor's ring: the same words the queues use, each operation under the side's lock.
void plain_send(CRITICAL_SECTION *lock, StatusChannel *ch, bool down, int32_t v) {
  int32_t *slots = down ? ch->msg_down_slots : ch->msg_up_slots;
  int32_t *write = down ? &ch->msg_down_write : &ch->msg_up_write;
  EnterCriticalSection(lock);
  int32_t w = load(write);
  store(&slots[w], v);
  store(write, (w + 1) & 3);
  LeaveCriticalSection(lock);
}
int32_t plain_recv(CRITICAL_SECTION *lock, StatusChannel *ch, bool down, int32_t *seen_write) {
  int32_t *slots = down ? ch->msg_down_slots : ch->msg_up_slots;
  EnterCriticalSection(lock);
  int32_t w = load(down ? &ch->msg_down_write : &ch->msg_up_write);
  int32_t v = -1;
  if (w != *seen_write) {
    *seen_write = w;
    v = load(&slots[(w + 3) & 3]);
  }
  LeaveCriticalSection(lock);
  return v;
}

// The display process: echoes values until it gets 0.
int echo_main(int second, bool plain) {
  while (Mapview_Open(kFirst, second) != 0) Sleep(1);
  StatusChannel *ch = &opener_side.view->channels[0];
  int32_t seen = 0;
  for (;;) {
    int32_t v = plain ? plain_recv(&opener_side.lock, ch, true, &seen) : OpenMap_Recv(0);
    if (v == -1) continue;
    if (v == 0) break;
    if (plain) plain_send(&opener_side.lock, ch, false, v);
    else OpenMap_Send(0, v);
  }
  Mapview_Close(0, 0);
  return 0;
}

bool start_echo(int second, bool plain, PROCESS_INFORMATION *pi) {
  std::string line = "\"" + self + "\" --echo " + std::to_string(second) + (plain ? " plain" : " ours");
  std::string buffer = line;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  return CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pi) != FALSE;
}

void pingpong(benchmark::State &state, bool plain) {
  static int second = 0;
  ++second;
  Creat_Mapview_Opn(kFirst, second);
  PROCESS_INFORMATION pi;
  if (!start_echo(second, plain, &pi)) {
    state.SkipWithError("cannot start the echo process");
    return;
  }
  StatusChannel *ch = &creator_side.view->channels[0];
  int32_t seen = 0, v = 1;
  // One exchange before timing: the echo process has opened the block.
  auto exchange = [&](int32_t value) {
    if (plain) {
      plain_send(&creator_side.lock, ch, true, value);
      while (plain_recv(&creator_side.lock, ch, false, &seen) == -1) {
      }
    } else {
      Mapview_Send(0, value);
      while (Mapview_Recv(0) == -1) {
      }
    }
  };
  exchange(v++);
  for (auto _ : state) exchange(v++);
  if (plain) plain_send(&creator_side.lock, ch, true, 0);
  else Mapview_Send(0, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  Creat_Mapview_Cls();
  state.SetItemsProcessed(state.iterations() * 2);  // two send/receive pairs per round trip
}

void pingpong_ours(benchmark::State &state) { pingpong(state, false); }
void pingpong_anchor(benchmark::State &state) { pingpong(state, true); }

void pair_ours(benchmark::State &state) {
  Creat_Mapview_Opn(kFirst, 0);
  Mapview_Open(kFirst, 0);
  int32_t v = 1;
  for (auto _ : state) {
    Mapview_Send(1, v++);
    benchmark::DoNotOptimize(OpenMap_Recv(1));
  }
  Mapview_Close(0, 0);
  Creat_Mapview_Cls();
}

void pair_anchor(benchmark::State &state) {
  Creat_Mapview_Opn(kFirst, 0);
  Mapview_Open(kFirst, 0);
  StatusChannel *down = &creator_side.view->channels[1];
  StatusChannel *up = &opener_side.view->channels[1];  // the same words through the other view
  int32_t seen = 0, v = 1;
  for (auto _ : state) {
    plain_send(&creator_side.lock, down, true, v++);
    benchmark::DoNotOptimize(plain_recv(&opener_side.lock, up, true, &seen));
  }
  Mapview_Close(0, 0);
  Creat_Mapview_Cls();
}

}  // namespace

int main(int argc, char **argv) {
  self = argv[0];
  if (argc >= 4 && std::strcmp(argv[1], "--echo") == 0) return echo_main(std::atoi(argv[2]), std::strcmp(argv[3], "plain") == 0);
  // A pair takes some 25 to 30 ns, and now and then one repetition of either side comes out at a
  // third of that (a timing artefact, not a faster queue): the fastest repetitions gave 0.275
  // in one run and 1.36 in the next, while the medians stayed at 31 and 24 ns.
  bench_support::paired_typical("pair_one_thread/ours", pair_ours);
  bench_support::paired_typical("pair_one_thread/anchor", pair_anchor);
  // A round trip between the processes takes about 0.17 us on processors that share a cache and
  // 0.36 us on others, and where the system puts the echo differs from one repetition to the
  // next: the fastest repetition of each side compared a lucky placement of one with none of
  // the other (0.236 in one run here, where the medians were 0.363 and 0.366 us).
  bench_support::paired_typical("pingpong_processes/ours", pingpong_ours)->UseRealTime();
  bench_support::paired_typical("pingpong_processes/anchor", pingpong_anchor)->UseRealTime();
  // Over the same locked ring, ours adds the full-queue rule and the flush's look-up of its
  // view, no system call: at least a quarter of the anchor's speed. (Idle, ours reaches
  // 0.6-0.8 in one thread; between processes on a machine whose cores are all taken, the
  // spinning echo varies from 0.4 to 2.4 either way.)
  return bench_support::run_all(argc, argv, 0.25);
}
