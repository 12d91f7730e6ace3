/// "KokkosTestFrameFilter": passes frames through unchanged while running a
/// y^T A x bandwidth benchmark on the Kokkos execution space for each one.
///
/// The benchmark (a 4096 x 1024 matrix of ones, 100 repetitions) prints its
/// result, time and bandwidth on standard output; an error inside it is
/// printed on standard error and the frame still passes. End of stream (a null
/// frame) passes on without a benchmark. Needs the Kokkos runtime up
/// ("KokkosEnv").
///
/// Configuration ("KokkosTestFrameFilter"): no keys; whatever is given is
/// kept and ignored.
#ifndef TARVELDUVIDORIV_KOKKOSTESTFRAMEFILTER_H
#define TARVELDUVIDORIV_KOKKOSTESTFRAMEFILTER_H

#include "Tarvel/IConfigurable.h"
#include "Tarvel/IFrameFilter.h"

namespace DuvIdoriv {

class KokkosTestFrameFilter : public Tarvel::IFrameFilter, public Tarvel::IConfigurable {
public:
    KokkosTestFrameFilter();
    virtual ~KokkosTestFrameFilter();

    using Tarvel::IFrameFilter::operator();
    /// Pass inframe on as outframe; run and print the benchmark unless it is null.
    bool operator()(const input_pointer& inframe, output_pointer& outframe) override;

    /// Null: the filter reads no keys.
    Tarvel::Configuration default_configuration() const override;
    /// Keeps a copy of cfg, which nothing reads.
    void configure(const Tarvel::Configuration& cfg) override;

private:
    Tarvel::Configuration m_cfg;
};

}  // namespace DuvIdoriv

#endif
