// The recognition service behind mivolo-server: both standards' models
// loaded once, one recogniser per server thread, the HTTP routes of the
// JSON API, the page and the metrics.
//
//   RecognitionService service(options);
//   std::string error;
//   if (!service.load(&error)) ... error
//   httplib::Server server;
//   service.install(&server);
#ifndef ORVEL_SERVER_SERVICE_H_
#define ORVEL_SERVER_SERVICE_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recogniser/model_bundle.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace ORVEL {

struct ServiceOptions {
  std::string models;          // the folder of both standards' models
  size_t workers = 4;          // recognisers per standard, one per thread
  size_t max_bytes = 4 << 20;  // largest request body
  size_t max_batch = 100;      // most texts in one batch request
};

// True when `size` bytes at `text` are well-formed UTF-8 (no overlong
// forms, surrogates or code points past U+10FFFF).
bool validUtf8(const char* text, size_t size);

// The UTF-16 offset of each code-point offset 0..n of a UTF-8 text of n
// code points: where a JavaScript string of the same text has it.
std::vector<uint32_t> utf16Offsets(const char* text, size_t size);

// Request counts by status, a latency histogram and the characters
// recognised, written in the Prometheus text format.
class ServiceMetrics {
 public:
  static constexpr size_t kBuckets = 12;
  // Upper bounds of the latency buckets in seconds (+Inf after them).
  static const std::array<double, kBuckets> kBounds;

  void countResponse(int status);
  void observeLatency(double seconds);
  void addCharacters(int standard, uint64_t characters);
  std::string text() const;

 private:
  mutable std::mutex mutex_;
  std::map<int, uint64_t> by_status_;
  std::array<uint64_t, kBuckets + 1> buckets_{};
  double latency_sum_ = 0;
  uint64_t latency_count_ = 0;
  std::array<std::atomic<uint64_t>, 2> characters_{};
};

class RecognitionService {
 public:
  explicit RecognitionService(const ServiceOptions& options);
  ~RecognitionService();

  // Loads both standards' models from options.models with their side
  // files; false with the reason in `error`.
  bool load(std::string* error);

  // Routes, limits and hooks of the service on `server`.
  void install(httplib::Server* server);

  ServiceMetrics& metrics() { return metrics_; }

 private:
  struct Answer {
    int status = 200;
    std::string body;  // JSON
  };
  // One recognition per text of the request under its standard.
  Answer recognise(const std::string& body, bool batch);
  // A worker's index, waiting while every worker is busy (there are as
  // many as --threads; more connections than that are served, and a
  // request that finds every worker busy waits here).
  size_t acquireWorker();
  void releaseWorker(size_t k);
  class WorkerLease;

  ServiceOptions options_;
  ModelBundle bundles_[2];  // by standard index
  std::mutex workers_mutex_;
  std::condition_variable worker_free_;
  std::vector<size_t> free_workers_;
  ServiceMetrics metrics_;
};

}  // namespace ORVEL

#endif  // ORVEL_SERVER_SERVICE_H_
