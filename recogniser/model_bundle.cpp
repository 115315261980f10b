#include "recogniser/model_bundle.h"

#include <sys/stat.h>

#include <cstdlib>
#include <utility>

#include "orvel/tagger.h"
#include "recogniser/cascade.h"
#include "recogniser/side_files.h"
#include "support/thread.h"
#include "tagger/tagger_internal.h"

namespace ORVEL {

std::string modelFileName(int standard) {
  const char* id = standardId(standard);
  return std::string("model-") + (id != nullptr ? id : "") + "3ne";
}

std::string modelPathIn(const std::string& dir, int standard) {
  if (dir.empty()) return modelFileName(standard);
  std::string path = dir;
  if (path.back() != '/') path += '/';
  return path + modelFileName(standard);
}

std::string modelDirectory(const std::string& given) {
  if (!given.empty()) return given;
  const char* env = std::getenv("ORVEL_MODEL_DIR");
  return env != nullptr ? std::string(env) : std::string();
}

namespace {

Tagger* createFrom(const TaggerSource& source, const std::string& model) {
  if (source.createFor) return source.createFor(model);
  if (!source.create) return nullptr;
  const std::string options = "-m " + model;
  return source.create(options.c_str());
}

TaggerSource librarySource() {
  TaggerSource source;
  source.createFor = [](const std::string& path) {
    std::string program = "orvel";
    std::string option = "-m";
    std::string value = path;
    char* argv[] = {&program[0], &option[0], &value[0]};
    return createTagger(3, argv);
  };
  source.lastError = [] { return getTaggerError(); };
  return source;
}

}  // namespace

ModelBundle::ModelBundle() = default;
ModelBundle::~ModelBundle() = default;

void ModelBundle::clear() {
  cascades_.clear();
  taggers_.clear();
  dictionary_ = EntityDictionary();
  clusters_ = ClusterTable();
  model_.clear();
}

bool ModelBundle::load(const std::string& model, int standard, size_t workers,
                       BundleError* error) {
  return load(model, standard, workers, librarySource(), error);
}

bool ModelBundle::load(const std::string& model, int standard, size_t workers,
                       const TaggerSource& source, BundleError* error) {
  clear();
  if (workers == 0) workers = 1;
  // What the side files must be, when the build recorded it; a broken
  // manifest is told after the taggers' failures, as a side file's is.
  SideManifest manifest;
  std::string manifest_why;
  const bool manifest_read = readSideManifest(model, &manifest, &manifest_why);
  // Opening a model reads all of it, so the workers open theirs side by
  // side, and the first reads the clusters after its own. With several
  // workers one more reads the dictionary meanwhile, before it is known
  // whether the model reads it: a model that does not is given none, and
  // then a dictionary that could not be read fails nothing.
  std::vector<std::unique_ptr<Tagger> > taggers(workers);
  std::vector<std::unique_ptr<Tagger> > cascades(workers);
  std::vector<std::string> create_errors(workers);
  std::vector<std::string> cascade_errors(workers);
  std::vector<char> cascade_failed(workers, 0);
  EntityDictionary dictionary;
  ClusterTable clusters;
  std::string why;
  bool dictionary_loaded = false;
  std::string clusters_why;
  bool clusters_loaded = false;
  const size_t dictionary_task = workers;
  // Only a plain file is read ahead: one that is not (a pipe, say) is read
  // when the model is known to need it, as with one worker.
  struct stat dictionary_stat;
  const bool early_dictionary =
      manifest_read && workers > 1 && ::stat((model + ".dict").c_str(), &dictionary_stat) == 0 &&
      S_ISREG(dictionary_stat.st_mode);
  bool early_loaded = false;
  std::string early_why;
  runEach(dictionary_task + (early_dictionary ? 1 : 0), [&](size_t k) {
    if (k == dictionary_task) {
      early_loaded =
          loadDictionaryOf(model, standard, &dictionary, &early_why, &manifest);
      return;
    }
    taggers[k].reset(createFrom(source, model));
    if (!taggers[k]) {
      const char* reason = source.lastError ? source.lastError() : nullptr;
      create_errors[k] = reason != nullptr ? reason : "";
      return;
    }
    if (!manifest_read) return;
    if (k == 0) {
      if (!early_dictionary)
        dictionary_loaded = loadModelDictionary(
            *taggers[0], model, standard, &dictionary, &why, &manifest);
      clusters_loaded = loadModelClusters(*taggers[0], model, &clusters,
                                          &clusters_why, &manifest);
    }
    // One worker checks the cascade file against the manifest for all.
    cascade_failed[k] = !loadModelCascade(*taggers[k], model, &cascades[k],
                                          &cascade_errors[k],
                                          k == 0 ? &manifest : nullptr);
  });
  if (early_dictionary && taggers[0]) {
    if (readsModelDictionary(*taggers[0])) {
      dictionary_loaded =
          early_loaded &&
          checkDictionaryHeld(*taggers[0], model, dictionary, &early_why);
      why = early_why;
    } else {
      dictionary = EntityDictionary();
      dictionary_loaded = true;
    }
  }
  for (size_t k = 0; k < workers; ++k) {
    if (!taggers[k]) {
      error->tagger = true;
      error->text = create_errors[k];
      return false;
    }
  }
  error->tagger = false;
  if (!manifest_read) {
    error->text = manifest_why;
    return false;
  }
  if (!dictionary_loaded || !clusters_loaded) {
    error->text = dictionary_loaded ? clusters_why : why;
    return false;
  }
  for (size_t k = 0; k < workers; ++k) {
    if (cascade_failed[k]) {
      error->text = cascade_errors[k];
      return false;
    }
  }
  // The workers' taggers of one model remember their answers together,
  // and so do their cascade models'.
  for (size_t w = 1; w < workers; ++w) {
    for (auto* set : {&taggers, &cascades})
      shareAnswers((*set)[w].get(), (*set)[0].get());
  }
  standard_ = standard;
  model_ = model;
  taggers_ = std::move(taggers);
  cascades_ = std::move(cascades);
  dictionary_ = std::move(dictionary);
  clusters_ = std::move(clusters);
  return true;
}

std::unique_ptr<TextRecogniser> ModelBundle::recogniser(
    size_t k, TextEncoding encoding) const {
  return std::unique_ptr<TextRecogniser>(
      new TextRecogniser(taggers_[k].get(), standard_, encoding, &dictionary_,
                         cascades_[k].get(), &clusters_));
}

bool ModelBundle::recogniseUtf8(size_t k, const char* text, size_t size,
                                Utf8Recognition* result) const {
  return ORVEL::recogniseUtf8(taggers_[k].get(), standard_, text, size, result,
                              &dictionary_, cascades_[k].get(), &clusters_);
}

}  // namespace ORVEL
