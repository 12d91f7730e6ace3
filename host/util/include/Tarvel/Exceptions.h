/// The host's exception family: a standard exception carrying a message and
/// its throw site. Raise with
///     TARVEL_THROW(ValueError() << errmsg{"what went wrong: " + value});
#ifndef TARVEL_EXCEPTIONS_H
#define TARVEL_EXCEPTIONS_H

#include <boost/exception/all.hpp>
#include <boost/throw_exception.hpp>

#include <exception>
#include <string>

namespace Tarvel {

using errmsg = boost::error_info<struct tag_errmsg, std::string>;

struct Exception : virtual public std::exception, virtual public boost::exception {
    /// Full diagnostic text: the message and the throw site.
    const char* what() const noexcept override;
};

struct ValueError : virtual public Exception {};
struct IndexError : virtual public Exception {};
struct KeyError : virtual public Exception {};
struct IOError : virtual public Exception {};
struct RuntimeError : virtual public Exception {};
struct FactoryException : virtual public Exception {};

/// The message alone (the errmsg attached), or "" when none is.
std::string message(const boost::exception& e);

}  // namespace Tarvel

#define TARVEL_THROW(e) BOOST_THROW_EXCEPTION(e)

#endif
