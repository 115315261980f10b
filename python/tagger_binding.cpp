// orvel.Tagger: a CRF model opened for tagging, fed sentences as Python
// rows. The rows are turned into C strings while the GIL is held; the
// tagger then runs without it, one call at a time per tagger.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "orvel/tagger.h"
#include "python/bindings.h"
#include "tagger/tagger_internal.h"

namespace orvel_python {
namespace {

// One sentence's columns, copied out of the Python objects: every column
// NUL-ended in one buffer, so the tagger can be fed without the GIL.
struct Sentence {
  // The rows ("a", "b") and "c" are held as the bytes a, NUL, b, NUL, c, NUL, with starts 0, 2, 4
  // and counts 2, 1.
  std::string text;
  // Offsets, not pointers, because text may move in memory as it grows; run() makes the pointers
  // once it is complete.
  std::vector<size_t> starts;   // of each column in text
  std::vector<size_t> counts;   // columns per row
};

void appendColumn(Sentence* s, PyObject* column, size_t row) {
  // The start is noted before anything is appended, so it is the offset of this column's first
  // byte.
  s->starts.push_back(s->text.size());
  Py_ssize_t size = 0;
  const std::string what = "column of row " + std::to_string(row);
  const char* data =
      PyUnicode_Check(column) ? utf8OfStr(column, &size, what) : nullptr;
  // The usual str is appended straight from its cached buffer, with no temporary string. One that
  // holds a NUL takes the other branch, where textArgument refuses it.
  if (data && std::memchr(data, '\0', static_cast<size_t>(size)) == nullptr) {
    s->text.append(data, static_cast<size_t>(size));
  } else {
    // Anything but a plain str: the checks and messages of textArgument.
    s->text += textArgument(column, what.c_str());
  }
  s->text.push_back('\0');
}

Sentence readSentence(py::handle rows) {
  // A str is itself a sequence, so without this check "abc" would be read as three rows of one
  // character.
  if (PyUnicode_Check(rows.ptr()) || PyBytes_Check(rows.ptr()))
    throw py::type_error(
        "a sentence is a list of rows, not one string (wrap it: [text])");
  // A list or tuple comes back as itself and any other iterable is gathered into a new list, so a
  // generator of rows works too.
  PyObject* seq = PySequence_Fast(rows.ptr(), "a sentence is a list of rows");
  if (!seq) throw py::error_already_set();
  // Drops the reference on every way out, including the throws below; items points into seq and
  // must not be used after that.
  const py::object owner = py::reinterpret_steal<py::object>(seq);
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  PyObject** items = PySequence_Fast_ITEMS(seq);
  Sentence s;
  s.counts.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* row = items[i];
    const size_t r = static_cast<size_t>(i);
    if (PyUnicode_Check(row) || PyBytes_Check(row)) {
      appendColumn(&s, row, r);
      // A bare str is a row of one column, the same as a list holding just that str.
      s.counts.push_back(1);
    } else if (PyList_Check(row) || PyTuple_Check(row)) {
      const Py_ssize_t m = PySequence_Fast_GET_SIZE(row);
      PyObject** columns = PySequence_Fast_ITEMS(row);
      for (Py_ssize_t j = 0; j < m; ++j) appendColumn(&s, columns[j], r);
      s.counts.push_back(static_cast<size_t>(m));
    } else {
      throw py::type_error("row " + std::to_string(r) +
                           " must be a str, or a list or tuple of str, not " +
                           Py_TYPE(row)->tp_name);
    }
  }
  return s;
}

// Each tagging method works in three steps: readSentence copies the rows with the GIL held, run()
// tags without it and fills plain C++ values, and the Python result is built from those once the
// GIL is back. Keep Python objects out of the middle step.
class PyTagger {
 public:
  PyTagger(const std::string& model, long nbest, long verbose,
           double cost_factor) {
    if (model.find('\0') != std::string::npos)
      throw Failure("model name holds a NUL character");
    if (nbest < 0 || nbest > 2047)
      throw Failure("nbest must be between 0 and 2047");
    if (verbose < 0 || verbose > 7)
      throw Failure("verbose must be between 0 and 7");
    // The option text of an infinity reads as no number.
    if (std::isinf(cost_factor))
      throw Failure("cost factor must be a finite number");
    // Seventeen significant digits are enough for a double to be read back as exactly the same
    // value.
    char cost[64];
    std::snprintf(cost, sizeof(cost), "%.17g", cost_factor);
    // The option forms with "=" keep a model name that starts with "-"
    // a name.
    std::vector<std::string> args = {
        "orvel", "--model=" + model, "--nbest=" + std::to_string(nbest),
        "--verbose=" + std::to_string(verbose),
        std::string("--cost-factor=") + cost};
    // The pointers lead into the strings of args, which must therefore neither change nor go away
    // before createTagger returns.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    // The factory's reason is the calling thread's own.
    impl_.reset(ORVEL::createTagger(static_cast<int>(argv.size()), argv.data()));
    if (!impl_) throw Failure(ORVEL::getTaggerError());
    // The label names become Python strings once, here, and labelList then shares these objects
    // among all results.
    const size_t ys = impl_->ysize();
    for (size_t k = 0; k < ys; ++k) {
      const char* name = impl_->yname(k);
      labels_.push_back(name ? textResult(name, std::strlen(name))
                             : py::str(std::to_string(k)));
    }
  }

