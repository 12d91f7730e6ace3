/*
 * Gives an exception's text, either as full diagnostics or as its errmsg alone.
 */
#include "Tarvel/Exceptions.h"

namespace Tarvel {

const char* Exception::what() const noexcept
{
    // An exception escaping a noexcept function would end the program.
    try {
        return boost::diagnostic_information_what(*this);
    }
    catch (...) {
        return "Failed to produce boost::diagnostic_information_what()";
    }
}

std::string message(const boost::exception& e)
{
    if (const std::string* msg = boost::get_error_info<errmsg>(e)) return *msg;
    return "";
}

}  // namespace Tarvel
