/*
 * The plain-function interface of the ORVEL CRF library, for callers
 * written in C (C89 and later) or any language that can call C.
 *
 * Create a handle with orvel_new(), pass it as the first argument of every
 * other function, read failure texts with orvel_strerror() and release it
 * with orvel_destroy(). A handle, like the tagger behind it, is used by one
 * thread at a time.
 *
 * Truth values are int (1 true, 0 false) so the header needs no <stdbool.h>.
 * Every function that takes a handle first checks it: given a null or
 * invalid handle (one orvel_new did not give out, or one already
 * destroyed) it sets the interface error text to
 * "first argment seems to be invalid" and returns 0 (0.0, a null pointer,
 * false; nothing for functions without a result). A null pointer where a
 * text, an array or an element of one is needed is refused the same way,
 * with the reason appended to the handle's error text (orvel_strerror).
 * Argument vectors (orvel_new, orvel_test, orvel_learn) must hold argc
 * non-null pointers: argc must not count the null that may end argv.
 *
 * Texts returned by the functions belong to the library. Row, label and
 * column texts stay valid until the next orvel_clear() or the next parse;
 * result texts until the next result text of the same handle.
 */
#ifndef ORVEL_ORVEL_H_
#define ORVEL_ORVEL_H_

#include <stddef.h>

#if defined(__GNUC__) && __GNUC__ >= 4
#define ORVEL_API __attribute__((visibility("default")))
#else
#define ORVEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle: a tagger opened once, by orvel_new(). */
typedef struct orvel_handle orvel_t;

/* ---- Handle life ------------------------------------------------------ */

/* Opens a tagger from an argument vector (argv[0] is the program word;
 * options as for orvel_test: -m MODEL, -n NBEST, -v LEVEL, -c FACTOR).
 * Returns null on failure; orvel_strerror(NULL) then tells why. A null
 * argv reads as no arguments; a null element among argv[0..argc-1] or a
 * negative argc is refused. */
ORVEL_API orvel_t* orvel_new(int argc, char** argv);

/* Releases the handle and its tagger; a null handle is ignored. The
 * library keeps the set of live handles, so a second orvel_destroy of the
 * same handle does nothing but set the interface error text (unless a
 * later orvel_new happened to get the same address: do not rely on it).
 * The handle must not be used afterwards. */
ORVEL_API void orvel_destroy(orvel_t* orvel);

/* The tagger's failure text for a valid handle; for a null or invalid one
 * the interface error text (the reason of a failed orvel_new or of the
 * last call given an invalid handle). */
ORVEL_API const char* orvel_strerror(orvel_t* orvel);

/* ---- Sentence input --------------------------------------------------- */

/* Appends one token row, its columns separated by blanks or tabs. A null
 * line is refused (0). */
ORVEL_API int orvel_add(orvel_t* orvel, const char* line);
/* Appends one token row of `size` ready-made columns (copied); a null
 * array, or a null column among the `size`, is refused (0). */
ORVEL_API int orvel_add2(orvel_t* orvel, size_t size, const char** columns);
/* Empties the tagger for the next sentence; 1. */
ORVEL_API int orvel_clear(orvel_t* orvel);
/* 1 when the sentence has no rows. */
ORVEL_API int orvel_empty(orvel_t* orvel);
/* Number of rows. */
ORVEL_API size_t orvel_size(orvel_t* orvel);
/* Number of observation columns a row must have. */
ORVEL_API size_t orvel_xsize(orvel_t* orvel);
/* Column j of row i. */
ORVEL_API const char* orvel_x(orvel_t* orvel, size_t i, size_t j);
/* The columns of row i. */
ORVEL_API const char** orvel_x2(orvel_t* orvel, size_t i);

/* ---- Settings --------------------------------------------------------- */

/* Verbose level of the result text, 0 to 7 (low 3 bits kept). */
ORVEL_API void orvel_set_vlevel(orvel_t* orvel, unsigned int vlevel);
ORVEL_API unsigned int orvel_vlevel(orvel_t* orvel);
/* Multiplier of every weight. A value that is not positive, not finite,
 * or above 1 so large that its product with the model's largest weight
 * passes 709 (where exp() overflows and the probabilities would be inf or
 * NaN) leaves the factor as it was and says why in orvel_strerror. */
ORVEL_API void orvel_set_cost_factor(orvel_t* orvel, float cost_factor);
ORVEL_API float orvel_cost_factor(orvel_t* orvel);
/* Number of best sequences in the result text (low 11 bits kept; 0 gives
 * plain output). Takes effect at the next parse. */
ORVEL_API void orvel_set_nbest(orvel_t* orvel, size_t nbest);

/* ---- Labelling -------------------------------------------------------- */

