// Fuzz target: the bytes as an .npz depo file. The reader takes every array
// and converts it to each element type it offers, then NpzDepoSource reads the
// file event by event, as a job would.
#include "FuzzSupport.h"

#include "Tarvel/Gen/Npz.h"
#include "Tarvel/Gen/NpzDepoSource.h"

using namespace Tarvel;

TARVEL_FUZZ_QUIET_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const tarvel_fuzz::ScratchDir scratch;
    const std::string path = scratch.write("depos.npz", data, size);

    tarvel_fuzz::allow_clear_errors([&] {
        Npz::Reader reader(path);
        for (const auto& name : reader.names()) {
            tarvel_fuzz::allow_clear_errors([&] {
                const Npz::Array array = reader.read(name);
                array.values<double>();
                array.values<float>();
                tarvel_fuzz::allow_clear_errors([&] { array.values<std::int64_t>(); });
                tarvel_fuzz::allow_clear_errors([&] { array.values<std::int32_t>(); });
                tarvel_fuzz::allow_clear_errors([&] { array.values<std::uint8_t>(); });
            });
        }
    });

    tarvel_fuzz::allow_clear_errors([&] {
        NpzDepoSource source;
        Configuration cfg;
        cfg["filename"] = path;
        source.configure(cfg);
        IDepoSet::pointer event;
        while (source(event)) {
        }
    });
    return 0;
}
