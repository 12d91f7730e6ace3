// DepoTransform: configuration, the per-face split of the depos, the frame
// numbering and the readout binning.
#include "TarvelDuvIdoriv/DepoTransform.h"
#include "TarvelDuvIdoriv/FrameWorkspace.h"

#include "Fixtures.h"
#include "HostComponents.h"
#include "LogCapture.h"
#include "TestHelpers.h"

#include "Tarvel/Gen/AnodeFace.h"
#include "Tarvel/Gen/ImpactResponse.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/IRandom.h"
#include "Tarvel/SimpleDepo.h"
#include "Tarvel/SimpleDepoSet.h"
#include "Tarvel/SimpleFrame.h"
#include "Tarvel/Gen/WirePlane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <tuple>

using namespace Tarvel;
using DuvIdoriv::DepoTransform;
using DuvIdoriv::FrameWorkspacePool;
using DuvIdoriv::ResponseSpectraCache;
using tarvel_test::count_of;
using tarvel_test::LogCapture;

namespace {

constexpr int nwires = 10;
constexpr double pitch = 5.0;
constexpr int response_ticks = 64;  // the collection pulse peaks at tick 16

/// One face, one vertical plane whose wire list lacks its last wire.
class ShortWireAnode : public IAnodePlane {
public:
    ShortWireAnode()
    {
        // The layout matches the fixture's w plane: x = 5 mm and 10 wires over 50 mm. The plane is
        // therefore ordinary in all but its wire list, and the mismatch between wires and Pimpos
        // is what the transform meets first.
        WirePlaneLayout layout;
        layout.pitch = pitch;
        layout.nwires = nwires;
        layout.x = pitch;
        layout.ymin = layout.zmin = -25;
        layout.ymax = layout.zmax = 25;
        auto plane = std::make_shared<ShortPlane>(WirePlane::make(0, WirePlaneId(kWlayer, 0, 0), layout));
        const BoundingBox box(Ray(Point(15, -25, -25), Point(1000, 25, 25)));
        m_faces = {std::make_shared<AnodeFace>(0, IWirePlane::vector{plane}, box, 100.0, -1)};
    }
    int ident() const override { return 0; }
    int nfaces() const override { return 1; }
    IAnodeFace::vector faces() const override { return m_faces; }
    // The list is empty although the plane has wires, so code that sizes something from channels()
    // sees none for this anode.
    std::vector<int> channels() const override { return {}; }

private:
    class ShortPlane : public IWirePlane {
    public:
        // The initializers run in declaration order, so m_full must stay declared before m_wires,
        // which is copied out of it. The parameter has already been moved from by then, which is
        // why the second initializer reads m_full and not full.
        explicit ShortPlane(std::shared_ptr<WirePlane> full)
            : m_full(std::move(full)), m_wires(m_full->wires().begin(), m_full->wires().end() - 1) {}
        int ident() const override { return m_full->ident(); }
        WirePlaneId planeid() const override { return m_full->planeid(); }
        // The Pimpos comes from the complete plane, so its region binning still counts 10 bins
        // while wires() hands out 9. That disagreement is the whole purpose of the class.
        const Pimpos* pimpos() const override { return m_full->pimpos(); }
        const IWire::vector& wires() const override { return m_wires; }

    private:
        // Held for the life of the short plane because pimpos() returns a raw pointer obtained
        // from it.
        std::shared_ptr<WirePlane> m_full;
        IWire::vector m_wires;
    };
    IAnodeFace::vector m_faces;
};

/// A response of the suite ("response") with a start distance ("start", mm)
/// and a plane spacing ("gap", mm) of its own and, when "spoiled", a sample
/// that is not a number.
class StartingResponse : public IPlaneImpactResponse, public IConfigurable {
public:
    Configuration default_configuration() const override { return Configuration(Json::objectValue); }
    // Keys left out of cfg read as JSON null, which converts to 0 or false, so a test sets only
    // what it is about. The wrapped response is looked up by name and must exist already. The gap
    // tests leave "start" at 0 and still expect success, so a start of 0 is not held against the
    // distance to the response plane.
    void configure(const Configuration& cfg) override
    {
        m_response = Factory::find_tn<IPlaneImpactResponse>(cfg["response"].asString());
        m_start = cfg["start"].asDouble();
        m_gap = cfg["gap"].asDouble();
        m_spoiled = cfg["spoiled"].asBool();
    }
    // Works on a copy of the waveform, so the wrapped response that other tests share keeps its
    // finite samples. A null result is handed on as it is, and an unspoiled response returns the
    // wrapped object itself. Writing wave[3] needs at least 4 samples; the suite's responses are
    // made with 64 ticks.
    IImpactResponse::pointer closest(double relpitch) const override
    {
        auto response = m_response->closest(relpitch);
        if (!m_spoiled || !response) return response;
        realseq_t wave = response->waveform();
        wave[3] = std::numeric_limits<float>::quiet_NaN();
        return std::make_shared<ImpactResponse>(response->impact(), wave, response->waveform_pad());
    }
    int plane_ident() const override { return m_response->plane_ident(); }
    double pitch() const override { return m_response->pitch(); }
    double impact() const override { return m_response->impact(); }
    int nwires() const override { return m_response->nwires(); }
    int nbins() const override { return m_response->nbins(); }
    double tick() const override { return m_response->tick(); }
    double start() const override { return m_start; }
    double gap() const override { return m_gap; }

private:
    IPlaneImpactResponse::pointer m_response;
    double m_start = 0;
    double m_gap = 0;
    bool m_spoiled = false;
};

/// Records every call of the per-plane hook.
class RecordingTransform : public DepoTransform {
public:
    // Logs the depo exactly as it came in and then defers to the base class, so recording does not
    // alter the simulation. The append takes no lock, which relies on the hook being called for
    // one depo at a time.
    IDepo::pointer modify_depo(WirePlaneId wpid, IDepo::pointer depo) override
    {
        calls.emplace_back(wpid, depo);
        return DepoTransform::modify_depo(wpid, depo);
    }
    // In call order, holding the depo pointers themselves. Comparing entries therefore checks
    // object identity and not merely equal times and positions.
    std::vector<std::pair<WirePlaneId, IDepo::pointer>> calls;
};

// Charge is negative, as for electrons, while the log lines report the positive count: -1000 here
// appears there as "1000 electrons".
IDepo::pointer depo_at(double time, const Point& pos, double charge = -1000)
{
    return std::make_shared<SimpleDepo>(time, pos, charge);
}

// The depo set has ident 0, which is the "depo set 0" of the not-configured message. Exceptions
// from the transform pass straight through, so the call can be wrapped in error_of. A false return
// only records a failure, hence the null checks in the callers.
IFrame::pointer frame_of(DepoTransform& dt, const IDepo::vector& depos)
{
    IFrame::pointer out;
    EXPECT_TRUE(dt(std::make_shared<SimpleDepoSet>(0, depos), out));
    return out;
}

// Expected texts are built with the type's own output operator, so they follow its format instead
// of repeating it.
std::string stream_form(const WirePlaneId& wpid)
{
    std::ostringstream ss;
    ss << wpid;
    return ss.str();
}

/// The lines of text that start with prefix.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a "starts with" test that does not scan the rest.
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

/// "Kind: message" of the host exception fn raises, "" when it raises none.
std::string error_of(const std::function<void()>& fn)
{
    // Handlers are tried from top to bottom and the first that fits names the kind, so their order
    // matters if one of these types derives from another. An exception of a type not listed leaves
    // the function and fails the test that called it.
    try {
        fn();
    }
    catch (const ValueError& e) {
        return "ValueError: " + message(e);
    }
    catch (const FactoryException& e) {
        return "FactoryException: " + message(e);
    }
    catch (const RuntimeError& e) {
        return "RuntimeError: " + message(e);
    }
    return "";
}

class DepoTransformTest : public ::testing::Test {
protected:
    // Runs once before the tests of the suite. The plugins come first because the components made
    // below are built from their classes. The later response sets each differ from the first in
    // one respect (period, pitch or impact positions per wire), so a refusal can have only that
    // cause.
    static void SetUpTestSuite()
    {
        tarvel_test::load_plugins({"TarvelGen", "TarvelDuvIdoriv"});
        tarvel_test::TempDir dir;
        pirs = tarvel_test::make_plane_responses(dir.path(), "dt", pitch, 500.0, response_ticks);
        pirs_300ns = tarvel_test::make_plane_responses(dir.path(), "dt300", pitch, 300.0, response_ticks);
        pirs_4mm = tarvel_test::make_plane_responses(dir.path(), "dt4", 4.0, 500.0, response_ticks);
        pirs_20impacts =
            tarvel_test::make_plane_responses(dir.path(), "dt20imp", pitch, 500.0, response_ticks, 20);

        one_face = tarvel_test::make_configured<IAnodePlane>(
            "AnodePlane:dt_one", tarvel_test::simple_anode_config(1, nwires, pitch));

        Configuration two = tarvel_test::simple_anode_config(2, nwires, pitch);
        two["faces"][1]["sensitive"] = two["faces"][0]["sensitive"];  // both faces read one box
        two_faces = tarvel_test::make_configured<IAnodePlane>("AnodePlane:dt_two", two);

        Configuration dead = tarvel_test::simple_anode_config(2, nwires, pitch);
        // The ident differs from the other anodes' so that the log lines "anode 3 face ..." can be
        // told apart. With a null "sensitive" on both faces no depo is simulated, which keeps the
        // tests of frame numbering free of plane work.
        dead["ident"] = 3;
        for (auto& face : dead["faces"]) face["sensitive"] = Configuration();
        insensitive = tarvel_test::make_configured<IAnodePlane>("AnodePlane:dt_dead", dead);

        // The result is not used; the call is there so that "Random:dt_rng" can be found when a
        // configuration names it.
        Factory::lookup_tn<IRandom>("Random:dt_rng");
    }

