// mivolo-server: named-entity recognition over HTTP with a JSON API and a
// page to look at the entities (docs/server.md).
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "recogniser/model_bundle.h"
#include "server/service.h"

namespace {

const char kVersion[] = "mivolo-server 1.0\n";

const char kHelp[] =
    "Usage: mivolo-server [options]\n"
    "Serves named-entity recognition of UTF-8 text over HTTP: a JSON API\n"
    "(POST /v1/recognize, POST /v1/recognize/batch, GET /v1/health,\n"
    "GET /metrics) and a page at / to look at the entities.\n"
    "\n"
    "Options:\n"
    "  --models DIR     folder of model-msra3ne and model-velka3ne with the\n"
    "                   files beside them (default: $ORVEL_MODEL_DIR, else\n"
    "                   the current folder)\n"
    "  --host HOST      address to listen on (default 127.0.0.1: this\n"
    "                   machine only)\n"
    "  --port PORT      port to listen on (default 8080; 0 picks a free one,\n"
    "                   which is printed)\n"
    "  --threads N      recognisers of each standard, one per request being\n"
    "                   labelled at a time (default 4, at most 256)\n"
    "  --connections N  connections served at once (default 64 or 4 per\n"
    "                   recogniser, whichever is more; at most 4096); more\n"
    "                   wait to be accepted\n"
    "  --max-bytes N    largest request body in bytes; larger ones get 413\n"
    "                   (default 4194304)\n"
    "  --max-batch N    most texts in one batch request; more get 413\n"
    "                   (default 100)\n"
    "  --timeout SEC    read and write timeout of a connection in seconds\n"
    "                   (default 10)\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "It prints \"Listening on http://HOST:PORT/\" once it accepts requests.\n"
    "SIGTERM or SIGINT stops it: no new connection is taken, the requests\n"
    "in flight are answered, then it exits with 0.\n";

// A whole decimal number in [low, high], else false.
bool parseCount(const char* text, unsigned long long low,
                unsigned long long high, unsigned long long* value) {
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

int usageError(const std::string& message) {
  std::cerr << "mivolo-server: " << message << "\n"
            << "Try 'mivolo-server --help'.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ORVEL::ServiceOptions options;
  std::string models;
  std::string host = "127.0.0.1";
  unsigned long long port = 8080;
  unsigned long long timeout = 10;
  size_t connections = 0;  // 0: from the recogniser count
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::cout << kHelp;
      return 0;
    }
    if (arg == "--version") {
      std::cout << kVersion;
      return 0;
    }
    const bool takes_value = arg == "--models" || arg == "--host" ||
                             arg == "--port" || arg == "--threads" ||
                             arg == "--connections" ||
                             arg == "--max-bytes" || arg == "--max-batch" ||
                             arg == "--timeout";
    if (!takes_value) return usageError("unknown option " + arg);
    if (i + 1 >= argc) return usageError(arg + " needs a value");
    const char* value = argv[++i];
    unsigned long long n = 0;
    if (arg == "--models") {
      models = value;
    } else if (arg == "--host") {
      if (*value == '\0') return usageError("--host needs an address");
      host = value;
    } else if (arg == "--port") {
      if (!parseCount(value, 0, 65535, &port))
        return usageError(std::string("illegal port ") + value);
    } else if (arg == "--threads") {
      if (!parseCount(value, 1, 256, &n))
        return usageError(std::string("illegal thread count ") + value);
      options.workers = static_cast<size_t>(n);
    } else if (arg == "--connections") {
      if (!parseCount(value, 1, 4096, &n))
        return usageError(std::string("illegal connection count ") + value);
      connections = static_cast<size_t>(n);
    } else if (arg == "--max-bytes") {
      if (!parseCount(value, 1, 1ULL << 32, &n))
        return usageError(std::string("illegal byte limit ") + value);
      options.max_bytes = static_cast<size_t>(n);
    } else if (arg == "--max-batch") {
      if (!parseCount(value, 1, 100000, &n))
        return usageError(std::string("illegal batch limit ") + value);
      options.max_batch = static_cast<size_t>(n);
    } else {
      if (!parseCount(value, 1, 3600, &timeout))
        return usageError(std::string("illegal timeout ") + value);
    }
  }
  options.models = ORVEL::modelDirectory(models);

  // The signals are taken by one thread of their own (sigwait), so that
  // stopping the server happens outside a signal handler; every thread
  // started after this inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client gone while written to is an error

  std::cerr << "mivolo-server: loading the models from "
            << (options.models.empty() ? "." : options.models) << "\n";
  ORVEL::RecognitionService service(options);
  std::string error;
  if (!service.load(&error)) {
    std::cerr << "mivolo-server: " << error << "\n";
    return 1;
  }

  httplib::Server server;
  // A kept-alive connection holds its thread while it waits for the next
  // request, so there are more of them than recognisers: the recognisers
  // stay busy while clients think, and a request that finds them all
  // taken waits for one (RecognitionService::acquireWorker).
  if (connections == 0) connections = std::max<size_t>(64, 4 * options.workers);
  server.new_task_queue = [connections] {
    return new httplib::ThreadPool(connections);
  };
  server.set_read_timeout(static_cast<time_t>(timeout), 0);
  server.set_write_timeout(static_cast<time_t>(timeout), 0);
  // An idle kept-alive connection holds a thread: let it go soon.
  server.set_keep_alive_timeout(2);
  // Requests on one connection before it is let go (so that connections
  // waiting to be accepted get their turn); reconnecting after every few
  // requests cost more than the requests themselves.
  server.set_keep_alive_max_count(100);
  // Small answers go out at once rather than waiting on the client's
  // delayed acknowledgement.
  server.set_tcp_nodelay(true);
  service.install(&server);

  int bound;
  if (port == 0) {
    bound = server.bind_to_any_port(host);
  } else {
    bound = server.bind_to_port(host, static_cast<int>(port))
                ? static_cast<int>(port)
                : -1;
  }
  if (bound < 0) {
    std::cerr << "mivolo-server: cannot listen on " << host << " port "
              << port << "\n";
    return 1;
  }

  std::atomic<bool> listen_done(false);
  std::atomic<bool> signalled(false);
  std::thread stopper([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    signalled = true;
    if (listen_done) return;
    std::cerr << "mivolo-server: stopping after the requests in flight\n";
    // A signal before listening began waits for it, so that it is not lost.
    while (!listen_done) {
      if (server.is_running()) {
        server.stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  const bool host_is_v6 = host.find(':') != std::string::npos;
  std::cout << "Listening on http://" << (host_is_v6 ? "[" : "") << host
            << (host_is_v6 ? "]" : "") << ":" << bound << "/" << std::endl;
  const bool listened = server.listen_after_bind();
  listen_done = true;
  // Wakes the stopper when no signal came; one sent while it is just
  // waking stays pending, blocked, and is dropped at exit.
  if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  if (!listened) {
    std::cerr << "mivolo-server: the server failed while listening\n";
    return 1;
  }
  std::cerr << "mivolo-server: stopped\n";
  return 0;
}
