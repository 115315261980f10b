/*
 * Answers HTTP requests for named-entity recognition with JSON and keeps the counters that the
 * metrics route prints. A POST body goes through recognise, which validates it, leases a worker
 * index, runs the texts through the bundle of the chosen standard and serialises the result; the
 * route only copies status and body into the response. Handlers may run on several threads at once
 * and share the free list of workers and the metrics, each behind its own mutex, apart from the
 * atomic character counters. load must succeed before the first request, since it fills that free
 * list.
 */
#include "server/service.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "recogniser/recogniser.h"
#include "recogniser/splitter.h"
#include "recogniser/text_recogniser.h"

namespace ORVEL {

namespace {

#include "server/page.inc"  // kPageHtml, generated from server/page.html

// Keys in the order they are written: "start" before "end", and so on.
using json = nlohmann::ordered_json;

const char kJsonType[] = "application/json; charset=utf-8";

// Builds the {"error": ...} body that failures share. With the replace handler a byte that is not
// UTF-8 is written as U+FFFD; the default handler would throw here instead.
std::string errorBody(const std::string& message) {
  // The parser's message quotes the bytes it stopped at, which may be
  // part of a character.
  return json{{"error", message}}.dump(-1, ' ', false,
                                       json::error_handler_t::replace);
}

// Recognises a valid UTF-8 text with worker k of `bundle` and appends its
// answer object to `out`; false when the tagger fails.
bool recogniseInto(const ModelBundle& bundle, size_t k, int standard,
                   const std::string& text, json* out) {
  Utf8Recognition result;
  // Tagger and cascade belong to worker k alone, while the dictionary and cluster table are shared
  // by all workers, so the caller must hold the lease on k for the whole call.
  if (!recogniseUtf8(bundle.tagger(k), standard, text.data(), text.size(),
                     &result, &bundle.dictionary(), bundle.cascade(k),
                     &bundle.clusters()))
    return false;
  json entities = json::array();
  // The offset table costs a pass over the text, so it is built only when there is an entity to
  // convert.
  if (!result.entities.empty()) {
    const std::vector<uint32_t> utf16 =
        utf16Offsets(text.data(), text.size());
    for (const RecognisedEntity& e : result.entities) {
      entities.push_back(
          {{"start", e.char_begin},
           {"end", e.char_end},
           {"start_utf16", utf16[e.char_begin]},
           {"end_utf16", utf16[e.char_end]},
           {"type", e.type},
           {"text", text.substr(e.begin, e.end - e.begin)}});
    }
  }
  out->push_back({{"entities", std::move(entities)},
                  {"markup", std::move(result.markup)}});
  return true;
}

// Counts, for example, 2 for the four bytes E4 B8 AD 61: B8 and AD have the top bits 10 and are
// skipped.
uint64_t codePoints(const std::string& text) {
  // Every byte but a continuation byte starts a code point.
  return static_cast<uint64_t>(
      std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      }));
}

// A request's start, set when it is routed and read when its response has
// been written; every request is handled from start to end on one thread.
thread_local bool request_timed = false;
thread_local std::chrono::steady_clock::time_point request_start;

}  // namespace

// Steps from one code point to the next until decodeUtf8 reports length 0, its sign for bytes that
// do not decode. An empty text is valid.
bool validUtf8(const char* text, size_t size) {
  const char* end = text + size;
  uint32_t code_point;
  for (const char* p = text; p != end;) {
    const size_t length = decodeUtf8(p, end, &code_point);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

// Maps a code-point index to its offset in UTF-16 units, the way JavaScript strings count. For
// "a", a character beyond the BMP and "b" the result is 0, 1, 3, 4. The text must be valid UTF-8:
// a stray continuation byte gets no entry here but counts as a character in RecognisedEntity,
// which would shift every later index.
std::vector<uint32_t> utf16Offsets(const char* text, size_t size) {
  std::vector<uint32_t> offsets;
  // There is at most one code point per byte, plus the end entry, so the vector never grows again.
  offsets.reserve(size + 1);
  uint32_t units = 0;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    offsets.push_back(units);
    units += c >= 0xF0 ? 2 : 1;  // past the BMP: a surrogate pair
  }
  offsets.push_back(units);
  return offsets;
}

// Upper bounds in seconds. They must stay in ascending order, because observeLatency stops at the
// first one that is large enough and text() adds the buckets up in this order.
const std::array<double, ServiceMetrics::kBuckets> ServiceMetrics::kBounds = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
    0.05,   0.1,   0.25,   0.5,   1,    5};

