// The checks every component configuration goes through, and the table of
// plausible ranges.
#include "Tarvel/ConfigChecks.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/Units.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace Tarvel {

namespace {

// The cast matters because std::tolower is undefined for negative values, which a plain char can
// hold for non-ASCII bytes.
std::string lower(std::string text)
{
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Edit distance in which swapping two neighbouring characters is one edit.
std::size_t edit_distance(const std::string& a, const std::string& b)
{
    // d[i][j] is the distance between the first i characters of a and the first j of b. The first
    // column and row are pure deletions and insertions, so they equal their index.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            // The cheapest of deleting a character of a, inserting one of b, and keeping or
            // replacing the last one.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap continues from the prefixes before both characters: "picth" is 1 from
            // "pitch", where replacing both letters would cost 2. The index tests come first to
            // keep i - 2 and j - 2 from wrapping round.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

std::string child(const std::string& path, const std::string& key)
{
    return path.empty() ? key : path + "." + key;
}

// Booleans are ruled out explicitly, so true is not taken for 1.
bool is_number(const Configuration& v) { return v.isNumeric() && !v.isBool(); }

// Angles are radians; a degree as units.jsonnet has it.
constexpr double degree = 3.141592653589793 / 180.0;
constexpr double two_pi = 2 * 3.141592653589793;
// Energy loss of a minimum-ionising particle in liquid argon.
constexpr double mip_dedx = 2.1 * units::MeV / units::cm;

// The match is exact and case-sensitive. The pointer stays valid because the table is a static
// that is never changed.
const PlausibleRange* range_of(const std::string& key)
{
    for (const auto& row : plausible_ranges()) {
        if (key == row.key) return &row;
    }
    return nullptr;
}

// The low end belongs to the range, the high end does not: a pitch of exactly 100 mm is
// implausible.
bool plausible(const PlausibleRange& r, double value) { return r.low <= value && value < r.high; }

// Walks the configuration depth first. The key selects the range, while the path only serves the
// message. Array elements keep the key of their array, so each number in "biases" is held against
// the range of "biases" and reported as, say, "biases[1]".
void collect_implausible(const Configuration& v, const std::string& key, const std::string& path,
                         std::vector<std::string>& found)
{
    if (v.isObject()) {
        for (const auto& name : v.getMemberNames()) {
            collect_implausible(v[name], name, child(path, name), found);
        }
        return;
    }
    if (v.isArray()) {
        for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
            collect_implausible(v[i], key, path + "[" + std::to_string(i) + "]", found);
        }
        return;
    }
    const PlausibleRange* r = range_of(key);
    // Keys without a range and values that are not numbers are passed over here, not reported.
    if (!r || !is_number(v)) return;
    const double x = v.asDouble();
    // Zero is zero in every unit (and often means "unset" or "off").
    if (x == 0 || plausible(*r, x)) return;
    std::string msg =
        fmt::format("\"{}\" is {:g}, that is {:g} {}, outside the plausible {:g} to {:g} {}", path, x,
                    x / r->unit_value, r->unit, r->low / r->unit_value, r->high / r->unit_value, r->unit);
    // Tests whether the number becomes plausible once read in the display unit. A tick of 0.5 is
    // 0.5 ns, below the 10 ns minimum, but 0.5 us is 500 ns and fits, so the message proposes 0.5
    // * units.us. A tick of 5e6 fits neither way and is only rewritten as 5000 * units.us.
    if (plausible(*r, x * r->unit_value)) {
        msg += fmt::format(": if {:g} {} was meant, write {:g} * {}", x, r->unit, x, r->expression);
    }
    else {
        msg += fmt::format(": write it with its unit, as in {:g} * {}", x / r->unit_value, r->expression);
    }
    found.push_back(msg);
}

// The value, and in the unit of its plausible range when it has one.
std::string shown(const std::string& key, double value)
{
    const PlausibleRange* r = range_of(key);
    if (!r) return fmt::format("{}", value);
    return fmt::format("{} ({:g} {})", value, value / r->unit_value, r->unit);
}

}  // namespace

// Gives the candidate with the fewest edits, ignoring case, or an empty string when none is close
// enough. On a tie the earlier candidate wins, because a later one must be strictly nearer.
std::string nearest_name(const std::string& word, const std::vector<std::string>& candidates)
{
    // One edit is allowed per three characters, and at least one: "tick" allows 1, "drift_speed"
    // with its 11 characters allows 3.
    const std::size_t limit = std::max<std::size_t>(1, word.size() / 3);
    const std::string w = lower(word);
    std::string best;
    std::size_t best_distance = limit + 1;
    for (const auto& c : candidates) {
        const std::size_t d = edit_distance(w, lower(c));
        if (d < best_distance) {
            best = c;
            best_distance = d;
        }
    }
    return best;
}

double checked_number(const Configuration& cfg, const std::string& key, double def, bool zero_ok,
                      const std::string& who)
{
    const double value = get(cfg, key, def);
    // The finiteness test is needed for NaN, which would pass both comparisons. The test applies
    // to whatever get returned, so an unsuitable default is rejected as well.
    if (!std::isfinite(value) || value < 0 || (!zero_ok && value == 0)) {
        TARVEL_THROW(ValueError() << errmsg{fmt::format("{}: \"{}\" must be {}, got {}", who, key,
                                                        zero_ok ? "zero or positive" : "positive", value)});
    }
    return value;
}

int checked_count(const Configuration& cfg, const std::string& key, int def, const std::string& who)
{
    const int value = get(cfg, key, def);
    if (value < 0) {
        TARVEL_THROW(ValueError() << errmsg{fmt::format("{}: \"{}\" must not be negative, got {}", who, key, value)});
    }
    return value;
}

// Returns the complaint as text, empty when the array fits, so a caller can report it without an
// exception; require_array_size raises it.
std::string array_size_problem(const std::string& who, const std::string& array, const std::vector<ArraySize>& sizes)
{
    // Multiplied as double, since the product of large sizes could overflow an integer and look
    // small. 50000 x 50000 gives 2.5e9, above the limit of 2147483648; a product equal to the
    // limit is accepted.
    double product = 1;
    std::string factors;
    for (const auto& [size, what] : sizes) {
        product *= size;
        factors += fmt::format("{}{:.0f} ({})", factors.empty() ? "" : " x ", size, what);
    }
    if (!(product > max_array_samples)) return "";
    return fmt::format("{}: {} of {} = {:g} samples is more than the limit of {:.0f} (2^31) samples an array may hold",
                       who, array, factors, product, max_array_samples);
}

void require_array_size(const std::string& who, const std::string& array, const std::vector<ArraySize>& sizes)
{
    const std::string problem = array_size_problem(who, array, sizes);
    if (!problem.empty()) TARVEL_THROW(ValueError() << errmsg{problem});
}

void require_known_keys(const Configuration& obj, const std::vector<std::string>& known,
                        const std::string& path)
{
    // Anything but an object has no keys to check and is accepted; its type is not judged here.
    if (!obj.isObject()) return;
    for (const auto& key : obj.getMemberNames()) {
        if (std::find(known.begin(), known.end(), key) != known.end()) continue;
        std::string msg = "unknown key \"" + key + "\"" + (path.empty() ? "" : " in " + path);
        const std::string near = nearest_name(key, known);
        if (!near.empty()) msg += ", did you mean \"" + near + "\"?";
        else if (known.empty()) msg += " (it takes no keys)";
        else msg += " (known keys: " + joined(known) + ")";
        // Raised inside the loop, so one call reports a single unknown key even if there are
        // several.
        TARVEL_THROW(ValueError() << errmsg{msg});
    }
}

// The defaults serve as the schema, level by level. Where the default is an empty object or not an
// object at all, the keys below it are free. Objects inside arrays are not entered.
void require_keys_of(const Configuration& obj, const Configuration& defaults, const std::string& path)
{
    if (!obj.isObject() || !defaults.isObject() || defaults.empty()) return;
    require_known_keys(obj, defaults.getMemberNames(), path);
    // Each key is known to exist in defaults by now, as the check above would have thrown
    // otherwise.
    for (const auto& key : obj.getMemberNames()) require_keys_of(obj[key], defaults[key], child(path, key));
}

// Bounds are in host units, and dividing by unit_value gives the displayed number: the lifetime
// range of 1 us to 100 s is 1000 to 1e11 ns, shown as 0.001 to 100000 ms.
const std::vector<PlausibleRange>& plausible_ranges()
{
    using namespace units;
    // Wide enough for any liquid-argon detector; what falls outside is almost
    // always a number written without its unit, so read in host units.
    static const std::vector<PlausibleRange> table{
        {"lifetime", 1 * us, 100 * s, "ms", ms, "units.ms"},
        {"drift_speed", 0.01 * mm / us, 100 * mm / us, "mm/us", mm / us, "units.mm / units.us"},
        {"DL", 0.01 * cm2 / s, 1000 * cm2 / s, "cm2/s", cm2 / s, "units.cm2 / units.s"},
        {"DT", 0.01 * cm2 / s, 1000 * cm2 / s, "cm2/s", cm2 / s, "units.cm2 / units.s"},
        {"tick", 10 * ns, 1 * ms, "us", us, "units.us"},
        {"readout_time", 1 * us, 10 * s, "ms", ms, "units.ms"},
        {"shaping", 10 * ns, 100 * us, "us", us, "units.us"},
        {"gain", 0.01 * mV / fC, 1e4 * mV / fC, "mV/fC", mV / fC, "units.mV / units.fC"},
        {"biases", -100 * kV, 100 * kV, "V", V, "units.volt"},
        {"drift_field", 1 * V / cm, 100 * kV / cm, "V/cm", V / cm, "units.volt / units.cm"},
        {"pitch", 0.1 * mm, 100 * mm, "m", m, "units.m"},
        {"dedx", 0.01 * mip_dedx, 10 * mip_dedx, "MeV/cm", MeV / cm, "units.MeV / units.cm"},
        {"angle", -two_pi, two_pi, "degree", degree, "units.degree"},
    };
    return table;
}

// Collects every finding instead of throwing at the first, leaving it to the caller what to do
// with them.
std::vector<std::string> implausible_values(const Configuration& cfg)
{
    std::vector<std::string> found;
    collect_implausible(cfg, "", "", found);
    return found;
}

const std::vector<std::string>& shared_keys()
{
    // The drifter turns distances into times with it and the simulation turns
    // longitudinal widths back into distances: unequal speeds distort every depo.
    static const std::vector<std::string> keys{"drift_speed"};
    return keys;
}

// Each component is compared with the first one that has the key, not with all others, so two
// later ones may differ from each other by more than the tolerance.
void require_shared_settings_agree(const std::vector<NamedConfiguration>& components)
{
    for (const auto& key : shared_keys()) {
        const NamedConfiguration* first = nullptr;
        for (const auto& comp : components) {
            // Components that lack the key, or hold something other than a number there, take no
            // part in the comparison.
            if (!comp.cfg.isObject() || !is_number(comp.cfg[key])) continue;
            if (!first) {
                first = &comp;
                continue;
            }
            const double a = first->cfg[key].asDouble(), b = comp.cfg[key].asDouble();
            // The tolerance scales with the larger magnitude. The comparison must include
            // equality, or two zeros would disagree, as both sides are then 0.
            if (std::abs(a - b) <= shared_tolerance * std::max(std::abs(a), std::abs(b))) continue;
            TARVEL_THROW(ValueError() << errmsg{fmt::format(
                             "\"{}\" must be the same in every component that has it (relative tolerance "
                             "{:g}), but {} gives {} and {} gives {}",
                             key, shared_tolerance, first->name, shown(key, a), comp.name, shown(key, b))});
        }
    }
}

}  // namespace Tarvel
