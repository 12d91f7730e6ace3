// "KokkosTestFrameFilter": a diagnostic node that benchmarks the Kokkos runtime
// for every frame and hands the frame on unchanged.
#include "TarvelDuvIdoriv/KokkosTestFrameFilter.h"

#include "detail/KokkosTestFrameFilter_kokkos.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/NamedFactory.h"

#include <iostream>

using namespace Tarvel;

namespace DuvIdoriv {

KokkosTestFrameFilter::KokkosTestFrameFilter() {}

KokkosTestFrameFilter::~KokkosTestFrameFilter() {}

Configuration KokkosTestFrameFilter::default_configuration() const { return Configuration(); }

void KokkosTestFrameFilter::configure(const Configuration& cfg) { m_cfg = cfg; }

bool KokkosTestFrameFilter::operator()(const input_pointer& inframe, output_pointer& outframe)
{
    outframe = inframe;
    if (!inframe) return true;  // end of stream

    std::cout << "========== KokkosTestFrameFilter: start ==========" << std::endl;
    // A host error in the benchmark must not stop the frame from passing on.
    try {
        run_yAx_benchmark();
    }
    catch (const Exception& err) {
        std::cerr << err.what() << std::endl;
    }
    std::cout << "========== KokkosTestFrameFilter: end ==========" << std::endl;
    return true;
}

}  // namespace DuvIdoriv

TARVEL_FACTORY(KokkosTestFrameFilter, DuvIdoriv::KokkosTestFrameFilter, Tarvel::IFrameFilter,
               Tarvel::IConfigurable)
