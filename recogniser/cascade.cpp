#include "recogniser/cascade.h"

#include <cstring>

#include "features/feature_index.h"
#include "orvel/tagger.h"
#include "recogniser/side_files.h"
#include "recogniser/text_recogniser.h"
#include "tagger/tagger_internal.h"

namespace ORVEL {

bool readsCascadeColumn(const Tagger& tagger) {
  // The cluster columns come after it, so a model may read those alone.
  if (const FeatureIndex* index = featureIndexOf(tagger))
    return index->readsColumn(kCascadeColumn);
  return evidenceColumnsRead(tagger) >= kCascadeColumn;
}

bool openCascade(const std::string& path, std::unique_ptr<Tagger>* cascade,
                 std::string* why) {
  std::string option = "--model=" + path;
  char program[] = "mivolo";
  char* argv[] = {program, &option[0]};
  cascade->reset(createTagger(2, argv));
  if (!*cascade) {
    *why = std::string("cannot open the cascade model ") + path + ": " +
           getTaggerError();
    return false;
  }
  // Its rows are the folded character alone; a model of more columns
  // would fail on the first sentence.
  if ((*cascade)->xsize() != 1) {
    *why = "the cascade model " + path + " reads " +
           std::to_string((*cascade)->xsize()) +
           " columns; a cascade model reads one, the folded character";
    cascade->reset();
    return false;
  }
  return true;
}

bool cascadeLabelsFit(const Tagger& model, const Tagger& cascade,
                      const std::string& path, std::string* why) {
  FeatureIndex* index = decoderFeatureIndexOf(model);
  if (index == nullptr) return true;
  // Templates that read the cascade column alone, "PREFIX%x[ROW,9]": their
  // features are the prefix and a label the cascade model gave in
  // training, and the most common labels survive any cut-off.
  const std::string macro_end = "," + std::to_string(kCascadeColumn) + "]";
  bool asked = false;
  for (const std::string& t : index->unigram_templates()) {
    const size_t at = t.find("%x[");
    if (at == std::string::npos || t.find("%x[", at + 1) != std::string::npos ||
        t.size() < macro_end.size() ||
        t.compare(t.size() - macro_end.size(), macro_end.size(), macro_end) != 0)
      continue;
    asked = true;
    const std::string prefix = t.substr(0, at);
    for (size_t y = 0; y < cascade.ysize(); ++y)
      if (index->featureId((prefix + cascade.yname(y)).c_str()) >= 0) return true;
  }
  if (!asked) return true;
  std::string labels;
  for (size_t y = 0; y < cascade.ysize() && y < 8; ++y)
    labels += std::string(y != 0 ? " " : "") + cascade.yname(y);
  *why = path + ": not the cascade model the model was trained with: none of its labels (" +
         labels + (cascade.ysize() > 8 ? " ..." : "") + ") is one the model saw in its cascade column";
  return false;
}

bool loadModelCascade(const Tagger& tagger, const std::string& model,
                      std::unique_ptr<Tagger>* cascade, std::string* why,
                      const SideManifest* manifest) {
  cascade->reset();
  if (!readsCascadeColumn(tagger)) return true;
  const std::string path = model + sideSuffix(kSideCascade);
  if (!openCascade(path, cascade, why)) return false;
  if ((manifest != nullptr && !checkCascadeFile(model, *manifest, why)) ||
      !cascadeLabelsFit(tagger, **cascade, path, why)) {
    cascade->reset();
    return false;
  }
  return true;
}

std::string cascadeToken(const EvidenceBuilder& evidence, size_t k) {
  size_t length = 0;
  const char* text = evidence.columnText(k, kFoldedColumn, &length);
  // A row is cut at blanks and ends at a NUL: a character holding one
  // reads "1", as an empty evidence column does.
  return wholeColumn(text, length) ? std::string(text, length)
                                   : std::string("1");
}

bool labelCascade(Tagger* cascade, size_t n, EvidenceBuilder* evidence) {
  if (cascade == nullptr) return false;
  cascade->clear();
  // A whole token is handed over as it is, not written and cut again.
  const RowInput rows(cascade);
  for (size_t k = 0; k < n; ++k) {
    size_t length = 0;
    const char* text = evidence->columnText(k, kFoldedColumn, &length);
    if (!rows.empty() && wholeColumn(text, length)) {
      const char* column = length == 1
                               ? byteText(static_cast<unsigned char>(text[0]))
                               : rows.copyText(text, length);
      if (column != nullptr && rows.addParts(&column, 1)) continue;
    }
    if (!cascade->add(cascadeToken(*evidence, k).c_str())) return false;
  }
  if (!cascade->parse()) return false;
  for (size_t k = 0; k < n; ++k) {
    const char* name = cascade->yname(cascade->y(k));
    evidence->setCascadeLabel(k, name, std::strlen(name));
  }
  return true;
}

}  // namespace ORVEL
