// Interrupts and terminals for the subcommands that run until stopped (demo, avi, view, serve).
// Interrupts are SIGINT, SIGTERM and SIGHUP on Linux, Ctrl-C, Ctrl-Break and the console closing
// on Windows, all through the console control handlers (capwin maps the signals onto them).
#pragma once
#include <cstdio>
#include <functional>

namespace captool {

// From now on the first interrupt sets interrupted() and runs on_interrupt on the handler's own
// thread. on_interrupt should only ask the command's thread to stop (post a message, set an
// event); for a call that cannot be stopped it may instead clean up and end the process with
// end_interrupted(). The command's thread then stops what it started, releases its named
// objects, removes a half-written output and returns kExitInterrupted. For a closing console
// (SIGTERM) the handler holds the process up to 10 s for that; a second Ctrl-C ends it at once.
void catch_interrupts(std::function<void()> on_interrupt = nullptr);
bool interrupted();
// Ends the process with kExitInterrupted at once, from any thread (C streams flushed).
[[noreturn]] void end_interrupted();

// Whether the stream (stdout or stderr) is a terminal: where redraw codes belong. On Windows the
// console is also switched to reading such codes, and a console that cannot is not one here.
bool is_terminal(std::FILE *stream);

}  // namespace captool
