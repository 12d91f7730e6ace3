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
/// a set per anode (the spectra are kept per plane response and window shape).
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
    /// The response spectra kept for all simulations of a job together: room
    /// for those of several anodes (the frames of a job cycle through all of
    /// them, which a least-recently-used cache smaller than that set would
    /// evict before each is used again).
    static constexpr std::size_t spectra_budget = std::size_t(6) << 30;

    ConvolutionWorkspace convolution{spectra_budget};
    /// The sampling's staging arrays, lent to each plane's binned diffusion
    /// in turn (given back once its records are laid on the grids).
    BinnedDiffusion_transform::StagingArrays staging;

private:
    friend class FrameWorkspacePool;
    /// The pool's spectra generation the kept spectra belong to.
    unsigned long m_generation = 0;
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
    /// The response spectra kept in every workspace are forgotten before its
    /// next lease (a plane response may have been configured anew).
    static void forget_spectra();
    /// Workspaces the pool has made (leased or idle).
    static std::size_t size();
};

}  // namespace DuvIdoriv

#endif
