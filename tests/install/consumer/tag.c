/*
 * A user's C program over <orvel/orvel.h>: tags column data read from
 * standard input (rows, an empty line between sentences) with a model and
 * prints each row's label, an empty line after each sentence.
 *
 * usage: tag MODEL < ROWS
 */
#include <orvel/orvel.h>

#include <stdio.h>
#include <string.h>

static int flush(orvel_t* tagger) {
  size_t i;
  if (orvel_empty(tagger)) return 1;
  if (!orvel_parse(tagger)) return 0;
  for (i = 0; i < orvel_size(tagger); ++i) printf("%s\n", orvel_y2(tagger, i));
  printf("\n");
  return orvel_clear(tagger);
}

int main(int argc, char** argv) {
  char* args[3];
  char line[4096];
  orvel_t* tagger;
  if (argc != 2) {
    fprintf(stderr, "usage: tag MODEL < ROWS\n");
    return 2;
  }
  args[0] = argv[0];
  args[1] = "-m";
  args[2] = argv[1];
  tagger = orvel_new(3, args);
  if (!tagger) {
    fprintf(stderr, "%s\n", orvel_strerror(NULL));
    return 1;
  }
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\r\n")] = '\0';
    if (line[0] == '\0' ? !flush(tagger) : !orvel_add(tagger, line)) {
      fprintf(stderr, "%s\n", orvel_strerror(tagger));
      orvel_destroy(tagger);
      return 1;
    }
  }
  if (!flush(tagger)) {
    fprintf(stderr, "%s\n", orvel_strerror(tagger));
    orvel_destroy(tagger);
    return 1;
  }
  orvel_destroy(tagger);
  return 0;
}
