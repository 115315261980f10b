// Scoring of label sequences for the estimator's score(): the library's
// own token accuracy and chunk rules (those of the trainer's held-out
// figures and of the tagging tool's evaluation), so Python users get the
// same figures as the command line.
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "python/bindings.h"
#include "tagger/chunk_score.h"

namespace orvel_python {
namespace {

std::vector<std::string> labelTexts(py::handle sentence, const char* what,
                                    size_t s) {
  if (PyUnicode_Check(sentence.ptr()) || PyBytes_Check(sentence.ptr()))
    throw py::type_error(std::string(what) + " sentence " + std::to_string(s) +
                         " must be a list of labels, not one string");
  std::vector<std::string> labels;
  for (py::handle label : py::iter(sentence)) {
    const std::string where = std::string(what) + " label of sentence " +
                              std::to_string(s);
    labels.push_back(textArgument(label, where.c_str()));
  }
  return labels;
}

// Token and chunk counts of system labels against gold ones, sentence by
// sentence; the sentences of the two must pair up token for token.
py::dict chunkScore(py::iterable gold, py::iterable system) {
  ORVEL::ChunkTypes types;
  ORVEL::ChunkScore score;
  std::vector<ORVEL::ChunkTag> gold_tags, system_tags;
  py::iterator g = py::iter(gold), y = py::iter(system);
  size_t s = 0;
  for (; g != py::iterator::sentinel() && y != py::iterator::sentinel();
       ++g, ++y, ++s) {
    const std::vector<std::string> a = labelTexts(*g, "gold", s);
    const std::vector<std::string> b = labelTexts(*y, "predicted", s);
    if (a.size() != b.size())
      throw Failure("sentence " + std::to_string(s) + ": " +
                    std::to_string(a.size()) + " gold labels but " +
                    std::to_string(b.size()) + " predicted ones");
    gold_tags.assign(a.size(), ORVEL::ChunkTag());
    system_tags.assign(b.size(), ORVEL::ChunkTag());
    size_t right = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      ORVEL::parseChunkLabel(a[i].c_str(), &types, &gold_tags[i]);
      ORVEL::parseChunkLabel(b[i].c_str(), &types, &system_tags[i]);
      if (a[i] == b[i]) ++right;
    }
    score.add(gold_tags.data(), system_tags.data(), a.size(), right);
  }
  if (g != py::iterator::sentinel() || y != py::iterator::sentinel())
    throw Failure("gold and predicted hold different numbers of sentences");
  const ORVEL::ChunkCounts& c = score.overall();
  py::dict out;
  out["sentences"] = score.sentences();
  out["tokens"] = score.tokens();
  out["tokens_right"] = score.tokensRight();
  out["accuracy"] = score.tokenAccuracy();
  out["gold_chunks"] = c.gold;
  out["predicted_chunks"] = c.system;
  out["correct_chunks"] = c.correct;
  out["precision"] = c.precision();
  out["recall"] = c.recall();
  out["f1"] = c.f1();
  return out;
}

}  // namespace

void bindScore(py::module_& m) {
  m.def("_chunk_score", &chunkScore, py::arg("gold"), py::arg("predicted"),
        "Token accuracy and chunk precision, recall and F1 (fractions) of "
        "predicted label sequences against gold ones.");
  m.def("_is_chunk_scheme",
        [](const std::vector<std::string>& labels) {
          return ORVEL::isChunkScheme(labels);
        },
        py::arg("labels"),
        "Whether every label is a chunk label (B-, I-, E-, S- with a type, "
        "or O) and one of them begins a chunk.");
}

}  // namespace orvel_python
