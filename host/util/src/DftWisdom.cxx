/*
 * Chooses the file for saved FFTW plans, loads or forgets them, measures new ones, writes them out
 * and reports which were used. The state lives in Fftw's process-wide plan cache, so shapes are
 * measured before the file is written, and a file is imported before the transforms meant to use
 * it.
 */
#include "Tarvel/DftWisdom.h"

#include "FftwBatch.h"
#include "Tarvel/CacheFolder.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/RealDft2d.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace Tarvel {

std::string dft_wisdom_file()
{
    if (const char* file = std::getenv("TARVEL_FFT_WISDOM"); file && *file) {
        // "off" yields an empty path, while an unset or empty variable falls through to the cache
        // folder.
        return std::string(file) == "off" ? "" : file;
    }
    const std::string cache = response_cache_dir();
    return cache.empty() ? "" : (fs::path(cache) / "fftw-wisdom").string();
}

bool use_dft_wisdom(const std::string& path) { return Fftw::import_wisdom(path); }

void forget_dft_wisdom() { Fftw::forget_wisdom(); }

void measure_dft_plans(int nrows, int ncols, int nthreads)
{
    const RealDft2d shape_check(nrows, ncols, 1);
    if (nthreads < 1) {
        TARVEL_THROW(ValueError() << errmsg{"DFT plans need at least one thread, got: " +
                                            std::to_string(nthreads)});
    }
    // Also drops the cached plans, clears the counts and turns wisdom on.
    Fftw::measure_2d({nrows, ncols, nthreads});
}

void write_dft_wisdom(const std::string& path)
{
    const auto fail = [&](const std::string& why) {
        TARVEL_THROW(IOError() << errmsg{"cannot write the FFT wisdom file " + path + ": " + why});
    };
    std::error_code ec;
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty()) fs::create_directories(folder, ec);
    if (ec) fail(ec.message());
    // Beside the target, so the rename stays within one filesystem and readers meet the old file
    // or the new one, never half of one.
    std::string temp = path + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) fail(std::strerror(errno));
    ::fchmod(fd, 0644);  // for every job of the machine to read, as a written file would be
    ::close(fd);
    if (!Fftw::export_wisdom(temp)) {
        fs::remove(temp, ec);
        fail("FFTW could not write it");
    }
    fs::rename(temp, path, ec);
    if (ec) {
        // A separate code, so that ec still holds the rename's error for the message.
        std::error_code ignored;
        fs::remove(temp, ignored);
        fail(ec.message());
    }
}

DftPlanCounts dft_plan_counts()
{
    const Fftw::PlanCounts counts = Fftw::plan_counts();
    DftPlanCounts out;
    out.from_wisdom = counts.from_wisdom;
    // A shape can appear twice, as its forward and inverse plans are counted apart.
    for (const auto& shape : counts.estimated) {
        out.estimated.push_back({int(shape.nrows), int(shape.ncols), shape.nthreads});
    }
    return out;
}

}  // namespace Tarvel
