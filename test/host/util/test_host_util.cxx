// The host's value utilities: binnings, pitch geometry, boxes, vectors,
// configuration access, strings, exceptions and logger names.
#include "Tarvel/Binning.h"
#include "Tarvel/BoundingBox.h"
#include "Tarvel/Configuration.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/Logging.h"
#include "Tarvel/ParallelErrors.h"
#include "Tarvel/Pimpos.h"
#include "Tarvel/String.h"
#include "Tarvel/Type.h"
#include "Tarvel/WirePlaneId.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <new>

#include <sstream>
#include <stdexcept>

using namespace Tarvel;

namespace {
/// An attached value whose text cannot be produced.
struct Unprintable {};
// Boost finds this overload by the argument's type when it composes the diagnostic text, so the
// exception is thrown while what() is at work, not when the value is attached.
std::string to_string(const Unprintable&) { throw std::runtime_error("no text for this value"); }
using unprintable_info = boost::error_info<struct tag_unprintable, Unprintable>;
}  // namespace

// A position maps to (x - min) / binsize, cut to an integer. The result is not limited to the bins
// that exist: x = 4.0, the upper end, gives 10, one past the last bin.
TEST(Binning, FormulasAndSampleRange)
{
    const Binning b(10, -1.0, 4.0);  // binsize 0.5
    EXPECT_DOUBLE_EQ(b.binsize(), 0.5);
    EXPECT_DOUBLE_EQ(b.edge(3), 0.5);
    struct Case { double x; int bin; };
    // Truncation toward zero: just below min is still bin 0.
    // Values beyond the int range and NaN clamp instead of overflowing the conversion.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int lowest = std::numeric_limits<int>::min(), highest = std::numeric_limits<int>::max();
    // With min -1 and width 0.5, -1.2 gives -0.4 and so bin 0, -1.6 gives -1.2 and so -1, and 0.49
    // gives 2.98 and so 2.
    for (const Case c : {Case{-1.0, 0}, Case{-1.2, 0}, Case{-1.6, -1}, Case{0.49, 2}, Case{4.0, 10},
                         Case{1e300, highest}, Case{-1e300, lowest}, Case{nan, lowest}}) {
        EXPECT_EQ(b.bin(c.x), c.bin) << "x = " << c.x;
    }
    EXPECT_EQ(Binning().bin(1.0), highest) << "a binning without width";
    EXPECT_EQ(Binning().bin(-1.0), lowest) << "a binning without width";
    struct Range { double a, b; int first, second; };
    // The range is half-open: the first bin is raised to 0 if below it, and the end is one past
    // the bin of b, at most nbins. From 0.2 to 0.8 the bins are 2 and 3, hence {2, 4}. The end has
    // no lower limit, so a range below the binning gives {0, -5}, which a loop from first to
    // second treats as empty.
    for (const Range r : {Range{-5.0, -4.0, 0, -5}, Range{-1.0, -1.0, 0, 1}, Range{0.2, 0.8, 2, 4},
                          Range{3.9, 9.0, 9, 10}, Range{4.0, 5.0, 10, 10}, Range{-1e300, 1e300, 0, 10},
                          Range{nan, nan, 0, lowest + 1}}) {
        const auto got = b.sample_bin_range(r.a, r.b);
        EXPECT_EQ(got.first, r.first) << r.a << " " << r.b;
        EXPECT_EQ(got.second, r.second) << r.a << " " << r.b;
    }
}