// A status seen for the first time gets its entry here, so text() lists only statuses that have
// occurred.
void ServiceMetrics::countResponse(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++by_status_[status];
}

void ServiceMetrics::observeLatency(double seconds) {
  // Finds the first bound not below the time: 0.003 s passes 0.0005, 0.001 and 0.0025 and lands in
  // bucket 3 (0.005). A time equal to a bound stays in that bucket, as "le" requires, and one
  // above 5 s goes to the extra bucket at index kBuckets.
  size_t b = 0;
  while (b < kBuckets && seconds > kBounds[b]) ++b;
  std::lock_guard<std::mutex> lock(mutex_);
  ++buckets_[b];
  latency_sum_ += seconds;
  ++latency_count_;
}

void ServiceMetrics::addCharacters(int standard, uint64_t characters) {
  // The standard is used directly as an index, so it must be one that findStandard accepted.
  // Relaxed order is enough because no other data depends on these totals.
  characters_[static_cast<size_t>(standard)].fetch_add(
      characters, std::memory_order_relaxed);
}

std::string ServiceMetrics::text() const {
  std::ostringstream os;
  // Seventeen significant digits let a reader get back exactly the same double.
  os.precision(17);
  // Held to the end so that buckets, sum and count describe the same set of requests. The
  // character counters are updated without this lock and may already be ahead.
  std::lock_guard<std::mutex> lock(mutex_);
  os << "# HELP mivolo_server_requests_total HTTP responses by status.\n"
     << "# TYPE mivolo_server_requests_total counter\n";
  for (const auto& s : by_status_)
    os << "mivolo_server_requests_total{status=\"" << s.first << "\"} "
       << s.second << "\n";
  os << "# HELP mivolo_server_request_duration_seconds Time from routing a "
        "request to its response written.\n"
     << "# TYPE mivolo_server_request_duration_seconds histogram\n";
  // Buckets are stored separately but the format wants running totals: stored counts 2, 0, 5 are
  // printed as 2, 2, 7. The +Inf line therefore equals the count printed below.
  uint64_t cumulative = 0;
  for (size_t b = 0; b <= kBuckets; ++b) {
    cumulative += buckets_[b];
    os << "mivolo_server_request_duration_seconds_bucket{le=\"";
    if (b < kBuckets)
      os << kBounds[b];
    else
      os << "+Inf";
    os << "\"} " << cumulative << "\n";
  }
  os << "mivolo_server_request_duration_seconds_sum " << latency_sum_ << "\n"
     << "mivolo_server_request_duration_seconds_count " << latency_count_
     << "\n"
     << "# HELP mivolo_server_characters_total Characters (code points) of "
        "the texts recognised.\n"
     << "# TYPE mivolo_server_characters_total counter\n";
  for (int standard : {kStandardMsra, kStandardVelka})
    os << "mivolo_server_characters_total{standard=\"" << standardId(standard)
       << "\"} "
       << characters_[static_cast<size_t>(standard)].load(
              std::memory_order_relaxed)
       << "\n";
  return os.str();
}

RecognitionService::RecognitionService(const ServiceOptions& options)
    : options_(options) {
  // With no worker the free list would stay empty and acquireWorker would wait for ever.
  if (options_.workers == 0) options_.workers = 1;
}

RecognitionService::~RecognitionService() = default;

// Opens both standards with the same number of workers, so one index k stands for a tagger in each
// bundle. The first failure ends the loading with the reason in error and leaves the free list
// untouched.
bool RecognitionService::load(std::string* error) {
  for (int standard : {kStandardMsra, kStandardVelka}) {
    BundleError why;
    const std::string path = modelPathIn(options_.models, standard);
    if (!bundles_[standard].load(path, standard, options_.workers, &why)) {
      *error = "cannot load the " + std::string(standardId(standard)) +
               " model " + path + ": " + why.text;
      return false;
    }
  }
  free_workers_.clear();
  // Pushed from the highest index down, so that worker 0 is at the back and is taken first.
  for (size_t k = options_.workers; k-- > 0;) free_workers_.push_back(k);
  return true;
}

