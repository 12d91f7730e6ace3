// NpzDepoSource: events from depos_<N> arrays in either orientation, and the
// errors of bad files.
#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/Npz.h"
#include "Tarvel/Gen/NpzDepoSource.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

using namespace Tarvel;
using tarvel_test::TempDir;

namespace {

// Three depos, one per row: t, q, x, y, z, sigma_L, sigma_T.
const std::vector<double> rows = {
    100, -5000, 1, 2, 3, 0.5, 0.25,  //
    200, 300, 4, 5, 6, 0, 0,         //
    300, -1, 7, 8, 9, 1, 2,          //
};

// Element (r, c) of the row-major input goes to position c * nrows + r, which makes the result a
// row-major array of ncols rows. With 3 rows of 7, the charge of row 1 at v[8] lands at t[1 * 3 +
// 1] = t[4]. The caller must pass a vector of exactly nrows * ncols values, as nothing here checks
// it.
std::vector<double> transposed(const std::vector<double>& v, std::size_t nrows, std::size_t ncols)
{
    std::vector<double> t(v.size());
    for (std::size_t r = 0; r < nrows; ++r) {
        for (std::size_t c = 0; c < ncols; ++c) t[c * nrows + r] = v[r * ncols + c];
    }
    return t;
}

// Gives a configured source. An error of a bad file may come from configure() here or from the
// later reads, so a test that expects one must enclose both this call and drain().
std::shared_ptr<NpzDepoSource> open(const std::string& path)
{
    auto src = std::make_shared<NpzDepoSource>();
    Configuration cfg;
    cfg["filename"] = path;
    src->configure(cfg);
    return src;
}

/// Every depo set the source gives before the end of the stream.
std::vector<IDepoSet::pointer> drain(NpzDepoSource& src)
{
    // The loop ends on a false return or on a null set, so the null that marks the end of the
    // stream is not part of the result. An event without depos is a non-null set and is kept.
    std::vector<IDepoSet::pointer> sets;
    IDepoSet::pointer out;
    while (src(out) && out) sets.push_back(out);
    return sets;
}

// Compares a set with the table above, value for value. Equality is exact even for the event
// stored as float, because numbers such as 0.5, 0.25 and -5000 have exact float forms; keep that
// property when changing the table. The ASSERT leaves this helper only, not the calling test.
void expect_depos(const IDepoSet& set)
{
    const auto& depos = *set.depos();
    ASSERT_EQ(depos.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const double* r = &rows[i * 7];
        const auto& d = *depos[i];
        // The getters are listed in the column order of the file, so two swapped columns would
        // show as a mismatch.
        EXPECT_EQ(std::vector<double>({d.time(), d.charge(), d.pos().x(), d.pos().y(), d.pos().z(),
                                       d.extent_long(), d.extent_tran()}),
                  std::vector<double>(r, r + 7))
            << "depo " << i;
    }
}

// The arrays are added in the order 10, 2, 0, 1, and as text "depos_10" would come before
// "depos_2". Expecting 0, 1, 2, 10 therefore proves that events are ordered by number, neither by
// name nor by place in the file.
TEST(NpzDepoSource, EventsInIncreasingNumberInEitherOrientation)
{
    TempDir dir;
    const std::string path = dir.path() + "/depos.npz";
    {
        Npz::Writer w(path);
        w.add("depos_10", rows, {3, 7});
        w.add("depos_2", transposed(rows, 3, 7), {7, 3});
        const std::vector<float> as_float(rows.begin(), rows.end());
        w.add("depos_0", as_float, {3, 7});
        // An array of shape (0, 7) is an event with no depos. It must still give a set, so that
        // event numbers and sets stay in step and the stream does not end early.
        w.add("depos_1", std::vector<double>{}, {0, 7});
        // A name that is not an event's must be passed over, even though its array is neither
        // floating point nor of rank 2.
        w.add("metadata", std::vector<std::uint8_t>{'{', '}'});
        w.close();
    }
    auto src = open(path);
    EXPECT_EQ(src->events(), (std::vector<int>{0, 1, 2, 10}));
    const auto sets = drain(*src);
    ASSERT_EQ(sets.size(), 4u);
    // Index 1 is the empty event, checked apart below. The others cover the float array, the
    // transposed one and event 10, the last in order.
    for (const std::size_t i : {0, 2, 3}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sets[i]->ident(), src->events()[i]);
        expect_depos(*sets[i]);
    }
    EXPECT_TRUE(sets[1]->depos()->empty());
    IDepoSet::pointer out;
    EXPECT_FALSE((*src)(out));
}