TEST(Pimpos, RegionAndImpactBinningsAreCentredOnWires)
{
    const Pimpos pimpos(5, 0.0, 20.0);  // pitch 5, wires at 0, 5, ..., 20
    const Binning& rb = pimpos.region_binning();
    const Binning& ib = pimpos.impact_binning();
    EXPECT_EQ(rb.nbins(), 5);
    EXPECT_DOUBLE_EQ(rb.min(), -2.5);
    EXPECT_DOUBLE_EQ(rb.max(), 22.5);
    EXPECT_EQ(ib.nbins(), 50);
    for (int w = 0; w < 5; ++w) {
        EXPECT_DOUBLE_EQ(rb.center(w), 5.0 * w);
        EXPECT_DOUBLE_EQ(ib.edge(pimpos.wire_impact(w)), 5.0 * w);
        EXPECT_EQ(pimpos.wire_impacts(w), std::make_pair(10 * w, 10 * w + 10));
    }
    // Without an axis argument the distance is taken along the pitch, here the third coordinate;
    // axis 1 picks the second.
    EXPECT_DOUBLE_EQ(pimpos.distance(Point(7, 3, 12.5)), 12.5);
    EXPECT_DOUBLE_EQ(pimpos.distance(Point(7, 3, 12.5), 1), 3.0);
    // A single wire from 0 to 0 has no span from which a pitch could follow.
    EXPECT_THROW(Pimpos(1, 0.0, 0.0), ValueError);
    EXPECT_THROW(Pimpos(4, 0.0, 9.0, Vector(0, 1, 0), Vector(0, 0, 1), Point(), 5), ValueError);
}

TEST(BoundingBox, EmptyUntilAPointIsAddedAndClosed)
{
    // A new box holds no point, not even the origin, so it differs from a box around the origin
    // alone.
    BoundingBox box;
    EXPECT_TRUE(box.empty());
    EXPECT_FALSE(box.inside(Point()));
    // The ray gives two opposite corners in any order, and the bounds are sorted for each
    // coordinate: (1, 1, 1) and (-1, 0, 2) have the lower corner (-1, 0, 1).
    box = BoundingBox(Ray(Point(1, 1, 1), Point(-1, 0, 2)));
    EXPECT_TRUE(box.inside(Point(-1, 0, 2)));
    EXPECT_TRUE(box.inside(Point(0, 0.5, 1.5)));
    EXPECT_FALSE(box.inside(Point(0, 1.01, 1.5)));
    EXPECT_EQ(box.bounds().first, Point(-1, 0, 1));
}

TEST(StreamForms, VectorAndWirePlaneId)
{
    std::ostringstream os;
    // The division binds tighter than <<, so the scaled vector is printed.
    os << Point(1, -2.5, 300) / 10.0;
    EXPECT_EQ(os.str(), "(0.1 -0.25 30)");
    const WirePlaneId wpid(kWlayer, 1, 3);
    EXPECT_EQ(wpid.index(), 2);
    EXPECT_EQ(wpid.face(), 1);
    EXPECT_EQ(wpid.apa(), 3);
    // ident() carries layer, face and apa together, as an id built from it alone equals the first.
    EXPECT_EQ(WirePlaneId(wpid.ident()), wpid);
    std::ostringstream ws;
    ws << wpid;
    EXPECT_EQ(ws.str(), "[WirePlaneId 60 ind:2 layer:W apa:3 face:1]");
}

TEST(Configuration, GetPutBranch)
{
    Configuration cfg;
    // Empty parts of a path are skipped, so the value is found again under "a.b.c", and the
    // objects on the way are created.
    put(cfg, "a..b.c", 3.5);
    put(cfg, "name", "x:y");
    EXPECT_DOUBLE_EQ(get(cfg, "a.b.c", 0.0), 3.5);
    EXPECT_EQ(get(cfg, "name", ""), "x:y");
    // A missing key gives the default and a missing branch gives null; neither raises.
    EXPECT_EQ(get(cfg, "absent.key", 7), 7);
    EXPECT_TRUE(branch(cfg, "a.nope").isNull());
    EXPECT_DOUBLE_EQ(get<double>(parse_json("{\"n\": 2}"), "n", 0.0), 2.0);
    // The type of the default decides what the setting must be. An integer is accepted where a
    // double is asked for, as in the line above, but not 3.5 for an integer or 1 for a bool.
    try {
        get(cfg, "name", 1.0);
        FAIL() << "a string read as a number must raise";
    }
    catch (const ValueError& e) {
        EXPECT_EQ(message(e), "setting \"name\" must be a number, got a string: \"x:y\"");
    }
    EXPECT_THROW(get(cfg, "a.b.c", 1), ValueError);  // 3.5 is not an integer
    EXPECT_THROW(get(parse_json("{\"f\": 1}"), "f", false), ValueError);
    put(cfg, "list", parse_json("[\"p:1\", \"p:2\"]"));
    EXPECT_EQ(get_strings(cfg, "list"), (std::vector<std::string>{"p:1", "p:2"}));
    EXPECT_TRUE(get_strings(cfg, "nothing").empty());
    // A lone string is not taken as a list of one, while a missing key gives an empty list.
    EXPECT_THROW(get_strings(cfg, "name"), ValueError);
}

