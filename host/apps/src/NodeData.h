// What the app knows of the data passed between pipeline nodes: the data
// types it can send as end of stream, and the sizes it reports per event.
#ifndef TARVELAPPS_NODEDATA_H
#define TARVELAPPS_NODEDATA_H

#include <boost/any.hpp>

#include <cstddef>
#include <string>

namespace Tarvel::App {

/// True when the value carries no data: nothing at all, or an empty pointer.
bool is_end_of_stream(const boost::any& data);

/// An empty pointer of the data type with this run-time type name (as a node's
/// input_types() gives it); raises ValueError for a type the app does not know.
boost::any end_of_stream(const std::string& type_name);

/// Depos in a depo set, else 0.
std::size_t count_depos(const boost::any& data);
/// Traces in a frame, else 0.
std::size_t count_traces(const boost::any& data);

}  // namespace Tarvel::App

#endif
