#include "server.h"

#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace serve {

namespace {

const char *kJson = "application/json";
const char *kText = "text/plain; charset=utf-8";

void send_json(httplib::Response &res, const json &j, int status = 200) {
  res.status = status;
  // Listings, records and job states change while the page is open, so the browser must ask again
  // each time.
  res.set_header("Cache-Control", "no-store");
  res.set_content(j.dump(), kJson);
}

void refuse(httplib::Response &res, int status, const std::string &why) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(json{{"error", why}}.dump(), kJson);
}

// A decimal number from low to high making up the whole parameter.
bool number_param(const httplib::Request &req, const char *name, uint64_t low, uint64_t high, uint64_t *out) {
  if (!req.has_param(name)) return false;
  std::string t = req.get_param_value(name);
  // Twelve digits reach at most 999,999,999,999, so the sum below cannot overflow 64 bits. Signs,
  // blanks and an empty value are refused, and *out is left alone on every failure.
  if (t.empty() || t.size() > 12) return false;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v < low || v > high) return false;
  *out = v;
  return true;
}

// Refuses a name that the folder may not serve. One served before that has no file now is a
// camera's current library in the moment the hour turns, set aside and not yet begun anew: to a
// request for one of its generations it is gone from the name, as it is once the next library
// is there.
void refuse_name(ServeState *s, const std::string &name, bool names_generation, httplib::Response &res) {
  bool served = false;
  if (names_generation) {
    std::lock_guard<std::mutex> hold(s->lock);
    served = s->indexes.count(name) != 0;
  }
  if (served) refuse(res, 410, "the library is not the one asked for any more");
  else refuse(res, 404, "no such library in the folder");
}

