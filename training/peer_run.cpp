/*
 * Turns the separate shares of several training processes into one run with the same labels,
 * feature ids, sentence order and sums everywhere. The exchanging functions pack local data into
 * bytes or integers, pass it through gather() or sum(), and then each process repeats the same
 * computation on the same input. placeShare() must come before mergeDictionaries() and runOrder(),
 * which both compare the places it makes run-wide. runObjective() in turn needs the order that
 * runOrder() returns.
 */
#include "training/peer_run.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>

namespace ORVEL {
namespace {

// Copies the raw bytes without padding or conversion, so T must be a plain type whose width and
// byte order the processes share.
template <class T>
void append(std::string* out, T value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Reads the records append() wrote; false once past the end.
class Reader {
 public:
  // Keeps bare pointers into `bytes`, which must outlive the reader and stay unchanged.
  explicit Reader(const std::string& bytes)
      : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  template <class T>
  bool get(T* value) {
    // A short read consumes nothing. The copy goes through memcpy because keys of any length
    // precede the numbers, which may therefore be unaligned.
    if (static_cast<size_t>(end_ - p_) < sizeof(T)) return false;
    std::memcpy(value, p_, sizeof(T));
    p_ += sizeof(T);
    return true;
  }
  bool get(std::string* text, size_t size) {
    if (static_cast<size_t>(end_ - p_) < size) return false;
    text->assign(p_, size);
    p_ += size;
    return true;
  }
  bool done() const { return p_ == end_; }

 private:
  const char* p_;
  const char* end_;
};

}  // namespace

std::string shareFileName(const std::string& pattern, DataShare share,
                          size_t rank) {
  if (share != DataShare::kOwnFile) return pattern;
  std::string name;
  const std::string r = std::to_string(rank);
  for (size_t i = 0; i < pattern.size(); ++i) {
    // For rank 3, "part-%r" becomes "part-3". compare() stops at the end of the string, so a final
    // lone '%' does not match and is copied as it is.
    if (pattern.compare(i, 2, "%r") == 0) {
      name += r;
      ++i;
    } else {
      name += pattern[i];
    }
  }
  return name;
}

EncoderFeatureIndex::TagSetAgreement agreeOnTagSet(TrainingPeers* peers) {
  return [peers](std::vector<std::string>* labels,
                 uint32_t* columns) -> std::string {
    std::string mine;
    // The message is the column count in raw bytes, then each label closed by a zero byte, so no
    // label may contain one.
    append(&mine, *columns);
    for (const std::string& label : *labels) {
      mine += label;
      mine += '\0';
    }
    const std::vector<std::string> all = peers->gather(mine);
    std::set<std::string> merged;
    uint32_t agreed = 0;
    size_t agreed_rank = 0;
    for (size_t r = 0; r < all.size(); ++r) {
      uint32_t theirs = 0;
      std::memcpy(&theirs, all[r].data(), sizeof(theirs));
      // A process whose file has no token row has no say in the columns.
      if (theirs != 0 && agreed != 0 && theirs != agreed)
        return "inconsistent column size: " + std::to_string(agreed) +
               " columns at rank " + std::to_string(agreed_rank) + ", " +
               std::to_string(theirs) + " at rank " + std::to_string(r);
      if (theirs != 0 && agreed == 0) {
        agreed = theirs;
        agreed_rank = r;
      }
      const char* p = all[r].data() + sizeof(theirs);
      const char* end = all[r].data() + all[r].size();
      while (p < end) {
        const std::string label(p);
        p += label.size() + 1;
        merged.insert(label);
      }
    }
    if (merged.size() > kMaxLabelCount)
      return "more than " + std::to_string(kMaxLabelCount) +
             " distinct labels in the training files";
    // The set is sorted and free of duplicates: ranks holding {B, A} and {C, A} all end with A, B,
    // C and so number the labels alike.
    labels->assign(merged.begin(), merged.end());
    *columns = agreed;
    return std::string();
  };
}

void placeShare(TrainingPeers* peers, DataShare share, SentenceShare* mine) {
  if (share != DataShare::kOwnFile) return;
  // Offsets come from the sentences read, not those kept, because the places count both. With 5, 3
  // and 4 read, rank 2 adds 8. A second call would shift the places again.
  const std::vector<std::string> all = peers->gather(toBytes(&mine->read, 1));
  uint64_t offset = 0;
  for (size_t r = 0; r < peers->rank(); ++r)
    offset += fromBytes<uint64_t>(all[r]).at(0);
  for (uint64_t& i : mine->index) i += offset;
}

bool mergeDictionaries(TrainingPeers* peers, const SentenceShare& mine,
                       EncoderFeatureIndex* index, std::string* error) {
  typedef EncoderFeatureIndex::Dictionary Dictionary;
  std::vector<std::string> all;
  {
    std::string bytes;
    for (const auto& entry : index->dictionary()) {
      const uint32_t id = static_cast<uint32_t>(entry.second.first);
      // Finds the sentence that introduced the id. With idEnd {4, 4, 9}, id 4 gives k = 2, since
      // sentence 1 added no ids.
      const size_t k = static_cast<size_t>(
          std::upper_bound(mine.idEnd.begin(), mine.idEnd.end(), id) -
          mine.idEnd.begin());
      append(&bytes, static_cast<uint32_t>(entry.first.size()));
      bytes += entry.first;
      // An id that no kept sentence accounts for gets the largest place and sorts behind the
      // others. The fields must be written in the order the loop below reads them.
      append(&bytes, k < mine.index.size() ? mine.index[k] : UINT64_MAX);
      append(&bytes, id);
      append(&bytes, entry.second.second);
    }
    all = peers->gather(bytes);
  }

  // Where each feature is first used: the sentence's run-wide place, then
  // the id its process gave it (ids grow in the order of use).
  struct First {
    uint64_t sentence;
    uint32_t id;
    Dictionary::iterator entry;
  };
  Dictionary merged;
  std::vector<First> firsts;
  for (std::string& part : all) {
    Reader in(part);
    std::string key;
    uint32_t size = 0;
    while (in.get(&size)) {
      uint64_t sentence = 0;
      uint32_t id = 0;
      unsigned int count = 0;
      if (!in.get(&key, size) || !in.get(&sentence) || !in.get(&id) ||
          !in.get(&count)) {
        *error = "damaged feature dictionary exchange";
        return false;
      }
      Dictionary::iterator it = merged.lower_bound(key);
      if (it != merged.end() && it->first == key) {
        // While parts are being merged, the entry's first number is an index into `firsts`, not
        // yet a feature id.
        it->second.second += count;
        First& f = firsts[static_cast<size_t>(it->second.first)];
        // Keeps the earliest use, whichever process reported it, so the numbering does not depend
        // on which part is read first.
        if (std::tie(sentence, id) < std::tie(f.sentence, f.id)) {
          f.sentence = sentence;
          f.id = id;
        }
        continue;
      }
      it = merged.emplace_hint(
          it, key, std::make_pair(static_cast<int>(firsts.size()), count));
      firsts.push_back(First{sentence, id, it});
    }
    std::string().swap(part);
  }
  std::sort(firsts.begin(), firsts.end(), [](const First& a, const First& b) {
    return std::tie(a.sentence, a.id) < std::tie(b.sentence, b.id);
  });
  // Counted in 64 bits so that the limit is tested before the sum can wrap. Each feature takes a
  // run of idSpan() ids: spans 3, 9 and 3 give ids 0, 3 and 12 and a total of 15.
  uint64_t next = 0;
  for (const First& f : firsts) {
    f.entry->second.first = static_cast<int>(next);
    next += index->idSpan(f.entry->first.c_str());
    if (next > kMaxWeightCount) {
      *error = "too many features: the weights of " +
               std::to_string(index->ysize()) + " labels pass the limit of " +
               std::to_string(kMaxWeightCount) +
               " weights; use fewer templates or labels";
      return false;
    }
  }
  std::vector<First>().swap(firsts);

  // Maps this process's old first ids to the run's, and ids inside a feature's span stay -1. It
  // has to be filled while the index still holds the old dictionary. Each lookup succeeds because
  // the process's own entries were part of the exchange.
  std::vector<int> old2new(index->size(), -1);
  for (const auto& entry : index->dictionary())
    old2new[static_cast<size_t>(entry.second.first)] =
        merged.find(entry.first)->second.first;
  index->adoptDictionary(&merged, static_cast<uint32_t>(next), old2new);
  return true;
}

std::vector<std::pair<uint32_t, uint32_t> > runOrder(
    TrainingPeers* peers, const SentenceShare& mine) {
  const std::vector<std::string> all =
      peers->gather(toBytes(mine.index.data(), mine.index.size()));
  // Sorting by place first interleaves the processes again: places {0, 2} at rank 0 and {1, 3} at
  // rank 1 give (0,0), (1,0), (0,1), (1,1).
  std::vector<std::tuple<uint64_t, uint32_t, uint32_t> > places;
  for (size_t r = 0; r < all.size(); ++r) {
    const std::vector<uint64_t> theirs = fromBytes<uint64_t>(all[r]);
    for (size_t k = 0; k < theirs.size(); ++k)
      places.emplace_back(theirs[k], static_cast<uint32_t>(r),
                          static_cast<uint32_t>(k));
  }
  std::sort(places.begin(), places.end());
  std::vector<std::pair<uint32_t, uint32_t> > order;
  order.reserve(places.size());
  for (const auto& p : places)
    order.emplace_back(std::get<1>(p), std::get<2>(p));
  return order;
}

double runObjective(TrainingPeers* peers,
                    const std::vector<std::pair<uint32_t, uint32_t> >& order,
                    const std::vector<double>& mine) {
  const std::vector<std::string> all =
      peers->gather(toBytes(mine.data(), mine.size()));
  std::vector<std::vector<double> > parts;
  parts.reserve(all.size());
  for (const std::string& bytes : all) parts.push_back(fromBytes<double>(bytes));
  double sum = 0.0;
  // Floating-point addition rounds, so adding up one subtotal per process could change the last
  // bits. `mine` must hold one value per kept sentence, or these positions miss.
  for (const auto& place : order) sum += parts[place.first][place.second];
  return sum;
}

void sumAcross(TrainingPeers* peers, double* total, size_t n, double shift) {
  // The scale is a power of two, so scaling by it does not round the totals. A shift of 1.5 * 2^20
  // gives scale 2^32 and spacing 2^-32. The shift must be finite and non-zero.
  const double scale = std::ldexp(1.0, 52 - std::ilogb(shift));
  const double spacing = 1.0 / scale;
  const double limit = std::ldexp(1.0, 62);
  const size_t kPart = size_t(1) << 20;
  // One slot more than the values, for the stray count. Working in parts bounds the buffer: n =
  // 2500000 takes three exchanges, of 1048576, 1048576 and 402848 values.
  std::vector<int64_t> part(std::min(n, kPart) + 1);
  for (size_t begin = 0; begin < n; begin += kPart) {
    const size_t count = std::min(kPart, n - begin);
    int64_t astray = 0;
    for (size_t i = 0; i < count; ++i) {
      const double v = total[begin + i] * scale;
      // Infinities fail this test as well. The bound keeps the cast within int64_t, where an
      // out-of-range conversion would be undefined.
      const bool fits = std::fabs(v) < limit;  // false for NaN too
      part[i] = fits ? static_cast<int64_t>(v) : 0;
      astray += fits ? 0 : 1;
    }
    // Sent in the same exchange as the values, so all processes see the same count and take the
    // same branch below.
    part[count] = astray;
    peers->sum(part.data(), count + 1);
    for (size_t i = 0; i < count; ++i)
      total[begin + i] = part[count] != 0
                             ? std::numeric_limits<double>::quiet_NaN()
                             : static_cast<double>(part[i]) * spacing;
  }
}

}  // namespace ORVEL
