// The data types of the pipeline the app can inspect.
#include "NodeData.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/IDepoSet.h"
#include "Tarvel/IFrame.h"
#include "Tarvel/Type.h"

#include <typeinfo>

namespace Tarvel::App {

namespace {

// Finds out which known pointer type a boost::any holds by a cast that gives null on a mismatch
// instead of throwing. An empty pointer of such a type marks the end of the stream, which
// end_of_stream() makes and is_end_of_stream() recognizes.
template <class T>
const typename T::pointer* as(const boost::any& data)
{
    return boost::any_cast<typename T::pointer>(&data);
}

}  // namespace

bool is_end_of_stream(const boost::any& data)
{
    if (data.empty()) return true;
    if (auto p = as<IDepoSet>(data)) return !*p;
    if (auto p = as<IFrame>(data)) return !*p;
    if (auto p = as<IDepo>(data)) return !*p;
    // A type not listed here counts as data.
    return false;
}

boost::any end_of_stream(const std::string& type_name)
{
    if (type_name == typeid(IDepoSet).name()) return IDepoSet::pointer();
    if (type_name == typeid(IFrame).name()) return IFrame::pointer();
    if (type_name == typeid(IDepo).name()) return IDepo::pointer();
    TARVEL_THROW(ValueError() << errmsg{"cannot send end of stream to a node taking " + demangle(type_name)});
}

std::size_t count_depos(const boost::any& data)
{
    auto p = as<IDepoSet>(data);
    // Another type and an empty pointer both end up as a count of 0.
    const auto depos = p && *p ? (*p)->depos() : nullptr;
    return depos ? depos->size() : 0;
}

std::size_t count_traces(const boost::any& data)
{
    auto p = as<IFrame>(data);
    const auto traces = p && *p ? (*p)->traces() : nullptr;
    return traces ? traces->size() : 0;
}

}  // namespace Tarvel::App
