/// Typed fields of a JSON object read from a file or a configuration, with one
/// form of message for a field of the wrong kind:
/// `<where>: "<key>" <what it must be>, got <the value as JSON>`.
#ifndef TARVEL_JSONFIELDS_H
#define TARVEL_JSONFIELDS_H

#include "Tarvel/Configuration.h"

#include <string>

namespace Tarvel::JsonFields {

/// Raise ValueError "<where>: "<key>" <need>, got <got as JSON>".
[[noreturn]] void bad_field(const std::string& where, const std::string& key, const std::string& need,
                            const Configuration& got);

/// A number that is not a bool and is finite (a parsed 1e999 is infinite).
bool is_finite_number(const Configuration& v);

/// An array of exactly n finite numbers.
bool is_finite_numbers(const Configuration& v, unsigned n);

/// The finite number at key; "must be a finite number" otherwise.
double number(const Configuration& obj, const std::string& key, const std::string& where);
/// number(), or def when the key is absent or null.
double number_or(const Configuration& obj, const std::string& key, const std::string& where, double def);

/// The integer at key; "must be an integer" otherwise.
int integer(const Configuration& obj, const std::string& key, const std::string& where);
/// integer(), or def when the key is absent or null.
int integer_or(const Configuration& obj, const std::string& key, const std::string& where, int def);
/// The integer at key that is at least low; "must be an integer of at least <low>" otherwise.
int integer_at_least(const Configuration& obj, const std::string& key, const std::string& where, int low);

}  // namespace Tarvel::JsonFields

#endif
