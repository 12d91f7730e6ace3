// Plane impact responses: nearest response to a pitch position, padding,
// validation, response files (plain and gzip) and configuration from them.
#include "Fixtures.h"
#include "LogCapture.h"
#include "TestHelpers.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/PlaneImpactResponse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <functional>
#include <numeric>

using namespace Tarvel;
namespace {

::testing::AssertionResult contains(const std::string& text, const std::string& part)
{
    // Returning an AssertionResult instead of a bool puts both the searched text and the missing
    // part into the failure output. An empty part is found in every text and so succeeds.
    if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" lacks \"" << part << "\"";
}

/// Three wires of pitch 5 and impacts 0.5 apart: 31 positions, -7.5 to 7.5.
/// Waveform k has 8 samples with value d + 1 at tick d % 8, zero elsewhere, d =
/// |k - 15| being its distance from the wire in impacts (mirror-symmetric, as
/// every plane response must be).
int distance_of(int k) { return std::abs(k - 15); }
// The tick alone does not identify a position, since distances 0 and 8 both land on tick 0. The
// value does, 1 against 9, so tick and value together give the distance. Positions k and 30 - k
// get equal waveforms. The number of wires is not set here, which leaves it to be derived from the
// span.
PlaneResponseData indexed_data()
{
    PlaneResponseData data;
    data.plane_ident = 2;
    data.pitch = 5.0;
    data.impact = 0.5;
    data.tick = 500.0;
    for (int k = 0; k < 31; ++k) {
        realseq_t wave(8, 0.0f);
        // The outermost positions, at distance 15, put 16 at tick 7. That is the plane's largest
        // magnitude, the one the asymmetry sizes below are relative to.
        wave[distance_of(k) % 8] = float(distance_of(k) + 1);
        data.waveforms.push_back(wave);
    }
    return data;
}

TEST(PlaneImpactResponse, ClosestPosition)
{
    const PlaneImpactResponse pir(indexed_data());
    EXPECT_EQ(pir.nwires(), 3);  // derived: 30 impacts span 3 pitches
    EXPECT_EQ(pir.nbins(), 8);
    struct Case {
        double relpitch;
        int impact;  // -1: no response
    };
    // The expected impact is relpitch / 0.5 rounded to the nearest integer, plus 15: 0.2 gives 0.4
    // and stays at 15, 0.3 gives 0.6 and moves to 16. Half an impact beyond the outermost position
    // still counts, so 7.75 maps to 30 while 7.76 has no response. NaN has none either.
    const Case cases[] = {
        {0.0, 15},  {0.5, 16},        {-0.5, 14},  {0.2, 15},   {0.3, 16},          {-0.3, 14},
        {-2.5, 10}, {2.5 - 1e-9, 20}, {7.5, 30},   {-7.5, 0},   {7.7, 30},          {7.75, 30},
        {-7.75, 0}, {7.76, -1},       {-7.76, -1}, {100.0, -1}, {std::nan(""), -1},
    };
    for (const auto& c : cases) {
        const auto resp = pir.closest(c.relpitch);
        if (c.impact < 0) {
            EXPECT_FALSE(resp) << "relpitch " << c.relpitch;
            continue;
        }
        ASSERT_TRUE(resp) << "relpitch " << c.relpitch;
        EXPECT_EQ(resp->impact(), c.impact) << "relpitch " << c.relpitch;
        // The waveform tells only the distance: impacts 10 and 20 both hold 6 at tick 5. The
        // impact number checked above is what tells the two sides of the wire apart.
        const int d = distance_of(c.impact);
        EXPECT_EQ(resp->waveform()[d % 8], float(d + 1));
    }
}

TEST(PlaneImpactResponse, SpectrumAndPadding)
{
    PlaneResponseData data = indexed_data();
    // A response reaches up to its last non-zero sample, however small: here
    // 1e-6 against the plane's peak of 40, after a zero.
    data.waveforms[15] = {1.0f, 0.0f, 40.0f, 0.02f, 0.0f, 1e-6f, 0.0f, 0.0f};
    // Both positions of a mirror pair are changed together, here and on the next line, because the
    // constructor refuses a plane that is not mirror-symmetric.
    for (int k : {14, 16}) data.waveforms[k] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.05f, 0.0f};
    for (int k : {13, 17}) data.waveforms[k] = realseq_t(8, 0.0f);
    const PlaneImpactResponse pir(data);
    // The padding is the index of the last non-zero sample plus one: the 1e-6 at index 5 gives 6,
    // and the zero at index 4 before it does not end the response early.
    EXPECT_EQ(pir.closest(0.0)->waveform_pad(), 6);
    EXPECT_EQ(pir.closest(0.5)->waveform_pad(), 7);
    // Position 17 is all zeros, so it has no last non-zero sample and its padding is 0 rather than
    // the waveform's length.
    EXPECT_EQ(pir.closest(1.0)->waveform_pad(), 0);
    EXPECT_EQ(pir.closest(-7.5)->waveform_pad(), 8);  // 16 at tick 15 % 8
    // The plane's padding is the longest over all positions, not the central one's.
    EXPECT_EQ(pir.waveform_pad(), 8);

