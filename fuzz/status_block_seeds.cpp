// Seeds for fuzz_status_block: status blocks as the exports leave them after a few exchanges,
// written raw, 784 bytes each.
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <string>

#include "capsupport.h"
#include "coord/status_block.h"

namespace {

bool save(const std::string &dir, const char *name, const StatusBlock *block) {
  std::string path = dir + "/" + name;
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(block, sizeof *block, 1, f) == 1;
  // Closing comes first in the test, so the file is closed after a short write too, and a failed
  // final flush counts as failure.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  std::string dir = std::string(argv[1]) + "/fuzz_status_block";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  Creat_Mapview_Opn(900, 901);
  // The opener side needs an existing block, so the creator side has to open first.
  Mapview_Open(900, 901);
  StatusBlock *b = creator_side.view;
  if (!b) return 1;
  bool ok = save(dir, "empty", b);
  for (int ch = 0; ch < 5; ++ch) {
    Mapview_Send(ch, 100 + ch);
    OpenMap_Send(ch, 200 + ch);
    // Channel 0 gets no heartbeat down; channel 4 gets four, one for each slot of its queue.
    for (int i = 0; i < ch; ++i) Mapview_HelsSend(ch, 3);
    OpenMap_HelsSend(ch, 3);
    Mapview_SetBin(2, ch, ch * 7);
  }
  Mapview_WrtChr(0, 0, "status text");
  ok = save(dir, "pending", b) && ok;
  // With the unread 104 from the loop, seven values meet four slots: older ones are dropped and
  // the receive below takes 5.
  for (int i = 0; i < 6; ++i) Mapview_Send(4, i);
  OpenMap_Recv(4);
  ok = save(dir, "wrapped", b) && ok;
  Mapview_Close(0, 0);
  Creat_Mapview_Cls();
  return ok ? 0 : 1;
}