    /// A configuration of the anode with all three responses and a 100 us window.
    static Configuration config_for(const std::string& anode)
    {
        // Gives 100000 / 500 = 200 ticks. "first_frame_number" and "nsigma" are left out on
        // purpose: an absent key keeps the transform's current value, which the renumbering test
        // depends on, and the edge test relies on the default of 3 sigma.
        Configuration cfg;
        cfg["anode"] = anode;
        for (const auto& pir : pirs) cfg["pirs"].append(pir);
        cfg["readout_time"] = 100000.0;
        cfg["tick"] = 500.0;
        return cfg;
    }

    // Only "type:name" strings are kept; the components live in the factory and are shared by the
    // tests. A test that needs something different makes a component under a new name instead of
    // reconfiguring one of these.
    static inline std::vector<std::string> pirs, pirs_300ns, pirs_4mm, pirs_20impacts;
    static inline std::string one_face, two_faces, insensitive;
};

}  // namespace

// These macros stand outside the anonymous namespace and supply the make_..._factory functions. A
// test calls the matching one before it looks the class up by name.
TARVEL_FACTORY(ShortWireAnode, ShortWireAnode, Tarvel::IAnodePlane)
TARVEL_FACTORY(StartingResponse, StartingResponse, Tarvel::IPlaneImpactResponse, Tarvel::IConfigurable)

