// Fuzz target: the bytes as JSON, given to a fresh "DuvIdorivDepoTransform"'s
// configure(). The components a configuration may name exist, made once (see
// TransformParts.h).
#include "FuzzSupport.h"
#include "TransformParts.h"

#include "TarvelDuvIdoriv/DepoTransform.h"
#include "TarvelDuvIdoriv/KokkosEnv.h"

#include <cstdlib>

using namespace Tarvel;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tarvel_fuzz::quiet_logs();
    static DuvIdoriv::KokkosEnv kokkos;
    std::atexit([] { kokkos.finalize(); });
    const tarvel_fuzz::ScratchDir scratch;
    tarvel_fuzz::make_transform_parts(scratch.path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tarvel_fuzz::allow_clear_errors([&] {
        const Configuration cfg =
            parse_json(std::string(reinterpret_cast<const char*>(data), size), "fuzz input");
        DuvIdoriv::DepoTransform transform;
        transform.configure(cfg);
        to_json(transform.default_configuration());
    });
    return 0;
}
