// captool status: the shared status block of two numbers as a display sees it, read without
// taking anything from its queues; --watch shows it again every second, marking heartbeats
// that arrived since the previous look.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "cli.h"
#include "coord/status_block.h"

namespace captool {
namespace {

struct QueueView {
  const char *name;
  int32_t write, read;
  const int32_t *slots;
};

QueueView queue_view(const StatusChannel &ch, int q) {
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
  int w = q.write & 3, r = q.read & 3;
  for (int i = r; i != w; i = (i + 1) & 3) {
    if (!out.empty()) out += ' ';
    out += std::to_string(q.slots[i]);
  }
  return out.empty() ? "-" : out;
}

std::string printable(const char *text) {
  std::string out;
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

void print_block(const StatusBlock &b, const StatusBlock *before) {
  std::printf("bin0 %d  bin1 %d\n", b.bin0, b.bin1);
  for (int ch = 0; ch < kStatusChannels; ++ch) {
    const StatusChannel &c = b.channels[ch];
    std::printf("channel %d  bin2 %d  bin3 %d\n", ch, c.bin2, c.bin3);
    for (int q = 0; q < 4; ++q) {
      QueueView v = queue_view(c, q);
      std::string mark;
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

bool parse_number(const std::string &s, int *out) { return captool::parse_number(s, -2147483647L - 1, 2147483647L, out); }

}  // namespace

int run_status(const Args &args) {
  const Command &cmd = command_named("status");
  int first = 0, second = 0, count = -1;
  bool watch = false;
  std::vector<std::string> numbers;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--watch") {
      watch = true;
    } else if (args[i] == "--count" && i + 1 < args.size()) {
      if (!parse_number(args[++i], &count) || count < 1) return usage_error(cmd, "--count needs a number above 0");
      watch = true;
    } else {
      numbers.push_back(args[i]);
    }
  }
  if (numbers.size() != 2 || !parse_number(numbers[0], &first) || !parse_number(numbers[1], &second))
    return usage_error(cmd, "give the block's two numbers");
  char name[64];
  std::snprintf(name, sizeof name, "%s%03d-%03d", "KORVELT_MAPVIEW", first, second);
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
  if (mapping == nullptr) return failure(name, "no such block (is the control process running?)");
  const auto *view = static_cast<const StatusBlock *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(StatusBlock)));
  if (view == nullptr) {
    CloseHandle(mapping);
    return failure(name, "the block cannot be mapped");
  }
  std::printf("%s\n", name);
  StatusBlock previous = *view;
  print_block(previous, nullptr);
  for (int shown = 1; watch && (count < 0 || shown < count); ++shown) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    StatusBlock now = *view;
    std::printf("\n");
    print_block(now, &previous);
    std::fflush(stdout);
    previous = now;
  }
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return kExitOk;
}

}  // namespace captool