size_t RecognitionService::acquireWorker() {
  std::unique_lock<std::mutex> lock(workers_mutex_);
  // Waits without a time limit; the predicate also covers spurious wake-ups and a worker taken by
  // another thread in between.
  worker_free_.wait(lock, [this] { return !free_workers_.empty(); });
  const size_t k = free_workers_.back();
  free_workers_.pop_back();
  return k;
}

void RecognitionService::releaseWorker(size_t k) {
  {
    std::lock_guard<std::mutex> lock(workers_mutex_);
    free_workers_.push_back(k);
  }
  // One index came back, so waking one waiter is enough. Notifying after the lock is released
  // spares that thread from blocking on it at once.
  worker_free_.notify_one();
}

// A worker held for one request, given back however the request ends.
class RecognitionService::WorkerLease {
 public:
  // k is declared before service_ and so initialised first; it has to use the parameter, not the
  // member.
  explicit WorkerLease(RecognitionService* service)
      : k(service->acquireWorker()), service_(service) {}
  ~WorkerLease() { service_->releaseWorker(k); }
  // A copy would give the same index back twice, and two requests could then use one tagger at the
  // same time.
  WorkerLease(const WorkerLease&) = delete;
  WorkerLease& operator=(const WorkerLease&) = delete;
  const size_t k;

 private:
  RecognitionService* service_;
};

