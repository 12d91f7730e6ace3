/// Readable type names.
#ifndef TARVEL_TYPE_H
#define TARVEL_TYPE_H

#include <string>
#include <typeinfo>

namespace Tarvel {

/// Demangled form of a mangled C++ type name; the input when it cannot be demangled.
std::string demangle(const std::string& mangled);

template <typename T>
std::string type(const T& obj) { return demangle(typeid(obj).name()); }
template <typename T>
std::string type_name() { return demangle(typeid(T).name()); }

}  // namespace Tarvel

#endif
