// Anchors of the base interfaces.
#include "Tarvel/Interface.h"
#include "Tarvel/NamedFactory.h"

namespace Tarvel {

Interface::~Interface() = default;
IFactory::~IFactory() = default;
INamedFactory::~INamedFactory() = default;

}  // namespace Tarvel
