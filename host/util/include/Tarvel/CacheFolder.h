/// Where the host keeps what it computes for later jobs.
#ifndef TARVEL_CACHEFOLDER_H
#define TARVEL_CACHEFOLDER_H

#include <string>

namespace Tarvel {

/// The response cache folder: TARVEL_RESPONSE_CACHE, else
/// ${XDG_CACHE_HOME:-$HOME/.cache}/tarvel/responses; "" when
/// TARVEL_RESPONSE_CACHE=off (the cache is off).
std::string response_cache_dir();

}  // namespace Tarvel

#endif
