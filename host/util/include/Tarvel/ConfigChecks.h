/// Checks of configuration values that hold for every component: keys it does
/// not know (most often misspelt), numbers far outside their physical range
/// (most often given without their unit) and settings that several components
/// must agree on.
#ifndef TARVEL_CONFIGCHECKS_H
#define TARVEL_CONFIGCHECKS_H

#include "Tarvel/Configuration.h"

#include <string>
#include <vector>

namespace Tarvel {

/// The candidate nearest to word in edit distance (case ignored, a swap of two
/// neighbours counting as one edit), or "" when none is near enough to be a
/// misspelling of it: at most one edit per three characters of word, and one at least.
std::string nearest_name(const std::string& word, const std::vector<std::string>& candidates);

/// Raise ValueError for the first key of obj not among known. The message names
/// the key, the path of the object holding it ("faces[0].planes[1]"; empty at
/// the top) and the nearest known key when one is near, else the known keys.
void require_known_keys(const Configuration& obj, const std::vector<std::string>& known,
                        const std::string& path = "");

/// require_known_keys with the keys of defaults, level by level: a member whose
/// default is an object with keys is checked against them in turn. An object
/// default without keys takes any keys.
void require_keys_of(const Configuration& obj, const Configuration& defaults,
                     const std::string& path = "");

/// The finite number at key (def when absent) that is positive, or also zero
/// when zero_ok; otherwise ValueError "<who>: "<key>" must be positive (or
/// zero or positive), got <value>".
double checked_number(const Configuration& cfg, const std::string& key, double def, bool zero_ok,
                      const std::string& who);

/// The whole number at key (def when absent) that is not negative; otherwise
/// ValueError "<who>: "<key>" must not be negative, got <value>".
int checked_count(const Configuration& cfg, const std::string& key, int def, const std::string& who);

/// The most samples one array a job implies may hold: a frame's channels x
/// ticks, a plane's field or impact responses. 2^31, 8 GiB of floats: no sane
/// job comes near, while a count or a tick given in the wrong unit passes it.
constexpr double max_array_samples = 2147483648.0;

/// One size of an array: how many, and what makes it ("\"nticks\"", "the
/// channels of anode 'AnodePlane:a'").
struct ArraySize {
    double size;
    std::string what;
};

/// Raise ValueError when the product of sizes passes max_array_samples, before
/// anything is allocated: "<who>: <array> of 2560 (<what>) x 1000000000
/// (<what>) = 2.56e+12 samples is more than the limit of 2147483648 (2^31)
/// samples an array may hold". Sizes are doubles so that the product cannot
/// overflow.
void require_array_size(const std::string& who, const std::string& array, const std::vector<ArraySize>& sizes);
/// That message, or "" when the array is within the limit.
std::string array_size_problem(const std::string& who, const std::string& array, const std::vector<ArraySize>& sizes);

/// Where a number is plausible, in host units, and how a job writes the unit
/// the user most likely meant when it is not.
struct PlausibleRange {
    const char* key;         ///< the setting's name, at any depth
    double low, high;        ///< plausible when low <= value < high
    const char* unit;        ///< the unit most likely meant, as messages name it
    double unit_value;       ///< that unit in host units
    const char* expression;  ///< that unit as a job writes it (units.jsonnet)
};

/// The one table of plausible ranges.
const std::vector<PlausibleRange>& plausible_ranges();

/// One message for every number of cfg outside the plausible range of its key
/// (found by key name at any depth; the numbers of an array go by the array's
/// key). It gives the path and value, the value in the unit most likely meant,
/// the plausible range in that unit and the expression to write. Zero, the same
/// in every unit, is never one.
std::vector<std::string> implausible_values(const Configuration& cfg);

/// A component's resolved configuration and the name messages give it.
struct NamedConfiguration {
    std::string name;
    Configuration cfg;
};

/// The settings that every component having them must give the same value.
const std::vector<std::string>& shared_keys();
/// Their relative tolerance.
constexpr double shared_tolerance = 1e-6;

/// Raise ValueError when two components give a shared setting values that differ
/// by more than the tolerance, naming the setting, both components and both values.
void require_shared_settings_agree(const std::vector<NamedConfiguration>& components);

}  // namespace Tarvel

#endif
