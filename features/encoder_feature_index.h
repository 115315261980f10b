// The trainer's feature index: the dictionary of every feature string met
// in the training data, with its id and frequency, the label set and the
// template lines; and the writers of the binary and the text model.
#ifndef ORVEL_FEATURES_ENCODER_FEATURE_INDEX_H_
#define ORVEL_FEATURES_ENCODER_FEATURE_INDEX_H_

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "features/feature_index.h"

namespace ORVEL {

class EncoderFeatureIndex : public FeatureIndex {
 public:
  // Feature string -> (id, frequency). std::string orders its bytes as
  // unsigned values, a prefix before its extensions, which is the order
  // the trie construction wants.
  typedef std::map<std::string, std::pair<int, unsigned int>, std::less<> >
      Dictionary;

  EncoderFeatureIndex();
  ~EncoderFeatureIndex() override;

  // Id of a feature string, registering it first when it is new: a string
  // beginning with "U" reserves one id per label, any other one per label
  // pair. Counts every call in the string's frequency. -1 only once the
  // weights would pass kMaxWeightCount (full() then tells so), or when
  // frozen: then a known string's id without counting, -1 for a new one.
  int featureId(const char* key) override;

  // True once a feature was refused because the weight count would pass
  // kMaxWeightCount; what() names the limit.
  bool full() const { return full_; }

  // Fixes the dictionary, so that sentences read from now on (held-out
  // data) use the trained features and add none.
  void freeze() {
    frozen_ = true;
    forgetSeen();
  }

  // Reads the template file, then the label set and column count of the
  // training file. False, with the reason in what(), when a file cannot
  // be opened, a row has another column count than the first, or a line
  // is too long to be read (8192 bytes or more).
  bool open(const char* templfile, const char* trainfile) override;

  // From then on open() takes the label set and column count as `agree`
  // makes them from the training file's (a run over several processes
  // makes them the same on all); it returns the reason when they cannot
  // agree, else "".
  typedef std::function<std::string(std::vector<std::string>* labels,
                                    uint32_t* columns)>
      TagSetAgreement;
  void setTagSetAgreement(TagSetAgreement agree) {
    agree_ = std::move(agree);
  }

  // Replaces the dictionary by `merged`, whose ids span `maxid` weights,
  // and renumbers the cached id lists by old2new (an old id to its new
  // one, -1 for none): the sentences read keep their features under the
  // merged ids.
  void adoptDictionary(Dictionary* merged, uint32_t maxid,
                       const std::vector<int>& old2new);

  // Ids a new string reserves: one per label or one per label pair.
  size_t idSpan(const char* key) const;

  // The trainer keeps every sentence's feature lists for the whole run.
  void clear() override {}

  // Drops the features seen fewer than `freq` times and renumbers the
  // rest, the cached id lists included: the most frequent first (ties in
  // dictionary order), so that training finds the weights it touches most
  // together. A freq of 0 or 1 keeps everything as it is.
  void shrink(size_t freq);

  // Renumbers the features in dictionary order, the order of the model
  // file, moving the weights at weights_ with them; nothing to do unless
  // shrink() numbered them by frequency. The cached id lists are not
  // renumbered: they serve training only, which is over.
  void restoreDictionaryOrder();

  // Drops every feature whose weights are all zero as the model stores
  // them (rounded to 32 bits), and one whose block of weights does not fit
  // (the decoder counts it absent), then renumbers the rest densely in the
  // order of their ids, moving their weights to the front of weights_
  // (features whose blocks overlap, as a text model may give them, go on
  // sharing them). A missing feature adds nothing to a cost, as a zero
  // weight does, so the model written afterwards tags exactly as the full
  // one. When no feature has a weight the first one stays, so that the
  // model keeps a trie and its text model converts back (with no feature
  // whose block fits, nothing changes). For after training: the cached id
  // lists keep the old ids. Gives the number of features kept.
  size_t prune();

  // Writes the binary model to `filename` and, when `textmodelfile` is
  // set, the text model to `filename` + ".txt", from weights_. Each file
  // is written under a temporary name beside it and renamed into place
  // only when complete, so a failed save leaves an existing model alone.
  // False, with the reason in what(), on any failure.
  bool save(const char* filename, bool textmodelfile);

  // Reads a text model into this freshly constructed index and saves it
  // as a binary model to `binaryfilename`; with `prune`, only the features
  // that prune() keeps.
  bool convert(const char* textfilename, const char* binaryfilename,
               bool prune = false);

  const Dictionary& dictionary() const { return dictionary_; }

 private:
  bool openTemplate(const char* filename);
  bool openTagSet(const char* filename);
  bool writeBinary(const char* filename);
  bool writeText(const std::string& filename);
  // Drops seen_ and gives its memory back before training allocates.
  void forgetSeen();

  typedef std::pmr::unordered_map<std::string_view, Dictionary::iterator>
      SeenMap;

  Dictionary dictionary_;
  // The entries met while reading, by their bytes: most calls find a
  // string met before, and a hash probe costs far less than the map's
  // dozen and more string comparisons. Only a shortcut into dictionary_,
  // whose order (the ids, the trie) stays the same; dropped before
  // anything is erased from it. Its nodes come from blocks of their own,
  // so that dropping it returns them whole rather than leaving holes
  // between the dictionary's nodes.
  std::unique_ptr<std::pmr::monotonic_buffer_resource> seen_memory_;
  std::unique_ptr<SeenMap> seen_;
  TagSetAgreement agree_;
  bool full_ = false;
  bool frozen_ = false;
  bool frequency_order_ = false;  // see shrink()
};

}  // namespace ORVEL

#endif  // ORVEL_FEATURES_ENCODER_FEATURE_INDEX_H_
