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

/* Every entry point given a null pointer where it needs a text or an
 * array refuses the call and says why in the handle's error text. */
typedef int (*null_case_fn)(orvel_t* h);

static int add_null_line(orvel_t* h) { return orvel_add(h, NULL) == 0; }
static int add2_null_array(orvel_t* h) { return orvel_add2(h, 2, NULL) == 0; }
static int add2_no_columns(orvel_t* h) { return orvel_add2(h, 0, NULL) == 0; }
static int add2_null_column(orvel_t* h) {
  const char* columns[2];
  columns[0] = "a";
  columns[1] = NULL;
  return orvel_add2(h, 2, columns) == 0 && orvel_size(h) == 0;
}
static int parse_tostr_null(orvel_t* h) {
  return orvel_parse_tostr(h, NULL) == NULL;
}
static int parse_tostr2_null(orvel_t* h) {
  return orvel_parse_tostr2(h, NULL, 10) == NULL;
}
static int parse_tostr3_null_input(orvel_t* h) {
  char buf[8];
  return orvel_parse_tostr3(h, NULL, 10, buf, sizeof(buf)) == NULL;
}
static int parse_tostr3_null_buffer(orvel_t* h) {
  return orvel_parse_tostr3(h, "a\n", 2, NULL, 8) == NULL;
}
static int tostr2_null_buffer(orvel_t* h) {
  return orvel_add(h, "a") == 1 && orvel_parse(h) == 1 &&
         orvel_tostr2(h, NULL, 8) == NULL;
}
static int cost_factor_infinite(orvel_t* h) {
  orvel_set_cost_factor(h, (float)INFINITY);
  return orvel_cost_factor(h) == 1.0f;
}
static int cost_factor_nan(orvel_t* h) {
  orvel_set_cost_factor(h, (float)NAN);
  return orvel_cost_factor(h) == 1.0f;
}
static int cost_factor_negative(orvel_t* h) {
  orvel_set_cost_factor(h, -2.0f);
  return orvel_cost_factor(h) == 1.0f;
}
/* The model's largest weight is 2: a factor whose product with it leaves
 * exp()'s range is refused, one just inside is taken. */
static int cost_factor_overflowing(orvel_t* h) {
  orvel_set_cost_factor(h, 3.4e38f);
  if (orvel_cost_factor(h) != 1.0f) return 0;
  orvel_set_cost_factor(h, 355.0f);
  return orvel_cost_factor(h) == 1.0f;
}

static void test_null_arguments(const char* model) {
  static const struct {
    const char* name;
    null_case_fn call;
    const char* reason;
  } cases[] = {
      {"orvel_add(h, NULL)", add_null_line, "orvel_add: the line is a null"},
      {"orvel_add2(h, 2, NULL)", add2_null_array,
       "orvel_add2: the column array is a null"},
      {"orvel_add2(h, 0, NULL)", add2_no_columns, "x is small: size=0"},
      {"orvel_add2(h, 2, {a, NULL})", add2_null_column,
       "orvel_add2: column 1 is a null"},
      {"orvel_parse_tostr(h, NULL)", parse_tostr_null,
       "orvel_parse_tostr: the input is a null"},
      {"orvel_parse_tostr2(h, NULL, 10)", parse_tostr2_null,
       "orvel_parse_tostr2: the input is a null"},
      {"orvel_parse_tostr3(h, NULL, ...)", parse_tostr3_null_input,
       "orvel_parse_tostr3: the input is a null"},
      {"orvel_parse_tostr3(h, s, n, NULL, 8)", parse_tostr3_null_buffer,
       "orvel_parse_tostr3: the buffer is a null"},
      {"orvel_tostr2(h, NULL, 8)", tostr2_null_buffer,
       "orvel_tostr2: the buffer is a null"},
      {"orvel_set_cost_factor(h, INFINITY)", cost_factor_infinite,
       "cost factor must be a finite number"},
      {"orvel_set_cost_factor(h, NAN)", cost_factor_nan,
       "cost factor must be positive"},
      {"orvel_set_cost_factor(h, -2)", cost_factor_negative,
       "cost factor must be positive"},
      {"orvel_set_cost_factor(h, 3.4e38)", cost_factor_overflowing,
       "cost factor 3.4e+38 is too large for this model"},
  };
  char arg0[] = "c_api_test", arg1[] = "-m";
  char* argv[3];
  size_t k;
  argv[0] = arg0;
  argv[1] = arg1;
  argv[2] = (char*)model;
  for (k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    orvel_t* h = orvel_new(3, argv);
    const char* text;
    CHECK(h != NULL);
    if (!h) return;
    if (!cases[k].call(h)) {
      fprintf(stderr, "%s: not refused\n", cases[k].name);
      ++failures;
    }
    text = orvel_strerror(h);
    if (!text || !strstr(text, cases[k].reason)) {
      fprintf(stderr, "%s: error text \"%s\" lacks \"%s\"\n", cases[k].name,
              text ? text : "(null)", cases[k].reason);
      ++failures;
    }
    orvel_destroy(h);
  }
}

