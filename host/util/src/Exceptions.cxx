#include "Tarvel/Exceptions.h"

namespace Tarvel {

const char* Exception::what() const noexcept
{
    static const char* const fallback = "Failed to produce boost::diagnostic_information_what()";
    try {
        // It swallows its own failures: a text that could not be made comes
        // back as a null pointer or, when an attached value fails to print,
        // as an empty string.
        const char* text = boost::diagnostic_information_what(*this);
        return text && *text ? text : fallback;
    }
    catch (...) {
        return fallback;
    }
}

std::string message(const boost::exception& e)
{
    if (const std::string* msg = boost::get_error_info<errmsg>(e)) return *msg;
    return "";
}

}  // namespace Tarvel