  py::tuple labels() const { return py::tuple(py::cast(labels_)); }
  size_t xsize() const { return impl_->xsize(); }

  py::list tag(py::handle rows) {
    const Sentence s = readSentence(rows);
    std::vector<size_t> result;
    run(s, [&](ORVEL::Tagger& t) { readResult(t, &result); }, 0, 0);
    return labelList(result);
  }

  py::tuple tagMarginals(py::handle rows) {
    const Sentence s = readSentence(rows);
    std::vector<size_t> result;
    std::vector<double> marginals;
    // Stays 1 for an empty sentence, whose only labelling is the empty one.
    double probability = 1.0;
    size_t ys = 0;
    run(s,
        [&](ORVEL::Tagger& t) {
          readResult(t, &result);
          ys = t.ysize();
          // One flat array, row after row: with 3 labels, label 1 of row 2 is at 2 * 3 + 1 = 7.
          // The loop below reads it back by the same rule.
          marginals.reserve(t.size() * ys);
          for (size_t i = 0; i < t.size(); ++i)
            for (size_t j = 0; j < ys; ++j) marginals.push_back(t.prob(i, j));
          if (t.size() > 0) probability = t.prob();
        },
        1, 0);
    py::list rowsOut;
    for (size_t i = 0; i < result.size(); ++i) {
      py::list row;
      for (size_t j = 0; j < ys; ++j) row.append(marginals[i * ys + j]);
      rowsOut.append(row);
    }
    return py::make_tuple(labelList(result), rowsOut, probability);
  }

  py::list nbest(py::handle rows, long n) {
    if (n < 0) throw Failure("n must not be negative");
    const Sentence s = readSentence(rows);
    std::vector<std::vector<size_t> > results;
    std::vector<std::pair<double, double> > figures;
    run(s,
        [&](ORVEL::Tagger& t) {
          // An empty sentence has one labelling, the empty one, given with score 0 and probability
          // 1; asking for n = 0 still gives nothing.
          if (t.size() == 0) {
            if (n > 0) {
              results.emplace_back();
              figures.emplace_back(0.0, 1.0);
            }
            return;
          }
          // Fewer than n results come back when next() runs out first. Each step moves the tagger
          // to another sequence, so labels and figures are copied before the next one.
          for (long k = 0; k < n && t.next(); ++k) {
            results.emplace_back();
            readResult(t, &results.back());
            // The search keeps the negated score of the sequence.
            figures.emplace_back(-ORVEL::resultCost(t), t.prob());
          }
        },
        0, 1);
    py::list out;
    for (size_t k = 0; k < results.size(); ++k)
      out.append(py::make_tuple(labelList(results[k]), figures[k].first,
                                figures[k].second));
    return out;
  }

  py::str resultText(py::handle rows) {
    const Sentence s = readSentence(rows);
    std::string text;
    // The text is copied into a string while the lock is held, before another call can put a new
    // sentence into the tagger.
    run(s, [&](ORVEL::Tagger& t) { text = t.toString(); }, 0, 0);
    return textResult(text);
  }