    const auto& spectrum = pir.closest(0.0)->spectrum();
    ASSERT_EQ(spectrum.size(), 8u);
    EXPECT_NEAR(spectrum[0].real(), 41.02, 1e-4);  // DC term: the sum of the samples
    // The inverse transform has to return the original samples, which also shows that the spectrum
    // was taken over the 8 samples without extending them.
    EXPECT_TRUE(tarvel_test::all_close(Waveform::idft(spectrum), data.waveforms[15], 1e-5, 1e-5));
}

// One way to break a valid plane. The name becomes part of the test's name, so it must be unique
// and made of letters and digits. The message is compared as a whole, so any change to the wording
// of an error has to be repeated here.
struct BadDataCase {
    const char* name;
    std::function<void(PlaneResponseData&)> spoil;
    const char* message;
};

class PlaneResponseValidation : public ::testing::TestWithParam<BadDataCase> {};

TEST_P(PlaneResponseValidation, NamesTheProblem)
{
    PlaneResponseData data = indexed_data();
    // The spoiler edits a fresh valid plane in place, so each case starts from the same data and
    // carries only its own defect.
    GetParam().spoil(data);
    try {
        PlaneImpactResponse pir(data);
        FAIL() << "accepted";
    }
    catch (const ValueError& e) {
        EXPECT_EQ(message(e), GetParam().message);
    }
}

