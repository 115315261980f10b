// orvel.train: the learner of orvel-learn on a template and a training
// file (and held-out data), with its progress text printed on Python's
// sys.stdout or not, its warnings issued as Python warnings, and each
// iteration's figures handed to a Python callable.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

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

// The Python side of one run: every call into Python made from the
// trainer (progress text, warnings, signals, the progress callable) goes
// through call(), which takes the GIL. The first exception stays this
// thread's pending exception until train returns, and no Python code runs
// after it.
class PythonSide {
 public:
  template <typename F>
  bool call(F body) {
    py::gil_scoped_acquire gil;
    if (raised_) return false;
    try {
      body();
      return true;
    } catch (py::error_already_set& e) {
      e.restore();
      raised_ = true;
      return false;
    }
  }
  bool raised() const { return raised_; }

 private:
  bool raised_ = false;
};

// A run's progress text, handed to Python's sys.stdout a whole line at a
// time (so redirect_stdout and notebooks see it, and the lines of runs on
// several threads are not cut into each other). The text after the last
// line end goes out when the run is done.
class LineWriter : public std::streambuf {
 public:
  explicit LineWriter(PythonSide* python) : python_(python) {}
  ~LineWriter() override { finish(); }

  void finish() { write(pending_.size()); }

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
    const std::string text = pending_.substr(0, n);
    pending_.erase(0, n);
    python_->call([&] {
      py::object out = py::module_::import("sys").attr("stdout");
      if (out.is_none()) return;  // no console (pythonw)
      out.attr("write")(textResult(text));
      out.attr("flush")();
    });
  }

  PythonSide* python_;
  std::string pending_;
};

// orvel.OrvelWarning: what the trainer warns about (a template without
// macros, held-out labels the model lacks).
PyObject* warningCategory = nullptr;

// The trainer's error stream: its complete lines are Python warnings,
// issued as they come (from the iteration hook, on the calling thread),
// unless the run fails, when the lines not yet issued are the reason.
// The names of temporary files stand for the arguments they were made
// from.
class TrainerLines {
 public:
  std::ostream& stream() { return text_; }
  void rename(const std::string& path, const std::string& name) {
    if (!path.empty()) names_.emplace_back(path, name);
  }

  // Issues the complete lines not issued yet; with the GIL.
  void warn() {
    const std::string all = text_.str();
    const size_t end = all.rfind('\n');
    if (end == std::string::npos || end < issued_) return;
    const std::string lines = all.substr(issued_, end + 1 - issued_);
    issued_ = end + 1;
    size_t from = 0;
    while (from < lines.size()) {
      const size_t eol = lines.find('\n', from);
      const std::string line = named(lines.substr(from, eol - from));
      from = eol + 1;
      if (line.empty()) continue;
      if (PyErr_WarnEx(warningCategory, line.c_str(), 2) < 0)
        throw py::error_already_set();
    }
  }

  // What was not issued, without trailing blanks and line ends.
  std::string rest() const {
    std::string text = named(text_.str().substr(issued_));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
      text.pop_back();
    return text;
  }

  std::string named(std::string text) const {
    for (const auto& n : names_)
      for (size_t at = text.find(n.first); at != std::string::npos;
           at = text.find(n.first, at + n.second.size()))
        text.replace(at, n.first.size(), n.second);
    return text;
  }

 private:
  std::ostringstream text_;
  size_t issued_ = 0;
  std::vector<std::pair<std::string, std::string> > names_;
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
  const py::object none = py::none();
  d["devel_token_error_rate"] =
      f.heldOut ? py::object(py::float_(f.heldOutTokenErrorRate)) : none;
  const bool chunks = f.heldOut && f.heldOutChunked;
  d["devel_precision"] = chunks ? py::object(py::float_(f.heldOutPrecision)) : none;
  d["devel_recall"] = chunks ? py::object(py::float_(f.heldOutRecall)) : none;
  d["devel_f1"] = chunks ? py::object(py::float_(f.heldOutF1)) : none;
  return d;
}

