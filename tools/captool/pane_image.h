// Viewer-pane helpers shared by the subcommands that show records.
#pragma once
#include <string>
#include <vector>

#include "win.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace captool {

// The client area of a window as rows of B, G, R bytes, top row first, 3 x width bytes a row.
std::vector<unsigned char> window_bgr(HWND window, int width, int height);

// Writes width x height B, G, R pixels (top row first) as a PNG; false with *reason otherwise.
bool write_png(const std::string &path, int width, int height, const std::vector<unsigned char> &bgr,
               std::string *reason);

// A visible pane window of that client size with a white background, or null.
HWND make_pane(int width, int height);

// --pane-size WxH: each of width and height from low to high (read by parse_number).
CLI::Option *add_pane_size(CLI::App *app, int *width, int *height, int low, int high);

// Runs the messages waiting for this thread's windows.
void pump();

}  // namespace captool
