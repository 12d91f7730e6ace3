// Fuzz target: the bytes as a response file, read by load_plane_responses as
// they are (plain text, or gzip data when they start like it) and, when plain,
// once more gzip-compressed; every plane read is then made into a
// PlaneImpactResponse, whose own checks and response spectra follow.
#include "FuzzSupport.h"

#include "Tarvel/Gen/PlaneImpactResponse.h"

#include <zlib.h>

using namespace Tarvel;

namespace {

void load_and_build(const std::string& path)
{
    for (auto& plane : load_plane_responses(path)) {
        tarvel_fuzz::allow_clear_errors([&] {
            const PlaneImpactResponse response(std::move(plane));
            response.nbins();
            for (double relpitch : {-response.pitch(), 0.0, 0.5 * response.impact()}) {
                response.closest(relpitch);
            }
        });
    }
}

}  // namespace

TARVEL_FUZZ_QUIET_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const tarvel_fuzz::ScratchDir scratch;
    tarvel_fuzz::allow_clear_errors([&] { load_and_build(scratch.write("responses.json", data, size)); });

    const bool gzip_already = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    if (!gzip_already) {
        const std::string packed = scratch.path() + "/responses.json.gz";
        gzFile gz = gzopen(packed.c_str(), "wb");
        if (!gz || gzwrite(gz, data, unsigned(size)) != int(size) || gzclose(gz) != Z_OK) std::abort();
        tarvel_fuzz::allow_clear_errors([&] { load_and_build(packed); });
    }
    return 0;
}
