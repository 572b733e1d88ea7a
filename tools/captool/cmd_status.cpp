// captool status: the shared status block of two numbers as a display sees it, read without
// taking anything from its queues; --watch shows it again every second, marking heartbeats
// that arrived since the previous look.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "cli.h"
#include "capsupport_status.h"
#include "win.h"

namespace captool {
namespace {

// One queue of a channel in a common shape. The slots are not copied: the pointer leads into the
// channel given to queue_view, so a view must not outlive that block.
struct QueueView {
  const char *name;
  int32_t write, read;
  const int32_t *slots;
};

// The order is relied on by print_block, which takes 2 and up as the heartbeat queues; a queue
// added or moved here needs that test changed too.
QueueView queue_view(const CapStatusChannel &ch, int q) {
  switch (q) {
    case 0: return {"msg down ", ch.msg_down_write, ch.msg_down_read, ch.msg_down_slots};
    case 1: return {"msg up   ", ch.msg_up_write, ch.msg_up_read, ch.msg_up_slots};
    case 2: return {"hels down", ch.hels_down_write, ch.hels_down_read, ch.hels_down_slots};
    default: return {"hels up  ", ch.hels_up_write, ch.hels_up_read, ch.hels_up_slots};
  }
}

// The pending values of a queue, oldest first, as a receive would walk them (indices masked to
// the ring, as the library uses them).
std::string pending(const QueueView &q) {
  std::string out;
  // Masking keeps the subscripts within 0 to 3 whatever the block holds, negative values included.
  // With write 5 and read 2, w is 1 and r is 2, so slots 2, 3 and 0 are listed. Equal masked
  // indices count as empty, hence at most three values are shown.
  int w = q.write & 3, r = q.read & 3;
  for (int i = r; i != w; i = (i + 1) & 3) {
    if (!out.empty()) out += ' ';
    out += std::to_string(q.slots[i]);
  }
  return out.empty() ? "-" : out;
}

std::string printable(const char *text) {
  std::string out;
  // The bound ends the walk even if the text has no NUL. The backslash is escaped as well, as
  // \x5C, so a backslash in the output always starts an escape.
  for (int i = 0; i < 255 && text[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    }
  }
  return out;
}

void print_block(const CapStatusBlock &b, const CapStatusBlock *before) {
  std::printf("bin0 %d  bin1 %d\n", b.bin0, b.bin1);
  for (int ch = 0; ch < CAP_STATUS_CHANNELS; ++ch) {
    const CapStatusChannel &c = b.channels[ch];
    std::printf("channel %d  bin2 %d  bin3 %d\n", ch, c.bin2, c.bin3);
    for (int q = 0; q < 4; ++q) {
      QueueView v = queue_view(c, q);
      std::string mark;
      // There is nothing to compare on the first look, when before is null. The raw write index is
      // compared rather than the pending values, so a heartbeat that its receiver has already
      // taken is still marked.
      if (before && q >= 2) {
        QueueView old = queue_view(before->channels[ch], q);
        if (old.write != v.write) mark = "   <- heartbeat";
      }
      std::printf("  %s  write %d  read %d  pending %s%s\n", v.name, v.write, v.read, pending(v).c_str(),
                  mark.c_str());
    }
  }
  std::printf("status text \"%s\"\n", printable(b.status_text).c_str());
}


int status(int32_t first, int32_t second, bool watch, int32_t count) {
  char name[64];
  std::snprintf(name, sizeof name, CAP_STATUS_NAME_FORMAT, first, second);
  // Opening, not creating, makes a missing block an error instead of a new empty one, and read
  // access keeps this command from moving any queue index.
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
  if (mapping == nullptr) return failure(name, "no such block (is the control process running?)");
  const auto *view = static_cast<const CapStatusBlock *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(CapStatusBlock)));
  if (view == nullptr) {
    CloseHandle(mapping);
    return failure(name, "the block cannot be mapped");
  }
  std::printf("%s\n", name);
  // Each look is copied out of the mapping first, because other processes may write to it
  // meanwhile; the printout and the next comparison then use the same values.
  CapStatusBlock previous = *view;
  print_block(previous, nullptr);
  // The look above is the first, so shown starts at 1: a count of 3 sleeps twice and prints three
  // blocks. A negative count sets no limit.
  for (int shown = 1; watch && (count < 0 || shown < count); ++shown) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    CapStatusBlock now = *view;
    std::printf("\n");
    print_block(now, &previous);
    std::fflush(stdout);
    previous = now;
  }
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return kExitOk;
}

}  // namespace

Runner define_status(CLI::App *sub) {
  struct Options {
    int32_t first = 0, second = 0, count = -1;
    bool watch = false;
  };
  auto o = std::make_shared<Options>();
  // The lowest value is written as a subtraction because 2147483648 does not fit a 32-bit long,
  // and the minus sign is not part of the literal.
  add_number(sub, "FIRST", &o->first, -2147483647L - 1, 2147483647L, "the block's first number")->required()->type_name("");
  add_number(sub, "SECOND", &o->second, -2147483647L - 1, 2147483647L, "the block's second number")->required()->type_name("");
  sub->add_flag("--watch", o->watch, "show the block again every second");
  add_number(sub, "--count", &o->count, 1, 2147483647L, "N times in all, a second apart (implies --watch)");
  // The option accepts nothing below 1, so a positive count means --count was given, and the
  // default of -1 leaves the choice to --watch.
  return [o] { return status(o->first, o->second, o->watch || o->count > 0, o->count); };
}

}  // namespace captool
