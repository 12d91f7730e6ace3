/// Measured plans for the two-dimensional DFTs (RealDft2d) of the convolution,
/// kept as an FFTW wisdom file that `tarvel wisdom` writes and jobs read.
///
/// Without wisdom every plan is made by FFTW's estimate, the same for a shape
/// and thread count on any machine. A measured plan is faster but is chosen by
/// timing, so it may differ from one measurement to the next: kept in a file,
/// it is the same for every job that reads the file. A job plans from the file
/// alone (it never measures), so its frames are the same for a given wisdom
/// file and thread count; shapes the file does not hold keep estimated plans.
#ifndef TARVEL_DFTWISDOM_H
#define TARVEL_DFTWISDOM_H

#include <cstddef>
#include <string>
#include <vector>

namespace Tarvel {

/// The wisdom file of this user: $TARVEL_FFT_WISDOM, else "fftw-wisdom" in the
/// response cache folder (response_cache_dir()); "" when TARVEL_FFT_WISDOM is
/// "off" or the response cache is off without it.
std::string dft_wisdom_file();

/// From now on RealDft2d plans from the wisdom in the file at path (the plans
/// made so far are dropped); false, with nothing changed, when the file cannot
/// be read as wisdom. The file is only read.
bool use_dft_wisdom(const std::string& path);

/// Back to estimated plans only, every wisdom forgotten.
void forget_dft_wisdom();

/// Measures the plans of both RealDft2d transforms of nrows x ncols on
/// nthreads threads, adding them to the wisdom (a few seconds for a large
/// shape). Raises ValueError for a shape RealDft2d refuses or fewer than one thread.
void measure_dft_plans(int nrows, int ncols, int nthreads);

/// Writes the wisdom to path, its folder made if missing, under a temporary
/// name renamed into place (a job starting meanwhile reads the old file or the
/// new one, never half of one); raises IOError when that fails.
void write_dft_wisdom(const std::string& path);

/// A shape and thread count of a two-dimensional plan.
struct DftPlanShape {
    int nrows, ncols, nthreads;
};

/// The RealDft2d plans made since wisdom was last used or forgotten: how many
/// came from wisdom, and the shapes it did not hold (estimated instead).
struct DftPlanCounts {
    std::size_t from_wisdom = 0;
    std::vector<DftPlanShape> estimated;
};
DftPlanCounts dft_plan_counts();

}  // namespace Tarvel

#endif