// Both orientations fit a 7 x 7 array, so the rule must be fixed: rows are depos. Depo 1 then
// holds 7 to 13. Read by columns it would have time 1 and sigma_T 43, but charge 8 either way, so
// time and sigma_T are the checks that tell the two apart.
TEST(NpzDepoSource, SevenBySevenIsRowsOfDepos)
{
    TempDir dir;
    const std::string path = dir.path() + "/square.npz";
    std::vector<double> square(49);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = double(i);
    {
        Npz::Writer w(path);
        w.add("depos_0", square, {7, 7});
        w.close();
    }
    auto src = open(path);
    const auto sets = drain(*src);
    ASSERT_EQ(sets.size(), 1u);
    const auto& d = *sets[0]->depos()->at(1);
    EXPECT_EQ(d.time(), 7);
    EXPECT_EQ(d.charge(), 8);
    EXPECT_EQ(d.extent_tran(), 13);
}

TEST(NpzDepoSource, BadFilesNameTheFileEventAndRow)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Copies the good table and replaces one value, at index row * 7 + column: 2 * 7 + 3 = 17 is y
    // of row 2, and 7 + 1 = 8 is the charge of row 1.
    auto with = [](std::size_t index, double value) {
        auto v = rows;
        v[index] = value;
        return v;
    };
    using Write = std::function<void(Npz::Writer&)>;
    const struct {
        const char* what;
        Write write;  // null: no file at all
        bool truncate;
        bool io_error;  // else a ValueError
        std::vector<std::string> expected;
    } cases[] = {
        {"missing file", nullptr, false, true, {"cannot open"}},
        {"truncated file", [](Npz::Writer& w) { w.add("depos_0", rows, {3, 7}); }, true,
         true, {"truncated"}},
        {"NaN at event 1 row 2",
         [&](Npz::Writer& w) {
             w.add("depos_0", rows, {3, 7});
             // Event 0 is good, so the message has to name the event at fault and not simply the
             // first one.
             w.add("depos_1", with(2 * 7 + 3, nan), {3, 7});
         },
         false, false, {"event 1", "row 2", "y is nan"}},
        {"infinite charge, transposed",
         [&](Npz::Writer& w) { w.add("depos_4", transposed(with(7 + 1, -inf), 3, 7), {7, 3}); },
         false, false, {"event 4", "row 1", "q is -inf"}},
        {"charge beyond the depo bound",
         [&](Npz::Writer& w) { w.add("depos_2", with(7 + 1, -1e36), {3, 7}); }, false, false,
         {"event 2", "row 1", "its charge -1e+36 is beyond +-1e+15 electrons"}},
        {"negative width",
         [&](Npz::Writer& w) { w.add("depos_0", with(6, -0.5), {3, 7}); }, false, false,
         {"event 0", "row 0", "sigma_T"}},
        {"six columns", [](Npz::Writer& w) { w.add("depos_3", std::vector<double>(18), {3, 6}); },
         false, false, {"event 3", "(3, 6)"}},
        {"rank 1", [](Npz::Writer& w) { w.add("depos_0", std::vector<double>(7)); }, false,
         false, {"event 0", "(7)"}},
        {"integer depos",
         [](Npz::Writer& w) { w.add("depos_0", std::vector<std::int32_t>(21), {3, 7}); }, false,
         false, {"event 0", "<i4"}},
        {"no events", [](Npz::Writer& w) { w.add("tracks", std::vector<double>(7)); }, false,
         false, {"no depos_<N>"}},
        {"unnumbered name", [](Npz::Writer& w) { w.add("depos_01", rows, {3, 7}); }, false,
         false, {"depos_01"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.path() + "/bad.npz";
        if (c.write) {
            Npz::Writer w(path);
            c.write(w);
            w.close();
        }
        // An npz file is a zip archive, whose directory stands at the end. Cutting 40 bytes
        // removes the end record, which takes at least 22, while the start of the file stays
        // intact.
        if (c.truncate) std::filesystem::resize_file(path, std::filesystem::file_size(path) - 40);
        try {
            auto src = open(path);
            drain(*src);
            ADD_FAILURE() << "no error";
        }
        catch (const Exception& e) {
            const std::string msg = message(e);
            // Together the two checks ask for exactly one kind: an IOError where io_error is set,
            // a ValueError elsewhere.
            EXPECT_EQ(dynamic_cast<const IOError*>(&e) != nullptr, c.io_error) << msg;
            EXPECT_EQ(dynamic_cast<const ValueError*>(&e) != nullptr, !c.io_error) << msg;
            EXPECT_NE(msg.find(path), std::string::npos) << msg;
            for (const auto& part : c.expected) EXPECT_NE(msg.find(part), std::string::npos) << msg;
        }
    }
}

}  // namespace
