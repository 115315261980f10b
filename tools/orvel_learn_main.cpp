// Host program of the learner.
#include "training/encoder.h"

int main(int argc, char** argv) { return orvel_learn(argc, argv); }