// Validates everything before taking a worker, so a bad request never waits for one. The status
// starts at 400 and is changed only for an oversized batch, a failing recogniser or success.
RecognitionService::Answer RecognitionService::recognise(
    const std::string& body, bool batch) {
  Answer answer;
  answer.status = 400;
  json request;
  try {
    request = json::parse(body);
  } catch (const json::parse_error& e) {
    // The parser also rejects strings that are not UTF-8; checking the body again only picks the
    // clearer message. Past this point every string in the request is valid UTF-8, which
    // recogniseInto relies on.
    answer.body = errorBody(validUtf8(body.data(), body.size())
                                ? std::string("invalid JSON: ") + e.what()
                                : "the request is not valid UTF-8");
    return answer;
  }
  if (!request.is_object()) {
    answer.body = errorBody("the request must be a JSON object");
    return answer;
  }
  const auto standard_field = request.find("standard");
  if (standard_field == request.end() || !standard_field->is_string()) {
    answer.body = errorBody("\"standard\" must be a string: \"msra\" or "
                            "\"velka\"");
    return answer;
  }
  const std::string& standard_id = standard_field->get_ref<const std::string&>();
  const int standard = findStandard(standard_id.c_str());
  // findStandard reads up to a NUL; an ID holding one is no standard.
  if (standard < 0 || standard_id.find('\0') != std::string::npos) {
    answer.body = errorBody("unknown standard \"" + standard_id +
                            "\": \"msra\" or \"velka\"");
    return answer;
  }
  const char* field = batch ? "texts" : "text";
  const auto texts = request.find(field);
  if (texts == request.end()) {
    answer.body = errorBody(std::string("missing field \"") + field + "\"");
    return answer;
  }
  // The pointers refer to strings inside request, which must stay alive and unchanged until the
  // texts are labelled.
  std::vector<const std::string*> list;
  if (batch) {
    if (!texts->is_array()) {
      answer.body = errorBody("\"texts\" must be an array of strings");
      return answer;
    }
    // Exactly max_batch texts are accepted. An empty array passes too and is answered with empty
    // results.
    if (texts->size() > options_.max_batch) {
      answer.status = 413;
      answer.body = errorBody("too many texts: at most " +
                              std::to_string(options_.max_batch));
      return answer;
    }
    for (const json& t : *texts) {
      if (!t.is_string()) {
        answer.body = errorBody("\"texts\" must be an array of strings");
        return answer;
      }
      list.push_back(&t.get_ref<const std::string&>());
    }
  } else {
    if (!texts->is_string()) {
      answer.body = errorBody("\"text\" must be a string");
      return answer;
    }
    list.push_back(&texts->get_ref<const std::string&>());
  }

  json results = json::array();
  bool ok = true;
  {
    // One worker serves the whole batch, text after text, so the results keep the order of the
    // texts. The block ends the lease before the answer is serialised, which needs no tagger.
    WorkerLease worker(this);
    for (const std::string* text : list) {
      if (!recogniseInto(bundles_[standard], worker.k, standard, *text,
                         &results)) {
        // One failing text fails the whole request; results already made are dropped, though their
        // characters stay counted.
        ok = false;
        break;
      }
      // Counts every code point, blanks and line ends included, unlike
      // Utf8Recognition::characters, which counts tagged ones.
      metrics_.addCharacters(standard, codePoints(*text));
    }
  }
  if (!ok) {
    answer.status = 500;
    answer.body = errorBody("the recogniser failed on the text");
    return answer;
  }
  answer.status = 200;
  // The texts are valid UTF-8 and cut at code-point boundaries; replacing
  // keeps a response sure to be written all the same.
  if (batch) {
    answer.body = json{{"results", std::move(results)}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
  } else {
    answer.body =
        results[0].dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return answer;
}

// The handlers keep a pointer to this service, so it must outlive the server.
void RecognitionService::install(httplib::Server* server) {
  server->set_payload_max_length(options_.max_bytes);
  server->set_pre_routing_handler(
      [](const httplib::Request&, httplib::Response&) {
        request_timed = true;
        request_start = std::chrono::steady_clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
      });
  server->set_logger([this](const httplib::Request&,
                            const httplib::Response& res) {
    metrics_.countResponse(res.status);
    // A response written without routing has no start time of its own. The flag keeps it from
    // being timed from an earlier request on the same thread; it then counts by status but not in
    // the latency histogram.
    if (request_timed) {
      request_timed = false;
      metrics_.observeLatency(std::chrono::duration<double>(
                                  std::chrono::steady_clock::now() -
                                  request_start)
                                  .count());
    }
  });
  // The library's own refusals (a body too large, an unknown path, a
  // malformed request) get a JSON error like the API's.
  server->set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
    // A body means a handler has already explained the error: the 413 for too many texts keeps its
    // message, while the library's own 413 arrives empty and gets one below.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    std::string message;
    switch (res.status) {
      case 404: message = "not found"; break;
      case 413: message = "the request body is too large"; break;
      case 400: message = "bad request"; break;
      case 405: message = "method not allowed"; break;
      default: message = "request refused (" + std::to_string(res.status) + ")";
    }
    res.set_content(errorBody(message), kJsonType);
    return httplib::Server::HandlerResponse::Handled;
  }));

  // Whatever a handler throws (memory running out) fails that request
  // alone.
  server->set_exception_handler([](const httplib::Request&,
                                   httplib::Response& res,
                                   std::exception_ptr) {
    // A lease held when the exception was thrown has been given back by its destructor during
    // unwinding.
    res.status = 500;
    res.set_content(errorBody("the request could not be served"), kJsonType);
  });

  server->Get("/", [](const httplib::Request&, httplib::Response& res) {
    // Everything the page needs is in it: nothing may load from elsewhere.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'unsafe-inline'; "
                   "style-src 'unsafe-inline'; connect-src 'self'; "
                   "img-src data:; base-uri 'none'; form-action 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    // sizeof counts the closing NUL, which is not sent. This works only while kPageHtml is an
    // array, not a pointer.
    res.set_content(kPageHtml, sizeof kPageHtml - 1,
                    "text/html; charset=utf-8");
  });
  server->Get("/v1/health", [this](const httplib::Request&,
                                   httplib::Response& res) {
    // Takes no worker, so it can answer while every recogniser is busy.
    res.set_content(json{{"status", "ok"},
                         {"standards", {"msra", "velka"}},
                         {"workers", options_.workers},
                         {"max_bytes", options_.max_bytes},
                         {"max_batch", options_.max_batch}}
                        .dump(),
                    kJsonType);
  });
  server->Get("/metrics", [this](const httplib::Request&,
                                 httplib::Response& res) {
    res.set_content(metrics_.text(), "text/plain; version=0.0.4; charset=utf-8");
  });
  for (bool batch : {false, true}) {
    // batch is captured by value because the handler outlives the loop variable.
    server->Post(batch ? "/v1/recognize/batch" : "/v1/recognize",
                 [this, batch](const httplib::Request& req,
                               httplib::Response& res) {
                   Answer answer = recognise(req.body, batch);
                   res.status = answer.status;
                   res.set_content(answer.body, kJsonType);
                 });
  }
}

}  // namespace ORVEL
