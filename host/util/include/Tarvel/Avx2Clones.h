/// TARVEL_AVX2_CLONES before a function that runs on the host: on x86-64 it
/// is compiled twice, for AVX2 and for any x86-64, and the loader picks the
/// one the processor runs. Neither fuses multiplies and adds (AVX2 does not
/// bring FMA), so the two give the same bits. Elsewhere it is empty.
#ifndef TARVEL_AVX2CLONES_H
#define TARVEL_AVX2CLONES_H

#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define TARVEL_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef TARVEL_AVX2_CLONES
#define TARVEL_AVX2_CLONES
#endif

#endif
