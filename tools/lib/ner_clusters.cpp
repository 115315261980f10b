#include "ner_clusters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <unordered_map>

namespace ORVEL {

ClusterCounts countSequences(const std::vector<std::vector<uint32_t>>& sequences,
                             size_t symbols) {
  ClusterCounts counts;
  counts.unigrams.assign(symbols, 0);
  std::unordered_map<uint64_t, uint64_t> pairs;
  for (const std::vector<uint32_t>& s : sequences) {
    for (size_t k = 0; k < s.size(); ++k) {
      ++counts.unigrams[s[k]];
      if (k + 1 < s.size()) ++pairs[uint64_t{s[k]} << 32 | s[k + 1]];
    }
  }
  counts.bigrams.reserve(pairs.size());
  for (const auto& p : pairs)
    counts.bigrams.push_back({static_cast<uint32_t>(p.first >> 32),
                              static_cast<uint32_t>(p.first), p.second});
  // The hash map's order is not the program's to rely on.
  std::sort(counts.bigrams.begin(), counts.bigrams.end(),
            [](const ClusterCounts::Bigram& x, const ClusterCounts::Bigram& y) {
              return x.left != y.left ? x.left < y.left : x.right < y.right;
            });
  return counts;
}

namespace {

// The window of clusters: slots 0..C, their bigram counts, and for every
// pair of active slots the loss of average mutual information that
// merging them would cost. For pairs c, d the loss is
//   s(c) + s(d) - q(c,d) - q(d,c) - [the terms of c+d with every other
//   cluster, and of c+d with itself]
// with q(x,y) = n(x,y) log(n(x,y) / (n(x) n(y))) and s(x) the sum of the
// terms that involve x; a change elsewhere in the window touches only a
// few of those terms, which is what makes the update O(1) a pair.
class Window {
 public:
  Window(const ClusterCounts& counts, size_t window, size_t threads)
      : counts_(counts), k_(window + 1), threads_(std::max<size_t>(threads, 1)) {
    uint64_t total = 0;
    for (uint64_t n : counts.unigrams) total += n;
    log_.resize(total + 1);
    log_[0] = 0;
    for (uint64_t n = 1; n <= total; ++n) log_[n] = std::log(static_cast<double>(n));
    right_.resize(counts.unigrams.size());
    left_.resize(counts.unigrams.size());
    self_.assign(counts.unigrams.size(), 0);
    for (const ClusterCounts::Bigram& b : counts.bigrams) {
      if (b.left == b.right) {
        self_[b.left] = b.count;
        continue;
      }
      right_[b.left].push_back({b.right, b.count});
      left_[b.right].push_back({b.left, b.count});
    }
    slot_of_.assign(counts.unigrams.size(), -1);
    p_.assign(k_ * k_, 0);
    loss_.assign(k_ * k_, 0);
    u_.assign(k_, 0);
    lu_.assign(k_, 0);
    s_.assign(k_, 0);
    used_.assign(k_, 0);
    members_.resize(k_);
    to_.resize(k_);
    from_.resize(k_);
    to_b_.resize(k_);
    from_b_.resize(k_);
    delta_.resize(k_);
  }

  size_t active() const { return active_.size(); }
  const std::vector<uint32_t>& slots() const { return active_; }
  const std::vector<uint32_t>& members(uint32_t slot) const { return members_[slot]; }

  // Brings symbol w into a free slot as a cluster of its own.
  void add(uint32_t w) {
    uint32_t x = 0;
    while (used_[x]) ++x;
    std::fill(to_.begin(), to_.end(), 0);
    std::fill(from_.begin(), from_.end(), 0);
    for (const Neighbour& r : right_[w])
      if (slot_of_[r.symbol] >= 0) from_[slot_of_[r.symbol]] += r.count;
    for (const Neighbour& l : left_[w])
      if (slot_of_[l.symbol] >= 0) to_[slot_of_[l.symbol]] += l.count;
    const double lx = lg(counts_.unigrams[w]);
    for (uint32_t e : active_)
      delta_[e] = q(to_[e], lu_[e], lx) + q(from_[e], lx, lu_[e]);
    // The pairs' terms with every other cluster gain the newcomer's.
    forPairs([&](uint32_t c, uint32_t d) {
      const double lcd = lg(u_[c] + u_[d]);
      loss_[c * k_ + d] += delta_[c] + delta_[d] - q(to_[c] + to_[d], lcd, lx) -
                           q(from_[c] + from_[d], lx, lcd);
    });
    for (uint32_t e : active_) {
      s_[e] += delta_[e];
      p_[e * k_ + x] = to_[e];
      p_[x * k_ + e] = from_[e];
    }
    p_[x * k_ + x] = self_[w];
    u_[x] = counts_.unigrams[w];
    lu_[x] = lx;
    used_[x] = 1;
    active_.push_back(x);
    slot_of_[w] = static_cast<int>(x);
    members_[x].assign(1, w);
    refresh(x);
  }