// Some cases break more than one rule, so the expected message also fixes which check reports
// first. Dropping a waveform leaves 30, which no longer spans three pitches or pairs up around the
// wire, yet the even count is what must be named. In the last case waveform 10 gains 0.5 at tick
// 3, where its partner 20 has zero; they lie at -2.5 and +2.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaneResponseValidation,
    ::testing::Values(
        BadDataCase{"ZeroPitch", [](auto& d) { d.pitch = 0; },
                    "plane response of plane 2: pitch must be positive and finite, got 0"},
        BadDataCase{"NegativeTick", [](auto& d) { d.tick = -1; },
                    "plane response of plane 2: tick must be positive and finite, got -1"},
        BadDataCase{"InfiniteImpact", [](auto& d) { d.impact = std::numeric_limits<double>::infinity(); },
                    "plane response of plane 2: impact must be positive and finite, got inf"},
        BadDataCase{"SampleNotFinite",
                    [](auto& d) { d.waveforms[7][2] = std::numeric_limits<float>::infinity(); },
                    "plane response of plane 2: waveform 7 sample 2 is inf: samples must be finite"},
        BadDataCase{"ImpactNotDividingPitch", [](auto& d) { d.impact = 0.7; },
                    "plane response of plane 2: impact 0.7 does not divide the pitch 5"},
        BadDataCase{"EvenCount", [](auto& d) { d.waveforms.pop_back(); },
                    "plane response of plane 2: needs an odd number of waveforms (one per impact "
                    "position), got 30"},
        BadDataCase{"UnequalLengths", [](auto& d) { d.waveforms[4].push_back(0); },
                    "plane response of plane 2: waveform 4 has 9 samples, waveform 0 has 8"},
        BadDataCase{"NoSamples",
                    [](auto& d) {
                        // Every waveform is emptied, not just one: the lengths stay equal at 0, so
                        // the unequal length error cannot apply and the missing samples are what
                        // is reported.
                        for (auto& w : d.waveforms) w.clear();
                    },
                    "plane response of plane 2: waveforms have no samples"},
        BadDataCase{"EvenWires", [](auto& d) { d.nwires = 4; },
                    "plane response of plane 2: nwires must be odd and positive, got 4"},
        BadDataCase{"SpanMismatch", [](auto& d) { d.nwires = 5; },
                    "plane response of plane 2: 31 impact positions 0.5 apart span 15, not "
                    "nwires * pitch = 5 * 5"},
        // Largest magnitude 16: a sample 0.5 off is 0.03125 of it.
        BadDataCase{"NotMirrorSymmetric", [](auto& d) { d.waveforms[10][3] = 0.5f; },
                    "plane response of plane 2: not mirror-symmetric: the responses at +2.5 and "
                    "-2.5 mm from the wire differ by up to 0.0312 of the plane's largest "
                    "magnitude, more than \"symmetry_tolerance\" 0.0001 (the convolution uses the "
                    "responses of one side of a wire, mirrored, for the other)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The worst pair, named by its positive position, whichever side is off; the
// size is relative to the plane's largest magnitude (16).
TEST(PlaneImpactResponse, MirrorAsymmetryFindsTheWorstPair)
{
    // An offset added to one sample of waveform k, on top of whatever the sample already holds.
    struct Spoil {
        int k, tick;
        float value;
    };
    // The expected size is the largest difference within a mirror pair divided by 16, and the
    // position is |k - 15| * 0.5.
    struct Case {
        const char* name;
        std::vector<Spoil> spoils;
        double size, position;
    };
    // In the case with two pairs, waveforms 29 and 1 differ by 0.4 + 0.2 = 0.6 at tick 0, a size
    // of 0.0375. Waveform 18 differs from 12 by 1.6, a size of 0.1, so its position 3 * 0.5 = 1.5
    // is the one named. No offset lifts a sample above 16, which keeps the divisor the same in all
    // cases.
    const Case cases[] = {
        {"symmetric", {}, 0.0, 0.0},
        {"one sample on the positive side", {{23, 2, 0.8f}}, 0.05, 4.0},
        {"one sample on the negative side", {{7, 2, 0.8f}}, 0.05, 4.0},
        {"the larger of two", {{29, 0, 0.4f}, {1, 0, -0.2f}, {18, 6, 1.6f}}, 0.1, 1.5},
        {"at the outermost positions", {{0, 1, 4.0f}}, 0.25, 7.5},
    };
    for (const auto& c : cases) {
        PlaneResponseData data = indexed_data();
        for (const auto& s : c.spoils) data.waveforms[s.k][s.tick] += s.value;
        const MirrorAsymmetry asym = mirror_asymmetry(data);
        EXPECT_NEAR(asym.size, c.size, 1e-7) << c.name;
        EXPECT_DOUBLE_EQ(asym.position, c.position) << c.name;
    }
    // With all samples zero the largest magnitude is zero too, and a plain division would give
    // NaN. Such a plane counts as symmetric.
    PlaneResponseData zero = indexed_data();
    for (auto& wave : zero.waveforms) wave.assign(wave.size(), 0.0f);
    EXPECT_EQ(mirror_asymmetry(zero).size, 0.0);
}

// A charge on a cell boundary is shared by the wires on both sides: summed
// over all wires, a collection plane gives it what it gives a charge over a
// wire. A file with the full central response at both boundaries of each
// wire collects it twice and is warned of; induction planes are not judged.
TEST(PlaneImpactResponse, BoundaryCountedTwiceIsWarnedOf)
{
    // Five wires of pitch 5, impacts 0.5 apart: 51 positions, the central wire
    // at 25, its cell boundaries at 20 and 30.
    auto naive = [](PlaneResponseData& d) {
        // Positions 20 and 30 mirror each other around 25, so giving both the same waveform keeps
        // the plane symmetric and the constructor does not refuse it.
        for (int k : {20, 30}) d.waveforms[k] = d.waveforms[25];
    };
    // An empty ratio means the plane is not judged at all. The warning is the complete log text,
    // so an empty string demands silence.
    struct Case {
        const char* name;
        bool collection;
        std::function<void(PlaneResponseData&)> spoil;
        std::optional<double> ratio;
        const char* warning;
    };
    // A charge on a boundary is seen by one wire at +2.5 and by its neighbour at -2.5, and the
    // ratio adds the two: half and half give 1, two full responses give 2, two zeroed ones give 0.
    // The induction plane gets the same full responses but must yield neither a ratio nor a
    // warning.
    const Case cases[] = {
        {"half weight at the boundaries", true, [](auto&) {}, 1.0, ""},
        {"full weight at both boundaries", true, naive, 2.0,
         "plane response of plane 2: the wires together collect 2.00 times as much from a charge "
         "on a cell boundary (2.5 mm from a wire) as from one over a wire, not 1: a boundary "
         "position is shared by the wires on both sides, so each of its two responses should "
         "carry half of the charge (a full response at both over-collects by about impact / "
         "pitch = 0.1)\n"},
        {"no weight at the boundaries", true,
         [](auto& d) {
             // The samples are zeroed rather than removed, since a waveform of another length
             // would be refused before any warning.
             for (int k : {20, 30}) d.waveforms[k].assign(d.waveforms[k].size(), 0.0f);
         },
         0.0,
         "plane response of plane 2: the wires together collect 0.00 times as much from a charge "
         "on a cell boundary (2.5 mm from a wire) as from one over a wire, not 1: a boundary "
         "position is shared by the wires on both sides, so each of its two responses should "
         "carry half of the charge (a full response at both over-collects by about impact / "
         "pitch = 0.1)\n"},
        {"induction", false, naive, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        PlaneResponseData data =
            tarvel_test::simple_plane_response_data(2, 5.0, 0.5, 500.0, 5, 40, c.collection);
        c.spoil(data);
        const auto ratio = boundary_collection_ratio(data);
        // This has to be a fatal assertion: the block below dereferences the expected ratio
        // whenever the computed one exists.
        ASSERT_EQ(ratio.has_value(), c.ratio.has_value()) << c.name;
        if (ratio) {
            EXPECT_NEAR(*ratio, *c.ratio, 1e-5) << c.name;
        }
        // The capture must exist before the response is built, because the warning is logged
        // during construction. Construction itself succeeds: a wrong boundary weight is reported,
        // not refused.
        tarvel_test::LogCapture log("sim");
        PlaneImpactResponse pir(data);
        EXPECT_EQ(log.text(), c.warning) << c.name;
    }
}

class ResponseFile : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir.path() + "/" + name; }
    // The planes are numbered 0 and 2, so an index into this vector is not a plane number: entry 1
    // is plane 2, and plane 1 does not exist. Each has 31 positions of 40 samples.
    std::vector<PlaneResponseData> two_planes() const
    {
        return {tarvel_test::simple_plane_response_data(0, 5.0, 0.5, 500.0, 3, 40, false),
                tarvel_test::simple_plane_response_data(2, 5.0, 0.5, 500.0, 3, 40, true)};
    }
    void write_text(const std::string& file, const std::string& text) const
    {
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement and can be loaded right after.
        std::ofstream(file, std::ios::binary) << text;
    }
    tarvel_test::TempDir dir;
};

TEST_F(ResponseFile, RoundTripPlainAndCompressed)
{
    const auto planes = two_planes();
    for (const std::string name : {"resp.json", "resp.json.gz"}) {
        const std::string file = path(name);
        save_plane_responses(file, planes);
        std::ifstream in(file, std::ios::binary);
        const int first = in.get();
        // 0x1f is the first byte of every gzip stream, while plain JSON for an object starts with
        // a brace. Checking the raw byte shows that the name's ending selected compression, which
        // a round trip alone would not reveal.
        EXPECT_EQ(first, name.size() > 3 && name.substr(name.size() - 3) == ".gz" ? 0x1f : '{')
            << name;

        const auto loaded = load_plane_responses(file);
        ASSERT_EQ(loaded.size(), planes.size()) << name;
        for (std::size_t i = 0; i < planes.size(); ++i) {
            // The comparisons are exact, samples included, so the text form must keep enough
            // digits to restore each float bit for bit.
            EXPECT_EQ(loaded[i].plane_ident, planes[i].plane_ident);
            EXPECT_EQ(loaded[i].pitch, planes[i].pitch);
            EXPECT_EQ(loaded[i].impact, planes[i].impact);
            EXPECT_EQ(loaded[i].tick, planes[i].tick);
            EXPECT_EQ(loaded[i].nwires, planes[i].nwires);
            EXPECT_EQ(loaded[i].waveforms, planes[i].waveforms) << name << " plane " << i;
        }
    }
}

TEST_F(ResponseFile, ConfigureTakesOnePlane)
{
    const std::string file = path("resp.json.gz");
    save_plane_responses(file, two_planes());
    PlaneImpactResponse pir;
    Configuration cfg;
    cfg["filename"] = file;
    cfg["plane"] = 2;
    cfg["tick"] = 500.0;
    // The file's waveforms have 40 samples, so 50 makes them longer and the 20 used further down
    // cuts them. Lengthening must not change the collected charge, which the sum of 1 checks.
    cfg["nticks"] = 50;
    pir.configure(cfg);
    EXPECT_EQ(pir.plane_ident(), 2);
    EXPECT_EQ(pir.nwires(), 3);
    EXPECT_EQ(pir.nbins(), 50);
    const auto& central = pir.closest(0.0)->waveform();
    EXPECT_NEAR(std::accumulate(central.begin(), central.end(), 0.0), 1.0, 1e-5);
    EXPECT_EQ(pir.default_configuration()["filename"].asString(), file);

    cfg["nticks"] = 20;  // cut
    pir.configure(cfg);
    EXPECT_EQ(pir.nbins(), 20);

    // One key to override in a configuration that is otherwise accepted, with the part of the
    // error that must name the problem.
    struct Case {
        const char* key;
        Configuration value;
        const char* message_part;
    };
    const Case cases[] = {
        {"plane", 1, "has no plane 1"},
        {"tick", 400.0, "\"tick\" 400 differs from the tick 500 of plane 2"},
        {"nticks", -1, "\"nticks\" must not be negative, got -1"},
        {"filename", "", "\"filename\" must name a response file"},
        {"symmetry_tolerance", -1.0, "\"symmetry_tolerance\" must not be negative, got -1"},
    };
    for (const auto& c : cases) {
        // A copy is spoiled each time, so the errors do not pile up and each message belongs to a
        // single key.
        Configuration bad = cfg;
        bad[c.key] = c.value;
        try {
            pir.configure(bad);
            ADD_FAILURE() << c.key << " accepted";
        }
        catch (const ValueError& e) {
            EXPECT_TRUE(contains(message(e), c.message_part));
        }
        // The last successful configure asked for 20 ticks, and the object has to keep that
        // response after a refused one.
        EXPECT_EQ(pir.nbins(), 20) << "a failed configure changed the response";
    }
}

// An asymmetric plane in a file is refused, naming the file, unless the
// tolerance is raised above its asymmetry.
TEST_F(ResponseFile, AsymmetricPlaneIsRefusedBeyondTheTolerance)
{
    auto planes = two_planes();
    // A reference, so that the change below ends up in the planes that are saved.
    auto& waves = planes[1].waveforms;  // plane 2; its peak is the central pulse's
    float peak = 0;
    for (float v : waves[15]) peak = std::max(peak, std::abs(v));
    // Waveform 12 is compared with 18, its mirror around 15. One hundredth of the peak is a
    // hundred times the default tolerance of 0.0001 but only half of the 0.02 set later, so the
    // same file is first refused and then accepted.
    waves[12][20] += 0.01f * peak;  // 1.5 mm before the wire, in the tail
    const std::string file = path("asymmetric.json");
    save_plane_responses(file, planes);

    PlaneImpactResponse pir;
    Configuration cfg;
    cfg["filename"] = file;
    cfg["plane"] = 2;
    try {
        pir.configure(cfg);
        ADD_FAILURE() << "accepted";
    }
    catch (const ValueError& e) {
        EXPECT_TRUE(contains(message(e), "response file " + file +
                                             ": plane response of plane 2: not mirror-symmetric: "
                                             "the responses at +1.5 and -1.5 mm from the wire "
                                             "differ by up to 0.01 of the plane's largest "
                                             "magnitude, more than \"symmetry_tolerance\" 0.0001"));
    }
    cfg["symmetry_tolerance"] = 0.02;
    // The object whose configure just failed is used again: a refusal must not prevent a later
    // valid configuration.
    pir.configure(cfg);
    EXPECT_EQ(pir.plane_ident(), 2);
    EXPECT_EQ(pir.default_configuration()["symmetry_tolerance"].asDouble(), 0.02);
}

TEST_F(ResponseFile, BadFilesNameTheFile)
{
    const std::string good = path("good.json.gz");
    save_plane_responses(good, two_planes());
    // The same planes saved uncompressed and read back as text, which the cases below cut or edit
    // to get files with a single defect.
    const std::string text_good = [&] {
        const std::string plain = path("good.json");
        save_plane_responses(plain, two_planes());
        std::ifstream in(plain);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();

    const std::string truncated = path("truncated.json.gz");
    std::filesystem::copy_file(good, truncated);
    // Half of the gzip file still begins with a valid header, so the error can only come from the
    // stream ending early.
    std::filesystem::resize_file(truncated, std::filesystem::file_size(good) / 2);
    const std::string malformed = path("malformed.json");
    // Dropping the last 10 characters removes the document's closing brace, which leaves readable
    // text that is not complete JSON.
    write_text(malformed, text_good.substr(0, text_good.size() - 10));
    const std::string unequal = path("unequal.json");
    {
        Configuration doc = parse_json(text_good);
        // Entry 1 of the file is plane 2, and the expected message carries both numbers. The added
        // zero gives waveform 3 a 41st sample.
        doc["planes"][1]["waveforms"][3].append(0.0);
        write_text(unequal, to_json(doc, false));
    }
    const std::string huge = path("huge.json");
    {
        Configuration doc = parse_json(text_good);
        // 1e308 is a finite double and valid JSON, but far above the largest float of about
        // 3.4e38. It has to be caught on conversion, before it turns into infinity.
        doc["planes"][0]["waveforms"][2][5] = 1e308;
        write_text(huge, to_json(doc, false));
    }
    const std::string not_planes = path("array.json");
    write_text(not_planes, "[1, 2, 3]");

    struct Case {
        std::string file;
        bool io_error;
        std::string message_part;
    };
    // The first two files fail while their bytes are being read and raise an IOError. The other
    // four are read in full and fail on their content, which must be a different exception type.
    const Case cases[] = {
        {path("missing.json"), true, "cannot open " + path("missing.json")},
        {truncated, true, "cannot read " + truncated + ": compressed data are truncated"},
        {malformed, false, "malformed JSON in response file " + malformed},
        {unequal, false,
         "response file " + unequal +
             " plane entry 1: plane response of plane 2: "
             "waveform 3 has 41 samples, waveform 0 has 40"},
        {huge, false,
         "response file " + huge + " plane entry 0: waveform 2 sample 5 is 1e+308, beyond the range of a float"},
        {not_planes, false, "response file " + not_planes + ": expected an object"},
    };
    for (const auto& c : cases) {
        try {
            load_plane_responses(c.file);
            ADD_FAILURE() << c.file << " loaded";
        }
        catch (const Exception& e) {
            // Catching the common base lets one handler serve both kinds, and the cast then checks
            // which kind was thrown.
            EXPECT_EQ(dynamic_cast<const IOError*>(&e) != nullptr, c.io_error) << message(e);
            EXPECT_TRUE(contains(message(e), c.message_part));
        }
    }
}

// The shared fixture others build on: collected charge counts once, induction integrates to 0.
TEST(SimplePlaneResponse, ChargeAndSymmetry)
{
    for (const bool collection : {true, false}) {
        const auto pir = tarvel_test::simple_plane_response(collection ? 2 : 0, 5.0, 0.5, 500.0, 5,
                                                            200, collection);
        // The last value stays just below the cell boundary at 2.5, so rounding to the nearest
        // position is not a matter of chance. It selects +2.5 for wire 0 and -2.5 for wire 1, each
        // with half of the charge on a collection plane.
        for (double rel : {0.0, 1.0, 2.5 - 1e-9}) {
            // Sum over the wires a charge at rel reaches: the response of wire d sits at rel - d *
            // pitch.
            double total = 0;
            // These are all five wires of the plane. The farthest position asked for is 2.5 + 10 =
            // 12.5, less 1e-9, which is still within the plane's span, so a response exists each
            // time.
            for (int d = -2; d <= 2; ++d) {
                const auto& wave = pir->closest(rel - d * 5.0)->waveform();
                total += std::accumulate(wave.begin(), wave.end(), 0.0);
                // Swapping the sign of the position must give the identical waveform, since the
                // responses of one side of a wire stand in for the other.
                EXPECT_EQ(pir->closest(rel - d * 5.0)->waveform(),
                          pir->closest(d * 5.0 - rel)->waveform());
            }
            EXPECT_NEAR(total, collection ? 1.0 : 0.0, 1e-5)
                << "collection " << collection << " at " << rel;
        }
    }
}

}  // namespace
