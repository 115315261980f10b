// A recogniser's model opened with everything its features read beside
// its file: the dictionary of the match columns (MODEL.dict), the cluster
// table (MODEL.clusters) and the cascade model (MODEL.cascade), each only
// when the model reads it. One loader for every caller (mivolo, the
// Python Recognizer, the service, C++ users), so that a model is never
// run without the evidence it was trained with.
//
//   ModelBundle bundle;
//   BundleError error;
//   if (!bundle.load(modelPathIn(modelDirectory(""), kStandardMsra),
//                    kStandardMsra, 1, &error)) ... error.text
//   std::unique_ptr<TextRecogniser> r =
//       bundle.recogniser(0, TextEncoding::kUtf8);
//
// A model directory the build wrote has MODEL.sides, the side files'
// sizes and checksums, and a side file that does not match is refused
// (side_files.h).
#ifndef ORVEL_RECOGNISER_MODEL_BUNDLE_H_
#define ORVEL_RECOGNISER_MODEL_BUNDLE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "features/evidence.h"
#include "recogniser/recogniser.h"
#include "recogniser/text_recogniser.h"

namespace ORVEL {

class Tagger;

// The model file name of a standard: "model-velka3ne" or "model-msra3ne".
std::string modelFileName(int standard);

// The path of a standard's model in `dir`: the bare file name for "" (the
// current directory, as mivolo has always read it), else dir + "/" + name.
std::string modelPathIn(const std::string& dir, int standard);

// The folder models are read from: `given` when it is not empty, else the
// environment's ORVEL_MODEL_DIR when set and not empty, else "" (the
// current directory).
std::string modelDirectory(const std::string& given);

// Why a load failed. A tagger that could not be created tells its own
// creation text, which mivolo prints as it is; the other failures (a side
// file) are told after "Error: ".
struct BundleError {
  bool tagger = false;
  std::string text;
};

class ModelBundle {
 public:
  ModelBundle();
  ~ModelBundle();
  ModelBundle(const ModelBundle&) = delete;
  ModelBundle& operator=(const ModelBundle&) = delete;

  // Opens `model` for `standard` with `workers` taggers (at least one),
  // each with its cascade model when the model reads that column, and the
  // dictionary and cluster table once for all; taggers of one model file
  // share their remembered answers. The taggers come from `source` (the
  // library's factory in the programs, a stand-in under test). On failure
  // the bundle is empty and `error` says why; a failure is told as the
  // first in worker order, a tagger's before the dictionary's before the
  // clusters' before a cascade's.
  bool load(const std::string& model, int standard, size_t workers,
            const TaggerSource& source, BundleError* error);
  // The same with the library's factory.
  bool load(const std::string& model, int standard, size_t workers,
            BundleError* error);

  bool loaded() const { return !taggers_.empty(); }
  int standard() const { return standard_; }
  const std::string& model() const { return model_; }
  size_t workers() const { return taggers_.size(); }
  Tagger* tagger(size_t k) const { return taggers_[k].get(); }
  // Null when the model reads no cascade column.
  Tagger* cascade(size_t k) const { return cascades_[k].get(); }
  const EntityDictionary& dictionary() const { return dictionary_; }
  const ClusterTable& clusters() const { return clusters_; }

  // A recogniser of worker k's tagger with everything beside it; the
  // bundle must outlive it, and each worker's recogniser serves one thread
  // at a time.
  std::unique_ptr<TextRecogniser> recogniser(size_t k,
                                             TextEncoding encoding) const;

  // recogniseUtf8 (text_recogniser.h) of a whole UTF-8 text with worker
  // k's tagger and everything beside it; one thread at a time a worker.
  bool recogniseUtf8(size_t k, const char* text, size_t size,
                     Utf8Recognition* result) const;

 private:
  void clear();

  int standard_ = kStandardMsra;
  std::string model_;
  std::vector<std::unique_ptr<Tagger> > taggers_;
  std::vector<std::unique_ptr<Tagger> > cascades_;
  EntityDictionary dictionary_;
  ClusterTable clusters_;
};

}  // namespace ORVEL

#endif  // ORVEL_RECOGNISER_MODEL_BUNDLE_H_