// The trainer's figures for the Python layer, which wraps them. The
// *_name arguments, when not empty, name in messages the temporary files
// that data and devel were written to.
py::dict trainFile(const std::string& templ, const std::string& data,
                   const std::string& model, const std::string& algorithm,
                   double c, long long freq, long long max_iterations,
                   long long threads, double eta, long long shrinking_size,
                   bool text_model, py::object progress, bool quiet,
                   const std::string& devel, bool keep_best,
                   long long patience, const std::string& data_name,
                   const std::string& devel_name, bool prune) {
  for (const std::string* s : {&templ, &data, &model, &devel})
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
  if (patience < 0) throw Failure("patience must be >= 0");
  if (devel.empty() && (patience != 0 || keep_best))
    throw Failure("patience and keep_best need held-out data (devel=)");
  const double C = asOptionFloat(c);
  const double e = asOptionFloat(eta);

  PythonSide python;
  TrainerLines errors;
  if (!data_name.empty()) errors.rename(data, data_name);
  if (!devel_name.empty()) errors.rename(devel, devel_name);
  std::ostringstream discarded;
  // A stream of this run's own, so that runs on several threads share
  // neither the format flags they set nor a line.
  LineWriter lines(&python);
  std::ostream printed(&lines);
  ORVEL::TrainingMonitor monitor;
  monitor.out = quiet ? static_cast<std::ostream*>(&discarded) : &printed;
  monitor.err = &errors.stream();
  const bool mira = code == ORVEL::Encoder::MIRA;
  // Every iteration: Ctrl-C (the signal handlers run here, on the calling
  // thread, as they would between bytecodes), the warnings so far, then
  // the progress callable. Any exception stops the run before the model is
  // written.
  monitor.iteration = [&](const ORVEL::IterationFigures& f) {
    return python.call([&] {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      errors.warn();
      if (!progress.is_none()) progress(figuresDict(f, mira));
    });
  };
  // The quiet run still builds its text; it is dropped as it goes.
  if (quiet) discarded.setstate(std::ios::badbit);

  ORVEL::HeldOutOptions heldout;
  if (!devel.empty()) heldout.file = devel.c_str();
  heldout.keep_best = keep_best;
  heldout.patience = static_cast<size_t>(patience);

  ORVEL::Encoder encoder;
  encoder.set_prune(prune);
  bool ok;
  const auto start = std::chrono::steady_clock::now();
  {
    py::gil_scoped_release nogil;
    ORVEL::LearnOptions options;
    options.templ = templ.c_str();
    options.train = data.c_str();
    options.model = model.c_str();
    options.text_model = text_model;
    options.max_iterations = static_cast<size_t>(max_iterations);
    options.freq = static_cast<size_t>(freq);
    options.eta = e;
    options.C = C;
    options.threads = static_cast<unsigned short>(threads);
    options.shrinking_size = static_cast<unsigned short>(shrinking_size);
    options.algorithm = code;
    options.heldout = heldout;
    ok = encoder.learn(options, &monitor);
    printed.flush();
    lines.finish();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  if (python.raised()) throw py::error_already_set();
  std::string message = errors.named(encoder.what());
  // The lines left are warnings after a success or after a failure that
  // what() tells; else they are the failure.
  if (ok || !message.empty()) errors.warn();
  if (!ok) {
    if (message.empty()) message = errors.rest();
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
        py::arg("progress"), py::arg("quiet"), py::arg("devel"),
        py::arg("keep_best"), py::arg("patience"), py::arg("data_name"),
        py::arg("devel_name"), py::arg("prune") = false,
        "orvel-learn on a training file; use orvel.train.");
  warningCategory = PyErr_NewExceptionWithDoc(
      "orvel.OrvelWarning",
      "A warning of the ORVEL trainer (a template without macros, held-out "
      "labels the model does not know).",
      PyExc_UserWarning, nullptr);
  if (!warningCategory) throw py::error_already_set();
  m.attr("OrvelWarning") = py::reinterpret_borrow<py::object>(warningCategory);
}

}  // namespace orvel_python
