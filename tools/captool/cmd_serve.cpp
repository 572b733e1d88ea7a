// captool serve FOLDER [--port N] [--bind ADDR] [--out DIR]: the capture libraries of a folder in
// a browser (cameras and hours, timeline, frames, playback, time search, export). Linux only.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>

#include "cli.h"
#include "interrupt.h"

#ifdef CAPTOOL_HAVE_SERVE
#include <httplib.h>

#include "serve/server.h"
#endif

namespace fs = std::filesystem;

namespace captool {

#ifdef CAPTOOL_HAVE_SERVE
namespace {

constexpr int kDefaultPort = 8737;

// A folder of our own for the exports: a new one under the temporary folder, owner only.
bool private_out_dir(std::string *out) {
  std::random_device rd;
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return false;
  for (int i = 0; i < 16; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "captool-serve-%08x", rd());
    fs::path p = base / name;
    if (fs::create_directory(p, ec) && !ec) {
      fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
      *out = p.string();
      return true;
    }
  }
  return false;
}

bool inside(const fs::path &inner, const fs::path &outer) {
  auto i = inner.begin(), o = outer.begin();
  for (; o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

struct ServeOptions {
  std::string folder, bind = "127.0.0.1", out;
  int32_t port = kDefaultPort;
};

int serve_folder(const ServeOptions &o) {
  const std::string &folder = o.folder;
  const std::string &bind = o.bind;
  std::string out = o.out;
  const int32_t port = o.port;
  std::error_code ec;
  fs::path root = fs::canonical(folder, ec);
  if (ec || !fs::is_directory(root)) return failure(folder, "not a folder");
  const bool own_out = out.empty();
  if (own_out) {
    if (!private_out_dir(&out)) return failure("serve", "no folder for the exports can be made");
  } else {
    fs::create_directories(out, ec);
    fs::path o = fs::canonical(out, ec);
    if (ec || !fs::is_directory(o)) return failure(out, "not a folder for the exports");
    // Exports are never written into the served folder.
    if (inside(o, root)) return failure(out, "the export folder must lie outside the served folder");
    out = o.string();
  }

  httplib::Server server;
  serve::ServeState state;
  serve::serve_setup(&state, &server, root.string(), out);
  int bound = port;
  if (port == 0) {
    bound = server.bind_to_any_port(bind.c_str());
  } else if (!server.bind_to_port(bind.c_str(), port)) {
    bound = -1;
  }
  if (bound <= 0) {
    serve::serve_teardown(&state);
    if (own_out) fs::remove_all(out, ec);
    return failure("serve", bind + ":" + std::to_string(port) + " cannot be listened on (in use?)");
  }
  // An interrupt stops the listener; the workers are stopped and the folder removed below. The
  // listener wakes every 100 ms (rather than waiting in accept alone), so a stop is seen even
  // where the signal reaches it late.
  server.set_idle_interval(0, 100000);
  catch_interrupts([&server] { server.stop(); });
  const bool v6 = bind.find(':') != std::string::npos;
  std::printf("serving %s at http://%s%s%s:%d/  (exports in %s; Ctrl-C stops)\n", root.string().c_str(),
              v6 ? "[" : "", bind.c_str(), v6 ? "]" : "", bound, out.c_str());
  std::fflush(stdout);
  if (!interrupted()) server.listen_after_bind();
  serve::serve_teardown(&state);
  // The private folder and the exports in it go with the server; a folder given with --out keeps
  // them.
  if (own_out) fs::remove_all(out, ec);
  return interrupted() ? kExitInterrupted : kExitOk;
}

}  // namespace

Runner define_serve(CLI::App *sub) {
  auto o = std::make_shared<ServeOptions>();
  sub->add_option("FOLDER", o->folder, "the folder of capture libraries")->required()->type_name("");
  add_number(sub, "--port", &o->port, 0, 65535, "the port (default 8737; 0: any free one)");
  sub->add_option("--bind", o->bind, "the address to listen on (default 127.0.0.1, this machine only)")
      ->type_name("ADDR");
  sub->add_option("--out", o->out, "the folder for exports (default: a new private temporary one)")
      ->type_name("DIR");
  return [o] { return serve_folder(*o); };
}

#else

Runner define_serve(CLI::App *sub) {
  auto folder = std::make_shared<std::string>();
  sub->add_option("FOLDER", *folder, "the folder of capture libraries")->type_name("");
  return [folder] { return failure("serve", "this build of captool has no web server"); };
}

#endif

}  // namespace captool