TEST(Configuration, MalformedJsonNamesOriginAndLine)
{
    try {
        parse_json("{\n  \"a\": 1,\n  \"b\": ]\n}", "job.json");
        FAIL() << "malformed JSON must raise";
    }
    catch (const ValueError& e) {
        const std::string msg = message(e);
        EXPECT_NE(msg.find("job.json"), std::string::npos) << msg;
        EXPECT_NE(msg.find("Line 3"), std::string::npos) << msg;
    }
}

// What the parser would otherwise drop silently: a second value, the first of two equal keys.
TEST(Configuration, TrailingTextAndRepeatedKeysAreMalformed)
{
    // The fragments are searched for one by one, so the parser's wording around them may change.
    // The third case has its repeated key in an object inside an array, so the check must reach
    // nested objects.
    const struct {
        const char* text;
        std::vector<const char*> fragments;
    } cases[] = {
        {"{\"seed\": 1}\n{\"seed\": 2}\n", {"job.json", "Line 2", "Extra non-whitespace"}},
        {"{\"seed\": 1, \"seed\": 2}", {"job.json", "Duplicate key: 'seed'"}},
        {"{\"components\": [{\"data\": {\"pitch\": 5,\n \"pitch\": 4}}]}",
         {"job.json", "Line 2", "Duplicate key: 'pitch'"}},
    };
    for (const auto& c : cases) {
        try {
            parse_json(c.text, "job.json");
            ADD_FAILURE() << "accepted: " << c.text;
        }
        catch (const ValueError& e) {
            for (const char* f : c.fragments) EXPECT_NE(message(e).find(f), std::string::npos) << message(e);
        }
    }
    // The same key in two sibling objects is no repetition, and white space after the value is
    // allowed.
    EXPECT_EQ(parse_json("{\"a\": {\"k\": 1}, \"b\": {\"k\": 2}}  \n")["b"]["k"].asInt(), 2);
}

TEST(Configuration, OverlayMergesObjectsMemberByMember)
{
    const Configuration base = parse_json(R"({"dedx": 0.21, "tracks": [{"start": [0, 0, 0]}],
                                              "recombination": {"A": 0.93, "B": 0.212}, "rng": "Random"})");
    const Configuration over = parse_json(R"({"tracks": [], "recombination": {"B": 0.2}, "rng": null,
                                              "extra": {"x": 1}})");
    // Only objects are merged: A survives beside the new B, while the empty list replaces the
    // tracks as a whole and null replaces "Random" instead of leaving it.
    EXPECT_EQ(overlay(base, over), parse_json(R"({"dedx": 0.21, "tracks": [], "rng": null, "extra": {"x": 1},
                                                  "recombination": {"A": 0.93, "B": 0.2}})"));
    EXPECT_EQ(overlay(base, Configuration(Json::objectValue)), base);
    EXPECT_EQ(overlay(Configuration(), over), over);
}

// A level set for a misspelt logger would never apply: the names are checked.
TEST(Logging, UnknownLoggerNameIsRefusedWithTheKnownOnes)
{
    try {
        Log::set_level("debug", "simm");
        ADD_FAILURE() << "accepted an unknown logger";
    }
    catch (const ValueError& e) {
        // The whole text is compared, so a change to the set of known loggers changes this
        // expectation.
        EXPECT_EQ(message(e),
                  "unknown logger \"simm\", did you mean \"sim\"? (known loggers: factory, io, sim, tarvel)");
    }
    // Making a logger makes its name known: the same call is refused before Log::logger and
    // accepted after it.
    EXPECT_THROW(Log::set_level("warn", "checks-test"), ValueError);
    const auto made = Log::logger("checks-test");
    Log::set_level("warn", "checks-test");
    EXPECT_EQ(made->level(), spdlog::level::warn);
    EXPECT_THROW(Log::set_level("loud", "sim"), ValueError);
}

