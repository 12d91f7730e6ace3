// A small wire plane and readout window for the binned-diffusion tests, with
// functions that make depos and charge lists.
#ifndef TARVEL_TEST_BINNEDDIFFUSIONFIXTURE_H
#define TARVEL_TEST_BINNEDDIFFUSIONFIXTURE_H

#include "TarvelDuvIdoriv/BinnedDiffusion_transform.h"

#include "CaptureStreams.h"
#include "StubRandom.h"
#include "Tarvel/SimpleDepo.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tarvel_test {

/// 20 wires at 5 mm pitch (impact bins of 0.5 mm from -2.5 mm), 200 ticks of 0.5 us.
class PlaneFixture : public ::testing::Test {
protected:
    using BD = DuvIdoriv::BinnedDiffusion_transform;

    static constexpr int nwires = 20;
    static constexpr double pitch = 5.0;
    static constexpr double tick = 500.0;

    Tarvel::Pimpos pimpos{nwires, 0.0, (nwires - 1) * pitch};
    Tarvel::Binning tbins{200, 0.0, 200 * tick};
    std::vector<int> impacts{-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5};

    static Tarvel::IDepo::pointer depo(double time, double pitch_pos, double charge)
    {
        return std::make_shared<Tarvel::SimpleDepo>(time, Tarvel::Point(0, 0, pitch_pos), charge);
    }

    /// The charge lists of bd, with what the call wrote.
    DuvIdoriv::charge_lists_t lists(BD& bd, Captured* text = nullptr, bool developer_lines = true)
    {
        DuvIdoriv::charge_lists_t result(impacts.size());
        const Captured got = capture([&] {
            if (developer_lines) {
                bd.get_charge_matrix_kokkos(result, impacts);
            } else {
                bd.get_charge_vec(result, impacts);
            }
        });
        if (text) *text = got;
        return result;
    }
};

}  // namespace tarvel_test

#endif
