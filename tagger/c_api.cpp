// The plain-function interface: a handle record around a Tagger, and one
// forwarder per slot that checks the handle and its pointer arguments
// first. No exception leaves these functions; C callers could not catch
// it.
#include "orvel/orvel.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "orvel/tagger.h"
#include "support/param.h"
#include "tagger/tagger_impl.h"

// The handle owns its tagger: orvel_new creates both, and orvel_destroy deletes both. The fields
// have no initial values, so neither may be read until orvel_new has set them.
struct orvel_handle {
  int32_t marker;
  ORVEL::Tagger* tagger;
};

namespace {

// Set in a live handle only; anything else is not one of ours.
const int32_t kHandleMarker = 113212;

const char kInvalidHandle[] = "first argment seems to be invalid";

// One text for the whole process, used when there is no live handle whose tagger could hold the
// message. Each new failure replaces it, and the pointer orvel_strerror returns from it is good
// only until the next write.
std::string& interfaceError() {
  static std::string text;
  return text;
}

// The handles orvel_new gave out and orvel_destroy has not released. A
// freed record cannot be told from a live one by reading it (its memory
// may hold anything, or another record), so a handle is live only when it
// is in this set.
struct LiveHandles {
  // Guards `handles` for every insert, erase and lookup.
  std::mutex lock;
  std::unordered_set<const orvel_t*> handles;
};

LiveHandles& liveHandles() {
  static LiveHandles* live = new LiveHandles;  // never destroyed: handles
                                               // may outlive static objects
  return *live;
}

// Membership is tested first, so the marker is read only from a record known to be live. The lock
// covers this test alone and is free again when the tagger runs: a handle must not be destroyed
// while another thread is still inside a call on it.
bool valid(const orvel_t* orvel) {
  if (!orvel) return false;
  LiveHandles& live = liveHandles();
  std::lock_guard<std::mutex> hold(live.lock);
  return live.handles.count(orvel) != 0 && orvel->marker == kHandleMarker;
}

// Every handle's tagger comes from createTagger, whose only
// implementation is TaggerImpl.
ORVEL::TaggerImpl* impl(ORVEL::Tagger* t) {
  return static_cast<ORVEL::TaggerImpl*>(t);
}

// Runs `call` on the handle's tagger, or records the failure and gives
// the zero value of the result type.
template <typename R, typename F>
R forward(orvel_t* orvel, F call) {
  // A refused handle has no tagger to hold the reason, so it goes to the interface text, which is
  // where orvel_strerror looks for such a handle.
  if (!valid(orvel)) {
    interfaceError() = kInvalidHandle;
    // Gives 0, 0.0 or a null pointer by result type. With R = void this is still a valid return,
    // so the setters can use the same template.
    return R();
  }
  try {
    // The call finishes before forward returns, which is why the callers' lambdas may capture
    // their arguments by reference.
    return call(orvel->tagger);
  } catch (const std::exception& e) {
    // The handle is live here, so the message belongs to its own tagger, which orvel_strerror asks
    // first for a live handle.
    impl(orvel->tagger)->appendError(e.what());
  } catch (...) {
    impl(orvel->tagger)->appendError("unknown error");
  }
  return R();
}

// Records in the tagger's text that `function` was given a null pointer
// as `what`, and gives the zero value.
template <typename R>
R nullArgument(ORVEL::Tagger* t, const char* function, const char* what) {
  // A null line given to orvel_add, for example, is recorded as "orvel_add: the line is a null
  // pointer".
  impl(t)->appendError(std::string(function) + ": " + what +
                       " is a null pointer");
  return R();
}

}  // namespace