// Held error lines are written in their place when more lines follow, and
// dropped when their caller reports the error itself.
TEST(Logging, HeldErrorLinesAreWrittenOrDroppedForTheReportedError)
{
    tarvel_test::TempDir dir;
    const std::string path = dir.path() + "/log.txt";
    Log::set_sink(path);
    Log::hold_errors();
    const auto log = Log::logger("hold-test");
    log->error("first error");
    log->warn("a warning");            // writes the error before it
    log->error("second error");
    Log::release_errors();            // written
    log->error("the trail of a reported error");
    log->critical("and its cause");
    // Drops both lines held since the last release. Holding goes on afterwards, so "last error" is
    // held in turn until the sink changes.
    Log::release_errors(true);        // dropped
    log->error("last error");
    // Must come before the file is read, or the last line would still be missing from it. It also
    // sends the log lines of later tests back to stderr.
    Log::set_sink("stderr");          // ends the holding, writing it
    std::ifstream in(path);
    std::vector<std::string> lines;
    // Cuts the line after its first "]" and the space behind it, so the part that differs from run
    // to run is not compared and the level letter comes first.
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(']') + 2));
    EXPECT_EQ(lines, (std::vector<std::string>{"E [hold-test] first error", "W [hold-test] a warning",
                                               "E [hold-test] second error", "E [hold-test] last error"}));
}

TEST(Strings, ParsePairAndSplit)
{
    // The split is at the first colon, so later ones stay in the second part, and without a colon
    // the second part is empty. split, in contrast, cuts at each separator and keeps empty fields.
    EXPECT_EQ(String::parse_pair("Type:inst"), std::make_pair(std::string("Type"), std::string("inst")));
    EXPECT_EQ(String::parse_pair("Type"), std::make_pair(std::string("Type"), std::string("")));
    EXPECT_EQ(String::parse_pair("a:b:c"), std::make_pair(std::string("a"), std::string("b:c")));
    EXPECT_EQ(String::split("a::b", ":"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(demangle(typeid(Binning).name()), "Tarvel::Binning");
}

TEST(Exceptions, WhatCarriesMessageAndThrowSite)
{
    try {
        TARVEL_THROW(ValueError() << errmsg{"bad value 42"});
    }
    catch (const Exception& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("bad value 42"), std::string::npos) << what;
        // The macro records the file of the throw, so this name has to follow if the test moves to
        // another file. message() gives the attached text alone.
        EXPECT_NE(what.find("test_host_util.cxx"), std::string::npos) << what;
        EXPECT_EQ(message(e), "bad value 42");
    }
}

TEST(Exceptions, WhatFallsBackWhenTheDiagnosticTextCannotBeMade)
{
    try {
        TARVEL_THROW(ValueError() << errmsg{"bad value 42"} << unprintable_info{Unprintable{}});
    }
    catch (const Exception& e) {
        const char* what = e.what();
        ASSERT_NE(what, nullptr);
        EXPECT_STREQ(what, "Failed to produce boost::diagnostic_information_what()");
        // message() still works because it reads the attached text directly and does not need the
        // other values to be printable.
        EXPECT_EQ(message(e), "bad value 42");
    }
}

// What a body throws in a parallel region reaches the caller after it, instead
// of ending the program; the bodies after a failure are skipped.
TEST(ParallelErrors, TheFirstExceptionIsRethrownAfterTheRegion)
{
    ParallelErrors errors;
    int ran = 0;
#pragma omp parallel for schedule(static, 1) reduction(+ : ran)
    // An exception that leaves an OpenMP iteration ends the program, so run() has to catch it on
    // the thread that threw. The reduction gives each thread its own ran, so the increments don't
    // race.
    for (int i = 0; i < 64; ++i) {
        errors.run([&] {
            ++ran;
            if (i == 0) throw std::bad_alloc();
        });
    }
    EXPECT_THROW(errors.rethrow(), std::bad_alloc);
    // How many bodies are skipped depends on timing, so just a lower bound is certain. Iteration 0
    // is the one that fails, so nothing can cause it to be skipped, and it counts itself before
    // throwing.
    EXPECT_GE(ran, 1);

    ParallelErrors none;
#pragma omp parallel for
    for (int i = 0; i < 64; ++i) none.run([] {});
    EXPECT_NO_THROW(none.rethrow());
}