 private:
  // Feeds the sentence and decodes it with the GIL released, the verbose
  // level and n-best count raised to at least the given ones for this
  // call, then lets `read` take the results before the next caller.
  template <typename Read>
  void run(const Sentence& s, Read read, unsigned minVerbose,
           size_t minNbest) {
    std::string error;
    {
      // The GIL is released before the lock is taken, and the lock, declared later, is let go
      // before the GIL is taken back. In the other order, a thread holding the lock could wait for
      // the GIL while the GIL's holder waits for the lock.
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> lock(busy_);
      ORVEL::Tagger& t = *impl_;
      // Length of the message text already there; on failure only what follows it is reported, so
      // an earlier call's message is not repeated.
      const size_t before = t.what() ? std::strlen(t.what()) : 0;
      const unsigned verbose = t.vlevel();
      const size_t nbest = t.nbest();
      // The levels are only ever raised: a tagger opened with nbest 5 keeps 5 when the minimum is
      // 1.
      if (verbose < minVerbose) t.set_vlevel(minVerbose);
      if (nbest < minNbest) t.set_nbest(minNbest);
      // Drops the rows of the previous sentence, which a successful call leaves in the tagger.
      t.clear();
      std::vector<const char*> columns;
      // Runs on across the rows, since starts is one list for the whole sentence.
      size_t next = 0;
      bool ok = true;
      for (size_t r = 0; ok && r < s.counts.size(); ++r) {
        columns.clear();
        for (size_t j = 0; j < s.counts[r]; ++j)
          columns.push_back(s.text.data() + s.starts[next++]);
        ok = t.add(columns.size(), columns.data());
        // The loop stops at the first row refused, and the message begins with its index; a
        // failure of parse() has no such prefix.
        if (!ok) error = "row " + std::to_string(r) + ": ";
      }
      if (ok && !t.parse()) ok = false;
      // read runs with the lock held but without the GIL, so it may fill C++ values but must not
      // touch Python objects.
      if (ok) read(t);
      else error += t.what() + before;
      // Put back only after read, because the results are read at the raised levels.
      t.set_vlevel(verbose);
      t.set_nbest(nbest);
      if (!ok) t.clear();
    }
    // Thrown outside the block, when the lock is free and the GIL is held again.
    if (!error.empty()) throw Failure(error);
  }

  static void readResult(const ORVEL::Tagger& t,
                         std::vector<size_t>* result) {
    result->resize(t.size());
    for (size_t i = 0; i < t.size(); ++i) (*result)[i] = t.y(i);
  }

  // The list is created at full size with empty slots, and the loop fills each one before the list
  // is returned.
  py::list labelList(const std::vector<size_t>& result) const {
    py::list out(result.size());
    for (size_t i = 0; i < result.size(); ++i) {
      const size_t y = result[i];
      py::object label =
          y < labels_.size() ? labels_[y] : py::str(std::to_string(y));
      // This macro takes over a reference, hence release(); label is a copy, so labels_ keeps its
      // own.
      PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i),
                      label.release().ptr());
    }
    return out;
  }

  std::unique_ptr<ORVEL::Tagger> impl_;
  // Not changed after the constructor, so it is read without busy_.
  std::vector<py::object> labels_;
  // Held by run() throughout, as the sentence, the levels and the results all live in the one
  // impl_.
  std::mutex busy_;
};

}  // namespace

// tag and result_text run at the levels given to the constructor, while _tag_marginals and _nbest
// may raise one for the length of their call.
void bindTagger(py::module_& m) {
  using T = PyTagger;
  auto self = [](py::handle t) -> T& { return initialised<T>(t, "Tagger"); };
  py::class_<T>(m, "Tagger", "A CRF model opened for tagging.")
      .def(py::init<const std::string&, long, long, double>(),
           py::arg("model"), py::arg("nbest") = 0, py::arg("verbose") = 0,
           py::arg("cost_factor") = 1.0)
      .def_property_readonly(
          "labels", [self](py::handle t) { return self(t).labels(); },
          "The model's labels in index order, as a tuple of str (the index "
          "in decimal for a model that carries no label names).")
      .def_property_readonly(
          "column_count", [self](py::handle t) { return self(t).xsize(); },
          "Number of observation columns a row needs.")
      .def("tag", [self](py::handle t, py::object rows) { return self(t).tag(rows); },
           py::arg("rows"), "The best label of each row, as a list of str.")
      .def("_tag_marginals",
           [self](py::handle t, py::object rows) { return self(t).tagMarginals(rows); },
           py::arg("rows"))
      .def("_nbest",
           [self](py::handle t, py::object rows, long n) { return self(t).nbest(rows, n); },
           py::arg("rows"), py::arg("n"))
      .def("result_text",
           [self](py::handle t, py::object rows) { return self(t).resultText(rows); },
           py::arg("rows"),
           "The sentence with its labels as orvel-test prints it, at the "
           "tagger's verbose level and nbest count.");
}

}  // namespace orvel_python
