// BinnedDiffusion_transform charge lists: merging, batching, the alternate
// paths, the diagnostic lines and the cross-check of batched against host sampling.
#include "BinnedDiffusionFixture.h"

#include "TestHelpers.h"

#include "Tarvel/Exceptions.h"

#include <cmath>
#include <limits>
#include <map>
#include <random>

using namespace DuvIdoriv;
using tarvel_test::Captured;
using tarvel_test::count_of;
using tarvel_test::StubRandom;
using tarvel_test::PlaneFixture;

namespace {

using cell_t = std::tuple<int, int, int>;  // (group, wire, tick)

/// Charge per (group, wire, tick), adding records that share a cell.
std::map<cell_t, double> cells_of(const charge_lists_t& lists)
{
    std::map<cell_t, double> cells;
    for (std::size_t g = 0; g < lists.size(); ++g) {
        // A group is the position of its list. operator[] starts a new cell at zero, so records
        // left unmerged for one cell still add up to its full charge.
        for (const auto& [wire, tick, q] : lists[g]) cells[{int(g), wire, tick}] += q;
    }
    return cells;
}

double total_of(const charge_lists_t& lists)
{
    double total = 0;
    for (const auto& list : lists) {
        for (const auto& rec : list) total += std::get<2>(rec);
    }
    return total;
}

// Counts records as they stand, without merging cells. The tests on merging need this, since
// cells_of would hide duplicates.
std::size_t records_of(const charge_lists_t& lists)
{
    std::size_t n = 0;
    for (const auto& list : lists) n += list.size();
    return n;
}

class ChargeLists : public PlaneFixture {
protected:
    /// Depos along a slanted track crossing most wires, some of positive charge.
    void add_track(BD& bd, int ndepos, unsigned seed = 7)
    {
        // The fixed default seed gives two transforms the same depos for the same ndepos, which
        // the tests comparing two paths rely on.
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> jitter(-0.5, 0.5);
        for (int i = 0; i < ndepos; ++i) {
            // Midpoints keep f strictly between 0 and 1: with 60 depos it runs from 1/120 to
            // 119/120.
            const double f = (i + 0.5) / ndepos;
            const double q = (i % 5 == 0 ? 1 : -1) * (800 + 4000 * f);
            // Centres and widths grow together but stay clear of the edges: near f = 1 the pitch
            // is at most about 91.5 and 3 sigma 5.4, so the track ends before 97. No charge is
            // lost, and totals can be compared with the full depo charge.
            bd.add(depo(5000 + 80000 * f + 300 * jitter(gen), 3 + 88 * f + jitter(gen), q),
                   600 + 900 * f, 0.6 + 1.2 * f);
        }
    }
};

// Two depos of -1000 must give what one of -2000 gives. Equal record counts prove the merging, as
// unmerged records would double them; the charges may differ slightly because they are summed in
// two steps.
TEST_F(ChargeLists, SameWireTickAndGroupMergeIntoOneRecord)
{
    BD once(pimpos, tbins), twice(pimpos, tbins);
    once.add(depo(30000, 41, -2000), 700, 0.9);
    for (int i = 0; i < 2; ++i) twice.add(depo(30000, 41, -1000), 700, 0.9);
    const auto expected = lists(once);
    const auto got = lists(twice);
    ASSERT_EQ(records_of(got), records_of(expected));
    for (std::size_t g = 0; g < got.size(); ++g) {
        for (std::size_t i = 0; i < got[g].size(); ++i) {
            EXPECT_EQ(std::get<0>(got[g][i]), std::get<0>(expected[g][i]));
            EXPECT_EQ(std::get<1>(got[g][i]), std::get<1>(expected[g][i]));
            EXPECT_NEAR(std::get<2>(got[g][i]), std::get<2>(expected[g][i]), 1e-3);
        }
    }
}

TEST_F(ChargeLists, ZeroChargeDepoTakesNoSlot)
{
    BD with_zero(pimpos, tbins), without(pimpos, tbins);
    for (BD* bd : {&with_zero, &without}) {
        bd->add(depo(30000, 41, -2000), 700, 0.9);
        // Added between the two charged depos, so that a slot wrongly given to it would shift the
        // one that follows.
        if (bd == &with_zero) bd->add(depo(40000, 60, 0.0), 700, 0.9);
        bd->add(depo(50000, 20, -1500), 1200, 1.4);
    }
    Captured text;
    EXPECT_EQ(lists(with_zero, &text), lists(without));
    EXPECT_EQ(count_of(text.out, " imp: { "), 2u);
    EXPECT_NE(text.out.find(", counter : 2\n"), std::string::npos);
}

// The 3 sigma interval [-6.5, 2.5] mm reaches 4 mm below the plane: the share
// from Phi(-1/3) to Phi(3) over Phi(-3) to Phi(3) stays, the rest is counted.
TEST_F(ChargeLists, DepoAtThePlaneEdgeKeepsItsShareOnThePlane)
{
    const double share = 0.6309120957790537;
    BD bd(pimpos, tbins);
    // add() accepts a depo that lies only partly on the plane. The edge at -2.5 is 0.5 mm below
    // the centre, a third of sigma 1.5, hence the -1/3 in the share.
    ASSERT_TRUE(bd.add(depo(30000, -2.0, -2000), 700, 1.5));
    EXPECT_EQ(bd.clipped().count, 1u);
    // The clipped charge is a magnitude: about 738 of the 2000 is counted here although the depo
    // carries -2000. The lists hold the other 1262 or so, also positive.
    EXPECT_NEAR(bd.clipped().charge, 2000 * (1 - share), 1e-9);
    const auto got = lists(bd);
    EXPECT_NEAR(total_of(got), 2000 * share, 2000 * 1e-5);
    for (const auto& [cell, q] : cells_of(got)) {
        EXPECT_GE(std::get<1>(cell), 0);
        EXPECT_LT(std::get<1>(cell), nwires);
        EXPECT_GE(std::get<2>(cell), 0);
    }
}

struct BatchCase {
    const char* name;
    bool fluctuate;
    BinnedDiffusion_transform::BatchCapacity capacity;
};

BinnedDiffusion_transform::BatchCapacity capacity(std::size_t slots, std::size_t elements)
{
    BinnedDiffusion_transform::BatchCapacity c;
    c.patches = slots;
    c.patch_elements = elements;
    return c;
}

class BatchSplit : public ChargeLists, public ::testing::WithParamInterface<BatchCase> {};

// Each case tightens one limit and leaves the other at its maximum, so a failure points to the
// limit at fault. With 7 slots, 60 depos need at least 9 batches.
const BatchCase batch_cases[] = {
    {"SlotLimit", false, capacity(7, MAX_RANDOM_LENGTH)},
    {"ElementLimit", false, capacity(MAX_PATCHES, 2000)},
    {"SlotLimitFluctuated", true, capacity(7, MAX_RANDOM_LENGTH)},
    {"ElementLimitFluctuated", true, capacity(MAX_PATCHES, 2000)},
};

TEST_P(BatchSplit, SeveralBatchesGiveTheListsOfOne)
{
    const BatchCase& c = GetParam();
    // Both transforms share one generator and run one after the other. Equal lists therefore
    // require a depo to get the same random numbers in either run, whatever batch it falls in.
    const auto rng = c.fluctuate ? std::make_shared<StubRandom>() : nullptr;
    BD one(pimpos, tbins, 3.0, rng), several(pimpos, tbins, 3.0, rng);
    add_track(one, 60);
    add_track(several, 60);
    several.set_batch_capacity(c.capacity);
    Captured one_text, several_text;
    const auto expected = lists(one, &one_text);
    EXPECT_EQ(lists(several, &several_text), expected);
    EXPECT_EQ(count_of(one_text.out, "Max Patch size : "), 1u);
    // The patch size line is written once per batch, so its count shows that the small capacity
    // really split the work. The record lines below stay at one per depo.
    EXPECT_GT(count_of(several_text.out, "Max Patch size : "), 2u);
    EXPECT_EQ(count_of(several_text.out, " imp: { "), 60u);
}

INSTANTIATE_TEST_SUITE_P(Capacities, BatchSplit, ::testing::ValuesIn(batch_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ClearCase {
    int ndepos;
    std::size_t slots_per_batch;
    std::size_t records_per_list;
};

class ClearingRule : public ChargeLists, public ::testing::WithParamInterface<ClearCase> {};

// With a plane total that is a multiple of 5000 the maps are cleared after every
// record, however the records are split into batches.
const ClearCase clear_cases[] = {
    {4999, MAX_PATCHES, 1},
    {5000, MAX_PATCHES, 5000},
    {5000, 1000, 5000},
};

// 4999 depos on one cell merge into a single record per group, while 5000 leave 5000 separate
// ones. The third case spreads them over 5 batches of 1000, which must not change that.
TEST_P(ClearingRule, MultiplesOf5000StartFreshRecords)
{
    const ClearCase& c = GetParam();
    BD bd(pimpos, tbins);
    bd.set_batch_capacity(capacity(c.slots_per_batch, MAX_RANDOM_LENGTH));
    // Zero widths in time and pitch put the whole depo into one tick and one impact bin, so every
    // depo aims at the same cell.
    for (int i = 0; i < c.ndepos; ++i) bd.add(depo(10250, 11.0, -2.0), 0, 0);  // one cell
    const auto got = lists(bd);
    // Impact bin 27 is relative impact 2 of wire 2: groups 7 and 8.
    for (std::size_t g : {7u, 8u}) {
        ASSERT_EQ(got[g].size(), c.records_per_list) << "group " << g;
        EXPECT_EQ(std::get<0>(got[g].front()), 2);
        // Time 10250 divided by the tick of 500 is 20.5, hence tick 20.
        EXPECT_EQ(std::get<1>(got[g].front()), 20);
    }
    // Merged or not, the charge is kept: 5000 depos of 2 make 10000 over both groups, to within
    // 0.01.
    EXPECT_NEAR(total_of(got), 2.0 * c.ndepos, 1e-6 * c.ndepos);
}

INSTANTIATE_TEST_SUITE_P(Counts, ClearingRule, ::testing::ValuesIn(clear_cases),
                         [](const auto& info) {
                             // Test names must be unique within the suite, and two cases share
                             // 5000 depos, so the slot count is part of the name.
                             return std::to_string(info.param.ndepos) + "DeposBy" +
                                    std::to_string(info.param.slots_per_batch);
                         });

TEST_F(ChargeLists, ChargeVecEqualsChargeMatrixKokkos)
{
    // Each transform gets a generator of its own, so both start from the same state and the
    // fluctuated lists can be compared exactly.
    BD a(pimpos, tbins, 3.0, std::make_shared<StubRandom>());
    BD b(pimpos, tbins, 3.0, std::make_shared<StubRandom>());
    add_track(a, 40);
    add_track(b, 40);
    Captured text;
    const auto expected = lists(a);
    // The false argument takes the other entry path, which must give the same lists but write none
    // of the qorm, record or wire lines.
    EXPECT_EQ(lists(b, &text, false), expected);
    EXPECT_EQ(count_of(text.out, "qorm"), 0u);
    EXPECT_EQ(count_of(text.out, " imp: { "), 0u);
    EXPECT_EQ(count_of(text.out, "wireind: "), 0u);

    const std::vector<std::string> order = {
        "part1 running time : ", "part2 running time : ", "set_sampling_pre() time ",
        "Max Patch size : ",     "set_sampling_bat() time ", "part3 running time : ",
        "set_sampling() running time : ", "m_fluctuate : ", "set_sampling() part1 time : "};
    std::size_t pos = 0;
    for (const auto& line : order) {
        const std::size_t at = text.out.find(line, pos);
        ASSERT_NE(at, std::string::npos) << line;
        // The next search starts where this line was found, so the loop checks the order as well
        // as the presence. The assertion before it keeps npos from becoming a start position.
        pos = at;
    }
}

TEST_F(ChargeLists, DiagnosticLines)
{
    // One charged depo of zero width and one without charge make the output predictable: a patch
    // of one element, a single record line and a counter of 1.
    BD bd(pimpos, tbins);
    bd.add(depo(10250, 11.0, -300), 0, 0);
    bd.add(depo(20000, 50.0, 0.0), 0, 0);
    Captured text;
    lists(bd, &text);
    const std::string& out = text.out;
    EXPECT_EQ(out.rfind("qorm: get_charge_matrix_kokkos\n"
                        "get_charge_vec() : get_charge_vec() part1 running time : ",
                        0),
              0u);
    // The 20 wires have 10 impact bins each, given as half-open ranges from { 0 10 } for wire 0 to
    // { 190 200 } for wire 19.
    EXPECT_NE(out.find("\nqorm: 20\nwireind: 0 imps_range: { 0 10 }\n"), std::string::npos);
    EXPECT_NE(out.find("\nwireind: 19 imps_range: { 190 200 }\nget_charge_vec() : "
                       "get_charge_vec() part2 running time : "),
              std::string::npos);
    EXPECT_EQ(count_of(out, "wireind: "), std::size_t(nwires));
    EXPECT_NE(out.find("\nMax Patch size : 1\nget_charge_vec() : get_charge_vec() "
                       "set_sampling_bat() time "),
              std::string::npos);
    // The pairs are first bin and number of bins: impact bin 27 and tick 20, one bin each. Bin 27
    // belongs to wire 2, whose range is { 20 30 }, and its charge is shared by groups 7 and 8.
    EXPECT_NE(out.find("\nqorm: diff: \n imp: { 27 1 } tbin: { 20 1 }  channel: 2 redimp: 2 "
                       "array_num: 7 next_array_num: 8\n"),
              std::string::npos);
    EXPECT_EQ(count_of(out, " imp: { "), 1u);  // none for the zero charge
    EXPECT_NE(out.find(", counter : 1\nget_charge_vec() : m_fluctuate : 0\n"
                       "get_charge_vec() : set_sampling() part1 time : "),
              std::string::npos);
}

// With no depos the summary lines must still appear exactly once, with zero sizes and counts, and
// the wire ranges are listed in full.
TEST_F(ChargeLists, EmptyPlaneWritesEveryLineButTheRecordLines)
{
    BD bd(pimpos, tbins);
    Captured text;
    const auto got = lists(bd, &text);
    EXPECT_EQ(records_of(got), 0u);
    EXPECT_EQ(count_of(text.out, "wireind: "), std::size_t(nwires));
    EXPECT_EQ(count_of(text.out, " imp: { "), 0u);
    for (const char* line : {"Max Patch size : 0\n", "qorm: diff: \n", ", counter : 0\n",
                             "part3 running time : ", "set_sampling() part1 time : "}) {
        EXPECT_EQ(count_of(text.out, line), 1u) << line;
    }
}

/// One (tick x wire) matrix per group from the host path.
std::vector<sparse_matrix_t> host_matrices(BinnedDiffusion_transform& bd, std::size_t ngroups,
                                           const Tarvel::Binning& tbins, int nwires,
                                           std::vector<int>& impacts)
{
    // Rows are ticks and columns are wires. The vector has its final size before any address is
    // taken, because growing it later would leave the pointers dangling.
    std::vector<sparse_matrix_t> matrices(ngroups, sparse_matrix_t(tbins.nbins(), nwires));
    std::vector<sparse_matrix_t*> pointers;
    for (auto& m : matrices) pointers.push_back(&m);
    // The capture keeps the text the host path prints out of the test log; the matrices are filled
    // through the pointers.
    tarvel_test::capture([&] { bd.get_charge_matrix(pointers, impacts); });
    return matrices;
}

TEST_F(ChargeLists, ConstantStrategyHostPathSplitsEachElementInHalves)
{
    BD bd(pimpos, tbins, 3.0, nullptr, BD::constant);
    bd.add(depo(30000, 11.0, -1000), 700, 0);  // impact bin 27 only: groups 7 and 8
    const auto matrices = host_matrices(bd, impacts.size(), tbins, nwires, impacts);
    for (std::size_t g = 0; g < matrices.size(); ++g) {
        EXPECT_TRUE(matrices[g].isCompressed());
        if (g != 7 && g != 8) {
            EXPECT_EQ(matrices[g].nonZeros(), 0) << "group " << g;
        }
    }
    // Ensures there is something to compare, since two empty matrices would pass the next check as
    // well.
    ASSERT_GT(matrices[7].nonZeros(), 5);
    // A precision of zero demands equal matrices, so the constant strategy must split each element
    // into exact halves.
    EXPECT_TRUE(matrices[7].isApprox(matrices[8], 0.0f));
    // The host path keeps the sign of the depo, unlike the batched lists, which hold positive
    // charge.
    EXPECT_NEAR(matrices[7].sum() + matrices[8].sum(), -1000, 1e-3);
    // All entries lie in column 2, the wire that owns impact bin 27.
    EXPECT_EQ(matrices[7].col(2).nonZeros(), matrices[7].nonZeros());
    // The host path must leave the diffusion without its sampled patch once the charge has been
    // laid out.
    EXPECT_TRUE(bd.diffusions().front()->patch().size() == 0);
}

TEST_F(ChargeLists, HostPathWithoutDeposLeavesMatricesCompressed)
{
    BD bd(pimpos, tbins);
    const auto matrices = host_matrices(bd, impacts.size(), tbins, nwires, impacts);
    for (const auto& m : matrices) {
        EXPECT_TRUE(m.isCompressed());
        EXPECT_EQ(m.nonZeros(), 0);
    }
}

TEST_F(ChargeLists, HostPathRejectsMatricesTooSmallForTheCharge)
{
    struct Case {
        const char* what;
        int ticks, wires;
    };
    // The depo reaches ticks 55 to 64 on wires 8 and 9.
    const Case cases[] = {{"too few ticks", 60, nwires}, {"too few wires", tbins.nbins(), 8}};
    for (const Case& c : cases) {
        BD bd(pimpos, tbins);
        bd.add(depo(30000, 41, -2000), 700, 0.9);
        std::vector<sparse_matrix_t> matrices(impacts.size(), sparse_matrix_t(c.ticks, c.wires));
        std::vector<sparse_matrix_t*> pointers;
        for (auto& m : matrices) pointers.push_back(&m);
        // The exception has to travel out through the capture, which wraps the call that throws.
        EXPECT_THROW(tarvel_test::capture([&] { bd.get_charge_matrix(pointers, impacts); }),
                     Tarvel::ValueError)
            << c.what;
    }
}

/// Charge per (group, wire, tick) of the host path.
std::map<cell_t, double> host_cells_of(BinnedDiffusion_transform& bd, std::size_t ngroups,
                                       const Tarvel::Binning& tbins, int nwires,
                                       std::vector<int>& impacts)
{
    const auto matrices = host_matrices(bd, ngroups, tbins, nwires, impacts);
    std::map<cell_t, double> cells;
    for (std::size_t g = 0; g < matrices.size(); ++g) {
        for (int col = 0; col < matrices[g].outerSize(); ++col) {
            // Visits only the stored entries. The iterator's col() and row() give wire and tick
            // whichever of the two the matrix stores as its outer dimension.
            for (sparse_matrix_t::InnerIterator it(matrices[g], col); it; ++it) {
                cells[{int(g), int(it.col()), int(it.row())}] += it.value();
            }
        }
    }
    return cells;
}

/// The largest difference of a cell's charge between two cell maps of the same cells.
double worst_difference(const std::map<cell_t, double>& a, const std::map<cell_t, double>& b)
{
    // Equal sizes, together with every cell of a being found in b, mean that both maps hold the
    // same cells. ASSERT_EQ cannot be used in a function that returns a value.
    EXPECT_EQ(a.size(), b.size());
    double worst = 0;
    for (const auto& [cell, q] : a) {
        const auto found = b.find(cell);
        // Infinity fails any upper limit the caller sets, so a missing cell cannot pass as a small
        // difference.
        if (found == b.end()) return std::numeric_limits<double>::infinity();
        worst = std::max(worst, std::fabs(found->second - q));
    }
    return worst;
}

TEST_F(ChargeLists, BatchedChargeMatchesHostSamplingAndDepoTotal)
{
    BD batched(pimpos, tbins), host(pimpos, tbins);
    add_track(batched, 50);
    add_track(host, 50);
    double expected_total = 0;
    // Sums magnitudes because the batched lists hold positive charge for depos of either sign.
    for (const auto& d : batched.diffusions()) expected_total += std::fabs(d->depo()->charge());

    const auto cells = cells_of(lists(batched));
    double total = 0;
    for (const auto& [cell, q] : cells) total += q;
    EXPECT_NEAR(total, expected_total, 1e-5 * expected_total);

    // The host path keeps the sign; positive depos make both paths agree.
    BD positive_batched(pimpos, tbins), positive_host(pimpos, tbins);
    for (BD* bd : {&positive_batched, &positive_host}) {
        // Rebuilds the same track from the stored diffusions, with centre and widths unchanged and
        // only the charge made positive. Both transforms get identical depos in the same order.
        for (const auto& d : batched.diffusions()) {
            bd->add(depo(d->depo()->time(), d->pitch_desc().center,
                         std::fabs(d->depo()->charge())),
                    d->time_desc().sigma, d->pitch_desc().sigma);
        }
    }
    const auto batched_cells = cells_of(lists(positive_batched));
    const auto host_cells = host_cells_of(positive_host, impacts.size(), tbins, nwires, impacts);
    EXPECT_LT(worst_difference(batched_cells, host_cells), 1e-4) << "largest difference of a cell's charge";
}

// Depos reaching beyond the readout window's start and end and beyond both
// ends of the impact bins: the batched and the host paths lay the same share
// on the plane, the charge add() counts beyond.
TEST_F(ChargeLists, BatchedAndHostPathsKeepTheSameShareAtTheEdges)
{
    BD batched(pimpos, tbins), host(pimpos, tbins);
    for (BD* bd : {&batched, &host}) {
        bd->add(depo(500, 40, 3000), 900, 1.0);     // window start
        bd->add(depo(99600, 40, 3000), 900, 1.0);   // window end
        // Three sigma reach from -6.6 to 0.6, so the centre itself lies off the plane and yet part
        // of the charge must be kept.
        bd->add(depo(30000, -3.0, 3000), 600, 1.2);  // below the first wire's impacts
        bd->add(depo(60000, 97.0, 3000), 600, 1.2);  // past the last wire's
        bd->add(depo(50000, 40, 3000), 600, 1.2);    // inside
    }
    EXPECT_EQ(batched.clipped().count, 4u);
    const auto batched_lists = lists(batched);
    // Kept and clipped charge must add up to the 15000 put in, to within 0.15: nothing is lost
    // uncounted or counted twice.
    EXPECT_NEAR(total_of(batched_lists) + batched.clipped().charge, 5 * 3000, 5 * 3000 * 1e-5);
    // More than 1500 must be missing from the lists, which proves that the edges really cut the
    // depos and the comparison below covers clipped patches.
    EXPECT_LT(total_of(batched_lists), 4.5 * 3000);
    const auto host_cells = host_cells_of(host, impacts.size(), tbins, nwires, impacts);
    EXPECT_LT(worst_difference(cells_of(batched_lists), host_cells), 1e-4);
}

}  // namespace
