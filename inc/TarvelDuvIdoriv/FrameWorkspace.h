/// The buffers a "DuvIdorivDepoTransform" frame works in, shared by every
/// DepoTransform of the process.
///
/// A job's simulations (one per anode, the branches of a job run one after
/// another) need the same kinds of buffers: the convolution's grids, signals
/// and response spectra, the sampling's staging arrays. Each frame leases a
/// workspace from the process's pool and gives it back when the frame is
/// done, so successive frames of all of them reuse one set, grown to the
/// largest need and kept: events after the first fault in no fresh pages, and
/// the job holds the grids and staging arrays of about one anode rather than
/// a set per anode (the spectra are kept for the process, by plane response and
/// window shape, in the ResponseSpectraCache).
///
/// A workspace is held by one lease at a time: a frame that starts while
/// every workspace is leased (two simulations run at once) gets a workspace
/// of its own, made then and kept in the pool afterwards; none is ever used
/// by two frames at once, and the pool holds as many as ever ran together.
#ifndef TARVELDUVIDORIV_FRAMEWORKSPACE_H
#define TARVELDUVIDORIV_FRAMEWORKSPACE_H

#include "TarvelDuvIdoriv/BinnedDiffusion_transform.h"
#include "TarvelDuvIdoriv/ConvolutionWorkspace.h"

#include <cstddef>
#include <memory>

namespace DuvIdoriv {

struct FrameWorkspace {
    /// Its response spectra come from the process's ResponseSpectraCache.
    ConvolutionWorkspace convolution;
    /// The sampling's staging arrays, lent to each plane's binned diffusion
    /// in turn (given back once its records are laid on the grids).
    BinnedDiffusion_transform::StagingArrays staging;
};

class FrameWorkspacePool {
public:
    /// Gives the workspace back to the pool it came from.
    struct GiveBack {
        void operator()(FrameWorkspace* workspace) const;
    };
    /// A workspace nobody else holds while the lease lives.
    using Lease = std::unique_ptr<FrameWorkspace, GiveBack>;

    /// The most recently returned idle workspace, or a new one when all are leased.
    static Lease lease();
    /// Workspaces the pool has made (leased or idle).
    static std::size_t size();
    /// Free every idle workspace's buffers (leased ones keep theirs); a lease
    /// taken afterwards starts a new one.
    static void release_idle();
};

}  // namespace DuvIdoriv

#endif