TEST_F(DepoTransformTest, ConfigurationCases)
{
    const std::string anode = R"("anode": "AnodePlane:dt_one")";
    const std::string pirs_key = R"("pirs": ["PlaneImpactResponse:dt_u", "PlaneImpactResponse:dt_v",
                                             "PlaneImpactResponse:dt_w"])";
    // Sets every number to something other than its default, so a value that configure fails to
    // store shows up in the comparison. "fluctuate" is true here yet missing from full_numbers:
    // the report is expected to keep its default of false, as it does for the names.
    const std::string full = "{" + anode + ", " + pirs_key + R"(, "nsigma": 2.5, "start_time": 1000,
        "readout_time": 200000, "tick": 500, "drift_speed": 0.0016, "first_frame_number": 4,
        "fluctuate": true, "rng": "Random:dt_rng"})";
    // What default_configuration reports after a full configure: the numbers, never the names.
    const std::string full_numbers = R"({"nsigma": 2.5, "start_time": 1000.0, "readout_time": 200000.0,
        "tick": 500.0, "drift_speed": 0.0016, "first_frame_number": 4})";
    const std::string no_pirs = "must configure with some plane impact response components";
    const std::string short_window =
        "DepoTransform: the readout window must hold at least one positive tick: ";
    // The sum behind the text: 35791394500 / 500 = 71582789 ticks, times 30 channels is 2147483670
    // samples, 22 above 2^31. One tick fewer gives 2147483640, which is accepted.
    const std::string oversized =
        "DepoTransform: the readout window of 30 (channels of anode 'AnodePlane:dt_one') x 71582789 "
        "(\"readout_time\" / \"tick\") = 2.14748e+09 samples is more than the limit of 2147483648 (2^31) samples "
        "an array may hold";
    // The case using this has 1073741824000 / 500 = 2147483648 ticks, one more than the largest
    // int. It gets this message and not the one about samples, so the tick count is judged before
    // the product with the channels.
    const std::string too_many_ticks =
        "DepoTransform: the readout window holds more ticks than an int can count: ";

    struct Case {
        std::string what;
        std::vector<std::string> configs;  // applied in order; only the last may fail
        std::string error;                 // "Kind: message", "" for success
        std::string logged;                // the "sim" logger's text
        std::string changed;               // default_configuration keys that differ from the defaults
    };
    // The last column also fixes the order of work within configure. Numbers are stored before a
    // later step fails, so "nsigma" 4 survives the missing rng and a tick of 0 is reported back.
    // Rejected "deviates" and "frame_idents" words are not stored. ValueErrors are logged as well
    // as thrown, while the factory's exceptions leave the log empty.
    const Case cases[] = {
        {"defaults", {}, "", "", "{}"},
        {"full, then default_configuration", {full}, "", "", full_numbers},
        {"partial reconfigure keeps absent keys",
         {full, "{" + anode + ", " + pirs_key + R"(, "readout_time": 300000})"}, "", "",
         R"({"nsigma": 2.5, "start_time": 1000.0, "readout_time": 300000.0, "tick": 500.0,
             "drift_speed": 0.0016, "first_frame_number": 4})"},
        {"empty configuration", {"{}"}, "FactoryException: Empty type:name string", "", "{}"},
        {"fluctuate without rng",
         {"{" + anode + R"(, "nsigma": 4, "fluctuate": true})"},
         "FactoryException: Empty type:name string", "", R"({"nsigma": 4.0})"},
        {"bad rng ignored when not fluctuating",
         {"{" + anode + ", " + pirs_key + R"(, "fluctuate": false, "rng": "NoSuchRandom:x"})"}, "",
         "", "{}"},
        {"empty pirs", {"{" + anode + R"(, "pirs": []})"}, "ValueError: Gen::Dezoze: " + no_pirs,
         no_pirs + "\n", "{}"},
        {"absent pirs", {"{" + anode + "}"}, "ValueError: Gen::Dezoze: " + no_pirs, no_pirs + "\n",
         "{}"},
        // A single name was once accepted and failed at the first event.
        {"pirs a single string", {"{" + anode + R"(, "pirs": "PlaneImpactResponse:dt_u"})"},
         R"(ValueError: DepoTransform: "pirs" must be an array of "type:name" strings, got "PlaneImpactResponse:dt_u")",
         R"(DepoTransform: "pirs" must be an array of "type:name" strings, got "PlaneImpactResponse:dt_u")" "\n",
         "{}"},
        {"pirs element not a string", {"{" + anode + R"(, "pirs": [3]})"},
         R"(ValueError: DepoTransform: "pirs"[0] must be a "type:name" string, got 3)",
         R"(DepoTransform: "pirs"[0] must be a "type:name" string, got 3)" "\n", "{}"},
        {"zero tick", {"{" + anode + ", " + pirs_key + R"(, "tick": 0})"},
         "ValueError: " + short_window + "readout_time=5000000 ns, tick=0 ns",
         short_window + "readout_time=5000000 ns, tick=0 ns\n", R"({"tick": 0.0})"},
        {"window shorter than a tick",
         {"{" + anode + ", " + pirs_key + R"(, "readout_time": 400, "tick": 500})"},
         "ValueError: " + short_window + "readout_time=400 ns, tick=500 ns",
         short_window + "readout_time=400 ns, tick=500 ns\n", R"({"readout_time": 400.0})"},
        // The anode's 30 channels x 71582788 ticks: 2^31 samples less 8.
        {"as many samples as an array may hold",
         {"{" + anode + ", " + pirs_key + R"(, "readout_time": 35791394000, "tick": 500})"}, "", "",
         R"({"readout_time": 35791394000.0})"},
        {"a tick more than an array may hold",
         {"{" + anode + ", " + pirs_key + R"(, "readout_time": 35791394500, "tick": 500})"},
         "ValueError: " + oversized, oversized + "\n", R"({"readout_time": 35791394500.0})"},
        {"more ticks than an int counts",
         {"{" + anode + ", " + pirs_key + R"(, "readout_time": 1073741824000, "tick": 500})"},
         "ValueError: " + too_many_ticks + "readout_time=1073741824000 ns, tick=500 ns",
         too_many_ticks + "readout_time=1073741824000 ns, tick=500 ns\n",
         R"({"readout_time": 1073741824000.0})"},
        {"per-event deviates", {"{" + anode + ", " + pirs_key + R"(, "deviates": "per-event"})"}, "", "",
         R"({"deviates": "per-event"})"},
        {"frame idents from the events", {"{" + anode + ", " + pirs_key + R"(, "frame_idents": "event"})"},
         "", "", R"({"frame_idents": "event"})"},
        {"unknown frame idents", {"{" + anode + ", " + pirs_key + R"(, "frame_idents": "events"})"},
         R"(ValueError: DepoTransform: frame_idents must be "count" or "event", got "events")",
         R"(DepoTransform: frame_idents must be "count" or "event", got "events")" "\n", "{}"},
        {"unknown deviates",
         {"{" + anode + ", " + pirs_key + R"(, "deviates": "random"})"},
         R"(ValueError: DepoTransform: deviates must be "fixed" or "per-event", got "random")",
         R"(DepoTransform: deviates must be "fixed" or "per-event", got "random")" "\n", "{}"},
        {"nsigma not positive", {"{" + anode + ", " + pirs_key + R"(, "nsigma": 0})"},
         "ValueError: DepoTransform: nsigma must be positive and finite, got 0",
         "DepoTransform: nsigma must be positive and finite, got 0\n", R"({"nsigma": 0.0})"},
        {"drift speed not positive",
         {"{" + anode + ", " + pirs_key + R"(, "drift_speed": 0})"},
         "ValueError: DepoTransform: drift_speed must be positive, got 0 mm/ns",
         "DepoTransform: drift_speed must be positive, got 0 mm/ns\n", R"({"drift_speed": 0.0})"},
    };

    // The reference every case starts from, so a new configuration key has to be added here too or
    // all cases fail. The zero tick message shows its readout_time of 5000000, since that case
    // leaves the key out.
    const Configuration defaults = parse_json(R"({"nsigma": 3.0, "fluctuate": false,
        "start_time": 0.0, "readout_time": 5000000.0, "tick": 500.0, "drift_speed": 0.001,
        "first_frame_number": 0, "anode": "", "rng": "", "pirs": [], "deviates": "fixed",
        "frame_idents": "count", "truth": false})");
    for (const Case& c : cases) {
        // Each case gets a fresh transform, as absent keys keep earlier values and one case would
        // otherwise leak into the next. With no configs the loop body below does not run, and the
        // case checks the untouched defaults.
        DepoTransform dt;
        LogCapture sim("sim");
        std::string error;
        for (const auto& text : c.configs) {
            error = error_of([&] { dt.configure(parse_json(text)); });
        }
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(sim.text(), c.logged) << c.what;

        Configuration expected = defaults;
        const Configuration changed = parse_json(c.changed);
        // Only the listed keys are replaced, and the whole object is then compared, so a key that
        // changed without being listed fails the case as well.
        for (const auto& key : changed.getMemberNames()) expected[key] = changed[key];
        EXPECT_EQ(to_json(dt.default_configuration()), to_json(expected)) << c.what;
    }
}