extern "C" {

// Returns a live handle, or null with the reason in the interface text; orvel_strerror(nullptr)
// reads it.
orvel_t* orvel_new(int argc, char** argv) {
  // Both pointers are declared outside the try block so that the cleanup at the end can release
  // whichever was made before a failure.
  orvel_t* orvel = nullptr;
  ORVEL::Tagger* tagger = nullptr;
  try {
    // A null vector with a count is read as no arguments, as before.
    const std::string fault =
        argv ? ORVEL::argumentVectorFault(argc, argv) : std::string();
    if (!fault.empty()) {
      interfaceError() = "orvel_new: " + fault;
      return nullptr;
    }
    orvel = new orvel_t;
    // The count is forced to 0 along with a null vector, so the tagger never gets a count without
    // the strings it refers to.
    tagger = ORVEL::createTagger(argv ? argc : 0, argv);
    if (tagger) {
      // The fields are filled before the handle enters the set: whoever finds it there can rely on
      // both the tagger and the marker.
      orvel->tagger = tagger;
      orvel->marker = kHandleMarker;
      LiveHandles& live = liveHandles();
      std::lock_guard<std::mutex> hold(live.lock);
      // If the insert throws, the handler records the message and the cleanup below deletes both
      // objects; the handle was never live.
      live.handles.insert(orvel);
      return orvel;
    }
    interfaceError() = ORVEL::getTaggerError();
  } catch (const std::exception& e) {
    interfaceError() = e.what();
  }
  // Reached on failure only. Either pointer may still be null, which delete ignores.
  delete tagger;
  delete orvel;
  return nullptr;
}

void orvel_destroy(orvel_t* orvel) {
  // Only a live handle is released, and it leaves the set before it is
  // freed: a second destroy, or a foreign record, is left alone.
  if (!orvel) return;
  {
    LiveHandles& live = liveHandles();
    std::lock_guard<std::mutex> hold(live.lock);
    // The erase decides who may free the record. Of two destroys racing on one handle, only one
    // sees a count of 1 and goes on; the other gets 0 and returns.
    if (live.handles.erase(orvel) == 0) {
      interfaceError() = "orvel_destroy: not a live handle";
      return;
    }
  }
  // Done after the lock is released: valid() already refuses the handle, and other handles need
  // not wait for the tagger's destructor.
  delete orvel->tagger;
  orvel->tagger = nullptr;
  orvel->marker = 0;
  delete orvel;
}

// Does not go through forward, which would overwrite the interface text with the invalid-handle
// message and so lose the reason a failed orvel_new left there.
const char* orvel_strerror(orvel_t* orvel) {
  if (valid(orvel) && orvel->tagger) return orvel->tagger->what();
  return interfaceError().c_str();
}

// A result of 0 covers a refused handle, a null line, an exception and the tagger's own refusal;
// orvel_strerror tells them apart.
int orvel_add(orvel_t* orvel, const char* line) {
  return forward<int>(orvel, [&](ORVEL::Tagger* t) {
    if (!line) return nullArgument<int>(t, "orvel_add", "the line");
    return t->add(line) ? 1 : 0;
  });
}

int orvel_add2(orvel_t* orvel, size_t size, const char** columns) {
  return forward<int>(orvel, [&](ORVEL::Tagger* t) {
    // A null array is accepted with size 0, since then no element is read.
    if (!columns && size > 0)
      return nullArgument<int>(t, "orvel_add2", "the column array");
    // All columns are checked before the tagger sees the row, so a bad one adds nothing. With
    // columns[2] null the text reads "orvel_add2: column 2 is a null pointer".
    for (size_t j = 0; j < size; ++j)
      if (!columns[j]) {
        const std::string what = "column " + std::to_string(j);
        return nullArgument<int>(t, "orvel_add2", what.c_str());
      }
    return t->add(size, columns) ? 1 : 0;
  });
}

const float* orvel_weight_vector(orvel_t* orvel) {
  return forward<const float*>(
      orvel, [](ORVEL::Tagger* t) { return t->weight_vector(); });
}

// With no return value, a failure shows only through orvel_strerror.
void orvel_set_vlevel(orvel_t* orvel, unsigned int vlevel) {
  forward<void>(orvel, [&](ORVEL::Tagger* t) { t->set_vlevel(vlevel); });
}

// A refused handle also gives 0, so the value alone cannot tell it from a level of 0.
unsigned int orvel_vlevel(orvel_t* orvel) {
  return forward<unsigned int>(orvel,
                               [](ORVEL::Tagger* t) { return t->vlevel(); });
}

void orvel_set_cost_factor(orvel_t* orvel, float cost_factor) {
  // The tagger refuses a factor it cannot use and says why in its text.
  forward<void>(orvel,
                [&](ORVEL::Tagger* t) { t->set_cost_factor(cost_factor); });
}

float orvel_cost_factor(orvel_t* orvel) {
  return forward<float>(orvel,
                        [](ORVEL::Tagger* t) { return t->cost_factor(); });
}

void orvel_set_nbest(orvel_t* orvel, size_t nbest) {
  forward<void>(orvel, [&](ORVEL::Tagger* t) { t->set_nbest(nbest); });
}

size_t orvel_size(orvel_t* orvel) {
  return forward<size_t>(orvel, [](ORVEL::Tagger* t) { return t->size(); });
}

size_t orvel_xsize(orvel_t* orvel) {
  return forward<size_t>(orvel, [](ORVEL::Tagger* t) { return t->xsize(); });
}

size_t orvel_dsize(orvel_t* orvel) {
  return forward<size_t>(orvel, [](ORVEL::Tagger* t) { return t->dsize(); });
}

// The index is passed on as given; this layer checks only the handle. The same holds for the other
// indexed accessors below.
size_t orvel_result(orvel_t* orvel, size_t i) {
  return forward<size_t>(orvel,
                         [&](ORVEL::Tagger* t) { return t->result(i); });
}

size_t orvel_answer(orvel_t* orvel, size_t i) {
  return forward<size_t>(orvel,
                         [&](ORVEL::Tagger* t) { return t->answer(i); });
}

size_t orvel_y(orvel_t* orvel, size_t i) {
  return forward<size_t>(orvel, [&](ORVEL::Tagger* t) { return t->y(i); });
}

const char* orvel_y2(orvel_t* orvel, size_t i) {
  return forward<const char*>(orvel,
                              [&](ORVEL::Tagger* t) { return t->y2(i); });
}

const char* orvel_yname(orvel_t* orvel, size_t i) {
  return forward<const char*>(orvel,
                              [&](ORVEL::Tagger* t) { return t->yname(i); });
}

const char** orvel_x2(orvel_t* orvel, size_t i) {
  return forward<const char**>(orvel,
                               [&](ORVEL::Tagger* t) { return t->x(i); });
}

const char* orvel_x(orvel_t* orvel, size_t i, size_t j) {
  return forward<const char*>(orvel,
                              [&](ORVEL::Tagger* t) { return t->x(i, j); });
}

size_t orvel_ysize(orvel_t* orvel) {
  return forward<size_t>(orvel, [](ORVEL::Tagger* t) { return t->ysize(); });
}

// C has no overloading, so the suffix picks the Tagger overload, and it is not an argument count:
// prob3 takes no index (the whole sequence), prob2 takes a row, and prob takes a row and a label.
double orvel_prob3(orvel_t* orvel) {
  return forward<double>(orvel, [](ORVEL::Tagger* t) { return t->prob(); });
}

double orvel_prob2(orvel_t* orvel, size_t i) {
  return forward<double>(orvel, [&](ORVEL::Tagger* t) { return t->prob(i); });
}

double orvel_prob(orvel_t* orvel, size_t i, size_t j) {
  return forward<double>(orvel,
                         [&](ORVEL::Tagger* t) { return t->prob(i, j); });
}

double orvel_alpha(orvel_t* orvel, size_t i, size_t j) {
  return forward<double>(orvel,
                         [&](ORVEL::Tagger* t) { return t->alpha(i, j); });
}

double orvel_beta(orvel_t* orvel, size_t i, size_t j) {
  return forward<double>(orvel,
                         [&](ORVEL::Tagger* t) { return t->beta(i, j); });
}

// An index out of range gives 0.0 from TaggerImpl, the same value as a refused handle or a true
// cost of zero.
double orvel_emisstion_cost(orvel_t* orvel, size_t i, size_t j) {
  return forward<double>(
      orvel, [&](ORVEL::Tagger* t) { return t->emission_cost(i, j); });
}

// k is a position among the paths that leave node (i, j) to the right. The first such call after a
// parse may have to build the paths, so it can cost far more than later ones.
double orvel_next_transition_cost(orvel_t* orvel, size_t i, size_t j,
                                  size_t k) {
  return forward<double>(orvel, [&](ORVEL::Tagger* t) {
    return t->next_transition_cost(i, j, k);
  });
}

// k counts the paths entering node (i, j) from the left, so row 0 has none and gives 0.0.
double orvel_prev_transition_cost(orvel_t* orvel, size_t i, size_t j,
                                  size_t k) {
  return forward<double>(orvel, [&](ORVEL::Tagger* t) {
    return t->prev_transition_cost(i, j, k);
  });
}

double orvel_best_cost(orvel_t* orvel, size_t i, size_t j) {
  return forward<double>(orvel,
                         [&](ORVEL::Tagger* t) { return t->best_cost(i, j); });
}

// Null when the node or its k-th right path does not exist, as well as for a refused handle.
const int* orvel_next_transition_vector(orvel_t* orvel, size_t i, size_t j,
                                        size_t k) {
  return forward<const int*>(orvel, [&](ORVEL::Tagger* t) {
    return t->next_transition_vector(i, j, k);
  });
}

const int* orvel_prev_transition_vector(orvel_t* orvel, size_t i, size_t j,
                                        size_t k) {
  return forward<const int*>(orvel, [&](ORVEL::Tagger* t) {
    return t->prev_transition_vector(i, j, k);
  });
}

double orvel_Z(orvel_t* orvel) {
  return forward<double>(orvel, [](ORVEL::Tagger* t) { return t->Z(); });
}

// Both pointers are required whatever the sizes: a null input with length 0, or a null buffer with
// size 0, is refused too.
const char* orvel_parse_tostr3(orvel_t* orvel, const char* str, size_t length,
                               char* buf, size_t size) {
  return forward<const char*>(orvel, [&](ORVEL::Tagger* t) {
    if (!str)
      return nullArgument<const char*>(t, "orvel_parse_tostr3", "the input");
    if (!buf)
      return nullArgument<const char*>(t, "orvel_parse_tostr3", "the buffer");
    return t->parse(str, length, buf, size);
  });
}

const char* orvel_parse_tostr2(orvel_t* orvel, const char* str,
                               size_t length) {
  return forward<const char*>(orvel, [&](ORVEL::Tagger* t) {
    if (!str)
      return nullArgument<const char*>(t, "orvel_parse_tostr2", "the input");
    return t->parse(str, length);
  });
}

const char* orvel_parse_tostr(orvel_t* orvel, const char* str) {
  return forward<const char*>(orvel, [&](ORVEL::Tagger* t) {
    if (!str)
      return nullArgument<const char*>(t, "orvel_parse_tostr", "the input");
    return t->parse(str);
  });
}

// A sentence without rows still gives 1 once its features are built; 0 means that the parse failed
// or the handle was refused.
int orvel_parse(orvel_t* orvel) {
  return forward<int>(orvel,
                      [](ORVEL::Tagger* t) { return t->parse() ? 1 : 0; });
}

// A refused handle gives 0, which reads as "not empty"; callers that loop on this need a live
// handle.
int orvel_empty(orvel_t* orvel) {
  return forward<int>(orvel,
                      [](ORVEL::Tagger* t) { return t->empty() ? 1 : 0; });
}

int orvel_clear(orvel_t* orvel) {
  return forward<int>(orvel,
                      [](ORVEL::Tagger* t) { return t->clear() ? 1 : 0; });
}

// TaggerImpl::parse prepares the n-best search only when a count is set at that time, so
// orvel_set_nbest belongs before orvel_parse.
int orvel_next(orvel_t* orvel) {
  return forward<int>(orvel,
                      [](ORVEL::Tagger* t) { return t->next() ? 1 : 0; });
}

const char* orvel_tostr2(orvel_t* orvel, char* buf, size_t size) {
  return forward<const char*>(orvel, [&](ORVEL::Tagger* t) {
    if (!buf) return nullArgument<const char*>(t, "orvel_tostr2", "the buffer");
    return t->toString(buf, size);
  });
}

const char* orvel_tostr(orvel_t* orvel) {
  return forward<const char*>(orvel,
                              [](ORVEL::Tagger* t) { return t->toString(); });
}

}  // extern "C"
