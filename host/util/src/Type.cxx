/*
 * Turns a mangled C++ type name into readable form through the ABI's demangler, handing back the
 * input unchanged when that fails.
 */
#include "Tarvel/Type.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace Tarvel {

std::string demangle(const std::string& mangled)
{
    int status = 0;
    // __cxa_demangle returns malloc'ed memory, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> text(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : mangled;
}

}  // namespace Tarvel
