/// What the per-plane settings of frame filters need from an anode: the plane
/// of each channel, and lists of one value per plane from a configuration.
#ifndef TARVEL_CHANNELPLANES_H
#define TARVEL_CHANNELPLANES_H

#include "Tarvel/Configuration.h"
#include "Tarvel/IAnodePlane.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace Tarvel {

/// Per channel of the anode, the index of its plane within its face (0, 1, 2
/// for u, v, w); a channel on several planes takes the first, in face order.
std::unordered_map<int, int> channel_planes(const IAnodePlane& anode);

/// The plane count of the anode's face with the most planes.
int max_planes(const IAnodePlane& anode);

/// The array of finite numbers at key (def when absent), one per plane index.
/// Raises ValueError, the message starting with who, when it is not such an
/// array or holds fewer than nplanes values.
std::vector<double> plane_values(const Configuration& cfg, const std::string& key,
                                 const std::vector<double>& def, int nplanes, const std::string& who);

/// The values as a JSON array, for default configurations.
Configuration json_array(const std::vector<double>& values);

}  // namespace Tarvel

#endif