TEST_F(DepoTransformTest, PartsThatDoNotFitAreRefusedAtConfigure)
{
    // Has to come before the first StartingResponse is made by name.
    make_StartingResponse_factory();  // associate the test's own response class with its registry
    // The collection plane at 5 mm and the response plane at 100 mm are 95 mm apart, so the first
    // start fits and the second is 25 mm off. The names dt_95 and dt_120 come from the truncated
    // start.
    for (const double start : {95.0, 120.0}) {
        Configuration cfg;
        cfg["response"] = pirs[2];
        cfg["start"] = start;
        tarvel_test::make_configured<IPlaneImpactResponse>(
            "StartingResponse:dt_" + std::to_string(int(start)), cfg);
    }
    // The simple anode's collection plane lies at x = 5 mm, its response plane at 100 mm.
    const std::string face = "AnodePlane:dt_one face 0";
    struct Case {
        std::string what;
        std::vector<std::string> pirs;
        double tick;
        std::string error;  // "" for success
    };
    // Each failing row breaks one rule only. Impact spacing is pitch over positions per wire: 5 /
    // 20 = 0.25 mm against the plane's 5 / 10 = 0.5 mm. A tick of 250 ns still makes a valid
    // window of 400 ticks, so it is refused for the sampling period alone. Where all three
    // responses are wrong, the message names "pirs"[0].
    const Case cases[] = {
        {"fitting parts", pirs, 500, ""},
        {"planes in the wrong order", {pirs[2], pirs[1], pirs[0]}, 500,
         "\"pirs\"[0] PlaneImpactResponse:dt_w is the response of plane 2 (w), but it is given for " +
             face + " plane 0 (u)"},
        {"fewer responses than planes", {pirs[0], pirs[1]}, 500,
         face + " has 3 wire planes but \"pirs\" gives 2 responses"},
        {"another pitch", pirs_4mm, 500,
         "\"pirs\"[0] PlaneImpactResponse:dt4_u has a wire pitch of 4 mm, but " + face +
             " plane 0 (u) has a pitch of 5 mm"},
        {"another impact spacing", pirs_20impacts, 500,
         "\"pirs\"[0] PlaneImpactResponse:dt20imp_u has impact positions every 0.25 mm, but " + face +
             " plane 0 (u) bins impact positions every 0.5 mm"},
        {"another sampling period", pirs_300ns, 500,
         "\"pirs\"[0] PlaneImpactResponse:dt300_u is sampled every 300 ns, but the readout \"tick\" "
         "is 500 ns"},
        {"another readout tick", pirs, 250,
         "\"pirs\"[0] PlaneImpactResponse:dt_u is sampled every 500 ns, but the readout \"tick\" is "
         "250 ns"},
        {"a start at the response plane", {pirs[0], pirs[1], "StartingResponse:dt_95"}, 500, ""},
        {"a start elsewhere", {pirs[0], pirs[1], "StartingResponse:dt_120"}, 500,
         "\"pirs\"[2] StartingResponse:dt_120 starts 120 mm from the collection plane, but the "
         "response plane of " + face + " is 95 mm from it"},
    };
    for (const Case& c : cases) {
        Configuration cfg = config_for(one_face);
        // config_for has already filled in three responses; appending without this reset would
        // leave the case's own responses behind them, at positions 3 and up.
        cfg["pirs"] = Json::arrayValue;
        for (const auto& pir : c.pirs) cfg["pirs"].append(pir);
        cfg["tick"] = c.tick;
        DepoTransform dt;
        const std::string error = error_of([&] { dt.configure(cfg); });
        EXPECT_EQ(error, c.error.empty() ? "" : "ValueError: DepoTransform: " + c.error) << c.what;
        if (c.error.empty()) {
            // Parts that are accepted must also work together, so a depo in the middle of the
            // window and of the face is carried through to a frame.
            EXPECT_NE(frame_of(dt, {depo_at(20000, Point(500, 0, 7.5))}), nullptr) << c.what;
        }
    }
}

// A response computed for planes "gap" apart fits only a face whose every two
// neighbouring planes are that far apart, on faces of either drift direction
// and wrapped planes alike; a response that does not say is not checked.
TEST_F(DepoTransformTest, ResponsesOfAnotherPlaneSpacingAreRefusedAtConfigure)
{
    // Repeated here because a test may be run on its own, without the one that registered the
    // class before.
    make_StartingResponse_factory();
    // The simple anode's planes lie at x = +-15, +-10, +-5 mm: 5 mm apart.
    const auto anode_with = [](const std::string& name, int nfaces, int face, const double (&x)[3]) {
        Configuration cfg = tarvel_test::simple_anode_config(nfaces, nwires, pitch);
        for (int p = 0; p < 3; ++p) cfg["faces"][face]["planes"][p]["x"] = x[p];
        return tarvel_test::make_configured<IAnodePlane>("AnodePlane:dt_" + name, cfg);
    };
    const std::string apart_3mm = anode_with("3mm", 1, 0, {11, 8, 5});
    const std::string uneven = anode_with("uneven", 1, 0, {13, 8, 5});
    const std::string other_side_3mm = anode_with("other_side_3mm", 2, 1, {-11, -8, -5});
    // Wrapped planes at the pitch 5 mm: 2 * width * cos(angle) / 20 conductors.
    const double angle = 35.7 * M_PI / 180;
    // The width is solved from the pitch: 20 x 5 / (2 cos 35.7 deg) is about 61.6 mm, and 2 x 61.6
    // x cos 35.7 deg / 20 gives back 5 mm. With any other width the pitch check would refuse these
    // planes before their spacing mattered.
    const std::string wrapped = tarvel_test::make_configured<IAnodePlane>(
        "AnodePlane:dt_wrapped",
        tarvel_test::wrapped_anode_config(100, 20 * pitch / (2 * std::cos(angle)), angle, 20, nwires, pitch));

    // The gap is part of the name, as in dt_gap4.7_u, so responses of different gaps do not
    // overwrite one another. Calling it again with the same gap reuses the names with the same
    // settings. The default stream precision of six digits is enough to keep 5.0019 and 5.0021
    // apart.
    const auto responses_of_gap = [](double gap) {
        std::vector<std::string> names;
        for (int p = 0; p < 3; ++p) {
            Configuration cfg;
            cfg["response"] = pirs[p];
            cfg["gap"] = gap;
            std::ostringstream name;
            name << "StartingResponse:dt_gap" << gap << "_" << "uvw"[p];
            names.push_back(name.str());
            tarvel_test::make_configured<IPlaneImpactResponse>(names.back(), cfg);
        }
        return names;
    };
    struct Case {
        std::string what, anode;
        double gap;         // of every response; 0: the responses do not say
        std::string error;  // "" for success
    };
    // The two rounding rows enclose the tolerance: a difference of 0.0019 mm passes and 0.0021 mm
    // does not. In the uneven anode u and v are 13 - 8 = 5 mm apart and fit, so only a check of
    // both neighbouring pairs finds the 3 mm between v and w.
    const Case cases[] = {
        {"planes as far apart as the gap", one_face, 5, ""},
        {"planes 3 mm apart, responses that do not say", apart_3mm, 0, ""},
        {"planes 3 mm apart, responses for 4.7 mm", apart_3mm, 4.7,
         "\"pirs\"[0] StartingResponse:dt_gap4.7_u was computed for planes 4.7 mm apart (\"gap\"), but "
         "AnodePlane:dt_3mm face 0 planes 0 (u) and 1 (v) are 3 mm apart"},
        {"v and w closer than u and v", uneven, 5,
         "\"pirs\"[0] StartingResponse:dt_gap5_u was computed for planes 5 mm apart (\"gap\"), but "
         "AnodePlane:dt_uneven face 0 planes 1 (v) and 2 (w) are 3 mm apart"},
        {"a gap within the positions' rounding", one_face, 5.0019, ""},
        {"a gap just beyond it", one_face, 5.0021,
         "\"pirs\"[0] StartingResponse:dt_gap5.0021_u was computed for planes 5.0021 mm apart (\"gap\"), "
         "but AnodePlane:dt_one face 0 planes 0 (u) and 1 (v) are 5 mm apart"},
        {"faces of both drift directions", two_faces, 5, ""},
        {"the face of the other drift direction 3 mm apart", other_side_3mm, 5,
         "\"pirs\"[0] StartingResponse:dt_gap5_u was computed for planes 5 mm apart (\"gap\"), but "
         "AnodePlane:dt_other_side_3mm face 1 planes 0 (u) and 1 (v) are 3 mm apart"},
        {"wrapped planes as far apart as the gap", wrapped, 5, ""},
        {"wrapped planes farther apart than the gap", wrapped, 4.7,
         "\"pirs\"[0] StartingResponse:dt_gap4.7_u was computed for planes 4.7 mm apart (\"gap\"), but "
         "AnodePlane:dt_wrapped face 0 planes 0 (u) and 1 (v) are 5 mm apart"},
    };
    for (const Case& c : cases) {
        Configuration cfg = config_for(c.anode);
        cfg["pirs"] = Json::arrayValue;
        for (const auto& pir : responses_of_gap(c.gap)) cfg["pirs"].append(pir);
        DepoTransform dt;
        const std::string error = error_of([&] { dt.configure(cfg); });
        EXPECT_EQ(error, c.error.empty() ? "" : "ValueError: DepoTransform: " + c.error) << c.what;
    }
}