// The library a request names, when the folder may serve it; its index, made on first use.
std::shared_ptr<LibraryIndex> library_of(ServeState *s, const httplib::Request &req, httplib::Response &res) {
  std::string name = req.has_param("name") ? req.get_param_value("name") : "";
  if (!servable_name(s->folder, name)) {
    refuse_name(s, name, req.has_param("gen"), res);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(s->lock);
  auto &slot = s->indexes[name];
  if (!slot) {
    slot = std::make_shared<LibraryIndex>();
    slot->path = (fs::path(s->folder) / name).string();
  }
  return slot;
}

const char *kind_text(LibraryKind k) {
  return k == LibraryKind::kCurrent ? "current" : k == LibraryKind::kSetAside ? "set-aside" : "other";
}

json listing_json(ServeState *s, const Listing &l) {
  Verdict v = checker_verdict(&s->checker, l);
  char created[32] = "";
  // The fields come from a file that may be damaged. The remainders hold each one to its printed
  // width, 16 characters in all, so the text fits whatever was stored. Without a header it stays
  // empty.
  if (l.has_header)
    std::snprintf(created, sizeof created, "%04u-%02u-%02u %02u:%02u", l.header.created_year % 10000u,
                  l.header.created_month % 100u, l.header.created_day % 100u, l.header.created_hour % 100u,
                  l.header.created_minute % 100u);
  return json{{"name", l.name},
              {"kind", kind_text(l.facts.kind)},
              {"camera", l.facts.camera},
              {"size", l.size},
              {"has_header", l.has_header},
              {"header_agrees", l.header_agrees},
              {"records", l.has_header ? l.header.record_count : 0},
              {"created", created},
              {"generation", l.generation},
              {"first_stamp", l.first_stamp},
              {"last_stamp", l.last_stamp},
              {"verdict", json{{"known", v.known}, {"damaged", v.damaged}, {"text", v.text}, {"finding", v.finding}}}};
}

// The library's records in runs without gaps: a new run starts where the stamps jump by more
// than two seconds (or go back).
json segments_json(const LibraryIndex &x) {
  // Each run is an array of four: first record, its second of the day, last record, the last
  // stamped second. Record numbers count from 1. Seconds 10, 11, 12, 20, 21 give [1, 10, 3, 12]
  // and [4, 20, 5, 21].
  json runs = json::array();
  size_t start = 0;
  int32_t last = -1;
  for (size_t i = 0; i < x.records.size(); ++i) {
    int32_t t = x.records[i].seconds;
    // A record without a readable time neither ends a run nor starts one; between stamped records
    // it simply falls inside the run.
    if (t < 0) continue;
    if (last >= 0 && (t < last || t - last > 2)) {
      // i is the 0-based index of the record that opens the new run, which is also the 1-based
      // number of the record before it.
      runs.push_back(json::array({start + 1, x.records[start].seconds, i, last}));
      start = i;
    } else if (last < 0) {
      // The first stamped record opens the first run, so unstamped ones ahead of it are in no run.
      start = i;
    }
    last = t;
  }
  // The run still open at the end is closed here; a library with no stamped record gives an empty
  // list.
  if (last >= 0) runs.push_back(json::array({start + 1, x.records[start].seconds, x.records.size(), last}));
  return runs;
}

void get_folder(ServeState *s, const httplib::Request &, httplib::Response &res) {
  json libs = json::array();
  for (const std::string &name : library_names(s->folder)) libs.push_back(listing_json(s, list_library(s->folder, name)));
  // Only the folder's last name is sent, not its full path.
  send_json(res, json{{"folder", fs::path(s->folder).filename().string()}, {"libraries", libs}});
}

void get_library(ServeState *s, const httplib::Request &req, httplib::Response &res) {
  auto index = library_of(s, req, res);
  if (!index) return;
  std::lock_guard<std::mutex> hold(index->lock);
  // When the refresh fails but records are known from before, the answer is made from those; only
  // an index with nothing in it is refused.
  if (!refresh_index(index.get()) && index->records.empty()) return refuse(res, 422, "the file holds no library header");
  // n may be 0 for a library with a header and no records yet, which is why front and back are
  // asked only when it is not. It can also differ from the header's count, sent as "counted", when
  // the library is damaged.
  uint32_t n = static_cast<uint32_t>(index->records.size());
  send_json(res, json{{"name", req.get_param_value("name")},
                      {"generation", index->generation},
                      {"records", n},
                      {"counted", index->header.record_count},
                      {"stopped", index->stopped},
                      {"rate", stored_rate(*index, 1, n, 0)},
                      {"first_stamp", n ? index->records.front().stamp : ""},
                      {"last_stamp", n ? index->records.back().stamp : ""},
                      {"segments", segments_json(*index)}});
}

// The generation a request asks for; the one of the index when it names none.
bool generation_matches(const httplib::Request &req, const LibraryIndex &x) {
  // A request without gen does not match, and the handlers that call this then refuse it with 410.
  return req.has_param("gen") && req.get_param_value("gen") == x.generation;
}

void get_records(ServeState *s, const httplib::Request &req, httplib::Response &res) {
  auto index = library_of(s, req, res);
  if (!index) return;
  uint64_t from = 0, count = 0;
  if (!number_param(req, "from", 1, 0xFFFFFFFFu, &from) || !number_param(req, "count", 1, kMaxRecordsPerRequest, &count))
    return refuse(res, 400, "from (1 or more) and count (1 to 2000) are needed");
  std::lock_guard<std::mutex> hold(index->lock);
  // The file is looked at again only when the range passes what is indexed. With 500 records, from
  // 401 and count 100 is answered from memory, while count 101 refreshes first.
  if (index->records.size() < from + count - 1) refresh_index(index.get());
  // Tested after the refresh, since that may have started the index afresh for a new library under
  // the same name.
  if (!generation_matches(req, *index)) return refuse(res, 410, "the library is not the one asked for any more");
  json out = json::array();
  // The range is cut at the last record, so a page that asks past the end gets a shorter or empty
  // list and not an error.
  for (uint64_t n = from; n < from + count && n <= index->records.size(); ++n) {
    const RecordEntry &e = index->records[n - 1];
    out.push_back(json{{"n", n}, {"stamp", e.stamp}, {"size", e.jpeg_size}, {"seconds", e.seconds}});
  }
  send_json(res, json{{"records", out}});
}

// Stored frames and thumbnails never change under a name and generation: the browser may keep
// them for good.
void set_immutable(httplib::Response &res, const std::string &etag) {
  // 31,536,000 seconds is one year. It holds because the page puts the generation in the address:
  // a new library under the same name is fetched under another one.
  res.set_header("Cache-Control", "public, max-age=31536000, immutable");
  res.set_header("ETag", etag);
}

bool frame_request(ServeState *s, const httplib::Request &req, httplib::Response &res,
                   std::shared_ptr<LibraryIndex> *index, uint32_t *n) {
  *index = library_of(s, req, res);
  if (!*index) return false;
  uint64_t v = 0;
  // Only the presence of gen is tested here; comparing it is left to read_frame. On false the
  // refusal is already written.
  if (!number_param(req, "n", 1, 0xFFFFFFFFu, &v) || !req.has_param("gen")) {
    refuse(res, 400, "gen and n (1 or more) are needed");
    return false;
  }
  *n = static_cast<uint32_t>(v);
  return true;
}

// The status tells the page what to do: 410 that its view of the library is out of date, 404 that
// the number is past the end, 503 that the same request may work a moment later. Callers come here
// only for results other than kOk.
void answer_frame_failure(httplib::Response &res, FrameResult r) {
  if (r == FrameResult::kGone) refuse(res, 410, "the library is not the one asked for any more");
  else if (r == FrameResult::kNoSuchRecord) refuse(res, 404, "no such record");
  else refuse(res, 503, "the record could not be read whole; try again");
}

void get_frame(ServeState *s, const httplib::Request &req, httplib::Response &res) {
  std::shared_ptr<LibraryIndex> index;
  uint32_t n = 0;
  if (!frame_request(s, req, res, &index, &n)) return;
  const std::string gen = req.get_param_value("gen");
  const std::string etag = "\"" + gen + "-" + std::to_string(n) + "\"";
  // The tag is made of the generation and record number alone, so a browser that still has the
  // frame is answered without opening the library, even when the name has since passed to a newer
  // one.
  if (req.get_header_value("If-None-Match") == etag) {
    res.status = 304;
    set_immutable(res, etag);
    return;
  }
  std::string jpeg;
  RecordEntry e;
  // Called without the index's lock held by this handler, unlike the refresh_index calls
  // elsewhere.
  FrameResult r = read_frame(index.get(), gen, n, &jpeg, &e);
  if (r != FrameResult::kOk) return answer_frame_failure(res, r);
  set_immutable(res, etag);
  res.set_content(std::move(jpeg), "image/jpeg");
}

void get_thumb(ServeState *s, const httplib::Request &req, httplib::Response &res) {
  std::shared_ptr<LibraryIndex> index;
  uint32_t n = 0;
  if (!frame_request(s, req, res, &index, &n)) return;
  const std::string gen = req.get_param_value("gen");
  // The generation is part of the key, so thumbnails of a library that was set aside are not shown
  // for the new one under its name. They go as newer ones push them out.
  const std::string key = req.get_param_value("name") + "/" + gen + "/" + std::to_string(n);
  std::string thumb;
  if (!thumb_lookup(&s->thumbs, key, &thumb)) {
    std::string jpeg;
    RecordEntry e;
    FrameResult r = read_frame(index.get(), gen, n, &jpeg, &e);
    if (r != FrameResult::kOk) return answer_frame_failure(res, r);
    // Made without the cache's lock, so a slow decode does not hold up other lookups. Two requests
    // may both do the work; thumb_store keeps the first.
    thumb = make_thumbnail(jpeg);
    if (thumb.empty()) return refuse(res, 422, "the record's picture does not decode");
    thumb_store(&s->thumbs, key, thumb);
  }
  // The leading t sets this tag apart from the full frame's tag for the same record.
  set_immutable(res, "\"t" + gen + "-" + std::to_string(n) + "\"");
  res.set_content(thumb, "image/jpeg");
}

// "14:05" becomes "14:05:00", which is second 50,700 of the day. Other lengths give -1, which
// get_seek refuses.
int32_t clock_seconds(const std::string &t) {
  if (t.size() == 8) return stamp_seconds(t.c_str());
  // hh:mm also goes, as the start of that minute
  if (t.size() == 5) return stamp_seconds((t + ":00").c_str());
  return -1;
}

void get_seek(ServeState *s, const httplib::Request &req, httplib::Response &res) {
  auto index = library_of(s, req, res);
  if (!index) return;
  int32_t want = req.has_param("t") ? clock_seconds(req.get_param_value("t")) : -1;
  if (want < 0) return refuse(res, 400, "t must be a time of day, hh:mm:ss");
  std::lock_guard<std::mutex> hold(index->lock);
  refresh_index(index.get());
  if (!generation_matches(req, *index)) return refuse(res, 410, "the library is not the one asked for any more");
  // The record whose stamp is the earliest at or after the time asked for (the first such in
  // file order when several share it).
  int64_t best = -1;
  int32_t best_t = 0;
  // Every record is looked at because stamps can go back within a library. With 10:00:09, 10:00:05
  // and 10:00:03 stored and 10:00:04 wanted, the second record wins.
  for (size_t i = 0; i < index->records.size(); ++i) {
    int32_t t = index->records[i].seconds;
    // Unstamped records hold -1 and fail the first test, as want is 0 or more. The strict
    // comparison keeps the earlier record when two share a time.
    if (t >= want && (best < 0 || t < best_t)) {
      best = static_cast<int64_t>(i);
      best_t = t;
      // No later record can be nearer than an exact match.
      if (t == want) break;
    }
  }
  if (best < 0) return refuse(res, 404, "no record at or after that time");
  send_json(res, json{{"n", best + 1}, {"stamp", index->records[best].stamp}});
}

void post_export(ServeState *s, const httplib::Request &req, httplib::Response &res) {
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return refuse(res, 400, "the body must be a JSON object");
  auto text = [&](const char *k) { return body.contains(k) && body[k].is_string() ? body[k].get<std::string>() : ""; };
  auto whole = [&](const char *k) -> int64_t {
    return body.contains(k) && body[k].is_number_integer() ? body[k].get<int64_t>() : -1;
  };
  const std::string name = text("name"), gen = text("gen"), format = text("format");
  const int64_t from = whole("from"), to = whole("to"), width = whole("size");
  if (!servable_name(s->folder, name)) return refuse_name(s, name, !gen.empty(), res);
  if (format != "avi" && format != "mp4") return refuse(res, 400, "format must be avi or mp4");
  if (width != 640 && width != 320 && width != 160) return refuse(res, 400, "size must be 640, 320 or 160");
  if (from < 1 || to < from) return refuse(res, 400, "from and to must be record numbers, from <= to");
  if (to - from + 1 > kMaxExportRecords) return refuse(res, 413, "at most 100000 records in one export");
  httplib::Request named;
  named.params.emplace("name", name);
  auto index = library_of(s, named, res);
  if (!index) return;
  auto job = std::make_shared<ExportJob>();
  {
    std::lock_guard<std::mutex> hold(index->lock);
    refresh_index(index.get());
    if (index->generation != gen) return refuse(res, 410, "the library is not the one asked for any more");
    if (static_cast<uint64_t>(to) > index->records.size()) return refuse(res, 416, "the range passes the library's end");
    job->fps = stored_rate(*index, static_cast<uint32_t>(from), static_cast<uint32_t>(to), 10);
  }
  job->library = index;
  job->library_name = name;
  job->generation = gen;
  job->from = static_cast<uint32_t>(from);
  job->to = static_cast<uint32_t>(to);
  job->width = static_cast<int>(width);
  job->stamps = body.contains("stamps") && body["stamps"].is_boolean() && body["stamps"].get<bool>();
  job->format = format == "mp4" ? ExportFormat::kMp4 : ExportFormat::kAvi;
  if (!exports_submit(&s->exports, job)) return refuse(res, 429, "too many exports waiting; try again later");
  send_json(res, json{{"id", job->id}}, 202);
}

std::shared_ptr<ExportJob> job_of(ServeState *s, const httplib::Request &req, httplib::Response &res) {
  uint64_t id = 0;
  std::shared_ptr<ExportJob> job;
  // An id that is missing, malformed or unknown all lead to the same 404, and null tells the
  // caller that it has been written.
  if (number_param(req, "id", 1, 0xFFFFFFFFu, &id)) job = exports_find(&s->exports, static_cast<uint32_t>(id));
  if (!job) refuse(res, 404, "no such export");
  return job;
}

const char *state_text(int state) {
  switch (state) {
    case 0: return "waiting";
    case 1: return "running";
    case 2: return "done";
    default: return "failed";
  }
}

void get_export_status(ServeState *s, const httplib::Request &req, httplib::Response &res) {
  auto job = job_of(s, req, res);
  if (!job) return;
  // State, progress and error are read under one hold of the job's lock, so they belong together.
  // Progress is stored in thousandths: 250 goes out as 0.25.
  std::lock_guard<std::mutex> hold(job->lock);
  int state = job->state;
  json j{{"id", job->id},   {"state", state_text(state)}, {"progress", job->permille / 1000.0},
         {"error", job->error}, {"format", job->format == ExportFormat::kMp4 ? "mp4" : "avi"},
         {"frames", job->to - job->from + 1}};
  // Size and address are sent only for a finished export, as get_export_file refuses any other
  // state.
  if (state == 2) {
    std::error_code ec;
    j["size"] = fs::file_size(job->file, ec);
    j["url"] = "/api/export/file?id=" + std::to_string(job->id);
  }
  send_json(res, j);
}

void get_export_file(ServeState *s, const httplib::Request &req, httplib::Response &res) {
  auto job = job_of(s, req, res);
  if (!job) return;
  std::string path;
  {
    // The path is copied so that the lock is not held through a download that may take minutes.
    std::lock_guard<std::mutex> hold(job->lock);
    if (job->state != 2) return refuse(res, 409, "the export is not finished");
    path = job->file;
  }
  const bool mp4 = job->format == ExportFormat::kMp4;
  // The provider below runs after this handler has returned, and httplib keeps it in a copyable
  // function object. The shared pointer keeps the stream open until the last copy goes.
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  std::error_code ec;
  uint64_t size = fs::file_size(path, ec);
  if (!*file || ec) return refuse(res, 410, "the export's file is gone");
  char name[160];
  // A library cam.x with records 1 to 500 gives cam-1-500.mp4. snprintf cuts the text at 159
  // characters, so a very long library name can lose its ending.
  std::snprintf(name, sizeof name, "%s-%u-%u.%s", fs::path(job->library_name).stem().string().c_str(), job->from,
                job->to, mp4 ? "mp4" : "avi");
  // With the download parameter the browser saves the file; without it, it may play it in place.
  res.set_header("Content-Disposition", std::string(req.has_param("download") ? "attachment" : "inline") +
                                            "; filename=\"" + name + "\"");
  res.set_header("Cache-Control", "no-store");
  res.set_content_provider(
      size, mp4 ? "video/mp4" : "video/x-msvideo",
      [file](size_t offset, size_t length, httplib::DataSink &sink) {
        char chunk[64 * 1024];
        // A read that ran into the end leaves the stream in a failed state, in which seekg would
        // do nothing. Each call seeks for itself, since a range request can start anywhere in the
        // file.
        file->clear();
        file->seekg(static_cast<std::streamoff>(offset));
        // At most 64 KB go out per call; httplib calls again with a higher offset until the whole
        // length is sent.
        size_t n = std::min(length, sizeof chunk);
        file->read(chunk, static_cast<std::streamsize>(n));
        std::streamsize got = file->gcount();
        // False makes httplib break off the transfer, as when the file turns out shorter than the
        // size announced.
        if (got <= 0) return false;
        sink.write(chunk, static_cast<size_t>(got));
        return true;
      });
}

const char *asset_type(const std::string &name) {
  auto ends = [&](const char *ext) {
    size_t n = std::strlen(ext);
    return name.size() >= n && name.compare(name.size() - n, n, ext) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

void get_asset(const httplib::Request &req, httplib::Response &res) {
  std::string name = req.path == "/" ? "index.html" : req.path.substr(1);
  // Names are compared with a table built into the program and no file is opened, so a request can
  // reach only what is listed there.
  for (unsigned long i = 0; i < kWebAssetsCount; ++i) {
    if (name != kWebAssets[i].name) continue;
    // The browser may keep a copy but must ask before using it, so a newer build's page is not
    // hidden by an old one.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(reinterpret_cast<const char *>(kWebAssets[i].bytes), kWebAssets[i].size, asset_type(name));
    return;
  }
  res.status = 404;
  res.set_content("not found\n", kText);
}

}  // namespace

void serve_setup(ServeState *s, httplib::Server *server, const std::string &folder, const std::string &out_dir) {
  // The folder and the two workers are in place before any route exists. The routes keep the bare
  // pointer s, so the state must outlive the server.
  s->folder = folder;
  s->out_dir = out_dir;
  checker_start(&s->checker, folder);
  exports_start(&s->exports, out_dir);
  server->set_payload_max_length(kMaxRequestBody);
  // Small answers go out at once (no waiting on the peer's delayed acknowledgement), and a page
  // that steps or plays keeps its connection.
  server->set_tcp_nodelay(true);
  server->set_keep_alive_max_count(10000);
  server->set_read_timeout(10, 0);
  server->set_write_timeout(30, 0);
  server->set_default_headers({{"X-Content-Type-Options", "nosniff"}});
  // Whatever fails without a body of its own still answers with a typed one.
  server->set_error_handler([](const httplib::Request &, httplib::Response &res) {
    if (res.body.empty() && !res.content_provider_) {
      res.set_content(std::to_string(res.status) + "\n", kText);
    }
  });
  server->set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
    res.status = 500;
    res.set_content("internal error\n", kText);
  });
  // Only the page's own files and the API: anything else, and any path that climbs, is refused.
  server->set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
    // httplib has already percent-decoded req.path, so %2e%2e is met here as two dots. req.target
    // is the address as sent, query included, and that is what the length limit measures.
    if (req.path.find("..") != std::string::npos || req.path.find('\\') != std::string::npos ||
        req.path.find('\0') != std::string::npos || req.target.size() > 4096) {
      res.status = 400;
      res.set_content("refused\n", kText);
      return httplib::Server::HandlerResponse::Handled;
    }
    // Unhandled lets httplib go on to the routes below.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The handlers are plain functions that take the state as their first argument; this wraps each
  // one into the two-argument form httplib calls.
  auto route = [s](void (*f)(ServeState *, const httplib::Request &, httplib::Response &)) {
    return [s, f](const httplib::Request &req, httplib::Response &res) { f(s, req, res); };
  };
  server->Get("/api/folder", route(get_folder));
  server->Get("/api/library", route(get_library));
  server->Get("/api/records", route(get_records));
  server->Get("/api/frame", route(get_frame));
  server->Get("/api/thumb", route(get_thumb));
  server->Get("/api/seek", route(get_seek));
  server->Post("/api/export", route(post_export));
  server->Get("/api/export/status", route(get_export_status));
  server->Get("/api/export/file", route(get_export_file));
  server->Get("/", get_asset);
  // One path element with one of four endings, the same four that asset_type knows. A new kind of
  // asset needs an entry in both places.
  server->Get("/[A-Za-z0-9_-]+\\.(html|js|css|svg)", get_asset);
}

// Requests use both the checker and the exporter, so this belongs after the server has stopped
// taking them.
void serve_teardown(ServeState *s) {
  checker_stop(&s->checker);
  exports_stop(&s->exports);
}

}  // namespace serve