  // The active pair (a < b as slots) whose merge loses least; ties to the
  // first in the order of the active list.
  void best(uint32_t* a, uint32_t* b) const {
    double least = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < active_.size(); ++i) {
      for (size_t j = i + 1; j < active_.size(); ++j) {
        const uint32_t c = std::min(active_[i], active_[j]);
        const uint32_t d = std::max(active_[i], active_[j]);
        if (loss_[c * k_ + d] < least) {
          least = loss_[c * k_ + d];
          *a = c;
          *b = d;
        }
      }
    }
  }

  // Merges slot b into slot a.
  void merge(uint32_t a, uint32_t b) {
    for (uint32_t e = 0; e < k_; ++e) {
      to_[e] = p_[e * k_ + a];
      from_[e] = p_[a * k_ + e];
      to_b_[e] = p_[e * k_ + b];
      from_b_[e] = p_[b * k_ + e];
    }
    const double la = lu_[a], lb = lu_[b];
    const uint64_t um = u_[a] + u_[b];
    const double lm = lg(um);
    for (uint32_t e : active_) {
      if (e == a || e == b) continue;
      const double le = lu_[e];
      delta_[e] = q(to_[e] + to_b_[e], le, lm) + q(from_[e] + from_b_[e], lm, le) -
                  q(to_[e], le, la) - q(from_[e], la, le) - q(to_b_[e], le, lb) -
                  q(from_b_[e], lb, le);
    }
    // The other pairs' terms with a and with b become terms with a+b.
    forPairs([&](uint32_t c, uint32_t d) {
      if (c == a || c == b || d == a || d == b) return;
      const double lcd = lg(u_[c] + u_[d]);
      const uint64_t ta = to_[c] + to_[d], fa = from_[c] + from_[d];
      const uint64_t tb = to_b_[c] + to_b_[d], fb = from_b_[c] + from_b_[d];
      loss_[c * k_ + d] += delta_[c] + delta_[d] -
                           (q(ta + tb, lcd, lm) + q(fa + fb, lm, lcd) - q(ta, lcd, la) -
                            q(fa, la, lcd) - q(tb, lcd, lb) - q(fb, lb, lcd));
    });
    const uint64_t self = p_[a * k_ + a] + p_[a * k_ + b] + p_[b * k_ + a] + p_[b * k_ + b];
    for (uint32_t e : active_) {
      if (e == a || e == b) continue;
      s_[e] += delta_[e];
      p_[e * k_ + a] = to_[e] + to_b_[e];
      p_[a * k_ + e] = from_[e] + from_b_[e];
    }
    p_[a * k_ + a] = self;
    for (uint32_t e = 0; e < k_; ++e) p_[e * k_ + b] = p_[b * k_ + e] = 0;
    u_[a] = um;
    lu_[a] = lm;
    u_[b] = 0;
    used_[b] = 0;
    active_.erase(std::find(active_.begin(), active_.end(), b));
    for (uint32_t w : members_[b]) {
      slot_of_[w] = static_cast<int>(a);
      members_[a].push_back(w);
    }
    members_[b].clear();
    refresh(a);
  }

 private:
  struct Neighbour {
    uint32_t symbol;
    uint64_t count;
  };

  double lg(uint64_t n) const { return log_[n]; }
  double q(uint64_t n, double lx, double ly) const {
    return n == 0 ? 0.0 : static_cast<double>(n) * (log_[n] - lx - ly);
  }

  // s(x) and the loss of every pair with x, from scratch.
  void refresh(uint32_t x) {
    const double lx = lu_[x];
    double s = -q(p_[x * k_ + x], lx, lx);
    for (uint32_t e : active_) s += q(p_[x * k_ + e], lx, lu_[e]) + q(p_[e * k_ + x], lu_[e], lx);
    s_[x] = s;
    parallel(active_.size(), [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        const uint32_t e = active_[i];
        if (e == x) continue;
        loss_[std::min(x, e) * k_ + std::max(x, e)] = fresh(x, e);
      }
    });
  }

  double fresh(uint32_t a, uint32_t b) const {
    const double la = lu_[a], lb = lu_[b];
    const double lab = lg(u_[a] + u_[b]);
    double after = q(p_[a * k_ + a] + p_[a * k_ + b] + p_[b * k_ + a] + p_[b * k_ + b], lab, lab);
    for (uint32_t e : active_) {
      if (e == a || e == b) continue;
      after += q(p_[a * k_ + e] + p_[b * k_ + e], lab, lu_[e]) +
               q(p_[e * k_ + a] + p_[e * k_ + b], lu_[e], lab);
    }
    return s_[a] + s_[b] - q(p_[a * k_ + b], la, lb) - q(p_[b * k_ + a], lb, la) - after;
  }

