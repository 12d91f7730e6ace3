// Fuzz target: the bytes as a noise spectrum file (plain text, or gzip data
// when they start like it), read by NoiseModel::from_file; every plane read
// then gives its spectrum for frames of a few lengths at the seeds' tick, and
// the RMS of each.
#include "FuzzSupport.h"

#include "Tarvel/Gen/NoiseModel.h"

using namespace Tarvel;

namespace {

constexpr double seed_tick = 500;  // ns, the tick of every seed

void read_and_sample(const std::string& path)
{
    const NoiseModel model = NoiseModel::from_file(path);
    for (int plane = 0; plane < model.nplanes(); ++plane) {
        for (int n : {1, 2, 7, 64, 1000}) {
            // A spectrum of another tick is a clear error; the other planes go on.
            tarvel_fuzz::allow_clear_errors([&] { NoiseModel::rms(model.amplitudes(plane, n, seed_tick), n); });
        }
    }
}

}  // namespace

TARVEL_FUZZ_QUIET_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const tarvel_fuzz::ScratchDir scratch;
    tarvel_fuzz::allow_clear_errors([&] { read_and_sample(scratch.write("noise.json", data, size)); });
    return 0;
}