/* Labels the rows added so far; 1 on success. */
ORVEL_API int orvel_parse(orvel_t* orvel);
/* Produces the next-best sequence into the results (needs a parse with
 * n-best set); 0 when there is none. */
ORVEL_API int orvel_next(orvel_t* orvel);
/* Label index chosen for row i (orvel_y is the same). */
ORVEL_API size_t orvel_result(orvel_t* orvel, size_t i);
ORVEL_API size_t orvel_y(orvel_t* orvel, size_t i);
/* Answer label index of row i (training data; 0 when tagging). */
ORVEL_API size_t orvel_answer(orvel_t* orvel, size_t i);
/* Name of row i's label, and of label index i; null when the model keeps
 * no label names. */
ORVEL_API const char* orvel_y2(orvel_t* orvel, size_t i);
ORVEL_API const char* orvel_yname(orvel_t* orvel, size_t i);
/* Number of labels of the model. */
ORVEL_API size_t orvel_ysize(orvel_t* orvel);

/* ---- Scores ----------------------------------------------------------- */

/* Probabilities: of the whole result, of row i's result label, of label j
 * at row i. Meaningful after a parse with verbose or n-best set. */
ORVEL_API double orvel_prob3(orvel_t* orvel);
ORVEL_API double orvel_prob2(orvel_t* orvel, size_t i);
ORVEL_API double orvel_prob(orvel_t* orvel, size_t i, size_t j);
/* Forward and backward log-sums of node (i, j). */
ORVEL_API double orvel_alpha(orvel_t* orvel, size_t i, size_t j);
ORVEL_API double orvel_beta(orvel_t* orvel, size_t i, size_t j);
/* Node cost of (i, j). (The name is spelt so for compatibility.) */
ORVEL_API double orvel_emisstion_cost(orvel_t* orvel, size_t i, size_t j);
/* Cost of the path from (i, j) to label k of row i + 1. */
ORVEL_API double orvel_next_transition_cost(orvel_t* orvel, size_t i,
                                            size_t j, size_t k);
/* Cost of the path from label k of row i - 1 to (i, j). */
ORVEL_API double orvel_prev_transition_cost(orvel_t* orvel, size_t i,
                                            size_t j, size_t k);
/* Best score of a path from row 0 ending in (i, j). */
ORVEL_API double orvel_best_cost(orvel_t* orvel, size_t i, size_t j);
/* Feature id lists (ended by -1) of the same two paths. */
ORVEL_API const int* orvel_next_transition_vector(orvel_t* orvel, size_t i,
                                                  size_t j, size_t k);
ORVEL_API const int* orvel_prev_transition_vector(orvel_t* orvel, size_t i,
                                                  size_t j, size_t k);
/* Logarithm of the partition function. */
ORVEL_API double orvel_Z(orvel_t* orvel);
/* The model's weights and their number. */
ORVEL_API const float* orvel_weight_vector(orvel_t* orvel);
ORVEL_API size_t orvel_dsize(orvel_t* orvel);

/* ---- Result text ------------------------------------------------------ */

/* Result text of the current sentence (NUL-terminated). */
ORVEL_API const char* orvel_tostr(orvel_t* orvel);
/* The same, copied into `buf`: at most `size` bytes and no NUL. Returns
 * buf; null for a null buf. */
ORVEL_API const char* orvel_tostr2(orvel_t* orvel, char* buf, size_t size);
/* Reads the first sentence of `str`, labels it and returns its result text;
 * null on failure and for a null str. */
ORVEL_API const char* orvel_parse_tostr(orvel_t* orvel, const char* str);
/* The same over the first `length` bytes of `str` (0: up to its NUL); a
 * null str is refused whatever the length. */
ORVEL_API const char* orvel_parse_tostr2(orvel_t* orvel, const char* str,
                                         size_t length);
/* The same, writing at most `size` bytes of the text into `buf` (0: the
 * length of the NUL-terminated text already in buf), no NUL; returns buf,
 * or null on failure (a null str or buf included). An empty sentence
 * writes nothing. */
ORVEL_API const char* orvel_parse_tostr3(orvel_t* orvel, const char* str,
                                         size_t length, char* buf,
                                         size_t size);

/* ---- Tool entries ----------------------------------------------------- */

/* The column-format tagging tool: tags the files named in argv (standard
 * input when none) and writes the result text to -o FILE or standard
 * output. Returns 0 after tagging every input, -1 otherwise (help and
 * version requests included, and an argument vector holding a null
 * pointer, which is told on standard error). */
ORVEL_API int orvel_test(int argc, char** argv);

/* The trainer: learns a model from a template and a training file. Returns
 * 0 on success, -1 otherwise (an argument vector holding a null pointer
 * included, told on standard error). */
ORVEL_API int orvel_learn(int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif /* ORVEL_ORVEL_H_ */
