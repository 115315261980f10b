// Choice of the Viterbi step of plain decoding. The step is chosen once,
// by what the processor has; the tests run every kind it can.
#ifndef ORVEL_TAGGER_PLAIN_DECODER_H_
#define ORVEL_TAGGER_PLAIN_DECODER_H_

namespace ORVEL {

enum ViterbiKind { kViterbiGeneric, kViterbiAvx2 };

// Makes later plain decoding use that kind of step; false (and nothing
// changed) when the processor cannot run it. Not for use while another
// thread decodes.
bool useViterbiKind(ViterbiKind kind);

}  // namespace ORVEL

#endif  // ORVEL_TAGGER_PLAIN_DECODER_H_
