/// Plane responses kept on disk between jobs, so that a job does not spend
/// seconds computing the model responses every earlier job computed already.
///
/// An entry is one .npz file named by a hash of its key (the JSON text of
/// every parameter that enters the responses), in the folder given by
/// TARVEL_RESPONSE_CACHE, else ${XDG_CACHE_HOME:-$HOME/.cache}/tarvel/responses;
/// TARVEL_RESPONSE_CACHE=off switches the cache off. The entry holds its key,
/// which is compared when read: a file that is unreadable, holds another key
/// or malformed responses is computed anew and replaced, never trusted. New
/// entries are written under a unique temporary name and renamed into place,
/// so jobs starting at once never see half an entry (the last rename wins,
/// with the same content). A cache that cannot be written is warned about and
/// the job goes on.
#ifndef TARVEL_RESPONSECACHE_H
#define TARVEL_RESPONSECACHE_H

#include "Tarvel/Configuration.h"
#include "Tarvel/Gen/PlaneImpactResponse.h"

#include <functional>
#include <string>

namespace Tarvel {

/// The cache folder, "" when the cache is off.
std::string response_cache_dir();

/// The responses for key: read from the cache, or made by compute (logged on
/// the "sim" logger with the time it took, `who` naming the component) and stored.
PlaneResponseData cached_plane_response(const Configuration& key, const std::string& who,
                                        const std::function<PlaneResponseData()>& compute);

}  // namespace Tarvel

#endif
