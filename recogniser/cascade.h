// The cascade column of the recogniser's rows (column kCascadeColumn of
// features/evidence.h): before a sentence is labelled, a second model, the
// cascade model, tags its width-folded characters, and its label for each
// character becomes that column. The cascade model learnt names from
// another corpus's annotation (the segmented 1998 corpus's person, place
// and organisation words, tools/build-ner-models), so it brings evidence
// the training set lacks; the recogniser's model learns how far to trust it.
//
// The cascade model reads one column, the folded character, and lives
// beside the recogniser's model as MODEL.cascade. The same code labels the
// training file's sentences (tools/ner-corpus) and mivolo's.
#ifndef ORVEL_RECOGNISER_CASCADE_H_
#define ORVEL_RECOGNISER_CASCADE_H_

#include <cstddef>
#include <memory>
#include <string>

#include "features/evidence.h"

namespace ORVEL {

class Tagger;
struct SideManifest;

// Whether a model's features read the cascade column.
bool readsCascadeColumn(const Tagger& tagger);

// Opens the cascade model at `path`, which must read one column. False
// with the reason in `why`.
bool openCascade(const std::string& path, std::unique_ptr<Tagger>* cascade,
                 std::string* why);

// Opens MODEL.cascade, the cascade model of the recogniser's `model`,
// when `tagger` (that model) reads the cascade column; leaves `cascade`
// empty and succeeds for a model that does not. With a manifest
// (side_files.h) the file must also be the one recorded there, which
// reads it whole; its labels must fit the model (cascadeLabelsFit). False with the reason in `why`.
bool loadModelCascade(const Tagger& tagger, const std::string& model,
                      std::unique_ptr<Tagger>* cascade, std::string* why,
                      const SideManifest* manifest = nullptr);

// Whether `cascade` can be the cascade model `model` was trained with:
// when the model has templates that read the cascade column alone, some
// label of the cascade model must be among the values those features
// hold. True when nothing can be told. False with the reason in `why`,
// naming `path`.
bool cascadeLabelsFit(const Tagger& model, const Tagger& cascade,
                      const std::string& path, std::string* why);

// The cascade model's row for character k of the evidence's last build:
// its folded form, or "1" when that is empty or holds a blank, a tab or a
// NUL (a row would be cut there). The cascade model's training file is
// written with the same rows.
std::string cascadeToken(const EvidenceBuilder& evidence, size_t k);

// Tags the n characters of the evidence's last build with `cascade` and
// sets their cascade column to its labels (names owned by the tagger).
// False when the tagger fails; the column then stays "0".
bool labelCascade(Tagger* cascade, size_t n, EvidenceBuilder* evidence);

}  // namespace ORVEL

#endif  // ORVEL_RECOGNISER_CASCADE_H_
