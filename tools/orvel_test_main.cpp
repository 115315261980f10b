// orvel-test: the library's column-format tagger as a program.
#include "orvel/orvel.h"

int main(int argc, char** argv) { return orvel_test(argc, argv); }
