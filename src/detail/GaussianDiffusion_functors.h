// The kernels of GaussianDiffusion's sampling over caller-provided views
// (private to the plugin): the flat patch and its fluctuation.
#ifndef TARVELDUVIDORIV_SRC_GAUSSIANDIFFUSION_FUNCTORS_H
#define TARVELDUVIDORIV_SRC_GAUSSIANDIFFUSION_FUNCTORS_H

#include "detail/SamplingRules.h"

#include <Kokkos_Core.hpp>

namespace DuvIdoriv::detail {

/// Builds a flat patch (cell i = it * np + ip) as the outer product of the
/// window vectors, then normalises it to `charge`.
struct kokkos_patching_functor {
    using value_type = float;

    Kokkos::View<double*> ptvec;  ///< pitch probabilities at [0, np), time ones at [np, np + nt)
    const int np;                 ///< patch rows (impact bins)
    const int nt;                 ///< patch columns (ticks)
    Kokkos::View<float*> patch;   ///< the flat patch
    double charge;                ///< charge magnitude the patch must sum to
    float patch_sum;              ///< raw patch sum used by the normalising body

    kokkos_patching_functor(Kokkos::View<double*> ptvec, int np, int nt,
                            Kokkos::View<float*> patch, double charge)
        : ptvec(ptvec), np(np), nt(nt), patch(patch), charge(charge), patch_sum(0) {}

    /// Store the raw sum that the normalising body divides by.
    void setSum(float sum) { patch_sum = sum; }

    /// Raw cell: pitch probability times time probability; sums the cells.
    KOKKOS_INLINE_FUNCTION void operator()(const int i, float& sum) const
    {
        patch(i) = static_cast<float>(ptvec(np + i / np) * ptvec(i % np));
        sum += patch(i);
    }
    /// Normalise a raw cell so the patch sums to `charge`.
    KOKKOS_INLINE_FUNCTION void operator()(const int i) const
    {
        patch(i) = static_cast<float>(charge / patch_sum * patch(i));
    }
};

/// Fluctuates a flat patch cell by cell (fluctuated_cell with the binomial
/// trials of `charge`), then renormalises it to `charge`.
struct kokkos_sampling_functor {
    using value_type = float;

    double charge;                  ///< charge magnitude
    Kokkos::View<float*> patch;     ///< the flat patch
    Kokkos::View<double*> normals;  ///< one standard-normal deviate per cell
    float patch_sum;                ///< fluctuated sum used by the renormalising body
    float sum0;                     ///< raw patch sum before fluctuation
    double trials;                  ///< binomial trials

    kokkos_sampling_functor(Kokkos::View<float*> patch, Kokkos::View<double*> normals,
                            double charge, float sum)
        : charge(charge), patch(patch), normals(normals), patch_sum(0), sum0(sum),
          trials(binomial_trials(charge)) {}

    /// Store the fluctuated sum that the renormalising body divides by.
    void setSum(float sum) { patch_sum = sum; }

    /// Scale a raw cell to its expected charge, fluctuate it and sum the cells.
    KOKKOS_INLINE_FUNCTION void operator()(const int i, float& sum) const
    {
        patch(i) = static_cast<float>(charge / sum0 * patch(i));
        patch(i) = static_cast<float>(fluctuated_cell(patch(i), charge, trials, normals(i)));
        sum += patch(i);
    }
    /// Renormalise a fluctuated cell so the patch sums to `charge`.
    KOKKOS_INLINE_FUNCTION void operator()(const int i) const
    {
        patch(i) = static_cast<float>(charge / patch_sum * patch(i));
    }
};

}  // namespace DuvIdoriv::detail

#endif