TEST_F(DepoTransformTest, SamplesThatAreNotFiniteMakeNoFrame)
{
    make_StartingResponse_factory();
    Configuration spoiled;
    spoiled["response"] = pirs[2];
    // The start equals the 95 mm of the response plane, so configure accepts the response and the
    // sample that is not a number first matters when a frame is made.
    spoiled["start"] = 95.0;
    spoiled["spoiled"] = true;
    tarvel_test::make_configured<IPlaneImpactResponse>("StartingResponse:dt_spoiled", spoiled);
    Configuration cfg = config_for(one_face);
    // Only the w response is replaced; u and v stay finite, which is why the message must name the
    // w plane.
    cfg["pirs"][2] = "StartingResponse:dt_spoiled";
    DepoTransform dt;
    dt.configure(cfg);
    const WirePlaneId wpid(kWlayer, 0, 0);
    const std::string error = error_of([&] { frame_of(dt, {depo_at(20000, Point(500, 0, 7.5))}); });
    // Only the beginning and one phrase of the message are compared, because the channel and the
    // sample count in it depend on how far the bad value spreads.
    EXPECT_EQ(error.rfind("ValueError: DepoTransform: frame 0: plane " + stream_form(wpid) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("have samples that are not finite, the first channel"), std::string::npos) << error;
}

TEST_F(DepoTransformTest, FramesCanTakeTheirEventsNumbers)
{
    DepoTransform dt;
    Configuration cfg = config_for(insensitive);
    cfg["frame_idents"] = "event";
    dt.configure(cfg);
    // The idents go down as well as up and end at the largest int. Taken from the events they need
    // no order and no successor, whereas counting would give 0, 1, 2.
    for (const int event : {7, 3, 2147483647}) {
        IFrame::pointer out;
        ASSERT_TRUE(dt(std::make_shared<SimpleDepoSet>(event, IDepo::vector{}), out));
        EXPECT_EQ(out->ident(), event);
    }
}

TEST_F(DepoTransformTest, FrameNumbersStopBeforeTheyWrapAround)
{
    DepoTransform dt;
    Configuration cfg = config_for(insensitive);
    // The largest int is itself still usable; only the frame after it is refused. The message
    // prints 2147483648, so the number is worked out in something wider than an int before it is
    // judged.
    cfg["first_frame_number"] = std::numeric_limits<int>::max();
    dt.configure(cfg);
    EXPECT_EQ(frame_of(dt, {})->ident(), std::numeric_limits<int>::max());
    IFrame::pointer out;
    EXPECT_EQ(error_of([&] { dt(std::make_shared<SimpleDepoSet>(1, IDepo::vector{}), out); }),
              "ValueError: DepoTransform: frame number 2147483648 does not fit in an int: set a smaller "
              "\"first_frame_number\" for this many frames");
}

TEST_F(DepoTransformTest, LostChargeIsReportedPerFrameAndPlane)
{
    DepoTransform dt;
    dt.configure(config_for(one_face));  // a window of [0, 100] us
    LogCapture sim("sim");
    // The charges differ in size so that each sum shows which depos went into it. The first two
    // lie inside the face: 1000 + 200 = 1200, of which 200 miss the window. The other two lie
    // outside its box: 30 + 4 = 34 of 1234 in total.
    const auto frame = frame_of(dt, {depo_at(20000, Point(500, 0, 7.5), -1000),
                                     depo_at(-30000, Point(500, 0, 7.5), -200),   // before the window
                                     depo_at(20000, Point(500, 0, 2000), -30),    // beside the face
                                     depo_at(20000, Point(5000, 0, 0), -4)});     // behind it
    ASSERT_NE(frame, nullptr);
    std::vector<std::string> expected;
    // The plane lines are expected in plane order and before the summary of the frame, and the
    // comparison of whole lists also catches any additional "frame 0: " line.
    for (const auto& plane : Factory::find_tn<IAnodePlane>(one_face)->faces()[0]->planes()) {
        expected.push_back("frame 0: plane " + stream_form(plane->planeid()) +
                           ": 1 of 2 depos (200 of 1200 electrons) fell outside the readout window "
                           "[0, 100] us or the plane");
    }
    expected.push_back("frame 0: 2 of 4 depos (34 of 1234 electrons) lay outside every sensitive face "
                       "of AnodePlane:dt_one");
    EXPECT_EQ(lines_starting(sim.text(), "frame 0: "), expected);
}

/// The share of a Gaussian's 3 sigma interval that lies within [min, max],
/// from the normal distribution function.
double share_within(double center, double sigma, double min, double max)
{
    // A point has no width to cut and the formula would divide by zero. Returning 1 takes for
    // granted that the point lies within the range, so callers must not pass sigma 0 for one
    // outside.
    if (sigma == 0) return 1.0;
    const auto cdf = [&](double x) { return 0.5 * std::erfc((center - x) / (sigma * std::sqrt(2.0))); };
    const double lo = center - 3 * sigma, hi = center + 3 * sigma;
    // For center 1000, sigma 2000 and the range [0, 100000] the interval is [-5000, 7000], cut to
    // [0, 7000]: (0.99865 - 0.30854) / 0.9973 is about 0.692. An interval wholly outside would
    // give a negative difference, which max turns into 0. One wholly inside divides a value by
    // itself and gives exactly 1.
    return std::max(0.0, cdf(std::min(hi, max)) - cdf(std::max(lo, min))) / (cdf(hi) - cdf(lo));
}

// A depo whose Gaussian reaches beyond a plane's impact range or the readout
// window puts only the Gaussian's share within them on the plane: the truth
// of each plane sums to that share, and the plane's loss line counts the rest.
TEST_F(DepoTransformTest, ChargeBeyondAnEdgeIsLostAndReported)
{
    struct Case {
        const char* what;
        double time;        // ns; the window is [0, 100] us
        Point pos;          // the collection plane's last wire lies at z = 22.5 mm
        double sigma_time;  // ns, at 1 mm/us of longitudinal extent
        double sigma_tran;  // mm
        bool reaches_beyond;
    };
    // The first depo is still inside the sensitive box, which ends at z = 25 mm, so it reaches the
    // planes and is not counted as outside the face. The window rows extend 3 x 2000 = 6000 ns
    // either way from a center 1000 ns inside an edge, and the last row stays clear of all edges.
    const Case cases[] = {
        {"2.3 mm beyond the last collection wire", 50000, Point(500, 0, 24.8), 1000, 3.0, true},
        {"near the window start", 1000, Point(500, 0, 0), 2000, 1.0, true},
        {"near the window end", 99000, Point(500, 0, 0), 2000, 1.0, true},
        {"well inside", 50000, Point(500, 0, 0), 2000, 1.0, false},
    };
    const double charge = 1000;
    const auto planes = Factory::find_tn<IAnodePlane>(one_face)->faces()[0]->planes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DepoTransform dt;
        Configuration cfg = config_for(one_face);
        // Off by default; the sums below are taken from the truth that this adds to the frame.
        cfg["truth"] = true;
        dt.configure(cfg);
        LogCapture sim("sim");
        // The longitudinal extent is a length. At the default drift speed of 0.001 mm/ns, 1 mm
        // takes 1000 ns, so dividing by 1000 turns the wanted time spread into millimetres.
        const auto frame = frame_of(dt, {std::make_shared<SimpleDepo>(c.time, c.pos, -charge, nullptr,
                                                                      c.sigma_time / 1000, c.sigma_tran)});
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(frame->truth(), nullptr);
        const double time_share = share_within(c.time, c.sigma_time, 0, 100000);
        const std::vector<std::string> lines = lines_starting(sim.text(), "frame 0: plane ");
        std::size_t reported = 0;
        for (const auto& plane : planes) {
            const Pimpos& pimpos = *plane->pimpos();
            // The time share is the same for all planes, but each plane measures the depo along
            // its own pitch direction. A depo that reaches past the end of one plane can therefore
            // lie well within another, and the share has to be worked out per plane.
            const double share = time_share * share_within(pimpos.distance(c.pos, 2), c.sigma_tran,
                                                           pimpos.impact_binning().min(),
                                                           pimpos.impact_binning().max());
            double truth = 0;
            for (const auto& d : *frame->truth()) {
                // Adds up the truth on this plane's channels. It counts an entry once per wire of
                // its channel, which is right here because the 10 wires of a plane have 10
                // different channels; with wrapped planes a channel could be counted more than
                // once.
                for (const auto& wire : plane->wires()) truth += wire->channel() == d.channel ? d.charge : 0;
            }
            EXPECT_NEAR(truth, charge * share, 1e-4 * charge) << stream_form(plane->planeid());
            // The exact comparison works because an uncut Gaussian gives a share of exactly 1.
            // Such a plane must have no loss line, which the count after the loop verifies.
            if (share == 1.0) continue;
            const std::string head = "frame 0: plane " + stream_form(plane->planeid()) +
                                     ": 0 of 1 depos wholly and 1 in part (";
            const std::string tail = " of 1000 electrons) fell outside the readout window [0, 100] us or the plane";
            // The lost charge in the middle of the line is known only to a tolerance, so the fixed
            // text on both sides is matched. The length condition keeps head and tail from
            // overlapping and leaves room for the number.
            const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.rfind(head, 0) == 0 && l.size() > head.size() + tail.size() &&
                       l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
            });
            ASSERT_NE(line, lines.end()) << sim.text();
            ++reported;
            // std::stod stops at the first character that is no part of a number, so it reads just
            // the lost electrons from the text after the head.
            EXPECT_NEAR(std::stod(line->substr(head.size())), charge * (1 - share), 1e-5 * charge) << *line;
        }
        // Each loss line must belong to a plane that was expected to lose charge; a surplus line
        // for an uncut plane shows up here.
        EXPECT_EQ(reported, lines.size()) << sim.text();
        EXPECT_EQ(reported > 0, c.reaches_beyond);
    }
}

