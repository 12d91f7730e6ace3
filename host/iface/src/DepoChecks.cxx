/*
 * Checks a depo in a fixed order, finiteness, charge bound, then extents, and words the first
 * fault found.
 */
#include "Tarvel/DepoChecks.h"

#include <fmt/format.h>

#include <cmath>

namespace Tarvel {

std::string depo_fault(const IDepo& depo)
{
    const struct {
        const char* name;
        double value;
    } fields[] = {{"time", depo.time()},         {"x", depo.pos().x()},
                  {"y", depo.pos().y()},         {"z", depo.pos().z()},
                  {"charge", depo.charge()},     {"longitudinal extent", depo.extent_long()},
                  {"transverse extent", depo.extent_tran()}};
    for (const auto& field : fields) {
        if (!std::isfinite(field.value)) return fmt::format("{} is {}", field.name, field.value);
    }
    // The bound itself passes: -1e15 is accepted, -2e15 is not.
    if (!(std::abs(depo.charge()) <= max_depo_charge)) {
        return fmt::format("charge {:g} is beyond +-{:g} electrons", depo.charge(), max_depo_charge);
    }
    // Picks the two extents by their position in fields, so the table's order matters here. Zero
    // is allowed.
    for (const auto& field : {fields[5], fields[6]}) {
        if (field.value < 0) return fmt::format("{} is negative ({:g})", field.name, field.value);
    }
    return "";
}

}  // namespace Tarvel
