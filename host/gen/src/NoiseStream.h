// The deviates of electronics noise, counter-based: the spectrum of a stream
// (the noise of one channel, or the shared noise of one coherent block) is a
// pure function of the frame's key, the frame's ident and the stream, so it
// does not depend on which thread draws it, nor on the other streams. Private
// to TarvelGen.
#ifndef TARVEL_GEN_NOISESTREAM_H
#define TARVEL_GEN_NOISESTREAM_H

#include "Tarvel/Waveform.h"

#include <cstdint>
#include <vector>

namespace Tarvel {

struct NoiseStream {
    enum class Kind : std::uint32_t { channel = 0, block = 1 };

    std::uint64_t key = 0;  ///< drawn from the random source per frame
    int frame = 0;          ///< the frame's ident
    Kind kind = Kind::channel;
    int index = 0;  ///< the channel number, or the block's

    /// The full spectrum, n = spec.size() bins, of noise whose bins k = 0 ..
    /// n / 2 have the mean moduli scale * means[k]: per bin a Rayleigh modulus
    /// and a uniform phase, the real bins 0 and n / 2 the modulus with a random
    /// sign, bins above n / 2 the conjugates of their mirror images. Bin k takes
    /// words 2 (k % 2) and 2 (k % 2) + 1 of Philox4x32-10 at the counter
    /// (k / 2, index, frame, kind) under the key: the modulus's, then the phase's.
    void spectrum(const std::vector<double>& means, double scale, compseq_t& spec) const;
};

}  // namespace Tarvel

#endif
