/*
 * Reads numeric fields from a JSON object, throwing a ValueError that names the place, key,
 * requirement and value received. Each required reader checks first and calls bad_field, which
 * throws, so the conversion below it runs only on a fit value. The _or readers return the default
 * for a null field and otherwise delegate, so a present value of the wrong type still throws.
 */
#include "Tarvel/JsonFields.h"

#include "Tarvel/Exceptions.h"

#include <algorithm>
#include <cmath>

namespace Tarvel::JsonFields {

void bad_field(const std::string& where, const std::string& key, const std::string& need, const Configuration& got)
{
    TARVEL_THROW(ValueError() << errmsg{where + ": \"" + key + "\" " + need + ", got " + to_json(got, false)});
}

bool is_finite_number(const Configuration& v)
{
    return v.isNumeric() && !v.isBool() && std::isfinite(v.asDouble());
}

bool is_finite_numbers(const Configuration& v, unsigned n)
{
    // With n = 3, [1, 2.5, 3] passes, while [1, 2] and [1, 2, true] do not.
    return v.isArray() && v.size() == n && std::all_of(v.begin(), v.end(), is_finite_number);
}

double number(const Configuration& obj, const std::string& key, const std::string& where)
{
    const Configuration& v = obj[key];
    if (!is_finite_number(v)) bad_field(where, key, "must be a finite number", v);
    return v.asDouble();
}

double number_or(const Configuration& obj, const std::string& key, const std::string& where, double def)
{
    return obj[key].isNull() ? def : number(obj, key, where);
}

int integer(const Configuration& obj, const std::string& key, const std::string& where)
{
    const Configuration& v = obj[key];
    if (!v.isInt() || v.isBool()) bad_field(where, key, "must be an integer", v);
    return v.asInt();
}

int integer_or(const Configuration& obj, const std::string& key, const std::string& where, int def)
{
    return obj[key].isNull() ? def : integer(obj, key, where);
}

int integer_at_least(const Configuration& obj, const std::string& key, const std::string& where, int low)
{
    const Configuration& v = obj[key];
    // The type tests come first, so asInt sees only integers; with low = 1, 0 throws and 1 passes.
    if (!v.isInt() || v.isBool() || v.asInt() < low) {
        bad_field(where, key, "must be an integer of at least " + std::to_string(low), v);
    }
    return v.asInt();
}

}  // namespace Tarvel::JsonFields
