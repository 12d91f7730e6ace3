// Out-of-line destructors anchor each interface's vtable and type information
// in this one library, shared by the host and every plugin.
#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IConfigurable.h"
#include "Tarvel/IDepoSet.h"
#include "Tarvel/IFrame.h"
#include "Tarvel/INode.h"
#include "Tarvel/IPlaneImpactResponse.h"
#include "Tarvel/IRandom.h"
#include "Tarvel/ITerminal.h"

namespace Tarvel {

IDepo::~IDepo() = default;
IDepoSet::~IDepoSet() = default;
ITrace::~ITrace() = default;
IFrame::~IFrame() = default;
IWire::~IWire() = default;
IWirePlane::~IWirePlane() = default;
IAnodeFace::~IAnodeFace() = default;
IAnodePlane::~IAnodePlane() = default;
IRandom::~IRandom() = default;
IImpactResponse::~IImpactResponse() = default;
ICreatedImpactResponses::~ICreatedImpactResponses() = default;
IPlaneImpactResponse::~IPlaneImpactResponse() = default;
INode::~INode() = default;
IConfigurable::~IConfigurable() = default;
ITerminal::~ITerminal() = default;

}  // namespace Tarvel