// The depos of a plane are checked side by side: the refused one named is still
// the first in depo order, whichever thread meets it.
TEST_F(DepoTransformTest, FirstRefusedDepoInOrderIsNamed)
{
    DepoTransform dt;
    dt.configure(config_for(one_face));
    IDepo::vector depos;
    for (int i = 0; i < 3000; ++i) {
        // Depo 900 has the bad transverse extent and depo 2000 the bad longitudinal one, each with
        // its own value. If the refusal met first in time were reported, the text could name the
        // longitudinal extent instead. All 3000 lie within the window and the face (z up to 9 mm),
        // so nothing else is reported.
        const double extent_long = i == 2000 ? -2 : 0, extent_tran = i == 900 ? -3 : 1;
        depos.push_back(std::make_shared<SimpleDepo>(20000 + i, Point(500, 0, 0.003 * i), -1000, nullptr,
                                                     extent_long, extent_tran));
    }
    LogCapture sim("sim");
    // Refused depos are left out, but they do not cost the event its frame.
    ASSERT_NE(frame_of(dt, depos), nullptr);
    std::vector<std::string> expected;
    for (const auto& plane : Factory::find_tn<IAnodePlane>(one_face)->faces()[0]->planes()) {
        expected.push_back("frame 0: plane " + stream_form(plane->planeid()) +
                           ": 2 of 3000 depos refused for their values, the first because its transverse "
                           "extent is negative (-3)");
    }
    EXPECT_EQ(lines_starting(sim.text(), "frame 0: "), expected);
}

