/*
 * The plain-function interface used from C, linked against liborvel.so.
 *
 * The test writes its own msra model in the decoder's packed layout: a
 * trie block of 2467912 bytes (8-byte units: signed base, unsigned check)
 * followed by 2094142 single-precision weights. The trie holds two
 * features: "U02:a" (id 0) and the bigram "B" (id 19).
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvel/orvel.h"

#define TRIE_BYTES 2467912u
#define WEIGHTS 2094142u
#define LABELS 19u

static int failures = 0;

#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__,     \
              __LINE__, #cond);                                  \
      ++failures;                                                \
    }                                                            \
  } while (0)

#define CHECK_STR(expected, actual)                                       \
  do {                                                                    \
    const char* got_ = (actual);                                          \
    if (!got_ || strcmp((expected), got_) != 0) {                         \
      fprintf(stderr, "%s:%d: expected \"%s\", got \"%s\"\n", __FILE__,   \
              __LINE__, (expected), got_ ? got_ : "(null)");              \
      ++failures;                                                         \
    }                                                                     \
  } while (0)

typedef struct {
  int32_t base;
  uint32_t check;
} unit_t;

/* Each new trie node gets a region of its own, 300 units apart, so no two
 * nodes ever claim the same unit. The root's base is 1. */
static void add_key(unit_t* units, int32_t* next_base, const char* key,
                    int id) {
  uint32_t b = 1;
  const unsigned char* p;
  for (p = (const unsigned char*)key; *p; ++p) {
    const uint32_t child = b + *p + 1u;
    if (units[child].check != b) {
      units[child].check = b;
      units[child].base = *next_base;
      *next_base += 300;
    }
    b = (uint32_t)units[child].base;
  }
  units[b].check = b;
  units[b].base = -id - 1;
}

static int write_model(const char* path) {
  unit_t* units = calloc(TRIE_BYTES / sizeof(unit_t), sizeof(unit_t));
  float* weights = calloc(WEIGHTS, sizeof(float));
  int32_t next_base = 300;
  int ok = 0;
  FILE* f;
  if (units && weights) {
    units[0].base = 1;
    add_key(units, &next_base, "U02:a", 0);
    add_key(units, &next_base, "B", 19);
    weights[0 + 2] = 2.0f;                 /* "a" prefers label 2 */
    weights[19 + 2 * LABELS + 3] = 1.5f;   /* from label 2 to label 3 */
    f = fopen(path, "wb");
    if (f) {
      ok = fwrite(units, 1, TRIE_BYTES, f) == TRIE_BYTES &&
           fwrite(weights, sizeof(float), WEIGHTS, f) == WEIGHTS;
      ok = fclose(f) == 0 && ok;
    }
  }
  free(units);
  free(weights);
  return ok;
}

static void test_null_handles(void) {
  struct {
    int32_t marker;
    void* tagger;
  } fake = {0, 0};
  char buf[4] = "abc";

  CHECK(orvel_size(NULL) == 0);
  CHECK_STR("first argment seems to be invalid", orvel_strerror(NULL));
  CHECK(orvel_prob(NULL, 0, 0) == 0.0);
  CHECK(orvel_cost_factor(NULL) == 0.0f);
  CHECK(orvel_add(NULL, "a") == 0);
  CHECK(orvel_parse(NULL) == 0);
  CHECK(orvel_next(NULL) == 0);
  CHECK(orvel_x2(NULL, 0) == NULL);
  CHECK(orvel_tostr(NULL) == NULL);
  CHECK(orvel_parse_tostr3(NULL, "a\n", 0, buf, 3) == NULL);
  CHECK_STR("abc", buf);
  orvel_destroy(NULL);

  /* A record that is not a live handle: zero and garbage markers. */
  CHECK(orvel_ysize((orvel_t*)&fake) == 0);
  CHECK_STR("first argment seems to be invalid",
            orvel_strerror((orvel_t*)&fake));
  orvel_destroy((orvel_t*)&fake);
  fake.marker = 42;
  fake.tagger = &fake;
  CHECK(orvel_empty((orvel_t*)&fake) == 0);
  CHECK_STR("first argment seems to be invalid",
            orvel_strerror((orvel_t*)&fake));
  orvel_destroy((orvel_t*)&fake);
}