  // Calls f(c, d), c < d as slots, for every pair of active slots; the
  // rows go to the threads in runs of about equal pair counts.
  template <class F>
  void forPairs(F f) {
    const size_t n = active_.size();
    const auto rows = [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i)
        for (size_t j = i + 1; j < n; ++j)
          f(std::min(active_[i], active_[j]), std::max(active_[i], active_[j]));
    };
    if (threads_ == 1 || n < 64) {
      rows(0, n);
      return;
    }
    std::vector<size_t> cuts(1, 0);
    const size_t pairs = n * (n - 1) / 2;
    size_t seen = 0;
    for (size_t i = 0; i < n && cuts.size() < threads_; ++i) {
      seen += n - 1 - i;
      if (seen * threads_ >= pairs * cuts.size()) cuts.push_back(i + 1);
    }
    cuts.push_back(n);
    std::vector<std::thread> workers;
    for (size_t t = 0; t + 1 < cuts.size(); ++t)
      if (cuts[t] < cuts[t + 1]) workers.emplace_back(rows, cuts[t], cuts[t + 1]);
    for (std::thread& w : workers) w.join();
  }

  template <class F>
  void parallel(size_t n, F f) {
    if (threads_ == 1 || n < 256) {
      f(0, n);
      return;
    }
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads_; ++t)
      workers.emplace_back(f, n * t / threads_, n * (t + 1) / threads_);
    for (std::thread& w : workers) w.join();
  }

  const ClusterCounts& counts_;
  const size_t k_;
  const size_t threads_;
  std::vector<double> log_;  // of every count up to the total
  std::vector<std::vector<Neighbour>> right_, left_;
  std::vector<uint64_t> self_;
  std::vector<int> slot_of_;
  std::vector<uint64_t> p_;  // p_[x * k_ + y]: bigrams x y
  std::vector<double> loss_;  // loss_[c * k_ + d], c < d
  std::vector<uint64_t> u_;
  std::vector<double> lu_;
  std::vector<double> s_;
  std::vector<char> used_;
  std::vector<uint32_t> active_;
  std::vector<std::vector<uint32_t>> members_;
  std::vector<uint64_t> to_, from_, to_b_, from_b_;
  std::vector<double> delta_;
};

}  // namespace

std::vector<std::string> brownClusters(const ClusterCounts& counts,
                                       size_t window, size_t threads) {
  window = std::max<size_t>(window, 2);
  std::vector<uint32_t> order;
  for (uint32_t w = 0; w < counts.unigrams.size(); ++w)
    if (counts.unigrams[w] != 0) order.push_back(w);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    return counts.unigrams[x] > counts.unigrams[y];
  });
  std::vector<std::string> paths(counts.unigrams.size());
  if (order.empty()) return paths;
  Window clusters(counts, window, threads);
  uint32_t a = 0, b = 0;
  for (uint32_t w : order) {
    clusters.add(w);
    if (clusters.active() > window) {
      clusters.best(&a, &b);
      clusters.merge(a, b);
    }
  }
  // The clusters left are the tree's leaves; its inner nodes follow them.
  const std::vector<uint32_t> leaves = clusters.slots();
  std::vector<std::vector<uint32_t>> leaf_members;
  std::vector<size_t> node_of(window + 1, 0);
  for (size_t i = 0; i < leaves.size(); ++i) {
    node_of[leaves[i]] = i;
    leaf_members.push_back(clusters.members(leaves[i]));
  }
  std::vector<std::pair<size_t, size_t>> children;  // of node leaves.size() + i
  while (clusters.active() > 1) {
    clusters.best(&a, &b);
    children.push_back({node_of[a], node_of[b]});
    node_of[a] = leaves.size() + children.size() - 1;
    clusters.merge(a, b);
  }
  std::vector<std::string> node_path(leaves.size() + children.size());
  for (size_t i = children.size(); i-- > 0;) {
    const std::string& path = node_path[leaves.size() + i];
    node_path[children[i].first] = path + "0";
    node_path[children[i].second] = path + "1";
  }
  // A text of one cluster still gives its symbols a path.
  if (leaves.size() == 1) node_path[0] = "0";
  for (size_t i = 0; i < leaves.size(); ++i)
    for (uint32_t w : leaf_members[i]) paths[w] = node_path[i];
  return paths;
}

}  // namespace ORVEL
