/// Where the time of one frame goes: wall-clock seconds per phase, summed
/// over the frame's planes, and the convolution window of every plane.
#ifndef TARVELDUVIDORIV_FRAMEPROFILE_H
#define TARVELDUVIDORIV_FRAMEPROFILE_H

#include <cstddef>
#include <vector>

namespace DuvIdoriv {

/// The FFT window of one plane: real arrays of nrows wires x ncols ticks, one
/// forward transform per impact group and one inverse.
struct PlaneWindow {
    int nrows = 0, ncols = 0, ngroups = 0;
};

struct FrameProfile {
    double diffusion = 0;     ///< binned diffusions built and filled with the depos
    double staging = 0;       ///< window vectors of the records staged on the host
    double deviates = 0;      ///< normal deviates generated for the fluctuation
    double kernel = 0;        ///< the batched sampling kernel, copies included
    double accumulation = 0;  ///< sampled charge laid onto the groups' window grids
    double convolution = 0;   ///< transforms, response spectra, products, inverse
    double created = 0;       ///< charge created near the wires, sampled and convolved depo by depo
    double traces = 0;        ///< waveforms cut into traces
    double total = 0;         ///< the whole frame
    std::vector<PlaneWindow> windows;
    /// Bytes written into the groups' window grids (zeroing and charge).
    std::size_t grid_bytes = 0;
};

}  // namespace DuvIdoriv

#endif