static void test_new_failure(void) {
  char arg0[] = "c_api_test", arg1[] = "-m",
       arg2[] = "no-such-model-msra3ne";
  char* argv[3];
  const char* prefix = "tagger(57) [feature_index_->open(model.c_str(), 0)] ";
  argv[0] = arg0;
  argv[1] = arg1;
  argv[2] = arg2;
  CHECK(orvel_new(3, argv) == NULL);
  CHECK(strncmp(prefix, orvel_strerror(NULL), strlen(prefix)) == 0);
  CHECK(strstr(orvel_strerror(NULL), arg2) != NULL);

  /* A forwarder given null replaces the text; orvel_set_nbest does nothing
   * else. */
  orvel_set_nbest(NULL, 3);
  CHECK_STR("first argment seems to be invalid", orvel_strerror(NULL));
}

static void test_labelling(const char* model) {
  char arg0[] = "c_api_test", arg1[] = "-m";
  char* argv[3];
  orvel_t* h;
  const int* ids;
  const char* columns[2];
  char buf[16];

  argv[0] = arg0;
  argv[1] = arg1;
  argv[2] = (char*)model;
  h = orvel_new(3, argv);
  CHECK(h != NULL);
  if (!h) {
    fprintf(stderr, "orvel_new: %s\n", orvel_strerror(NULL));
    return;
  }
  CHECK_STR("", orvel_strerror(h));
  CHECK(orvel_ysize(h) == LABELS);
  CHECK(orvel_xsize(h) == 1);
  CHECK(orvel_dsize(h) == WEIGHTS);
  CHECK(orvel_weight_vector(h) != NULL && orvel_weight_vector(h)[2] == 2.0f);
  CHECK(orvel_yname(h, 0) == NULL);

  /* Label a sentence slot by slot: "a" takes 2, and the transition bonus
   * from 2 to 3 outweighs everything "b" could get. */
  CHECK(orvel_clear(h) == 1);
  CHECK(orvel_empty(h) == 1);
  CHECK(orvel_add(h, "a x") == 1);
  columns[0] = "b";
  columns[1] = "y";
  CHECK(orvel_add2(h, 2, columns) == 1);
  CHECK(orvel_size(h) == 2);
  CHECK(orvel_empty(h) == 0);
  CHECK_STR("y", orvel_x(h, 1, 1));
  CHECK_STR("x", orvel_x2(h, 0)[1]);
  CHECK(orvel_parse(h) == 1);
  CHECK(orvel_y(h, 0) == 2 && orvel_result(h, 0) == 2);
  CHECK(orvel_y(h, 1) == 3 && orvel_result(h, 1) == 3);
  CHECK(orvel_answer(h, 1) == 0);
  CHECK(orvel_y2(h, 0) == NULL);
  CHECK(orvel_emisstion_cost(h, 0, 2) == 2.0);
  CHECK(orvel_best_cost(h, 1, 3) == 3.5);
  CHECK(orvel_next_transition_cost(h, 0, 2, 3) == 1.5);
  CHECK(orvel_prev_transition_cost(h, 1, 3, 2) == 1.5);
  /* The reverse pair, from 3 to 2, carries no bonus. */
  CHECK(orvel_next_transition_cost(h, 0, 3, 2) == 0.0);
  CHECK(orvel_prev_transition_cost(h, 1, 2, 3) == 0.0);
  ids = orvel_next_transition_vector(h, 0, 2, 3);
  CHECK(ids != NULL && ids[0] == 19 && ids[1] == -1);
  ids = orvel_prev_transition_vector(h, 1, 3, 2);
  CHECK(ids != NULL && ids[0] == 19 && ids[1] == -1);
  CHECK(orvel_prev_transition_vector(h, 0, 2, 3) == NULL);
  CHECK_STR("a\tx\t2\nb\ty\t3\n\n", orvel_tostr(h));

  memset(buf, 'Z', sizeof(buf));
  CHECK(orvel_tostr2(h, buf, 3) == buf);
  CHECK(memcmp("a\tx" "ZZZ", buf, 6) == 0);

  /* Text in, text out; only the first sentence is read. */
  CHECK_STR("a\t2\n\n", orvel_parse_tostr(h, "a\n\nb\n"));
  CHECK_STR("b\t0\n\n", orvel_parse_tostr2(h, "b\na\n", 2));
  memset(buf, 'Z', sizeof(buf));
  CHECK(orvel_parse_tostr3(h, "a\nb\n", 0, buf, 4) == buf);
  CHECK(memcmp("a\t2\nZ", buf, 5) == 0);

  /* Probabilities: with verbose set, they sum to one over the labels. */
  orvel_set_vlevel(h, 9);
  CHECK(orvel_vlevel(h) == 1);
  CHECK_STR("# 1.000000\n\n", orvel_parse_tostr(h, "\n"));
  CHECK(orvel_parse_tostr(h, "a") != NULL);
  {
    double total = 0.0;
    size_t j;
    for (j = 0; j < LABELS; ++j) total += orvel_prob(h, 0, j);
    CHECK(fabs(total - 1.0) < 1e-9);
    CHECK(fabs(orvel_prob2(h, 0) - orvel_prob(h, 0, 2)) < 1e-15);
    CHECK(fabs(orvel_prob3(h) - orvel_prob2(h, 0)) < 1e-12);
    CHECK(fabs(orvel_Z(h) - log(18.0 + exp(2.0))) < 1e-9);
    CHECK(orvel_alpha(h, 0, 2) == 2.0 && orvel_beta(h, 0, 2) == 2.0);
  }
  orvel_set_vlevel(h, 0);

  /* N-best through the handle. */
  orvel_set_nbest(h, 2);
  CHECK(orvel_clear(h) == 1);
  CHECK(orvel_add(h, "a") == 1);
  CHECK(orvel_parse(h) == 1);
  CHECK(orvel_next(h) == 1 && orvel_y(h, 0) == 2);
  CHECK(orvel_next(h) == 1 && orvel_y(h, 0) != 2);
  orvel_set_nbest(h, 0);
  CHECK(orvel_parse(h) == 1);
  CHECK(orvel_next(h) == 0);

  /* Cost factor: ignored unless positive, then scales every cost. */
  orvel_set_cost_factor(h, -1.0f);
  CHECK(orvel_cost_factor(h) == 1.0f);
  orvel_set_cost_factor(h, 0.5f);
  CHECK(orvel_cost_factor(h) == 0.5f);
  CHECK(orvel_parse(h) == 1);
  CHECK(orvel_emisstion_cost(h, 0, 2) == 1.0);

  /* A row without columns fails, with the reason in the tagger's text. */
  CHECK(orvel_add2(h, 0, columns) == 0);
  CHECK(strstr(orvel_strerror(h), "# x is small: size=0 xsize=1") != NULL);

  orvel_destroy(h);
}

