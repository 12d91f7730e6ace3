// Fuzz target: the bytes as a wire geometry file (plain text, or gzip data when
// they start like it), read by WireGeometryFile::read_faces for anode 0; the
// faces read then are written and read back, which must give the same wires
// and pitch coordinates.
#include "FuzzSupport.h"

#include "Tarvel/Gen/AnodePlane.h"
#include "Tarvel/Gen/WireGeometryFile.h"

using namespace Tarvel;

namespace {

bool same_planes(const IAnodeFace::vector& a, const IAnodeFace::vector& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t f = 0; f < a.size(); ++f) {
        const auto pa = a[f]->planes(), pb = b[f]->planes();
        if (pa.size() != pb.size()) return false;
        for (std::size_t p = 0; p < pa.size(); ++p) {
            const Pimpos &ma = *pa[p]->pimpos(), &mb = *pb[p]->pimpos();
            if (ma.first_wire() != mb.first_wire() || ma.last_wire() != mb.last_wire() ||
                !(ma.origin() == mb.origin()) || !(ma.axis(2) == mb.axis(2))) {
                return false;
            }
            const auto &wa = pa[p]->wires(), &wb = pb[p]->wires();
            if (wa.size() != wb.size()) return false;
            for (std::size_t i = 0; i < wa.size(); ++i) {
                if (wa[i]->channel() != wb[i]->channel() || !(wa[i]->ray() == wb[i]->ray())) return false;
            }
        }
    }
    return true;
}

void read_and_rewrite(const std::string& path, const std::string& again)
{
    const IAnodeFace::vector faces = WireGeometryFile::read_faces(path, 0);
    WireGeometryFile::write(again, {std::make_shared<AnodePlane>(0, faces)});
    if (!same_planes(faces, WireGeometryFile::read_faces(again, 0))) std::abort();
}

}  // namespace

TARVEL_FUZZ_QUIET_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const tarvel_fuzz::ScratchDir scratch;
    tarvel_fuzz::allow_clear_errors(
        [&] { read_and_rewrite(scratch.write("wires.json", data, size), scratch.path() + "/again.json"); });
    return 0;
}
