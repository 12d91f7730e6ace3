// "DuvIdorivDepoTransform": the checks that the anode, the plane responses and
// the readout settings fit each other, run at configure time so that a job
// with mismatched parts fails before its first event instead of making
// wrong frames.
#include "TarvelDuvIdoriv/DepoTransform.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/Units.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

using namespace Tarvel;

namespace DuvIdoriv {

namespace {

// Compares each sensitive anode face with the configured responses, pairing plane i with response
// i. check_parts_fit first makes sure there are enough responses, then compares identity, pitch,
// impact spacing, tick and start distance plane by plane, and finally hands the face to
// check_plane_spacing. Each mismatch goes to fail, which logs and throws, so only the first one
// found is reported.
const char* const plane_names[] = {"u", "v", "w"};

std::string plane_label(int index)
{
    // Index 1 gives "1 (v)"; an index outside 0 to 2, which a response may report, gives the bare
    // number instead of reading past the names.
    return index >= 0 && index < 3 ? fmt::format("{} ({})", index, plane_names[index])
                                   : std::to_string(index);
}

bool differ(double a, double b, double relative)
{
    // Symmetric in a and b, and two zeros count as equal. The negated <= makes a NaN on either
    // side count as a difference, where a plain > would let it pass.
    return !(std::abs(a - b) <= relative * std::max(std::abs(a), std::abs(b)));
}

}  // namespace

// Does not return: callers go on to index and compare without a branch of their own after a
// failure.
void DepoTransform::fail(const std::string& msg) const
{
    l->error(msg);
    TARVEL_THROW(ValueError() << errmsg{msg});
}

void DepoTransform::check_parts_fit() const
{
    for (const auto& face : m_anode->faces()) {
        if (face->sensitive().empty()) continue;  // never simulated: its planes need no responses
        const auto planes = face->planes();
        const std::string where = fmt::format("{} face {}", m_anode_name, face->ident());
        // Guards the unchecked m_pirs[i] below and in check_plane_spacing. Surplus responses are
        // accepted and not compared with this face.
        if (m_pirs.size() < planes.size()) {
            fail(fmt::format("DepoTransform: {} has {} wire planes but \"pirs\" gives {} responses",
                             where, planes.size(), m_pirs.size()));
        }
        for (std::size_t i = 0; i < planes.size(); ++i) {
            const IPlaneImpactResponse& pir = *m_pirs[i];
            const std::string who = fmt::format("\"pirs\"[{}] {}", i, m_pir_names[i]);
            const std::string plane = fmt::format("{} plane {}", where, plane_label(int(i)));
            const Pimpos& pimpos = *planes[i]->pimpos();
            // Position in "pirs" decides the plane, so listing v before u fails at i = 0, where
            // the response reports plane 1.
            if (pir.plane_ident() != int(i)) {
                fail(fmt::format("DepoTransform: {} is the response of plane {}, but it is given for {}",
                                 who, plane_label(pir.plane_ident()), plane));
            }
            if (differ(pir.pitch(), pimpos.pitch(), relative_tolerance)) {
                fail(fmt::format("DepoTransform: {} has a wire pitch of {} mm, but {} has a pitch of {} mm",
                                 who, pir.pitch() / units::mm, plane, pimpos.pitch() / units::mm));
            }
            const double impact = pimpos.impact_binning().binsize();
            if (differ(pir.impact(), impact, relative_tolerance)) {
                fail(fmt::format("DepoTransform: {} has impact positions every {} mm, but {} bins "
                                 "impact positions every {} mm",
                                 who, pir.impact() / units::mm, plane, impact / units::mm));
            }
            if (differ(pir.tick(), m_tick, relative_tolerance)) {
                fail(fmt::format("DepoTransform: {} is sampled every {} ns, but the readout \"tick\" is {} ns",
                                 who, pir.tick() / units::ns, m_tick / units::ns));
            }
            const double start = pir.start();
            const IWire::vector& collection = planes.back()->wires();
            // Without a positive start or a collection wire there is nothing to compare. This must
            // remain the last check in the loop body, since continue would also skip any check
            // placed after it.
            if (start <= 0 || collection.empty()) continue;
            // Measured from the last plane for every i, not from plane i. A response plane at x =
            // -94 mm and collection wires at 6 mm give 100 mm, as does the mirrored face.
            const double distance = std::abs(face->response_plane() - collection.front()->center().x());
            if (!(std::abs(start - distance) <= distance_tolerance)) {
                fail(fmt::format("DepoTransform: {} starts {} mm from the collection plane, but the "
                                 "response plane of {} is {} mm from it",
                                 who, start / units::mm, where, distance / units::mm));
            }
        }
        check_plane_spacing(*face, where);
    }
}

// Compares each response's single gap with every neighbouring pair of planes, so uneven spacing
// beyond the tolerance fails whichever pair the gap matches. Needs at least as many responses as
// planes.
void DepoTransform::check_plane_spacing(const IAnodeFace& face, const std::string& where) const
{
    const auto planes = face.planes();
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const double gap = m_pirs[i]->gap();
        if (!(gap > 0)) continue;  // the response does not say
        // Written as k + 1 < size because size() - 1 would wrap around for a face without planes.
        for (std::size_t k = 0; k + 1 < planes.size(); ++k) {
            const IWire::vector& near = planes[k]->wires();
            const IWire::vector& far = planes[k + 1]->wires();
            if (near.empty() || far.empty()) continue;
            // Faces of either drift direction: the planes' distance, not its sign.
            const double spacing = std::abs(near.front()->center().x() - far.front()->center().x());
            if (!(std::abs(spacing - gap) <= spacing_tolerance)) {
                fail(fmt::format("DepoTransform: \"pirs\"[{}] {} was computed for planes {:g} mm apart "
                                 "(\"gap\"), but {} planes {} and {} are {:g} mm apart",
                                 i, m_pir_names[i], gap / units::mm, where, plane_label(int(k)),
                                 plane_label(int(k + 1)), spacing / units::mm));
            }
        }
    }
}

}  // namespace DuvIdoriv