/* Transition accessors answer for the lattice of the last parse: rows
 * never parsed, or added after the parse, read as zero, in plain and in
 * verbose mode. */
static void check_no_transition(orvel_t* h, size_t i, size_t j, size_t k) {
  CHECK(orvel_prev_transition_cost(h, i, j, k) == 0.0);
  CHECK(orvel_next_transition_cost(h, i, j, k) == 0.0);
  CHECK(orvel_prev_transition_vector(h, i, j, k) == NULL);
  CHECK(orvel_next_transition_vector(h, i, j, k) == NULL);
}

static void test_transitions_of_the_last_parse(const char* model) {
  char arg0[] = "c_api_test", arg1[] = "-m";
  char* argv[3];
  orvel_t* h;
  unsigned int vlevel;

  argv[0] = arg0;
  argv[1] = arg1;
  argv[2] = (char*)model;
  for (vlevel = 0; vlevel < 2; ++vlevel) {
    h = orvel_new(3, argv);
    CHECK(h != NULL);
    if (!h) return;
    orvel_set_vlevel(h, vlevel);
    CHECK(orvel_add(h, "a") == 1 && orvel_add(h, "b") == 1);
    check_no_transition(h, 1, 3, 2);
    check_no_transition(h, 0, 2, 3);
    CHECK(orvel_parse(h) == 1);
    CHECK(orvel_add(h, "b") == 1);
    CHECK(orvel_size(h) == 3);
    CHECK(orvel_prev_transition_cost(h, 1, 3, 2) == 1.5);
    CHECK(orvel_next_transition_cost(h, 0, 2, 3) == 1.5);
    CHECK(orvel_next_transition_cost(h, 1, 3, 2) == 0.0);
    check_no_transition(h, 2, 3, 2);
    CHECK(orvel_clear(h) == 1);
    CHECK(orvel_add(h, "a") == 1 && orvel_add(h, "b") == 1);
    check_no_transition(h, 1, 3, 2);
    orvel_destroy(h);
  }
}

static void test_tool_entry(void) {
  char arg0[] = "orvel-test", arg1[] = "--version";
  char* argv[2];
  argv[0] = arg0;
  argv[1] = arg1;
  CHECK(orvel_test(2, argv) == -1);
}

int main(void) {
  const char* model = "c_api_test-msra3ne";
  test_null_handles();
  test_new_failure();
  if (!write_model(model)) {
    fprintf(stderr, "cannot write the test model %s\n", model);
    return 1;
  }
  test_labelling(model);
  test_transitions_of_the_last_parse(model);
  remove(model);
  test_tool_entry();
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
