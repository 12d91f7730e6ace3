/// Plane responses kept on disk between jobs, so that a job does not spend
/// seconds computing the model responses every earlier job computed already.
///
/// An entry is one .npz file named by a hash of its key (the JSON text of
/// every parameter that enters the responses), in the folder given by
/// TARVEL_RESPONSE_CACHE, else ${XDG_CACHE_HOME:-$HOME/.cache}/tarvel/responses;
/// TARVEL_RESPONSE_CACHE=off switches the cache off. The entry holds its key
/// and a checksum of its key and responses. The cache is an optimisation, so a
/// fault in it never fails a job: an entry that cannot be looked up (an
/// unsearchable folder, a symlink loop), is not a regular file (looked at
/// before it is opened: a FIFO would block), cannot be read, holds another key,
/// has no checksum (an older entry) or a wrong one, or whose responses fail the
/// checks every response passes (PlaneImpactResponse) is warned about, naming
/// the entry, and the responses are computed anew and replace it. New entries
/// are written under a unique temporary name and renamed into place, so jobs
/// starting at once never see half an entry (the last rename wins, with the
/// same content). A cache that cannot be written is warned about and the job
/// goes on.
#ifndef TARVEL_RESPONSECACHE_H
#define TARVEL_RESPONSECACHE_H

#include "Tarvel/CacheFolder.h"
#include "Tarvel/Configuration.h"
#include "Tarvel/Gen/PlaneImpactResponse.h"

#include <functional>
#include <memory>
#include <string>

namespace Tarvel {

/// The entry file of key in the cache folder, "" when the cache is off.
std::string response_cache_entry(const Configuration& key);

/// Write data as key's entry at path, under a temporary name renamed into
/// place; raises IOError (or a filesystem error) when that fails.
void write_response_cache_entry(const std::string& path, const Configuration& key,
                                const PlaneResponseData& data);

/// The responses for key: read from the cache, or made by compute (logged on
/// the "sim" logger with the time it took, `who` naming the component) and
/// stored. Only errors of compute and of the computed responses propagate.
std::shared_ptr<PlaneImpactResponse> cached_plane_response(const Configuration& key, const std::string& who,
                                                           const std::function<PlaneResponseData()>& compute);

}  // namespace Tarvel

#endif