/* The factor just inside the bound is taken; the -c option follows the
 * same rule when the handle is opened. */
static void test_cost_factor_bound(const char* model) {
  char arg0[] = "c_api_test", arg1[] = "-m", arg3[] = "-c",
       huge[] = "3.4e38", beyond_float[] = "1e39";
  char* argv[5];
  orvel_t* h;
  argv[0] = arg0;
  argv[1] = arg1;
  argv[2] = (char*)model;
  argv[3] = arg3;
  argv[4] = huge;
  CHECK(orvel_new(5, argv) == NULL);
  CHECK(strstr(orvel_strerror(NULL), "is too large for this model") != NULL);
  /* A double the option reads but no float holds. */
  argv[4] = beyond_float;
  CHECK(orvel_new(5, argv) == NULL);
  CHECK(strstr(orvel_strerror(NULL), "cost factor 1e+39 is too large") !=
        NULL);
  h = orvel_new(3, argv);
  CHECK(h != NULL);
  if (!h) return;
  orvel_set_cost_factor(h, 350.0f);
  CHECK(orvel_cost_factor(h) == 350.0f);
  CHECK_STR("", orvel_strerror(h));
  orvel_set_vlevel(h, 2);
  CHECK(orvel_parse_tostr(h, "a\nb\n") != NULL);
  CHECK(isfinite(orvel_prob(h, 0, 2)) && orvel_prob(h, 0, 2) <= 1.0 + 1e-9);
  orvel_destroy(h);
}

/* Argument vectors with null pointers are refused by every entry that
 * takes one, with the reason told. */
static void test_null_argument_vectors(const char* model) {
  char arg0[] = "c_api_test", arg1[] = "-m";
  char* with_final_null[4];
  char* null_first[3];
  with_final_null[0] = arg0;
  with_final_null[1] = arg1;
  with_final_null[2] = (char*)model;
  with_final_null[3] = NULL;
  null_first[0] = NULL;
  null_first[1] = arg1;
  null_first[2] = (char*)model;

  CHECK(orvel_new(4, with_final_null) == NULL);
  CHECK_STR("orvel_new: argv[3] is a null pointer (argc is 4)",
            orvel_strerror(NULL));
  CHECK(orvel_new(3, null_first) == NULL);
  CHECK_STR("orvel_new: argv[0] is a null pointer (argc is 3)",
            orvel_strerror(NULL));
  CHECK(orvel_new(-1, null_first) == NULL);
  CHECK_STR("orvel_new: argc is negative: -1", orvel_strerror(NULL));
  /* A null vector reads as no arguments: no model to open. */
  CHECK(orvel_new(3, NULL) == NULL);
  CHECK(orvel_strerror(NULL)[0] != '\0');

  CHECK(orvel_test(3, NULL) == -1);
  CHECK(orvel_learn(3, NULL) == -1);
  CHECK(orvel_test(4, with_final_null) == -1);
  CHECK(orvel_learn(3, null_first) == -1);
}

/* A handle destroyed twice: the second call finds it gone and does
 * nothing (the sanitizer build sees any use of the freed record). */
static void test_double_destroy(const char* model) {
  char arg0[] = "c_api_test", arg1[] = "-m";
  char* argv[3];
  orvel_t* h;
  argv[0] = arg0;
  argv[1] = arg1;
  argv[2] = (char*)model;
  h = orvel_new(3, argv);
  CHECK(h != NULL);
  if (!h) return;
  orvel_destroy(h);
  orvel_destroy(h);
  CHECK_STR("orvel_destroy: not a live handle", orvel_strerror(NULL));
  CHECK(orvel_size(h) == 0);
  CHECK_STR("first argment seems to be invalid", orvel_strerror(h));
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
  test_null_arguments(model);
  test_cost_factor_bound(model);
  test_null_argument_vectors(model);
  test_double_destroy(model);
  remove(model);
  test_tool_entry();
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
