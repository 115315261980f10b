// orvel.train: the learner of orvel-learn on a template and a training
// file, with its progress text printed or not and each iteration's
// figures handed to a Python callable.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>

#include "python/bindings.h"
#include "training/encoder.h"

namespace orvel_python {
namespace {

// The option parser reads these as single-precision reals; the same
// rounding keeps the model bytes those of orvel-learn.
double asOptionFloat(double value) {
  return static_cast<double>(static_cast<float>(value));
}

int algorithmCode(std::string name) {
  for (char& ch : name)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (name == "crf" || name == "crf-l2") return ORVEL::Encoder::CRF_L2;
  if (name == "crf-l1") return ORVEL::Encoder::CRF_L1;
  if (name == "mira") return ORVEL::Encoder::MIRA;
  // orvel-learn's own message.
  throw Failure("unknown alogrithm: " + name);
}

// A run's progress text, handed to standard output a whole line at a
// time: runs on several Python threads print at once, and their lines
// must not be cut into each other. The text after the last line end goes
// out when the run is done.
class LineWriter : public std::streambuf {
 public:
  ~LineWriter() override { finish(); }

  void finish() {
    write(pending_.size());
  }

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return 0;
    pending_.push_back(traits_type::to_char_type(ch));
    if (ch == '\n') writeLines();
    return ch;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<size_t>(n));
    if (std::char_traits<char>::find(s, static_cast<size_t>(n), '\n'))
      writeLines();
    return n;
  }

 private:
  void writeLines() {
    const size_t end = pending_.rfind('\n');
    if (end != std::string::npos) write(end + 1);
  }

  void write(size_t n) {
    if (n == 0) return;
    static std::mutex output;
    {
      std::lock_guard<std::mutex> lock(output);
      std::cout.flush();
      std::fwrite(pending_.data(), 1, n, stdout);
      std::fflush(stdout);
    }
    pending_.erase(0, n);
  }

  std::string pending_;
};

py::dict figuresDict(const ORVEL::IterationFigures& f, bool mira) {
  py::dict d;
  d["iteration"] = f.iteration;
  d["token_error_rate"] = f.tokenErrorRate;
  d["sentence_error_rate"] = f.sentenceErrorRate;
  d["active"] = f.active;
  d["objective"] = f.objective;
  if (mira) {
    d["upper_active"] = f.upperActive;
    d["kkt"] = f.kkt;
    d["diff"] = py::none();
  } else {
    d["upper_active"] = py::none();
    d["kkt"] = py::none();
    d["diff"] = f.diff;
  }
  return d;
}

// The trainer's figures for the Python layer, which wraps them.
py::dict trainFile(const std::string& templ, const std::string& data,
                   const std::string& model, const std::string& algorithm,
                   double c, long long freq, long long max_iterations,
                   long long threads, double eta, long long shrinking_size,
                   bool text_model, py::object progress, bool quiet,
                   bool prune) {
  for (const std::string* s : {&templ, &data, &model})
    if (s->find('\0') != std::string::npos)
      throw Failure("file name holds a NUL character");
  const int code = algorithmCode(algorithm);
  if (freq < 0) throw Failure("freq must be >= 0");
  if (max_iterations < 0) throw Failure("max_iterations must be >= 0");
  if (threads < 1 || threads > std::numeric_limits<unsigned short>::max())
    throw Failure("threads must be between 1 and 65535");
  if (shrinking_size < 1 ||
      shrinking_size > std::numeric_limits<unsigned short>::max())
    throw Failure("shrinking_size must be between 1 and 65535");
  const double C = asOptionFloat(c);
  const double e = asOptionFloat(eta);

  std::ostringstream errors;
  std::ostringstream discarded;
  // A stream of this run's own, so that runs on several threads share
  // neither the format flags they set nor a line.
  LineWriter lines;
  std::ostream printed(&lines);
  ORVEL::TrainingMonitor monitor;
  monitor.out = quiet ? static_cast<std::ostream*>(&discarded) : &printed;
  monitor.err = &errors;
  const bool mira = code == ORVEL::Encoder::MIRA;
  bool raised = false;
  if (!progress.is_none()) {
    monitor.iteration = [&](const ORVEL::IterationFigures& f) {
      py::gil_scoped_acquire gil;
      try {
        progress(figuresDict(f, mira));
        return true;
      } catch (py::error_already_set& e) {
        // Kept as this thread's pending exception until train returns.
        e.restore();
        raised = true;
        return false;
      }
    };
  }
  // The quiet run still builds its text; it is dropped as it goes.
  if (quiet) discarded.setstate(std::ios::badbit);

  ORVEL::Encoder encoder;
  encoder.set_prune(prune);
  bool ok;
  const auto start = std::chrono::steady_clock::now();
  {
    py::gil_scoped_release nogil;
    ok = encoder.learn(templ.c_str(), data.c_str(), model.c_str(), text_model,
                       static_cast<size_t>(max_iterations),
                       static_cast<size_t>(freq), e, C,
                       static_cast<unsigned short>(threads),
                       static_cast<unsigned short>(shrinking_size), code,
                       ORVEL::HeldOutOptions(), &monitor);
    printed.flush();
    lines.finish();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  if (raised) throw py::error_already_set();
  if (!ok) {
    std::string message = encoder.what();
    if (message.empty()) message = errors.str();
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == ' '))
      message.pop_back();
    if (message.empty()) message = "training failed";
    throw Failure(message);
  }
  py::dict result;
  result["iterations"] = monitor.iterations;
  result["objective"] = monitor.last.objective;
  result["features"] = monitor.features;
  result["seconds"] = seconds;
  return result;
}

}  // namespace

void bindTrain(py::module_& m) {
  m.def("_train_file", &trainFile, py::arg("template"), py::arg("data"),
        py::arg("model"), py::arg("algorithm"), py::arg("c"),
        py::arg("freq"), py::arg("max_iterations"), py::arg("threads"),
        py::arg("eta"), py::arg("shrinking_size"), py::arg("text_model"),
        py::arg("progress"), py::arg("quiet"), py::arg("prune") = false,
        "orvel-learn on a training file; use orvel.train.");
}

}  // namespace orvel_python