TEST_F(DepoTransformTest, DepoWiderThanThePlaneIsClippedToIt)
{
    DepoTransform dt;
    dt.configure(config_for(one_face));
    // Windows of 3e9 mm (or 3e12 ns) reach bins beyond the int range before they are clipped.
    for (const auto& [extent_long, extent_tran] : {std::pair{0.0, 100.0}, {0.0, 1e9}, {1e9, 0.0}}) {
        // With 3 sigma and impact positions 0.5 mm apart, an extent of 1e9 mm reaches 6e9 bins to
        // either side; along the drift the same length is 1e12 ns, again 6e9 ticks of 500 ns. Both
        // exceed an int, so the range has to be clipped before it is converted.
        const auto wide = std::make_shared<SimpleDepo>(20000, Point(500, 0, 0), -1e6, nullptr,
                                                       extent_long, extent_tran);
        const auto frame = frame_of(dt, {wide});
        ASSERT_NE(frame, nullptr) << extent_long << " x " << extent_tran;
        EXPECT_FALSE(frame->traces()->empty()) << extent_long << " x " << extent_tran;
    }
}

TEST_F(DepoTransformTest, CallBeforeASuccessfulConfigureIsRefused)
{
    DepoTransform dt;
    IFrame::pointer out;
    EXPECT_TRUE(dt(nullptr, out));  // end of stream needs no configuration
    const std::string refused = "RuntimeError: DepoTransform: not configured: depo set 0 arrived "
                                "before a successful configure()";
    EXPECT_EQ(error_of([&] { frame_of(dt, {}); }), refused);

    Configuration cfg = config_for(insensitive);
    // Without responses configure fails after it has already found the anode. The transform must
    // still count as not configured, so a half-finished setup does not process depos.
    cfg["pirs"] = Json::arrayValue;
    EXPECT_NE(error_of([&] { dt.configure(cfg); }), "");
    EXPECT_EQ(error_of([&] { frame_of(dt, {}); }), refused) << "after a failed configure";
}

TEST_F(DepoTransformTest, FramesAreNumberedAcrossEndOfStreamAndReconfigure)
{
    DepoTransform dt;
    Configuration cfg = config_for(insensitive);
    cfg["first_frame_number"] = 5;
    cfg["start_time"] = 2000.0;
    dt.configure(cfg);

    LogCapture sim("sim");
    // out starts as a real frame, so finding it null afterwards proves that the end of stream
    // clears it and does not merely leave it alone.
    IFrame::pointer out = std::make_shared<SimpleFrame>(99, 0.0, ITrace::vector{}, 1.0);
    EXPECT_TRUE(dt(nullptr, out));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(sim.text(), "");

    const auto first = frame_of(dt, {depo_at(10000, Point(500, 0, 0))});
    ASSERT_NE(first, nullptr);
    // Still the configured first number: the end of stream before it used none up.
    EXPECT_EQ(first->ident(), 5);
    EXPECT_EQ(first->time(), 2000.0);
    EXPECT_EQ(first->tick(), 500.0);
    EXPECT_EQ(first->traces()->size(), 0u);
    // Compared as a whole: one skip line per face in face order, then the summary. With both faces
    // skipped, the only depo counts as outside although its position lies in front of the planes.
    EXPECT_EQ(sim.text(), "anode 3 face 0 is marked insensitive, skipping\n"
                          "anode 3 face 1 is marked insensitive, skipping\n"
                          "frame 5: 1 of 1 depos (1000 of 1000 electrons) lay outside every "
                          "sensitive face of AnodePlane:dt_dead\n");

    dt.configure(config_for(insensitive));  // no "first_frame_number": the count goes on
    EXPECT_EQ(frame_of(dt, {})->ident(), 6);
}

TEST_F(DepoTransformTest, EmptyDepoSetRunsThePlaneStageOfEverySensitiveFace)
{
    DepoTransform dt;
    dt.configure(config_for(one_face));
    LogCapture sim("sim");
    const auto frame = frame_of(dt, {});
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->ident(), 0);
    EXPECT_EQ(frame->traces()->size(), 0u);

    std::vector<std::string> expected;
    for (const auto& plane : Factory::find_tn<IAnodePlane>(one_face)->faces()[0]->planes()) {
        expected.push_back("qorm: planeid: " + stream_form(plane->planeid()) + " ");
    }
    // An empty set still passes through all three planes, in order, and only the lines about depos
    // are missing. The short wire list test relies on this too, since it sends no depos.
    EXPECT_EQ(lines_starting(sim.text(), "qorm: planeid: "), expected);
    EXPECT_EQ(count_of(sim.text(), "depos spanning"), 0u);
}

TEST_F(DepoTransformTest, DepoInsideTwoFacesIsSimulatedOnBoth)
{
    // The times run 30000, 20000, 10000 ns, opposite to the input order, so the spans in the log
    // show whether depos were sorted. The middle one at x = 2000 mm lies beyond the box, which
    // ends at 1000 mm.
    RecordingTransform dt;
    dt.configure(config_for(two_faces));
    const auto late = depo_at(30000, Point(500, 0, 7.5));
    const auto outside = depo_at(20000, Point(2000, 0, 0));
    const auto early = depo_at(10000, Point(400, 0, 7.5));
    LogCapture sim("sim");
    const auto frame = frame_of(dt, {late, outside, early});
    ASSERT_NE(frame, nullptr);

    // First and last in input order, not earliest and latest.
    for (int face : {0, 1}) {
        const std::string who = "anode: 0, face: " + std::to_string(face);
        const std::string bb = "bb:[(1.5 -2.5 -2.5)-->(100 2.5 2.5)]cm\n";
        EXPECT_EQ(count_of(sim.text(), who + ", processing 2 depos spanning t:[0.03,0.01]ms, " + bb), 1u)
            << sim.text();
        EXPECT_EQ(count_of(sim.text(), who + ", dropped 1 depos spanning t:[0.02,0.02]ms, outside " + bb), 1u)
            << sim.text();
    }

    // Twelve calls: two faces of three planes with two depos each, the depos in input order within
    // a plane. The outside depo does not appear, so the hook is reached only after the split by
    // face.
    std::vector<std::pair<WirePlaneId, IDepo::pointer>> expected;
    for (const auto& face : Factory::find_tn<IAnodePlane>(two_faces)->faces()) {
        for (const auto& plane : face->planes()) {
            for (const auto& depo : {late, early}) expected.emplace_back(plane->planeid(), depo);
        }
    }
    EXPECT_EQ(dt.calls, expected);

    // Face 0 reads channels 0-29, face 1 channels 30-59: both faces made traces.
    const auto& traces = *frame->traces();
    const auto on_face1 = std::count_if(traces.begin(), traces.end(),
                                        [](const ITrace::pointer& t) { return t->channel() >= 30; });
    EXPECT_GT(on_face1, 0);
    EXPECT_LT(std::size_t(on_face1), traces.size());
}

/// Every trace of a frame: channel, first tick and samples.
std::vector<std::tuple<int, int, std::vector<float>>> samples_of(const IFrame& frame)
{
    // Copies each trace into plain values, so two frames can be compared with ==. The comparison
    // is exact and includes the order of the traces.
    std::vector<std::tuple<int, int, std::vector<float>>> all;
    for (const auto& t : *frame.traces()) {
        all.emplace_back(t->channel(), t->tbin(), std::vector<float>(t->charge().begin(), t->charge().end()));
    }
    return all;
}

TEST_F(DepoTransformTest, SimulationsRunInTurnShareOneWorkspace)
{
    DepoTransform narrow, wide;
    narrow.configure(config_for(one_face));
    wide.configure(config_for(two_faces));
    const IDepo::vector few = {depo_at(20000, Point(400, 0, 7.5)), depo_at(22000, Point(600, 0, 2))};
    IDepo::vector many;
    for (int i = 0; i < 40; ++i) {
        // The 40 depos run from 5000 to 83000 ns and from z = -22 to 20.9 mm, so they fill most of
        // the window and of the face and leave charge across the shared buffers.
        many.push_back(depo_at(5000 + 2000 * i, Point(300 + 10 * i, 0, -22 + 1.1 * i), -3000));
    }

    const auto before = frame_of(narrow, few);
    const std::size_t workspaces = FrameWorkspacePool::size();
    // Larger windows and more records: the shared buffers grow and keep its charge.
    frame_of(wide, many);
    const auto after = frame_of(narrow, few);
    // The pool has not grown: the larger simulation used the workspace left by the first one. The
    // equal samples then show that nothing of its charge was carried into the later frame.
    EXPECT_EQ(FrameWorkspacePool::size(), workspaces);
    ASSERT_FALSE(before->traces()->empty());
    EXPECT_EQ(samples_of(*after), samples_of(*before));

    // The frames' spectra are kept for the next frame until a configure forgets them.
    EXPECT_GT(ResponseSpectraCache::shared()->bytes(), 0u);
    // A different object does the configuring, and yet the bytes drop to 0, since the cache is
    // shared by all transforms. Configuring one of them makes the others compute their spectra
    // again.
    DepoTransform reconfigured;
    reconfigured.configure(config_for(one_face));
    EXPECT_EQ(ResponseSpectraCache::shared()->bytes(), 0u);
}

TEST_F(DepoTransformTest, EndOfStreamGivesBackBuffersAndSpectraAndTheNextFrameIsTheSame)
{
    DepoTransform dt;
    dt.configure(config_for(one_face));
    const IDepo::vector depos = {depo_at(20000, Point(400, 0, 7.5)), depo_at(22000, Point(600, 0, 2))};
    const auto before = frame_of(dt, depos);
    ASSERT_GT(ResponseSpectraCache::shared()->bytes(), 0u);
    ASSERT_GT(FrameWorkspacePool::size(), 0u);

    // Both sizes were seen to be above 0 just before, so the zeros below are the work of this
    // call. The configuration itself survives: the next frame is made without another configure.
    DepoTransform::output_pointer out;
    ASSERT_TRUE(dt(nullptr, out));
    EXPECT_EQ(ResponseSpectraCache::shared()->bytes(), 0u);
    EXPECT_EQ(FrameWorkspacePool::size(), 0u);

    // A stream after the end starts from fresh buffers and spectra.
    EXPECT_EQ(samples_of(*frame_of(dt, depos)), samples_of(*before));
}

TEST_F(DepoTransformTest, ThreeHundredNanosecondTickGivesWiderBins)
{
    DepoTransform dt;
    Configuration cfg = config_for(one_face);
    cfg["pirs"] = Json::arrayValue;
    for (const auto& pir : pirs_300ns) cfg["pirs"].append(pir);
    cfg["readout_time"] = 5e6;
    cfg["tick"] = 300.0;
    dt.configure(cfg);

    // 5 ms / 0.3 us: 16666 bins of 300.012 ns. A point depo's charge lands in
    // the bin of that width, and the collected pulse peaks 16 bins later.
    const double time = 4.5e6 + 100;
    const int nbins = 16666;
    // 5000000 / 16666 is about 300.012 ns, and 4500100 divided by that is 14999.7, which truncates
    // to 14999. Dividing by 300 would give 15000.3, so the time was picked to tell the two widths
    // apart.
    const int charge_bin = int(time / (5e6 / nbins));
    ASSERT_EQ(charge_bin, 14999);  // with 300 ns bins it would be 15000
    const auto frame = frame_of(dt, {depo_at(time, Point(500, 0, 7.5))});
    ASSERT_NE(frame, nullptr);
    // The frame reports the configured tick, not the slightly wider bin that the charge was sorted
    // with.
    EXPECT_EQ(frame->tick(), 300.0);

    // The w channels start at 20, and wire 6 lies at -22.5 + 6 x 5 = 7.5 mm, which makes this
    // channel 26.
    const int collection_channel = 2 * nwires + 6;  // the w wire at z = 7.5 mm
    int found = 0;
    for (const auto& trace : *frame->traces()) {
        EXPECT_LE(trace->tbin() + int(trace->charge().size()), nbins);
        if (trace->channel() != collection_channel) continue;
        ++found;
        const auto& q = trace->charge();
        // Compares magnitudes, so the peak is found whatever the sign of the pulse.
        const auto peak = std::max_element(q.begin(), q.end(), [](float a, float b) {
            return std::abs(a) < std::abs(b);
        });
        // Samples are counted from the trace's own first tick, so tbin is added to get back to
        // readout bins: 14999 + 64 / 4 = 15015.
        EXPECT_EQ(trace->tbin() + int(peak - q.begin()), charge_bin + response_ticks / 4);
    }
    EXPECT_EQ(found, 1);
}

TEST_F(DepoTransformTest, WireListShorterThanTheRegionBinningIsRejected)
{
    make_ShortWireAnode_factory();  // associate the test's own anode class with its registry
    Factory::lookup_tn<IAnodePlane>("ShortWireAnode:short");
    DepoTransform dt;
    // configure accepts this anode, although three responses are given for its single plane. The
    // mismatch between wires and bins is found when a frame is made, and an empty depo set is
    // enough for that.
    dt.configure(config_for("ShortWireAnode:short"));
    const WirePlaneId wpid(kWlayer, 0, 0);
    EXPECT_EQ(error_of([&] { frame_of(dt, {}); }),
              "ValueError: DepoTransform: plane " + stream_form(wpid) +
                  " has 9 wires but its Pimpos region binning has 10 bins");
}
