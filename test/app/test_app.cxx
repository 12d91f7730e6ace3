// The tarvel app, run as the built executable: bad input fails cleanly, a
// small job writes frames, and runs are reproducible event by event.
#include "TestHelpers.h"

#include "Tarvel/Configuration.h"
#include "Tarvel/Gen/Npz.h"
#include "Tarvel/Gen/PlaneImpactResponse.h"
#include "Tarvel/Units.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

namespace fs = std::filesystem;
using namespace Tarvel;
using tarvel_test::TempDir;

namespace {

// What one finished run of the app left behind. Tests read status as three cases: 0 for success, a
// positive exit code for a refusal the app reported itself, and -1 for an end by a signal such as
// a crash. A check for a status above 0 therefore also fails when the app crashed.
struct AppRun {
    int status = -1;  ///< exit code; -1 when the app did not exit normally
    std::string out, err;
};

// Gives the file's bytes unchanged. A file that is missing or cannot be opened gives an empty
// string and no error, so a test may poll a log with it before the app has created that log.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces whatever the file held. The stream is a temporary that is destroyed at the end of the
// statement, so the text is flushed and the file closed before the caller starts an app that reads
// it.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Start the app in workdir; its standard streams go to files of capdir.
pid_t start_app(const std::vector<std::string>& args, const std::string& workdir, const std::string& capdir)
{
    // The argument strings are put together before the fork, because building them allocates
    // memory and the child may not do that safely between fork and exec.
    std::vector<std::string> argv_text{TARVEL_APP_EXECUTABLE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argv_text, so that vector must be complete before this loop: a later
    // insertion could move the strings and leave argv dangling. The null pointer added after them
    // is the end mark execv looks for.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out_path = capdir + "/stdout", err_path = capdir + "/stderr";

    // Empties the stdio buffers before the fork, so that the copy of them the child inherits holds
    // no pending test output.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {  // only async-signal-safe calls until exec
        // Opened before the chdir below, so a relative capdir is still resolved in the folder of
        // the test process. O_TRUNC drops the text of an earlier run caught in the same folder,
        // which matters because a fixture runs the app many times with one capture folder.
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit code 127 is the shell's convention for a command that could not be started, and
        // execv failing below ends the same way. _exit is used rather than exit so that the child
        // does not run the exit handlers it inherited from the test process.
        if (out < 0 || err < 0 || ::chdir(workdir.c_str()) != 0) ::_exit(127);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Reached in the parent alone, since the child either became the app or exited. The caller
    // owes a waitpid for this pid: run_app does it at once, the tests that kill a job do it after
    // the kill.
    return pid;
}

// Run the app in workdir; its standard streams are caught in files of capdir.
AppRun run_app(const std::vector<std::string>& args, const std::string& workdir, const std::string& capdir)
{
    // Blocks until the app has ended. The captured files are read after the wait, so they hold the
    // complete output and not a part of it.
    const pid_t pid = start_app(args, workdir, capdir);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // WEXITSTATUS has a meaning only when WIFEXITED holds, hence the -1 for a process ended by a
    // signal. The braces fill AppRun in the order of its members: status, out, err.
    return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, slurp(capdir + "/stdout"), slurp(capdir + "/stderr")};
}

// Simple analytic responses: a Gaussian pulse (collection) or its derivative
// (induction), falling off across the pitch.
void write_responses(const std::string& path, double pitch)
{
    // Plane 2 gets the collection pulse, planes 0 and 1 the induction one. The pitch must be that
    // of the planes in the job which reads the file; the fixtures pass 5 mm, as small_job does.
    std::vector<PlaneResponseData> planes;
    for (int plane = 0; plane < 3; ++plane) {
        PlaneResponseData data;
        data.plane_ident = plane;
        data.pitch = pitch;
        data.impact = pitch / 10;
        data.tick = 0.5 * units::us;
        data.nwires = 3;
        // 31 paths spaced a tenth of a pitch apart, centred on k = 15. They span 1.5 pitches to
        // either side, which is the width of the three wires given in nwires.
        for (int k = 0; k <= 30; ++k) {
            // The distance from the central wire in units of the pitch: k = 0 gives -1.5, k = 15
            // gives 0, k = 25 gives 1. The amplitude exp(-2 x x) then falls from 1 at the centre
            // to about 0.135 at one pitch and 0.011 at the edge.
            const double x = (k - 15) * data.impact / pitch;
            realseq_t wave(60);
            for (int t = 0; t < 60; ++t) {
                // Time from the centre of the pulse in units of its width of 2 ticks. At t = 32, u
                // is 1: the collection pulse is 0.607 and the induction pulse -0.607, while at t =
                // 28 the induction pulse is +0.607. The induction wave is thus antisymmetric about
                // tick 30.
                const double u = (t - 30) / 2.0;
                const double pulse = plane == 2 ? std::exp(-0.5 * u * u) : -u * std::exp(-0.5 * u * u);
                wave[t] = float(std::exp(-2 * x * x) * pulse);
            }
            data.waveforms.push_back(wave);
        }
        planes.push_back(data);
    }
    save_plane_responses(path, planes);
}

// Builds one entry of a job's "components". The "data" key is left out when no settings are given,
// so a component without settings looks as it would in a job written by hand. With an empty name
// the pipeline refers to the component by its type alone, as small_job does with "Drifter".
Configuration component(const std::string& type, const std::string& name, Configuration data = {})
{
    Configuration c;
    c["type"] = type;
    c["name"] = name;
    if (!data.isNull()) c["data"] = data;
    return c;
}

// Starts from an explicit array value, so an empty list would still be an array and not null.
// Numbers, strings and other arrays convert to Configuration on the way in, which lets calls nest:
// a box is an array of two corner arrays.
Configuration array(std::initializer_list<Configuration> items)
{
    Configuration arr(Json::arrayValue);
    for (const auto& item : items) arr.append(item);
    return arr;
}

// A tiny detector: one face of three 5 mm planes, one short track per event,
// 100 us of readout, with fluctuation on so that events differ.
Configuration small_job(const std::string& responses)
{
    const double pitch = 5 * units::mm;
    // Filled by the loop below, whose body reads the current size of this array to place the next
    // plane.
    Configuration planes(Json::arrayValue);
    // u, v, w in the order the drifting charge meets them, toward smaller x.
    for (double angle : {0.623, -0.623, 0.0}) {
        Configuration p;
        p["angle"] = angle;
        p["pitch"] = pitch;
        // 28 + 28 + 20 wires make the 76 channels per anode that the tests with two anodes count
        // on. The 20 unslanted wires at 5 mm pitch span 100 mm, the width of the sensitive box.
        p["nwires"] = angle == 0 ? 20 : 28;
        // size() is read before the append, so it is 0, 1 and 2 in turn and the planes stand at x
        // = 6, 3 and 0. Appending first would shift the planes by 3 mm.
        p["x"] = 6.0 - 3.0 * planes.size();
        planes.append(p);
    }
    Configuration face;
    // Two opposite corners of a box, x from 0 to 100 and the other two axes from -50 to 50. The
    // track below lies inside it, beyond the response plane at 10 mm, so its charge has to drift.
    face["sensitive"] = array({array({0.0, -50.0, -50.0}), array({100.0, 50.0, 50.0})});
    face["response_plane"] = 10 * units::mm;
    face["planes"] = planes;
    Configuration anode;
    anode["faces"] = array({face});

    Configuration track;
    track["start"] = array({60.0, -20.0, -20.0});
    track["end"] = array({80.0, 20.0, 15.0});
    Configuration tracks;
    tracks["tracks"] = array({track});
    // Many tests rest on this count: the skips past and up to the end, the split into shards, and
    // the "4 of 4" of the progress line. A change here must be followed through them.
    tracks["nevents"] = 4;

    Configuration drift;
    drift["anode"] = "AnodePlane:anode";
    drift["fluctuate"] = true;
    drift["rng"] = "Random:rng";

    Configuration sim;
    sim["anode"] = "AnodePlane:anode";
    sim["pirs"] = array({"PlaneImpactResponse:u", "PlaneImpactResponse:v", "PlaneImpactResponse:w"});
    sim["fluctuate"] = true;
    sim["rng"] = "Random:rng";
    // 100 us in ticks of 0.5 us make 200 samples per channel, the number the tests expect for the
    // frame shape and for the sink's window in the dumped settings.
    sim["readout_time"] = 100 * units::us;
    sim["tick"] = 0.5 * units::us;
    sim["drift_speed"] = 1.6 * units::mm / units::us;
    sim["frame_idents"] = "event";  // frames named by event number, as shards of a run need

    Configuration sink;
    // A relative name, which ends up in the folder given by -o, or in the working directory when
    // the tests give no -o. This is why some tests look for frames.npz in the work folder itself
    // and others below out.
    sink["filename"] = "frames.npz";
    sink["anode"] = "AnodePlane:anode";

    Configuration job;
    job["plugins"] = array({"TarvelGen", "TarvelDuvIdoriv"});
    job["seed"] = 1234;
    // comps is a reference into job, so the appends below extend the job itself. The order is
    // relied on elsewhere: tests remove KokkosEnv at index 0, insert a second anode at index 2,
    // and put further components just before the last entry, the sink.
    Configuration& comps = job["components"] =
        array({component("KokkosEnv", ""), component("AnodePlane", "anode", anode), component("Random", "rng")});
    const char* plane_names[] = {"u", "v", "w"};
    for (int i = 0; i < 3; ++i) {
        Configuration pir;
        pir["filename"] = responses;
        pir["plane"] = i;
        // The entries are named u, v and w to match the "pirs" list above, and "plane" 0, 1 and 2
        // picks the matching record of the one response file they share.
        comps.append(component("PlaneImpactResponse", plane_names[i], pir));
    }
    comps.append(component("TrackDepos", "track", tracks));
    comps.append(component("Drifter", "", drift));
    comps.append(component("DuvIdorivDepoTransform", "", sim));
    comps.append(component("NpzFrameSink", "sink", sink));
    // Tests edit this list by position: 0 is the source, 1 the drifter, 2 the simulation and 3 the
    // sink. A node added here would make those edits hit the wrong one.
    job["pipeline"] = array({"TrackDepos:track", "Drifter", "DuvIdorivDepoTransform", "NpzFrameSink:sink"});
    return job;
}

// The names of the "frame_N" arrays of a frames file, in order of N.
std::vector<std::string> frame_names(const std::string& path)
{
    // Pairs sort by the number first, so frame_10 comes after frame_2, which a sort of the names
    // as text would reverse.
    std::vector<std::pair<int, std::string>> numbered;
    for (const auto& name : Npz::Reader(path).names()) {
        // The number starts after the six characters of "frame_". stoi accepts a sign, so
        // "frame_-5" gives -5 and sorts ahead of frame_0. Arrays such as the metadata or the
        // channel lists fail the prefix test and are passed over.
        if (name.rfind("frame_", 0) == 0) numbered.emplace_back(std::stoi(name.substr(6)), name);
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> names;
    for (auto& item : numbered) names.push_back(item.second);
    return names;
}

// The "frame_N" arrays of a frames file, in order of N.
std::vector<std::vector<float>> read_frames(const std::string& path)
{
    // One reader serves both the list of names and the arrays. The result carries no frame
    // numbers, so after a run with --skip 2 its element 0 is frame_2; a test that needs the
    // numbers asks frame_names.
    Npz::Reader reader(path);
    std::vector<std::pair<int, std::vector<float>>> numbered;
    for (const auto& name : reader.names()) {
        if (name.rfind("frame_", 0) != 0) continue;
        numbered.emplace_back(std::stoi(name.substr(6)), reader.read(name).values<float>());
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::vector<float>> frames;
    for (auto& [n, values] : numbered) frames.push_back(std::move(values));
    return frames;
}

constexpr const char* responses_file = "responses.json.gz";

// Runs in a fresh work folder holding the response file; the job names it
// relatively, so the same job gives the same output file in any folder.
class AppTest : public ::testing::Test {
protected:
    // gtest calls this before each test body, so the response file is in place before the first
    // run. The pitch is the one small_job gives its planes.
    void SetUp() override { write_responses(work.path() + "/" + responses_file, 5 * units::mm); }

    /// Write the job (or the given text) to a file of the work folder and run the app on it.
    AppRun run(const std::vector<std::string>& args, const std::string& text = "",
               const std::string& file = "job.json")
    {
        // An empty text stands for the fixture's job as it is at this moment, so a test may edit
        // job and then call run. The file is rewritten at each call, and its name is relative
        // because the app is started in the work folder.
        write_file(work.path() + "/" + file, text.empty() ? to_json(job) : text);
        std::vector<std::string> all{"-c", file};
        all.insert(all.end(), args.begin(), args.end());
        return run_app(all, work.path(), capture.path());
    }

    // The captured streams have a folder of their own, so that tests which list the work folder
    // see what the app and the test put there and not the stdout and stderr files.
    TempDir work, capture;
    // gtest builds a new fixture object per test, so one test's edits of the job do not reach the
    // next.
    Configuration job = small_job(responses_file);
};

// The small job run once with all its events, as the reference of the suite.
class AppRunTest : public AppTest {
protected:
    // gtest calls this once, before the first test of the suite, so the reference costs one run
    // however many tests compare with it. It needs its own folder, since no fixture object exists
    // yet.
    static void SetUpTestSuite()
    {
        ref_dir = std::make_unique<TempDir>();
        // May end with this function, because run_app has read the captured text into ref_run by
        // the time it returns.
        TempDir capture;
        write_responses(ref_dir->path() + "/" + responses_file, 5 * units::mm);
        write_file(ref_dir->path() + "/job.json", to_json(small_job(responses_file)));
        // The recorded metadata include the command line, so a test that wants the same file byte
        // for byte must pass these same arguments: -o out and the same thread count.
        ref_run = run_app({"-c", "job.json", "-o", "out", "-t", threads}, ref_dir->path(), capture.path());
    }
    // Gives up the reference folder at the end of the suite instead of leaving it to the
    // destruction of static objects when the program ends.
    static void TearDownTestSuite() { ref_dir.reset(); }

    void SetUp() override
    {
        AppTest::SetUp();
        // Checked here because a fatal failure in SetUp keeps the test body from running. Each
        // test then reports the app's own error text rather than a missing reference file.
        ASSERT_EQ(ref_run.status, 0) << ref_run.err;
    }

    static std::string ref_file() { return ref_dir->path() + "/out/frames.npz"; }

    // Kept in one place because small_job fluctuates with the default fixed deviates, whose values
    // depend on the thread count. Runs compared with the reference must use the same count.
    static constexpr const char* threads = "4";
    static inline std::unique_ptr<TempDir> ref_dir;
    static inline AppRun ref_run;
};

// The component entry of the job with this type.
Configuration& entry(Configuration& job, const std::string& type)
{
    // Finds the first entry of the type, which matters for types a job holds more than once: for
    // PlaneImpactResponse it is the u one, and in a job of two anodes the original one. The
    // reference should not be kept across an insertion into the components, since that shifts the
    // entries after it.
    for (auto& c : job["components"]) {
        if (c["type"].asString() == type) return c;
    }
    // Throws rather than giving an empty entry, so a test with a wrong type name fails with that
    // name instead of editing something the job does not use.
    throw std::runtime_error("no component " + type);
}

// The small job with a second anode of the same planes, its channels from 100,
// each anode simulated in a branch of its own; the sink, naming no anode,
// writes the frame's own channels. The simulations do not fluctuate, so each
// gives what it gives in a job of its own.
Configuration two_anode_job(const std::string& responses)
{
    Configuration job = small_job(responses);
    // A copy, taken before the changes below, so the first anode stays as small_job made it.
    Configuration second = entry(job, "AnodePlane");
    second["name"] = "second";
    second["data"]["ident"] = 1;
    // Setting the first plane is enough, the channels of the other planes follow on. The first
    // anode has channels 0 to 75 and this one 100 to 175, so channel / 100 tells the anode.
    second["data"]["faces"][0]["planes"][0]["channel_start"] = 100;
    job["components"].insert(2, second);
    Configuration& sim = entry(job, "DuvIdorivDepoTransform");
    sim["name"] = "first";
    sim["data"].removeMember("fluctuate");
    sim["data"].removeMember("rng");
    // Copied after the fluctuation settings were removed, so the two simulations differ in name
    // and anode alone. The copy must come before the insertion, which may move the entry sim
    // refers to.
    Configuration other = sim;
    other["name"] = "second";
    other["data"]["anode"] = "AnodePlane:second";
    // Goes just before the last entry, so the sink stays last and code that inserts at size() - 1
    // keeps working on this job too.
    job["components"].insert(job["components"].size() - 1, other);
    entry(job, "NpzFrameSink")["data"].removeMember("anode");
    job["pipeline"] = parse_json(R"(["TrackDepos:track", "Drifter",
        {"branches": [["DuvIdorivDepoTransform:first"], ["DuvIdorivDepoTransform:second"]]},
        "NpzFrameSink:sink"])");
    return job;
}

// The data of the job's component "type:name".
Configuration& named(Configuration& job, const std::string& tn)
{
    // Unlike entry, this matches type and name together and returns the "data" of the component,
    // not the whole entry. A component with an empty name would have to be asked for with a
    // trailing colon.
    for (auto& c : job["components"]) {
        if (c["type"].asString() + ":" + c["name"].asString() == tn) return c["data"];
    }
    throw std::runtime_error("no component " + tn);
}

// Runs the app once per row of a table of broken jobs, and demands of each the same manners: a
// positive exit code, one report line that holds the listed fragments, no raw exception text and
// no output file. A new kind of bad input needs a new row and no new code.
TEST_F(AppTest, BadInputFailsWithAClearMessage)
{
    {
        Npz::Writer depos(work.path() + "/nan.npz");
        // Three depos of seven numbers each, in row order, so the element at 2 * 7 + 1 is column 1
        // of the last row. Bad values in the last row show that the message names the right row
        // and that the check does not stop at the first.
        std::vector<double> rows(3 * 7, 0.0);
        rows[2 * 7 + 1] = std::nan("");  // q of row 2
        depos.add("depos_0", rows, {3, 7});
        depos.close();
        Npz::Writer huge(work.path() + "/huge.npz");
        // A finite number this time, so it passes a test for NaN and can be caught by the bound on
        // the charge alone.
        rows[2 * 7 + 1] = -1e36;
        huge.add("depos_0", rows, {3, 7});
        huge.close();
    }
    // Applies the edit to a copy, so the faults do not add up from one row to the next and job
    // stays usable for the rows that run it unchanged.
    auto edited = [&](const std::function<void(Configuration&)>& edit) {
        Configuration j = job;
        edit(j);
        return to_json(j);
    };
    // Adds the file source as a further component and puts it at the head of the pipeline.
    // TrackDepos stays among the components, but no pipeline entry refers to it any more.
    auto npz_source = [&](const std::string& filename) {
        return edited([&](Configuration& j) {
            Configuration src;
            src["filename"] = filename;
            j["components"].append(component("NpzDepoSource", "", src));
            j["pipeline"][0] = "NpzDepoSource";
        });
    };
    // An empty text makes run use the fixture's own job, which suits the rows whose fault lies in
    // the command line. The default for args lets the other rows leave it out.
    struct Case {
        const char* what;
        std::string file, text;
        std::vector<std::string> fragments;
        std::vector<std::string> args = {};
    };
    const std::vector<Case> cases{
        {"malformed JSON", "job.json", "{\"components\": [],\n \"pipeline\": [}\n", {"job.json", "Line 2"}},
        {"malformed Jsonnet", "job.jsonnet", "local u = import 'units.jsonnet';\n{\n  seed: nope,\n}\n",
         {"job.jsonnet:3:", "nope"}},
        {"unknown component type", "job.json",
         edited([](Configuration& j) { entry(j, "Random")["type"] = "Randum"; }),
         {"component Randum:rng: ", "\"Randum\"", "known types", "NpzFrameSink", "TrackDepos"}},
        {"plugin that cannot be loaded", "job.json",
         edited([](Configuration& j) { j["plugins"].append("NoSuchPlugin"); }),
         {"NoSuchPlugin", "libNoSuchPlugin.so", "tried"}},
        {"missing setting", "job.json",
         edited([](Configuration& j) { entry(j, "Drifter")["data"].removeMember("anode"); }),
         {"component Drifter: ", "\"anode\""}},
        {"ill-typed setting", "job.json",
         edited([](Configuration& j) { entry(j, "TrackDepos")["data"]["step"] = "long"; }),
         {"component TrackDepos:track: ", "\"step\"", "a number"}},
        {"depo file missing", "job.json", npz_source("missing.npz"),
         {"component NpzDepoSource: ", "missing.npz"}},
        {"depo file holding NaN", "job.json", npz_source("nan.npz"),
         {"event 0: component NpzDepoSource: ", "nan.npz", "row 2: q is nan"}},
        {"depo file holding a charge beyond the bound", "job.json", npz_source("huge.npz"),
         {"event 0: component NpzDepoSource: ", "huge.npz", "row 2: its charge -1e+36 is beyond +-1e+15"}},
        {"job without the Kokkos runtime", "job.json",
         edited([](Configuration& j) {
             // Index 0 is the KokkosEnv entry of small_job. The components after it are left as
             // they are, so the simulation is configured without the runtime it needs.
             Configuration removed;
             j["components"].removeIndex(0, &removed);
         }),
         {"component DuvIdorivDepoTransform: DepoTransform: the Kokkos runtime is not running: add a "
          "\"KokkosEnv\" component to the job's \"components\", before \"DuvIdorivDepoTransform\""}},
        {"pipeline naming a missing component", "job.json",
         edited([](Configuration& j) { j["pipeline"][1] = "Drifter:other"; }),
         {"\"pipeline\"", "Drifter:other"}},
        {"pipeline out of order", "job.json",
         edited([](Configuration& j) { std::swap(j["pipeline"][0], j["pipeline"][3]); }),
         {"pipeline[0] NpzFrameSink:sink must be a source node"}},
        {"pipeline nodes of mismatched data", "job.json",
         edited([](Configuration& j) { j["pipeline"] = array({"TrackDepos:track", "NpzFrameSink:sink"}); }),
         {"TrackDepos:track gives Tarvel::IDepoSet but NpzFrameSink:sink takes Tarvel::IFrame"}},
        {"job key of the wrong type", "job.json", edited([](Configuration& j) { j["seed"] = "1234"; }),
         {"job key \"seed\"", "non-negative integer"}},
        {"misspelt job key", "job.json", edited([](Configuration& j) { j["seeds"] = 1; }),
         {"unknown key \"seeds\" in the job, did you mean \"seed\"?"}},
        {"misspelt setting", "job.json",
         edited([](Configuration& j) { entry(j, "Drifter")["data"]["lifetme"] = 3; }),
         {"component Drifter: unknown key \"lifetme\", did you mean \"lifetime\"?"}},
        {"misspelt setting of a plane", "job.json",
         edited([](Configuration& j) {
             entry(j, "AnodePlane")["data"]["faces"][0]["planes"][1]["nwire"] = 28;
         }),
         {"component AnodePlane:anode: unknown key \"nwire\" in faces[0].planes[1], "
          "did you mean \"nwires\"?"}},
        {"misspelt setting of a track", "job.json",
         edited([](Configuration& j) { entry(j, "TrackDepos")["data"]["tracks"][0]["dexd"] = 0.3; }),
         {"component TrackDepos:track: unknown key \"dexd\" in tracks[0], did you mean \"dedx\"?"}},
        {"settings for a component that takes none", "job.json",
         edited([](Configuration& j) { entry(j, "KokkosEnv")["data"]["threads"] = 4; }),
         {"component KokkosEnv: takes no settings, but \"data\" gives: {\"threads\":4}"}},
        {"JSON with a repeated key", "job.json", "{\"seed\": 1,\n \"seed\": 2}\n",
         {"job file \"job.json\"", "Line 2", "Duplicate key: 'seed'"}},
        {"JSON with text after the job", "job.json", to_json(job) + "\n{}\n",
         {"job file \"job.json\"", "Extra non-whitespace"}},
        {"Jsonnet with a repeated field", "job.jsonnet", "{\n  seed: 1,\n  seed: 2,\n}\n",
         {"job.jsonnet:3:", "duplicate field: seed"}},
        {"drift speeds that disagree", "job.json",
         edited([](Configuration& j) {
             // The simulation of small_job has 1.6 mm/us. One mm/us is 0.001 in the internal
             // units, which is why the expected message shows 0.0015 and 0.0016 beside the values
             // with units.
             entry(j, "Drifter")["data"]["drift_speed"] = 1.5 * units::mm / units::us;
         }),
         {"\"drift_speed\" must be the same in every component that has it (relative tolerance 1e-06), but "
          "Drifter gives 0.0015 (1.5 mm/us) and DuvIdorivDepoTransform gives 0.0016 (1.6 mm/us)"}},
        // The small detector of the job library with its planes 3 mm apart.
        {"model responses of another plane spacing than the anode's", "job.jsonnet", R"(
local det = import 'detectors.libsonnet';
local tv = import 'tarvel.libsonnet';
local units = import 'units.jsonnet';
local apart_3mm = det.small {
  faces: [f { planes: [f.planes[i] { x: 5 * units.mm + (2 - i) * 3 * units.mm } for i in [0, 1, 2]] }
          for f in det.small.faces],
};
det.simulation_job(apart_3mm, '', source=tv.component('TrackDepos', 'track'))
)",
         {"component DuvIdorivDepoTransform: DepoTransform: \"pirs\"[0] ModelPlaneImpactResponse:u was "
          "computed for planes 4.7 mm apart (\"gap\"), but AnodePlane:detector face 0 planes 0 (u) and 1 (v) are "
          "3 mm apart"}},
        {"two sinks of one file", "job.json",
         edited([](Configuration& j) {
             // The copy has the same settings and so the same file name. The first sink already
             // holds the partial file when the second is made, and the message names the second,
             // called copy.
             j["components"].append(component("NpzFrameSink", "copy", entry(j, "NpzFrameSink")["data"]));
         }),
         {"component NpzFrameSink:copy: NpzFrameSink: cannot write '", "frames.npz.partial': another writer (a job "
                                                                        "or a sink of this job) is writing it"}},
        {"sink without a file name", "job.json",
         edited([](Configuration& j) { entry(j, "NpzFrameSink")["data"]["filename"] = ""; }),
         {"component NpzFrameSink:sink: NpzFrameSink: \"filename\" is required"}},
        {"unknown logger", "job.json", "",
         {"-L simm:debug: unknown logger \"simm\", did you mean \"sim\"? (known loggers: factory, io, sim, "
          "tarvel)"},
         {"-L", "simm:debug"}},
        // Kokkos' OpenMP back end wrote past its thread table and crashed.
        {"threads above the limit", "job.json", "",
         {"-t 600 is above the thread limit 512 (the most threads the Kokkos OpenMP back end can run)"},
         {"-t", "600"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const AppRun r = run(c.args, c.text, c.file);
        // Above 0 and not merely other than 0: a crash gives -1 in AppRun and must not pass for a
        // refusal.
        EXPECT_GT(r.status, 0) << r.err;
        for (const auto& fragment : c.fragments) {
            EXPECT_NE(r.err.find(fragment), std::string::npos) << fragment << " in\n" << r.err;
        }
        // A clean message, once, not the exception's full diagnostic text or a crash.
        EXPECT_EQ(tarvel_test::count_of(r.err, "tarvel: error: "), 1u) << r.err;
        // The two searches below look for the traces of other ways to fail: the diagnostic text of
        // a thrown exception and the line the C++ runtime prints for an uncaught one. The text
        // searched for here is an error-level log line, which would tell the user the same fault
        // twice.
        EXPECT_EQ(r.err.find("] E ["), std::string::npos) << "the error logged besides its report:\n" << r.err;
        EXPECT_EQ(r.err.find("Throw location"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
        // These runs give no -o, so the output would be in the work folder. The rows share that
        // folder, so a file left by one row would make the following ones fail too.
        EXPECT_FALSE(fs::exists(work.path() + "/frames.npz"));
    }
}

// Numbers out of range were clamped (-n, --skip) or run with (a negative
// KOKKOS_NUM_THREADS); a missing folder of a log or diagnostics file was made.
TEST_F(AppTest, OutOfRangeNumbersAndMissingFoldersAreRefused)
{
    // The bounds in the messages are those of the integer types: 9223372036854775808 is 2^63, one
    // more than a signed 64-bit number holds, and 2147483647 is the largest 32-bit int. Rows with
    // a null kokkos_threads run without the variable.
    const struct {
        std::vector<std::string> args;
        const char* kokkos_threads;  ///< KOKKOS_NUM_THREADS, if set
        std::string message;
    } cases[] = {
        {{"-n", "9223372036854775808"}, nullptr,
         "--events: must be a whole number from 0 to 9223372036854775807, got 9223372036854775808"},
        {{"-n", "-1"}, nullptr, "--events: must be a whole number from 0 to 9223372036854775807, got -1"},
        {{"--skip", "99999999999999999999"}, nullptr,
         "--skip: must be a whole number from 0 to 9223372036854775807, got 99999999999999999999"},
        {{"--skip", "2.5"}, nullptr, "--skip: must be a whole number from 0 to 9223372036854775807, got 2.5"},
        {{"-t", "0"}, nullptr, "--threads: must be a whole number from 1 to 2147483647, got 0"},
        {{"-t", "4x"}, nullptr, "--threads: must be a whole number from 1 to 2147483647, got 4x"},
        {{}, "-4", "tarvel: error: KOKKOS_NUM_THREADS=-4: must be a whole number from 1 to 512"},
        {{}, "four", "tarvel: error: KOKKOS_NUM_THREADS=four: must be a whole number from 1 to 512"},
        {{"-l", "logs/run.log"}, nullptr,
         "tarvel: error: -l: cannot open \"logs/run.log\" for writing: there is no folder \"logs\" (folders are not "
         "made)"},
        {{"-l", "job.json/run.log"}, nullptr,
         "tarvel: error: -l: cannot open \"job.json/run.log\" for writing: \"job.json\" is not a folder"},
        {{"--diagnostics", "diag/run.txt"}, nullptr,
         "tarvel: error: --diagnostics: cannot open \"diag/run.txt\" for writing: there is no folder \"diag\" "
         "(folders are not made)"},
    };
    for (const auto& c : cases) {
        // Joins the arguments into one line for the trace, so a failure shows which command it
        // came from; rows without arguments are told apart by the variable added after it.
        const std::string line = std::accumulate(c.args.begin(), c.args.end(), std::string(),
                                                 [](std::string a, const std::string& b) { return a + " " + b; });
        SCOPED_TRACE(line + (c.kokkos_threads ? std::string(" KOKKOS_NUM_THREADS=") + c.kokkos_threads : ""));
        // Set in the test process, since the app inherits its environment through fork and execv.
        // It is unset right after the run so that the next row does not see it.
        if (c.kokkos_threads) ::setenv("KOKKOS_NUM_THREADS", c.kokkos_threads, 1);
        std::vector<std::string> args{"-o", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const AppRun r = run(args);
        ::unsetenv("KOKKOS_NUM_THREADS");
        EXPECT_GT(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(work.path() + "/out/frames.npz"));
        // The folders named by the log and diagnostics rows must still be absent. The check is
        // made after each row, so it also shows that no other refusal creates them.
        for (const char* folder : {"logs", "diag"}) EXPECT_FALSE(fs::exists(work.path() + "/" + folder));
    }
}

// The job has 4 events: a skip past them leaves nothing to run, and says so.
TEST_F(AppTest, SkipPastTheSourcesEndWarns)
{
    // At level warn the progress lines are silenced, so the text searched for has to come from the
    // warning itself. The exit code stays 0, as an empty run is not an error.
    const AppRun r = run({"-o", "out", "-t", "2", "--skip", "6", "-L", "warn"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("--skip 6: the source ended after 4 events, before the skip was used up: no event ran"),
              std::string::npos)
        << r.err;
    // The counter-check at the boundary: skipping 3 of the 4 events leaves one to run, so the
    // warning must not appear.
    const AppRun within = run({"-o", "out", "-t", "2", "--skip", "3", "-L", "warn"});
    EXPECT_EQ(within.status, 0) << within.err;
    EXPECT_EQ(within.err.find("--skip"), std::string::npos) << within.err;
}

// Puts a plain file where the path of the output folder needs a folder, then checks from three
// sides that nothing was started: no component output, no progress line and no new file in the
// work folder.
TEST_F(AppTest, UnwritableOutputFolderStopsBeforeAnyWork)
{
    write_file(work.path() + "/plain-file", "");
    // --stdout sends the components' diagnostics to standard output, where the line of KokkosEnv
    // would be seen. Without it, the search for "Kokkos::" below would find nothing even if the
    // component had been made.
    const AppRun r = run({"-o", "plain-file/out", "--stdout"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("output folder \"plain-file/out\" cannot be written"), std::string::npos) << r.err;
    // No component was made (KokkosEnv announces itself), no event ran, nothing was written.
    EXPECT_EQ(r.out.find("Kokkos::"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("event 0"), std::string::npos) << r.err;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(work.path())) files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    // The job file comes from run, the plain file from this test and the responses from SetUp. The
    // comparison is with the exact list, so a partial file or a log would fail it whatever its
    // name.
    EXPECT_EQ(files, (std::vector<std::string>{"job.json", "plain-file", "responses.json.gz"}));
}

// Examines the run SetUpTestSuite made and starts no app itself: first the two streams, then the
// frames, and last the metadata, which must be enough to repeat the run.
TEST_F(AppRunTest, JobWritesFramesAndRecordsItself)
{
    // Progress on standard error, the components' diagnostics in the output folder.
    EXPECT_EQ(tarvel_test::count_of(ref_run.err, "] event "), 4u) << ref_run.err;
    EXPECT_NE(ref_run.err.find("out/diagnostics.log"), std::string::npos) << ref_run.err;
    EXPECT_EQ(ref_run.out, "");
    EXPECT_NE(slurp(ref_dir->path() + "/out/diagnostics.log").find("Kokkos::initialized"), std::string::npos);

    const auto frames = read_frames(ref_file());
    ASSERT_EQ(frames.size(), 4u);
    for (const auto& f : frames) {
        EXPECT_TRUE(std::any_of(f.begin(), f.end(), [](float v) { return v != 0; }));
    }
    // If two events were alike, the tests that compare skipped or sharded events with the full run
    // could pass with the wrong event in place.
    EXPECT_NE(frames[0], frames[1]) << "events must differ for the reproducibility checks to mean anything";

    Npz::Reader reader(ref_file());
    // The metadata are JSON text stored as an array of bytes, so they are turned into a string
    // before parsing. Other tests below read them the same way.
    const auto meta = reader.read("metadata").values<std::uint8_t>();
    const Configuration recorded = parse_json(std::string(meta.begin(), meta.end()));
    EXPECT_EQ(recorded["seed"].asInt(), 1234);
    EXPECT_EQ(recorded["output"].asString(), "out");
    // The job member of this fixture was built by the same small_job call as the reference job, so
    // its pipeline can serve as the expected value.
    EXPECT_EQ(recorded["pipeline"], job["pipeline"]);
    // How it was run: enough to run it again, or to continue it.
    const Configuration& run = recorded["run"];
    EXPECT_EQ(run["command_line"], parse_json(R"(["tarvel", "-c", "job.json", "-o", "out", "-t", "4"])"));
    EXPECT_EQ(run["threads"].asInt(), 4);
    EXPECT_EQ(run["seed"].asInt(), 1234);
    // Without -n there is no upper limit, which is recorded as null and not as the 4 events the
    // source happened to have.
    EXPECT_EQ(run["events"], parse_json(R"({"first": 0, "max": null})"));
    EXPECT_FALSE(run["version"].asString().empty());
    EXPECT_TRUE(run["fft_wisdom"].isNull()) << "the tests run with TARVEL_FFT_WISDOM=off";

    // Every frame spans the readout window, 100 us of 0.5 us ticks.
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(reader.read("frame_" + std::to_string(n)).shape[1], 200u) << "frame " << n;
    }
}

// Compares whole files, metadata included. That works because the two runs have the same command
// line and job, and because neither the folder nor a time that would differ between them gets into
// the file.
TEST_F(AppRunTest, SameSeedAndThreadsGiveTheSameFile)
{
    ASSERT_EQ(run({"-o", "out", "-t", threads}).status, 0);
    // Written as a plain == inside EXPECT_TRUE, so that a failure does not print two binary files.
    EXPECT_TRUE(slurp(work.path() + "/out/frames.npz") == slurp(ref_file()));
}

// Where the diagnostic text goes changes nothing in the frames; "none" makes no file.
TEST_F(AppRunTest, DiagnosticsGoToTheNamedFileOrNowhere)
{
    // An absolute path outside the output folder named, so the next checks can tell whether the
    // text went to this file or to the usual diagnostics.log of the output folder.
    const std::string named = work.path() + "/diag.txt";
    ASSERT_EQ(run({"-o", "named", "-t", threads, "--diagnostics", named}).status, 0);
    EXPECT_NE(slurp(named).find("Kokkos::initialized"), std::string::npos);
    EXPECT_FALSE(fs::exists(work.path() + "/named/diagnostics.log"));
    // The frames are compared and not the files, since the command line recorded in the metadata
    // is another one here.
    EXPECT_TRUE(read_frames(work.path() + "/named/frames.npz") == read_frames(ref_file()));

    const AppRun quiet = run({"-o", "quiet", "-t", threads, "--diagnostics", "none"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_FALSE(fs::exists(work.path() + "/quiet/diagnostics.log"));
    EXPECT_TRUE(read_frames(work.path() + "/quiet/frames.npz") == read_frames(ref_file()));

    // The two options both say where the diagnostics go, so giving them together must be refused.
    EXPECT_NE(run({"-o", "both", "--stdout", "--diagnostics", "none"}).status, 0);
}

// Runs the second half of the events alone and compares it with the full run. The match needs the
// random numbers of an event to be independent of the events simulated before it.
TEST_F(AppRunTest, SkippedEventsMatchTheFullRun)
{
    const AppRun part = run({"-o", "out", "-t", threads, "--skip", "2", "-L", "warn", "--stdout"});
    ASSERT_EQ(part.status, 0) << part.err;
    EXPECT_EQ(part.err.find("event"), std::string::npos) << "-L warn must silence progress:\n" << part.err;
    EXPECT_NE(part.out.find("Kokkos::initialized"), std::string::npos) << "--stdout must keep diagnostics";

    const auto all = read_frames(ref_file());
    const auto skipped = read_frames(work.path() + "/out/frames.npz");
    ASSERT_EQ(skipped.size(), 2u);
    // The list starts at the first event that was run: element 0 is event 2 and element 1 is event
    // 3.
    EXPECT_TRUE(skipped[0] == all[2]);
    EXPECT_TRUE(skipped[1] == all[3]);
}

// Shards of the run (--skip and -n), each into its own folder, merged: the
// frames, their names and the per-file arrays are those of the whole run.
TEST_F(AppRunTest, ShardsMergeIntoTheWholeRun)
{
    // The ranges cover the 4 events without a gap or an overlap: event 0, events 1 and 2, then
    // event 3 to the end. The last shard has no -n, so an open range is merged as well.
    const struct {
        const char* dir;
        std::vector<std::string> range;
        std::vector<std::string> frames;
    } shards[] = {
        {"s0", {"-n", "1"}, {"frame_0"}},
        {"s1", {"--skip", "1", "-n", "2"}, {"frame_1", "frame_2"}},
        {"s2", {"--skip", "3"}, {"frame_3"}},
    };
    // The merge command takes its output first and then the inputs, which the loop adds in event
    // order as the shards are made.
    std::vector<std::string> args{"merge", "merged.npz"};
    for (const auto& shard : shards) {
        std::vector<std::string> a{"-o", shard.dir, "-t", threads};
        a.insert(a.end(), shard.range.begin(), shard.range.end());
        const AppRun r = run(a);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(frame_names(work.path() + "/" + shard.dir + "/frames.npz"), shard.frames);
        args.push_back(std::string(shard.dir) + "/frames.npz");
    }
    // Goes to run_app directly, because run would put "-c job.json" in front and the word merge
    // has to come first.
    const AppRun merged = run_app(args, work.path(), capture.path());
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_NE(merged.err.find("4 events (0 to 3) from 3 files into merged.npz"), std::string::npos) << merged.err;

    const std::string out = work.path() + "/merged.npz";
    Npz::Reader got(out), want(ref_file());
    EXPECT_EQ(got.names(), want.names());
    for (const auto& name : want.names()) {
        // The metadata are the one array that must differ: the merged file records its shards.
        // They are checked by themselves below.
        if (name == "metadata") continue;
        EXPECT_TRUE(got.read(name).bytes == want.read(name).bytes) << name;
    }
    const auto meta = got.read("metadata").values<std::uint8_t>();
    const Configuration run = parse_json(std::string(meta.begin(), meta.end()))["run"];
    // The merged range is closed: first 0 and max 4, counted from the shards. The uninterrupted
    // run has null in that place because it was given no limit.
    EXPECT_EQ(run["events"], parse_json(R"({"first": 0, "max": 4})"));
    ASSERT_EQ(run["shards"].size(), 3u);
    EXPECT_EQ(run["shards"][1]["events"], parse_json(R"({"first": 1, "max": 2})"));

    // Shards that do not make one run are refused, and nothing is written.
    Configuration other_seed = job;
    // Event 1 is run with the other seed, so that its number does not clash with those of the
    // shards it is offered with. The refusal is then about the seed and not about an event given
    // twice.
    other_seed["seed"] = 4321;
    write_file(work.path() + "/other.json", to_json(other_seed));
    ASSERT_EQ(run_app({"-c", "other.json", "-o", "other", "-t", threads, "--skip", "1", "-n", "1"}, work.path(),
                      capture.path())
                  .status,
              0);
    {
        // A proper archive with a proper frame name, lacking the metadata alone. Without them
        // merge cannot tell which job the frame came from.
        Npz::Writer bare(work.path() + "/bare.npz");
        bare.add("frame_0", std::vector<float>{1});
        bare.close();
    }
    // In each row the inputs follow the fixed output refused.npz, and the last row lists that name
    // among the inputs as well. In the row with another seed event 2 is missing too, but the
    // message is about the seed, so the jobs are compared before the gaps are looked for.
    const struct {
        const char* what;
        std::vector<std::string> inputs;
        std::string message;
    } refused[] = {
        {"an event twice", {"s0/frames.npz", "s1/frames.npz", "s1/frames.npz"},
         "event 1 is in both 's1/frames.npz' and 's1/frames.npz'"},
        {"missing events", {"s0/frames.npz", "s2/frames.npz"},
         "events missing between the shards: 1 to 2 (the shards hold 0 to 3)"},
        {"another seed", {"s0/frames.npz", "other/frames.npz", "s2/frames.npz"},
         "'other/frames.npz' comes from another job than 's0/frames.npz': their metadata differ at run.seed "
         "(1234 and 4321)"},
        {"no metadata", {"s0/frames.npz", "bare.npz"}, "'bare.npz' has no metadata"},
        {"the output among the inputs", {"s0/frames.npz", "refused.npz"}, "the output 'refused.npz' is one of the inputs"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> a{"merge", "refused.npz"};
        a.insert(a.end(), c.inputs.begin(), c.inputs.end());
        const AppRun r = run_app(a, work.path(), capture.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("tarvel merge: error: " + c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(work.path() + "/refused.npz"));
        // The partial file is checked too, since a refusal that came after the writing had begun
        // could leave it behind although the final name is absent.
        EXPECT_FALSE(fs::exists(work.path() + "/refused.npz.partial"));
    }
}

// The paths below a folder (symlinks not followed).
std::set<std::string> paths_below(const std::string& dir)
{
    // A set is sorted and free of repeats, so two listings can be compared with == although the
    // directory iterator promises no order. Folders are listed as well as files.
    std::set<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        paths.insert(fs::relative(item.path(), dir).string());
    }
    return paths;
}

// A merge writes its own file alone: the partial file of a killed run beside
// its output is read, not truncated; an output that is an input under another
// name, a folder, or in a missing folder, and inputs that are not regular files
// (a FIFO would block the open) are refused with the file named; a merge that
// fails while writing leaves no file behind and the inputs as they were.
TEST_F(AppTest, MergeWritesOnlyItsOwnFile)
{
    // Two shards of the 4 events, event 0 in s0 and events 1 to 3 in s1. The cases below use them
    // as good inputs, so a refusal must come from the one thing that is wrong in the case.
    for (const auto& [dir, range] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"s0", {"-n", "1"}}, {"s1", {"--skip", "1"}}}) {
        std::vector<std::string> a{"-o", dir, "-t", "2", "--diagnostics", "none"};
        a.insert(a.end(), range.begin(), range.end());
        const AppRun r = run(a);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string w = work.path() + "/";

    // The killed run's partial file (here a copy of the first shard), merged with the rest beside it.
    fs::create_directory(w + "killed");
    fs::copy_file(w + "s0/frames.npz", w + "killed/frames.npz.partial");
    // The hard case for the choice of a temporary name: the output is killed/frames.npz, and the
    // name a job would use while writing it, with .partial added, is that of an input here.
    const AppRun beside = run_app({"merge", "killed/frames.npz", "killed/frames.npz.partial", "s1/frames.npz"},
                                  work.path(), capture.path());
    ASSERT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(slurp(w + "killed/frames.npz.partial"), slurp(w + "s0/frames.npz"));
    EXPECT_EQ(read_frames(w + "killed/frames.npz").size(), 4u);
    // The exact listing shows that whatever temporary file the merge used is gone and that the
    // input was not renamed.
    EXPECT_EQ(paths_below(w + "killed"), (std::set<std::string>{"frames.npz", "frames.npz.partial"}));

    // Two aliases that a comparison of path names would miss. The hard link has no target to
    // resolve, so it can be recognised by the identity of the file alone; the symlink's target is
    // relative to the folder that holds the link.
    fs::create_hard_link(w + "s1/frames.npz", w + "link.npz");
    fs::create_symlink("s0/frames.npz", w + "symlink.npz");
    // Nothing writes to this FIFO, so an app that opened it for reading would hang, and with it
    // the test, as run_app waits without a time limit.
    ASSERT_EQ(::mkfifo((w + "fifo.npz").c_str(), 0644), 0);
    // The second shard with its last frame's data damaged: found only when it is copied.
    std::string damaged = slurp(w + "s1/frames.npz");
    // The first match is the name in the entry's own header, ahead of its data; the directory that
    // repeats the names is at the end of the archive.
    const auto at = damaged.find("frame_3.npy");
    ASSERT_NE(at, std::string::npos);
    // Inverting the bits changes each of the 200 bytes for certain, which overwriting them with a
    // fixed value would not. The range starts 200 bytes after the name, so the header and the
    // directory stay intact and the archive still opens.
    for (std::size_t i = at + 200; i < at + 400; ++i) damaged[i] = char(~damaged[i]);
    fs::create_directory(w + "damaged");
    write_file(w + "damaged/frames.npz", damaged);

    // The first argument of each row is the output. Where a row has two faults, the expected
    // message fixes the order of the checks: with the folder s0 as output and a missing input, the
    // output is the one reported.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string message;
    } refused[] = {
        {"the output as an input by another name", {"./s0/frames.npz", "s0/frames.npz", "s1/frames.npz"},
         "the output './s0/frames.npz' is one of the inputs ('s0/frames.npz')"},
        {"the output, not yet written, as an input", {"merged.npz", "s0/frames.npz", "./merged.npz"},
         "the output 'merged.npz' is one of the inputs ('./merged.npz')"},
        {"the output a hard link of an input", {"link.npz", "s0/frames.npz", "s1/frames.npz"},
         "the output 'link.npz' is one of the inputs ('s1/frames.npz')"},
        {"the output a symlink to an input", {"symlink.npz", "s0/frames.npz", "s1/frames.npz"},
         "the output 'symlink.npz' is one of the inputs ('s0/frames.npz')"},
        {"the output a folder, before the inputs", {"s0", "missing.npz"},
         "the output 's0' is a folder, not a file to replace"},
        {"the output in a missing folder", {"nowhere/merged.npz", "s0/frames.npz", "s1/frames.npz"},
         "the output 'nowhere/merged.npz' cannot be written: its folder 'nowhere' does not exist"},
        {"a FIFO input", {"merged.npz", "s0/frames.npz", "fifo.npz"}, "'fifo.npz' is a FIFO, not a frame file"},
        {"a folder input", {"merged.npz", "s0/frames.npz", "s1"}, "'s1' is a folder, not a frame file"},
        {"a device input", {"merged.npz", "/dev/null"}, "'/dev/null' is a character device, not a frame file"},
        {"a missing input", {"merged.npz", "s0/frames.npz", "missing.npz"},
         "cannot read 'missing.npz': No such file or directory"},
        {"an input failing while the output is written", {"merged.npz", "s0/frames.npz", "damaged/frames.npz"},
         "npz file 'damaged/frames.npz', entry 'frame_3'"},
    };
    // Contents and listing are taken after all the helper files exist and before the first
    // refusal. Each row is compared with this same state, so damage done by one row cannot pass
    // for the starting point of the next.
    const std::string s0 = slurp(w + "s0/frames.npz"), s1 = slurp(w + "s1/frames.npz");
    const auto before = paths_below(work.path());
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> a{"merge"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        const AppRun r = run_app(a, work.path(), capture.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("tarvel merge: error: " + c.message), std::string::npos) << r.err;
        EXPECT_EQ(paths_below(work.path()), before);
        EXPECT_TRUE(slurp(w + "s0/frames.npz") == s0 && slurp(w + "s1/frames.npz") == s1);
    }
}

// Frames numbered with ten digits or a sign are events too, whatever int
// their number is: a shard of two such frames merges as two events.
TEST_F(AppTest, MergeTakesEveryIntFrameNumberForAnEvent)
{
    // The values sit at the edges of int and of the sign: ten digits, a pair from -5 to -4, a pair
    // from -1 to 0, a pair that ends at 2147483647, the largest int, and one that starts at the
    // smallest.
    for (const long first : {1000000000L, -5L, -1L, 2147483646L, -2147483648L}) {
        SCOPED_TRACE(first);
        Configuration& sim = entry(job, "DuvIdorivDepoTransform")["data"];
        // Numbering by count starts from first_frame_number, which lets a run of two events
        // produce frame numbers that event numbers would not reach.
        sim["frame_idents"] = "count";
        sim["first_frame_number"] = Json::Int64(first);
        // A folder per starting number, so the shards and merged files of the rounds do not
        // overwrite one another.
        const std::string dir = "from" + std::to_string(first);
        const AppRun r = run({"-o", dir, "-n", "2", "-t", "2", "--diagnostics", "none"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string shard = work.path() + "/" + dir + "/frames.npz";
        const std::vector<std::string> names{"frame_" + std::to_string(first), "frame_" + std::to_string(first + 1)};
        ASSERT_EQ(frame_names(shard), names);

        const std::string merged = dir + "/merged.npz";
        const AppRun m = run_app({"merge", merged, dir + "/frames.npz"}, work.path(), capture.path());
        ASSERT_EQ(m.status, 0) << m.err;
        EXPECT_NE(m.err.find("2 events (" + std::to_string(first) + " to " + std::to_string(first + 1) + ")"),
                  std::string::npos)
            << m.err;
        Npz::Reader got(work.path() + "/" + merged), want(shard);
        EXPECT_EQ(got.names(), want.names());
        for (const auto& name : want.names()) {
            if (name == "metadata") continue;
            EXPECT_TRUE(got.read(name).bytes == want.read(name).bytes) << name;
        }
        const auto meta = got.read("metadata").values<std::uint8_t>();
        const Configuration events = parse_json(std::string(meta.begin(), meta.end()))["run"]["events"];
        // The range in the merged metadata follows the frame numbers, so it may start below 0,
        // while max is still a count of events and stays 2.
        EXPECT_EQ(events["first"].asInt64(), first);
        EXPECT_EQ(events["max"].asInt64(), 2);
    }
}

// Merge reads and writes zip64 archives: a shard of more than 65,535 arrays
// and one more event merge into an archive of 65,538 (with the metadata).
TEST_F(AppRunTest, MergeReadsAndWritesZip64Archives)
{
    // Both handmade shards get the metadata of a real run, because merge refuses inputs without
    // metadata or from differing jobs.
    const Npz::Array metadata = Npz::Reader(ref_file()).read("metadata");
    // The first shard holds frames 0 to 65535 and the metadata, 65,537 entries, more than the
    // 65,535 the classic end record of a zip archive can count. Frame 65536 goes into the second
    // shard, and the result has one entry more than the first.
    const int events = 65537;
    for (const auto& [file, first, last] :
         {std::tuple{"many.npz", 0, events - 1}, std::tuple{"one.npz", events - 1, events}}) {
        Npz::Writer shard(work.path() + "/" + file);
        shard.add("metadata", metadata.values<std::uint8_t>());
        // Each frame holds its own number as its single value, so a frame stored under a wrong
        // name would show. Whole numbers of this size are exact in a float.
        for (int n = first; n < last; ++n) shard.add("frame_" + std::to_string(n), std::vector<float>{float(n)});
        shard.close();
    }
    const AppRun merged = run_app({"merge", "merged.npz", "many.npz", "one.npz"}, work.path(), capture.path());
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_NE(merged.err.find("65537 events (0 to 65536) from 2 files"), std::string::npos) << merged.err;
    Npz::Reader got(work.path() + "/merged.npz");
    EXPECT_EQ(got.names().size(), std::size_t(events) + 1);
    // The first frame, the last one of the large shard and the one that came from the small shard.
    for (const int n : {0, 65535, 65536}) {
        EXPECT_EQ(got.read("frame_" + std::to_string(n)).values<float>(), std::vector<float>{float(n)}) << n;
    }
}

// The progress line counts the events against the total when it is known (-n,
// or the source's event count) and estimates the time left.
TEST_F(AppRunTest, ProgressCountsTheEventsLeft)
{
    // The number after "event" is that of the source, the one in brackets counts within this run:
    // after --skip 1, event 1 is the first of 2. The last line must show 0 s left.
    const AppRun some = run({"-o", "out", "-t", threads, "--skip", "1", "-n", "2"});
    ASSERT_EQ(some.status, 0) << some.err;
    for (const char* line : {"] event 1 (1 of 2, ", "] event 2 (2 of 2, 0 s left): "}) {
        EXPECT_NE(some.err.find(line), std::string::npos) << line << " in\n" << some.err;
    }
    // The reference ran without -n, so its total of 4 can have come from the source alone.
    EXPECT_NE(ref_run.err.find("] event 3 (4 of 4, 0 s left): "), std::string::npos) << ref_run.err;
}

// A job killed after some events leaves its partial file, a readable archive
// of the events it finished (read here and by numpy, unless the kill fell in
// the one short write numpy cannot pass over); continued with --skip into
// another folder and merged, it gives the frames of an uninterrupted run.
TEST_F(AppTest, KilledJobLeavesTheEventsItFinished)
{
    // Enough events that the job is still running when the third is reported, and few enough that
    // the same job can be run to its end later in this test.
    const int nevents = 40;
    entry(job, "TrackDepos")["data"]["nevents"] = nevents;
    // start_app does not write the job file, unlike run, so the edited job is saved by hand here.
    write_file(work.path() + "/job.json", to_json(job));
    const pid_t pid = start_app({"-c", "job.json", "-o", "killed", "-t", "2"}, work.path(), capture.path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for the line of event 2, the third event, by reading the growing log. The deadline
    // ends the wait if the line never comes, and the checks after the kill then report what
    // happened.
    while (slurp(capture.path() + "/stderr").find("] event 2 (") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // False if the job had finished or failed before the kill; its log then says more than the
    // checks on the partial file would.
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the job ended before it was killed:\n" << slurp(capture.path() + "/stderr");

    const std::string partial = work.path() + "/killed/frames.npz.partial";
    EXPECT_FALSE(fs::exists(work.path() + "/killed/frames.npz"));
    const auto names = frame_names(partial);
    const int k = int(names.size());
    // Events 0, 1 and 2 must be in the file, as the progress line of event 2 had been seen. Fewer
    // than all 40 must be there, or the continuation below would have nothing to run.
    ASSERT_GE(k, 3);
    ASSERT_LT(k, nevents);
    for (int n = 0; n < k; ++n) EXPECT_EQ(names[std::size_t(n)], "frame_" + std::to_string(n));
    EXPECT_TRUE(Npz::Reader(partial).has("metadata"));

    // The file holds frames 0 to k - 1, checked above, so skipping k events continues with the
    // first one that is missing.
    const AppRun rest = run({"-o", "rest", "-t", "2", "--skip", std::to_string(k)});
    ASSERT_EQ(rest.status, 0) << rest.err;
    const AppRun whole = run({"-o", "whole", "-t", "2"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const AppRun merged =
        run_app({"merge", "merged.npz", "killed/frames.npz.partial", "rest/frames.npz"}, work.path(), capture.path());
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_TRUE(read_frames(work.path() + "/merged.npz") == read_frames(work.path() + "/whole/frames.npz"));

    // Killed while it wrote the copy of its directory, a job leaves a file that
    // ends in part of that copy: merge passes over it, says so, and loses nothing.
    const std::string torn = work.path() + "/torn.npz";
    fs::copy_file(partial, torn);
    // The four bytes are the signature that opens an entry of a zip directory. With the 200 filler
    // bytes they make the 204 bytes named in the expected message. The length is passed explicitly
    // to take exactly these four bytes.
    std::ofstream(torn, std::ios::app | std::ios::binary) << std::string("PK\x01\x02", 4) << std::string(200, '\x07');
    const AppRun from_torn = run_app({"merge", "from_torn.npz", "torn.npz", "rest/frames.npz"}, work.path(), capture.path());
    ASSERT_EQ(from_torn.status, 0) << from_torn.err;
    EXPECT_NE(from_torn.err.find("'torn.npz' ends in 204 bytes of an event its job was killed while writing"),
              std::string::npos)
        << from_torn.err;
    EXPECT_TRUE(read_frames(work.path() + "/from_torn.npz") == read_frames(work.path() + "/whole/frames.npz"));

    // The checks from here on need numpy. Those above are complete by now, so skipping at this
    // point loses none of them.
    if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) {
        GTEST_SKIP() << "/usr/bin/python3 with numpy is not available to read the partial file";
    }
    // A non-zero tail means the kill left part of a directory at the end, as imitated above. Our
    // reader passes over that, numpy does not, so its check is skipped.
    if (Npz::Reader(partial).unread_tail() != 0) {
        GTEST_SKIP() << "the kill fell while the job wrote the copy of its directory, which numpy cannot pass over";
    }
    // numpy reads the partial file; what it read, saved again, is what we read.
    write_file(work.path() + "/resave.py", R"(
import sys
import numpy as np
f = np.load(sys.argv[1])
np.savez('numpy.npz', **{name: f[name] for name in f.files if name.startswith('frame_')})
)");
    // The cd puts numpy.npz, which the script names relatively, into the work folder. The partial
    // file is passed by its full path and is therefore unaffected.
    ASSERT_EQ(std::system(("cd '" + work.path() + "' && /usr/bin/python3 resave.py '" + partial + "'").c_str()), 0);
    EXPECT_TRUE(read_frames(work.path() + "/numpy.npz") == read_frames(partial));
}

// A second job writing the same file is refused before it touches the file
// of the first, which stays a readable archive; once the first is gone (killed
// here), its partial file is no obstacle to a rerun.
TEST_F(AppTest, SecondJobOfTheSameOutputIsRefused)
{
    // Far more events than can finish in this test, so the first job still holds its output file
    // while the second one tries to open it.
    entry(job, "TrackDepos")["data"]["nevents"] = 100000;
    write_file(work.path() + "/job.json", to_json(job));
    // The two jobs run at the same time and need separate capture folders; with one folder the
    // second would truncate the log this test waits on.
    TempDir first_capture;
    const pid_t first = start_app({"-c", "job.json", "-o", "out", "-t", "1"}, work.path(), first_capture.path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int wstatus = 0;
    // waitpid with WNOHANG gives 0 while the job runs, so the loop also ends when the job does.
    // wstatus then holds its exit status, and the assertion below fails with the log of the job.
    while (::waitpid(first, &wstatus, WNOHANG) == 0 &&
           slurp(first_capture.path() + "/stderr").find("] event 0 (") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Runs to its end while the first job is alive, and the kill comes after it. The other order
    // would release the file and there would be nothing to refuse.
    const AppRun second = run({"-o", "out", "-t", "1", "-n", "1"});
    ::kill(first, SIGKILL);
    ::waitpid(first, &wstatus, 0);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the first job ended before it was killed:\n"
                                      << slurp(first_capture.path() + "/stderr");
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_NE(second.err.find("component NpzFrameSink:sink: NpzFrameSink: cannot write 'out/frames.npz.partial': "
                              "another writer (a job or a sink of this job) is writing it"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.err.find("event 0"), std::string::npos) << "no event ran:\n" << second.err;
    // Readable and with at least event 0 in it, so the refused job neither truncated nor replaced
    // the file of the first.
    EXPECT_GE(frame_names(work.path() + "/out/frames.npz.partial").size(), 1u);

    // The partial file of the killed job still lies in the folder. The rerun asks for one event,
    // so finding exactly frame_0 shows that it started afresh and did not add to the old file.
    const AppRun rerun = run({"-o", "out", "-t", "1", "-n", "1"});
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(frame_names(work.path() + "/out/frames.npz"), (std::vector<std::string>{"frame_0"}));
}

// Changes the seed and nothing else, and compares event 0 with that of the reference. One event
// suffices, as the thread count is the same and the seed is the one difference left.
TEST_F(AppRunTest, TheJobSeedChangesTheEvents)
{
    job["seed"] = 4321;
    ASSERT_EQ(run({"-o", "out", "-t", threads, "-n", "1"}).status, 0);
    const auto frames = read_frames(work.path() + "/out/frames.npz");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NE(frames[0], read_frames(ref_file())[0]);
}

// The frames of a small job with physical responses and no fluctuation, run at
// 1, 2 and 4 threads, against the frames this version's predecessors made (kept
// in data/): equal within float rounding, 1e-5 of each plane's largest sample.
// The kept frames end at the last tick the charge reaches; the app's frames
// cover the whole readout window, 0.8 ms of 0.5 us ticks, zero beyond.
TEST_F(AppTest, FramesMatchTheKeptReferenceAtAnyThreadCount)
{
    const std::string data = TARVEL_TEST_DATA_DIR;
    Npz::Reader reference(data + "/reference_frames.npz");
    const auto expected = reference.read("frame_0").values<float>();
    const auto plane = reference.read("channel_plane").values<std::int32_t>();
    const auto face = reference.read("channel_face").values<std::int32_t>();
    const auto channels = reference.read("channels_0").values<std::int32_t>();
    // The samples are stored channel after channel, so dividing by the number of channels gives
    // the ticks per channel in the kept frames.
    const std::size_t reached = expected.size() / channels.size();
    // The readout window of the reference job, 0.8 ms / 0.5 us = 1600 ticks. The assertion below
    // makes sure the kept frames are shorter, so that there is a tail to check against zero.
    const std::size_t window = 1600;
    ASSERT_LT(reached, window);
    for (const char* nthreads : {"1", "2", "4"}) {
        SCOPED_TRACE(std::string("threads ") + nthreads);
        const std::string out = std::string("ref") + nthreads;
        const AppRun r = run_app({"-c", data + "/reference_job.jsonnet", "-o", work.path() + "/" + out,
                                  "-t", nthreads, "--diagnostics", "none"},
                                 work.path(), capture.path());
        ASSERT_EQ(r.status, 0) << r.err;
        Npz::Reader got(work.path() + "/" + out + "/frames.npz");
        ASSERT_EQ(got.read("channels_0").values<std::int32_t>(), channels);
        const Npz::Array frame = got.read("frame_0");
        ASSERT_EQ(frame.shape, (std::vector<std::size_t>{channels.size(), window}));
        const auto actual = frame.values<float>();
        // Past the ticks the reference reaches it is zero: a longer transform
        // window may leave the rounding of its inverse there, nothing more.
        std::map<int, double> largest, worst;  // per face and plane
        for (std::size_t row = 0; row < channels.size(); ++row) {
            // Packs face and plane into one key: face 1, plane 2 gives 12. Planes differ in signal
            // size, so each needs its own scale for the tolerance.
            const int key = 10 * face[row] + plane[row];
            for (std::size_t t = 0; t < window; ++t) {
                const float a = actual[row * window + t];
                // The two arrays have different row lengths, hence a stride of window for the
                // app's samples and of reached for the kept ones. Past the kept ticks the expected
                // value is 0.
                const float e = t < reached ? expected[row * reached + t] : 0.0f;
                largest[key] = std::max(largest[key], double(std::abs(e)));
                worst[key] = std::max(worst[key], double(std::abs(a - e)));
            }
        }
        // Two faces of three planes. A missing key would mean that a plane had been left out of
        // the comparison without notice.
        ASSERT_EQ(largest.size(), 6u);
        for (const auto& [key, max] : largest) {
            EXPECT_GT(max, 0.0) << "plane " << key;
            // The bound is relative to the peak of the plane and not to the single sample, since
            // samples near zero carry rounding as large as that of their neighbours. The check
            // that the peak is above 0 keeps an empty plane from passing.
            EXPECT_LE(worst[key], 1e-5 * max) << "plane " << key << " (face * 10 + plane)";
        }
    }
}

// A track created at t = 0 between the wires and the response plane induces
// from its creation on: with the readout starting at 0, as well as where the
// job library's readout_start() puts it, its charge is in the frame and none
// is reported lost.
TEST_F(AppTest, ChargeCreatedAtTheWiresAtTimeZeroIsInTheFrameFromEitherReadoutStart)
{
    Configuration track;
    // x runs from 1 to 9 mm, between the collection plane at 0 and the response plane at 10 mm,
    // where small_job has its track at 60 to 80 mm.
    track["start"] = array({1.0, -20.0, -20.0});
    track["end"] = array({9.0, 20.0, 15.0});
    entry(job, "TrackDepos")["data"]["tracks"] = array({track});
    // The job is saved as JSON and imported by the Jsonnet text below, which adds start_time to
    // the simulation's data and takes the other components as they are.
    write_file(work.path() + "/base.json", to_json(job));
    const std::string lost = "fell outside the readout window";
    // Both entries are Jsonnet expressions pasted into the text: a plain 0, and a call of the job
    // library with the response plane and the drift speed of small_job.
    for (const char* start_time : {"0", "tv.readout_start(10 * units.mm, 1.6 * units.mm / units.us)"}) {
        SCOPED_TRACE(start_time);
        const std::string text = std::string(R"(
local units = import 'units.jsonnet';
local tv = import 'tarvel.libsonnet';
local base = import 'base.json';
base + { components: [
  if c.type == 'DuvIdorivDepoTransform' then c + { data+: { start_time: )") + start_time + R"( } } else c
  for c in base.components
] }
)";
        const AppRun r = run({"-n", "1", "-o", "out"}, text, "job.jsonnet");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find(lost), std::string::npos) << r.err;
        const auto frames = read_frames(work.path() + "/out/frames.npz");
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_TRUE(std::any_of(frames[0].begin(), frames[0].end(), [](float v) { return v != 0; }));
    }
}

// With per-event deviates a fluctuated job gives the same frames at any thread count.
TEST_F(AppTest, PerEventFluctuationIsTheSameAtAnyThreadCount)
{
    entry(job, "DuvIdorivDepoTransform")["data"]["deviates"] = "per-event";
    std::vector<std::vector<float>> first;
    // 7 is included because it is not a power of two, so the work is divided unlike in the other
    // runs.
    for (const char* nthreads : {"1", "2", "4", "7"}) {
        SCOPED_TRACE(std::string("threads ") + nthreads);
        const std::string out = std::string("t") + nthreads;
        const AppRun r = run({"-o", out, "-t", nthreads, "--diagnostics", "none"});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto frames = read_frames(work.path() + "/" + out + "/frames.npz");
        ASSERT_EQ(frames.size(), 4u);
        // The run at one thread becomes the standard for the rest. That its events differ is
        // checked once, because equal frames would say little if no fluctuation took place.
        if (first.empty()) {
            first = frames;
            EXPECT_NE(frames[0], frames[1]) << "events differ";
        }
        EXPECT_TRUE(frames == first);
    }
}

// Noise and digitiser left without "nticks" cover the readout window as the
// sink does, and zero suppression measures from the Digitizer's baselines:
// the file holds the quiet window at its baselines and little else.
TEST_F(AppTest, FrameFiltersAndZeroSuppressionFollowTheJobByDefault)
{
    Configuration& comps = job["components"];
    Configuration noise, adc;
    noise["anode"] = adc["anode"] = "AnodePlane:anode";
    noise["rng"] = "Random:rng";
    // Each insertion puts the new entry just before the sink, so calling for noise first and the
    // digitiser second keeps them in that order. The pipeline is extended the same way and becomes
    // source, drifter, simulation, noise, digitiser, sink.
    comps.insert(comps.size() - 1, component("AddNoise", "noise", noise));
    comps.insert(comps.size() - 1, component("Digitizer", "adc", adc));
    job["pipeline"].insert(job["pipeline"].size() - 1, "AddNoise:noise");
    job["pipeline"].insert(job["pipeline"].size() - 1, "Digitizer:adc");
    entry(job, "NpzFrameSink")["data"]["zero_suppress"] = 15;

    const AppRun r = run({"-n", "1", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    Npz::Reader frames(work.path() + "/out/frames.npz");
    const auto shape = frames.read("shape_0").values<std::int64_t>();
    ASSERT_EQ(shape.size(), 2u);
    EXPECT_EQ(shape[1], 200) << "100 us of 0.5 us ticks";
    const auto channels = frames.read("channels_0").values<std::int32_t>();
    const auto baseline = frames.read("baseline_0").values<float>();
    const auto plane = frames.read("channel_plane").values<std::int32_t>();
    ASSERT_EQ(baseline.size(), channels.size());
    for (std::size_t row = 0; row < channels.size(); ++row) {
        // baseline is indexed by the row of the frame and plane by the channel number, so the
        // row's channel is looked up first. The collection plane rests at 400 and the two
        // induction planes at 900.
        EXPECT_EQ(baseline[row], plane[std::size_t(channels[row])] == 2 ? 400 : 900) << "channel " << channels[row];
    }
    const auto kept = frames.read("zs_value_0").values<float>().size();
    EXPECT_GT(kept, 0u) << "the track's signal";
    // shape holds channels and ticks. For 76 channels of 200 ticks the limit is 1520 kept samples
    // of 15200, far below what an unsuppressed frame would hold.
    EXPECT_LT(double(kept), 0.1 * double(shape[0] * shape[1])) << "the baseline and noise are suppressed";
}

// The sink works on an event while the next is simulated; a frame it refuses
// still ends the job there, with its message, and no later event is run.
TEST_F(AppTest, SinkRefusingAFrameStopsTheJob)
{
    Configuration& comps = job["components"];
    Configuration adc;
    adc["anode"] = "AnodePlane:anode";
    comps.insert(comps.size() - 1, component("Digitizer", "adc", adc));
    job["pipeline"].insert(job["pipeline"].size() - 1, "Digitizer:adc");
    // The Digitizer's baselines are 900, 900 and 400.
    entry(job, "NpzFrameSink")["data"]["zero_suppress"] = 15;
    // Right for planes 0 and 1 and wrong for plane 2, so the refusal comes from comparing the
    // planes one by one.
    entry(job, "NpzFrameSink")["data"]["baselines"] = array({900, 900, 900});

    const AppRun r = run({"-o", "out", "-t", "2"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("tarvel: error: event 0: component NpzFrameSink:sink: NpzFrameSink: cannot zero-suppress "
                         "frame 0: its baseline of channel "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("but \"baselines\" gives 900 for plane 2"), std::string::npos) << r.err;
    EXPECT_EQ(tarvel_test::count_of(r.err, "tarvel: error: "), 1u) << r.err;
    // Event 1 may already be in the simulation when the sink refuses event 0, so the test asks
    // that it was not reported as finished, not that it was never begun.
    EXPECT_EQ(r.err.find("] event 1 ("), std::string::npos) << "an event after the failed one was finished:\n" << r.err;
    // The partial file can still be opened as an archive and holds no frame, and the final name
    // was not given to it.
    EXPECT_TRUE(frame_names(work.path() + "/out/frames.npz.partial").empty());
    EXPECT_FALSE(fs::exists(work.path() + "/out/frames.npz"));
}

// Uses --dump-config to see what the Jsonnet text evaluates to without running events. The text
// draws on three sources: the library that comes with the app, a folder given with -J and a
// variable given with -V.
TEST_F(AppTest, JsonnetJobsSeeTheLibraryAndExternalVariables)
{
    // External variables arrive as strings, hence the parseInt around the seed. The whole units
    // object is passed as the sink's metadata, which carries it through the dump to the comparison
    // below.
    const std::string text = R"(
local units = import 'units.jsonnet';
local tv = import 'tarvel.libsonnet';
local extra = import 'extra.libsonnet';
local src = tv.component('TrackDepos', 'src');
local sink = tv.component('NpzFrameSink', 'units', { filename: 'units.npz', metadata: units });
tv.job(['TarvelGen'], [src, sink], [src, sink],
       seed=std.parseInt(std.extVar('seed'))) + { output: extra.output }
)";
    fs::create_directory(work.path() + "/lib");
    write_file(work.path() + "/lib/extra.libsonnet", "{ output: 'from-lib' }");
    const AppRun r = run({"-V", "seed=77", "-J", "lib", "--dump-config"}, text, "job.jsonnet");
    ASSERT_EQ(r.status, 0) << r.err;
    const Configuration cfg = parse_json(r.out);
    EXPECT_EQ(cfg["seed"].asInt(), 77);
    EXPECT_EQ(cfg["output"].asString(), "from-lib");
    EXPECT_EQ(cfg["pipeline"], parse_json(R"(["TrackDepos:src", "NpzFrameSink:units"])"));

    // The Jsonnet units are the host's.
    const Configuration& u = cfg["components"][1]["data"]["metadata"];
    const std::vector<std::pair<const char*, double>> host{
        {"mm", units::mm}, {"um", units::um}, {"cm", units::cm}, {"m", units::m}, {"cm2", units::cm2},
        {"ns", units::ns}, {"us", units::us}, {"ms", units::ms}, {"s", units::s},
        {"MeV", units::MeV}, {"eV", units::eV}, {"keV", units::keV},
        {"eplus", units::eplus}, {"coulomb", units::coulomb}, {"fC", units::fC},
        {"V", units::V}, {"kV", units::kV}, {"mV", units::mV}, {"megavolt", units::megavolt},
        {"K", units::K}};
    // Compares within a few units in the last place, since the numbers have passed through Jsonnet
    // and JSON text on the way.
    for (const auto& [name, value] : host) EXPECT_DOUBLE_EQ(u[name].asDouble(), value) << name;
}

// Numbers far outside their plausible range are warned about when the
// components are configured; the job itself, written with units, has none.
TEST_F(AppTest, ImplausibleValuesAreWarnedAboutAtConfigure)
{
    // -n 0 configures the components and runs no event, which is enough here as the warnings come
    // from the configuration.
    const AppRun plain = run({"-n", "0"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find("outside the plausible"), std::string::npos) << plain.err;

    const struct {
        const char* what;
        std::function<void(Configuration&)> edit;
        std::vector<std::string> warnings;
    } cases[] = {
        {"lifetime", [](Configuration& j) { entry(j, "Drifter")["data"]["lifetime"] = 3; },
         {"W [tarvel] component Drifter: \"lifetime\" is 3, that is 3e-06 ms, outside the plausible 0.001 to "
          "100000 ms: if 3 ms was meant, write 3 * units.ms"}},
        {"drift speeds, equal but both without a unit",
         [](Configuration& j) {
             // Both speeds are changed to the same value. If they differed, the check that they
             // agree would end the job, and the two warnings would not be seen together.
             entry(j, "Drifter")["data"]["drift_speed"] = 1.6;
             entry(j, "DuvIdorivDepoTransform")["data"]["drift_speed"] = 1.6;
         },
         {"component Drifter: \"drift_speed\" is 1.6, that is 1600 mm/us",
          "component DuvIdorivDepoTransform: \"drift_speed\" is 1.6, that is 1600 mm/us"}},
        {"plane angle",
         [](Configuration& j) { entry(j, "AnodePlane")["data"]["faces"][0]["planes"][0]["angle"] = 35.7; },
         {"component AnodePlane:anode: \"faces[0].planes[0].angle\" is 35.7, that is 2045.46 degree",
          "write 35.7 * units.degree"}},
        {"dedx of a track",
         [](Configuration& j) { entry(j, "TrackDepos")["data"]["tracks"][0]["dedx"] = 2.1; },
         {"component TrackDepos:track: \"tracks[0].dedx\" is 2.1, that is 21 MeV/cm",
          "write 2.1 * units.MeV / units.cm"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Configuration edited = job;
        c.edit(edited);
        // Once, when the component is configured or shown; not again where the
        // app reads other components' settings (the sink's readout window).
        for (const std::vector<std::string>& args : {std::vector<std::string>{"-n", "0"}, {"--dump-config"}}) {
            SCOPED_TRACE(args.front());
            const AppRun r = run(args, to_json(edited));
            EXPECT_EQ(r.status, 0) << r.err;
            // The count must be exactly one: none would mean a missing warning, two that a second
            // reading of the settings repeated it.
            for (const auto& w : c.warnings) EXPECT_EQ(tarvel_test::count_of(r.err, w), 1u) << w << " in\n" << r.err;
        }
    }
}

// The dump is the job as it would run: every component's defaults with the
// job's settings over them, the input files placed in the job's folder, the
// sink's readout window; it makes no output folder and runs nothing.
TEST_F(AppTest, DumpConfigShowsTheResolvedSettingsOfEveryComponent)
{
    const AppRun r = run({"--dump-config", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Kokkos::"), std::string::npos) << "component output mixed into the dump";
    EXPECT_FALSE(fs::exists(work.path() + "/out"));
    const Configuration dump = parse_json(r.out);
    const Configuration& comps = dump["components"];
    ASSERT_EQ(comps.size(), job["components"].size());
    // Gives the settings of the first component of a type in the dump. For PlaneImpactResponse
    // that is the u plane; the three share one file name, so it can speak for them.
    auto data = [&](const std::string& type) -> const Configuration& {
        for (const auto& c : comps) {
            if (c["type"].asString() == type) return c["data"];
        }
        throw std::runtime_error("no component " + type + " in the dump");
    };
    EXPECT_FALSE(comps[0].isMember("data")) << "KokkosEnv takes no settings";
    EXPECT_DOUBLE_EQ(data("Drifter")["lifetime"].asDouble(), 10 * units::ms);
    EXPECT_DOUBLE_EQ(data("Drifter")["DL"].asDouble(), 4 * units::cm2 / units::s);
    EXPECT_EQ(data("Drifter")["fluctuate"], true);
    EXPECT_EQ(data("TrackDepos")["nevents"].asInt(), 4);
    EXPECT_DOUBLE_EQ(data("TrackDepos")["recombination"]["A"].asDouble(), 0.930);
    EXPECT_DOUBLE_EQ(data("DuvIdorivDepoTransform")["nsigma"].asDouble(), 3.0);
    EXPECT_EQ(dump["output"].asString(), "out");
    EXPECT_EQ(data("NpzFrameSink")["filename"].asString(), "frames.npz") << "relative to the output folder";
    // The job gives the sink no tick count. The 200 comes from the simulation's readout window,
    // 100 us of 0.5 us ticks, and shows that the dump fills in values taken from other components.
    EXPECT_EQ(data("NpzFrameSink")["nticks"].asInt(), 200);
    EXPECT_FALSE(data("NpzFrameSink").isMember("metadata")) << "each run records itself";
    // The canonical path is needed for the comparison, because the temporary folder may be reached
    // through a symlink that the app resolves.
    EXPECT_EQ(data("PlaneImpactResponse")["filename"].asString(),
              fs::canonical(work.path()).string() + "/" + responses_file);
    EXPECT_TRUE(data("AnodePlane").isMember("center"));

    Configuration misspelt = job;
    // A dump must refuse what a run would refuse; otherwise a misspelt key could be carried into
    // the saved job.
    entry(misspelt, "Drifter")["data"]["lifetme"] = 3;
    const AppRun bad = run({"--dump-config"}, to_json(misspelt));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("unknown key \"lifetme\""), std::string::npos) << bad.err;
}

// The dump, saved in another folder and run with -o, writes the files and
// frames of the job run with -o: sink files stay relative to the output
// folder, input files are absolute, and the run records itself in the file.
// A branched pipeline is dumped as it is.
TEST_F(AppTest, DumpedJobRunsAsTheJob)
{
    const std::pair<const char*, Configuration> jobs[] = {{"one anode", small_job(responses_file)},
                                                          {"two anodes in branches", two_anode_job(responses_file)}};
    for (const auto& [what, the_job] : jobs) {
        SCOPED_TRACE(what);
        job = the_job;
        // The folder name comes from the trace text and contains a space, which is harmless since
        // the arguments go to execv without a shell.
        const std::string dir = work.path() + "/" + what;
        const AppRun dumped = run({"--dump-config", "-o", "out"});
        ASSERT_EQ(dumped.status, 0) << dumped.err;
        EXPECT_EQ(parse_json(dumped.out)["pipeline"], job["pipeline"]);
        fs::create_directories(dir + "/saved");
        write_file(dir + "/saved/dump.json", dumped.out);

        const AppRun original = run({"-o", dir + "/original", "-t", "2", "-n", "2"});
        ASSERT_EQ(original.status, 0) << original.err;
        // Started in the folder of the saved dump, with its own relative output folder. An input
        // name left relative in the dump would not be found from here, as the response file is in
        // the work folder.
        const AppRun again =
            run_app({"-c", "dump.json", "-o", "again", "-t", "2", "-n", "2"}, dir + "/saved", capture.path());
        ASSERT_EQ(again.status, 0) << again.err;

        auto files = [](const std::string& folder) {
            std::vector<std::string> names;
            for (const auto& e : fs::recursive_directory_iterator(folder)) {
                names.push_back(fs::relative(e.path(), folder));
            }
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::string want = dir + "/original", got = dir + "/saved/again";
        // The listings are taken relative to each output folder, so the two can be compared
        // although the folders have different names.
        EXPECT_EQ(files(got), files(want));
        Npz::Reader got_file(got + "/frames.npz"), want_file(want + "/frames.npz");
        ASSERT_EQ(got_file.names(), want_file.names());
        for (const auto& name : want_file.names()) {
            // The metadata differ by design, since the output folder and command line are others;
            // the two fields that matter are checked separately below.
            if (name == "metadata") continue;
            EXPECT_TRUE(got_file.read(name).bytes == want_file.read(name).bytes) << name;
        }
        const auto meta = got_file.read("metadata").values<std::uint8_t>();
        const Configuration recorded = parse_json(std::string(meta.begin(), meta.end()));
        EXPECT_EQ(recorded["output"].asString(), "again");
        EXPECT_EQ(recorded["run"]["threads"].asInt(), 2);
    }
}

// Input files a job names are taken in the job file's folder, like its
// imports, from any working directory; an absolute name is kept; outputs go to
// the output folder, relative to the working directory.
TEST_F(AppTest, InputFilesAreTakenInTheJobsFolder)
{
    fs::create_directories(work.path() + "/jobs/data");
    fs::create_directories(work.path() + "/elsewhere");
    // A second copy of the responses below jobs/data. Jobs there use the name
    // data/responses.json.gz, which does not exist in the work folder, so a lookup from the wrong
    // folder would fail.
    write_responses(work.path() + "/jobs/data/responses.json.gz", 5 * units::mm);
    {
        // One depo per event in the middle of the face.
        Npz::Writer depos(work.path() + "/jobs/data/depos.npz");
        for (int event = 0; event < 2; ++event) {
            // Column 1 is the charge: -5000 in event 0 and -10000 in event 1, so the two events
            // are not alike.
            depos.add("depos_" + std::to_string(event),
                      std::vector<double>{0.0, -5000.0 * (event + 1), 60.0, 0.0, 0.0, 1.0, 1.0}, {1, 7});
        }
        depos.close();
    }
    Configuration src;
    src["filename"] = "data/depos.npz";
    job["components"].append(component("NpzDepoSource", "", src));
    job["pipeline"][0] = "NpzDepoSource";
    for (auto& c : job["components"]) {
        if (c["type"] == "PlaneImpactResponse") c["data"]["filename"] = "data/responses.json.gz";
    }
    write_file(work.path() + "/jobs/job.json", to_json(job));
    // A Jsonnet job importing the JSON one, from its own folder.
    write_file(work.path() + "/jobs/job.jsonnet", "import 'job.json'");

    struct Case {
        const char* what;
        std::string workdir;
        std::string job_file;
    };
    const std::vector<Case> cases{
        {"from the job's folder", work.path() + "/jobs", "job.json"},
        {"from its parent", work.path(), "jobs/job.json"},
        {"from another folder", work.path() + "/elsewhere", "../jobs/job.jsonnet"},
        {"by its absolute name", "/", work.path() + "/jobs/job.json"},
    };
    std::vector<std::vector<float>> first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The distance of c from the start of the vector is its index, giving out-0 to out-3. It
        // needs the loop to go by reference; a copy would have an unrelated address.
        const std::string out = work.path() + "/elsewhere/out-" + std::to_string(&c - cases.data());
        const AppRun r = run_app({"-c", c.job_file, "-o", out, "--diagnostics", "none"}, c.workdir, capture.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const auto frames = read_frames(out + "/frames.npz");
        ASSERT_EQ(frames.size(), 2u);
        // The run from the job's own folder sets the standard, and the other three must give the
        // same frames to the bit.
        if (first.empty()) first = frames;
        EXPECT_TRUE(frames == first);
    }

    // Absolute names are kept; a missing file is named as it was looked for.
    entry(job, "NpzDepoSource")["data"]["filename"] = work.path() + "/jobs/data/depos.npz";
    write_file(work.path() + "/jobs/absolute.json", to_json(job));
    const AppRun absolute = run_app({"-c", "jobs/absolute.json", "-o", "abs", "-n", "1"}, work.path(), capture.path());
    ASSERT_EQ(absolute.status, 0) << absolute.err;
    // The file is in jobs/data, so this name, taken in the job's folder, points to jobs/depos.npz,
    // which does not exist. The message must show that full path and not the bare name.
    entry(job, "NpzDepoSource")["data"]["filename"] = "depos.npz";
    write_file(work.path() + "/jobs/missing.json", to_json(job));
    const AppRun missing = run_app({"-c", "jobs/missing.json", "-o", "x"}, work.path(), capture.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find(fs::canonical(work.path()).string() + "/jobs/depos.npz"), std::string::npos)
        << missing.err;
}

// TARVEL_FFT_WISDOM for the apps a test starts, restored when it ends.
class WisdomFileOfTheApp {
public:
    explicit WisdomFileOfTheApp(const std::string& path)
    {
        // Copied into a string at once, because the setenv that follows may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv("TARVEL_FFT_WISDOM")) m_old = old;
        ::setenv("TARVEL_FFT_WISDOM", path.c_str(), 1);
    }
    ~WisdomFileOfTheApp()
    {
        // Puts back the old value, or removes the variable if there was none. It is done in a
        // destructor so that a failed assertion that leaves the test early cannot leak the setting
        // into later tests.
        if (m_old) ::setenv("TARVEL_FFT_WISDOM", m_old->c_str(), 1);
        else ::unsetenv("TARVEL_FFT_WISDOM");
    }

private:
    // Empty when the variable was not set at the start, which is kept apart from a variable set to
    // an empty string.
    std::optional<std::string> m_old;
};

// Shards run at other thread counts merge where the thread count does not
// decide the frames (no fluctuation, or per-event deviates), and are refused
// with the fixed deviates, whose values depend on it, and with plans from a
// wisdom file.
TEST_F(AppTest, MergeComparesTheThreadCountOnlyWhereItDecidesTheFrames)
{
    struct Case {
        const char* what;
        std::function<void(Configuration&)> edit;
        bool merges;
        bool wisdom = false;  // measured plans differ from one thread count to the next
    };
    const auto per_event = [](Configuration& sim) { sim["deviates"] = "per-event"; };
    const std::vector<Case> cases{
        {"per-event deviates", per_event, true},
        {"no fluctuation", [](Configuration& sim) { sim["fluctuate"] = false; }, true},
        {"fixed deviates, the default", [](Configuration&) {}, false},
        {"fixed deviates, given", [](Configuration& sim) { sim["deviates"] = "fixed"; }, false},
        {"per-event deviates, plans from a wisdom file", per_event, false, true},
    };
    // Makes a valid wisdom file at the path which the last row uses. Its small shape keeps the
    // measuring short; what the row needs is that the runs record a file.
    ASSERT_EQ(run_app({"wisdom", "--shape", "8x8", "-t", "1", "-o", "wisdom"}, work.path(), capture.path()).status, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An optional lets a single row set the variable. It is destroyed at the end of the round,
        // so the old value is back before the next one.
        std::optional<WisdomFileOfTheApp> wisdom;
        if (c.wisdom) wisdom.emplace(work.path() + "/wisdom");
        Configuration edited = job;
        c.edit(entry(edited, "DuvIdorivDepoTransform")["data"]);
        write_file(work.path() + "/job.json", to_json(edited));
        // Event 0 at one thread and event 1 at two, so the shards fit together in everything but
        // the thread count.
        for (const auto& [dir, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
                 {"a", {"-n", "1", "-t", "1"}}, {"b", {"--skip", "1", "-n", "1", "-t", "2"}}}) {
            std::vector<std::string> all{"-c", "job.json", "-o", dir, "--diagnostics", "none"};
            all.insert(all.end(), args.begin(), args.end());
            ASSERT_EQ(run_app(all, work.path(), capture.path()).status, 0);
        }
        // Removes the result of the previous round, so the checks below cannot read an old merged
        // file.
        fs::remove(work.path() + "/merged.npz");
        const AppRun r = run_app({"merge", "merged.npz", "a/frames.npz", "b/frames.npz"}, work.path(), capture.path());
        if (!c.merges) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("their metadata differ at run.threads (1 and 2)"), std::string::npos) << r.err;
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        Npz::Reader merged(work.path() + "/merged.npz");
        const auto meta = merged.read("metadata").values<std::uint8_t>();
        const Configuration run = parse_json(std::string(meta.begin(), meta.end()))["run"];
        // A single value would be wrong for one of the shards, so the merged record has none and
        // the count is kept with each shard.
        EXPECT_FALSE(run.isMember("threads")) << "the shards ran at two thread counts";
        EXPECT_EQ(run["shards"][1]["threads"].asInt(), 2);
    }
}

// The shapes a job's log names as missing from its wisdom file, as `tarvel wisdom` takes them.
std::vector<std::string> missing_shapes(const std::string& log)
{
    // Looks for the command which the log suggests and splits the rest of that line at the spaces.
    // A log without the phrase gives an empty list, which the test reads as no shape missing.
    const std::string lead = "to add them: tarvel wisdom ";
    const auto at = log.find(lead);
    if (at == std::string::npos) return {};
    std::istringstream words(log.substr(at + lead.size(), log.find('\n', at) - at - lead.size()));
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    return args;
}

// `tarvel wisdom` measures the shapes a job's log names into the file; the
// job then plans from it, records it, and gives the same frames from it every
// time, within rounding of the estimated plans' frames.
TEST_F(AppTest, WisdomFileMadeForTheJobsShapesIsWhatItPlansFrom)
{
    // The folder cache does not exist yet, so the first job finds no file, and the wisdom command
    // has to make the folder as well.
    const std::string file = work.path() + "/cache/fftw-wisdom";
    WisdomFileOfTheApp wisdom(file);
    // Gives the log together with the wisdom file recorded in the metadata, null if there was
    // none, so each stage below can check what was said against what was recorded.
    const auto job_run = [&](const std::string& out) {
        const AppRun r = run({"-o", out, "-t", "2", "--diagnostics", "none"});
        EXPECT_EQ(r.status, 0) << r.err;
        Npz::Reader reader(work.path() + "/" + out + "/frames.npz");
        const auto meta = reader.read("metadata").values<std::uint8_t>();
        return std::make_pair(r.err, parse_json(std::string(meta.begin(), meta.end()))["run"]["fft_wisdom"]);
    };
    const auto [none_log, none] = job_run("none");
    EXPECT_TRUE(none.isNull()) << none;
    EXPECT_NE(none_log.find("FFT plans estimated: no wisdom file at " + file), std::string::npos) << none_log;

    // Without -o the command writes to the file named by TARVEL_FFT_WISDOM. 8x8 is not a shape of
    // the job, so the file exists but lacks what the job needs, and the log must name it.
    ASSERT_EQ(run_app({"wisdom", "--shape", "8x8", "-t", "1"}, work.path(), capture.path()).status, 0);
    const auto [partial_log, partial] = job_run("partial");
    EXPECT_EQ(partial.asString(), file);
    std::vector<std::string> measure{"wisdom"};
    for (const auto& arg : missing_shapes(partial_log)) measure.push_back(arg);
    // The word wisdom and four words taken from the log. Another count would mean the suggestion
    // was not found or names a different set of shapes.
    ASSERT_EQ(measure.size(), 5u) << partial_log;
    const AppRun measured = run_app(measure, work.path(), capture.path());
    ASSERT_EQ(measured.status, 0) << measured.err;
    EXPECT_NE(measured.err.find("wisdom written to " + file), std::string::npos) << measured.err;

    const auto [full_log, full] = job_run("full");
    EXPECT_EQ(full.asString(), file);
    EXPECT_TRUE(missing_shapes(full_log).empty()) << full_log;
    job_run("again");
    const auto estimated = read_frames(work.path() + "/none/frames.npz");
    const auto planned = read_frames(work.path() + "/full/frames.npz");
    EXPECT_TRUE(read_frames(work.path() + "/again/frames.npz") == planned);
    ASSERT_EQ(planned.size(), estimated.size());
    for (std::size_t f = 0; f < planned.size(); ++f) {
        // The sample largest in magnitude, compared by absolute value since induction signals go
        // negative. The tolerance is 1e-5 of it with no relative part, because other plans round
        // differently.
        const float peak = *std::max_element(estimated[f].begin(), estimated[f].end(),
                                             [](float a, float b) { return std::abs(a) < std::abs(b); });
        EXPECT_TRUE(tarvel_test::all_close(planned[f], estimated[f], 0.0, 1e-5 * std::abs(peak))) << "frame " << f;
    }
}

// Covers three kinds of refusal: a bad --shape or thread count, an output path that runs through a
// plain file, and an existing file that is not readable as wisdom. The last must not be
// overwritten, which is checked after the loop.
TEST_F(AppTest, WisdomCommandRefusesBadRequests)
{
    write_file(work.path() + "/plain-file", "");
    write_file(work.path() + "/damaged", "(fftw-3.3 fftwf_wisdom #x1 (broken");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"wisdom"}, "--shape is required"},
        {{"wisdom", "--shape", "1280"}, "--shape 1280: must be WIRESxTICKS"},
        {{"wisdom", "--shape", "0x64"}, "--shape 0x64: must be WIRESxTICKS, two whole numbers from 1, got \"0\""},
        {{"wisdom", "--shape", "8xeight"}, "got \"eight\""},
        {{"wisdom", "--shape", "8x8", "-t", "0"}, "--threads"},
        {{"wisdom", "--shape", "8x8", "-o", "plain-file/w"}, "cannot write the FFT wisdom file plain-file/w"},
        {{"wisdom", "--shape", "8x8", "-o", "damaged"}, "the wisdom file damaged cannot be read as FFTW wisdom"},
    };
    for (const auto& c : cases) {
        const AppRun r = run_app(c.args, work.path(), capture.path());
        EXPECT_NE(r.status, 0) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(slurp(work.path() + "/damaged"), "(fftw-3.3 fftwf_wisdom #x1 (broken") << "a refused file is left alone";
}

// Help and version on standard output with exit code 0; the help names merge.
TEST_F(AppTest, HelpAndVersionGoToStandardOutput)
{
    struct Case {
        std::vector<std::string> args;
        std::string fragment;
    };
    // The empty fragment for --version matches whatever is printed, as the version text is not
    // fixed here. The later check that the output is not empty gives that row its meaning.
    const std::vector<Case> cases{
        {{"--help"}, "tarvel merge OUT.npz IN.npz..."},
        {{"--help"}, "taken in the job"},
        {{"--version"}, ""},
        {{"merge", "--help"}, "usage: tarvel merge OUT.npz IN.npz..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const AppRun r = run_app(c.args, work.path(), capture.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(c.fragment), std::string::npos) << r.out;
        EXPECT_FALSE(r.out.empty());
    }
    const AppRun usage = run_app({"merge"}, work.path(), capture.path());
    // Wrong usage ends with 2, while a merge refused because of its files ends with 1, so a script
    // can tell them apart.
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("usage: tarvel merge"), std::string::npos) << usage.err;
}

// The job's anode written by --dump-wires and read back by a job naming the file
// beside it, relatively: the same frames to the last bit.
TEST_F(AppTest, AnodeFromItsDumpedWiresGivesTheSameFrames)
{
    // Made beforehand because the app does not create folders for this file, as the test after
    // this one checks.
    fs::create_directories(work.path() + "/jobs");
    const AppRun dump = run({"--dump-wires", "jobs/wires.json.gz"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_TRUE(fs::exists(work.path() + "/jobs/wires.json.gz"));
    EXPECT_FALSE(fs::exists(work.path() + "/frames.npz")) << "no events are run";

    const std::vector<std::string> common{"-t", "2", "-n", "2", "--diagnostics", "none"};
    std::vector<std::string> args = common;
    args.insert(args.end(), {"-o", "configured"});
    ASSERT_EQ(run(args).status, 0);

    Configuration wired = job;
    Configuration& anode = entry(wired, "AnodePlane")["data"];
    // Clears the settings before the file is named, so the geometry can come from the wires file
    // alone.
    anode = Configuration();
    anode["wires"] = "wires.json.gz";
    for (auto& c : wired["components"]) {
        // The job file now lies in jobs, and relative input names are taken from there, so the
        // responses are named by their full path.
        if (c["type"] == "PlaneImpactResponse") c["data"]["filename"] = work.path() + "/" + responses_file;
    }
    args = common;
    args.insert(args.end(), {"-o", "from_file"});
    const AppRun r = run(args, to_json(wired), "jobs/wired.json");
    ASSERT_EQ(r.status, 0) << r.err;

    Npz::Reader a(work.path() + "/configured/frames.npz"), b(work.path() + "/from_file/frames.npz");
    ASSERT_EQ(a.names(), b.names());
    for (const auto& name : a.names()) {
        if (name == "metadata") continue;
        EXPECT_EQ(a.read(name).bytes, b.read(name).bytes) << name;
    }
}

// Three ways to fail: a missing folder, a path that is itself a folder, and a combination with
// --dump-config, which the command line does not accept.
TEST_F(AppTest, DumpWiresRefusesAFileItCannotMake)
{
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--dump-wires", "missing/wires.json"},
         "--dump-wires: cannot open \"missing/wires.json\" for writing: there is no folder \"missing\""},
        {{"--dump-wires", "."}, "--dump-wires: cannot open \".\" for writing: it is a folder"},
        {{"--dump-wires", "w.json", "--dump-config"}, "excludes"},
    };
    for (const auto& c : cases) {
        const AppRun r = run(c.args);
        EXPECT_NE(r.status, 0) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// Two anodes side by side as one AnodeSet, which the drifter, the simulation,
// noise, digitiser and sink name: the frame holds both anodes' channels, the
// sink's face map counts the set's faces, and charge reaches both.
TEST_F(AppTest, AnodeSetOfTwoAnodesRunsTheWholePipeline)
{
    Configuration& comps = job["components"];
    Configuration second = entry(job, "AnodePlane")["data"];
    second["ident"] = 1;
    Configuration& face = second["faces"][0];
    // The box of the first anode moved by 200 mm along the second axis, so the two volumes do not
    // overlap. The second track, at 180 to 220, lies in this one.
    face["sensitive"] = array({array({0.0, 150.0, -50.0}), array({100.0, 250.0, 50.0})});
    face["planes"][0]["channel_start"] = 1000;
    comps.insert(2, component("AnodePlane", "second", second));
    Configuration set;
    set["anodes"] = array({"AnodePlane:anode", "AnodePlane:second"});
    // Placed after both anodes in the list, at index 3, as it refers to them by name.
    comps.insert(3, component("AnodeSet", "all", set));

    Configuration track;
    track["start"] = array({60.0, 180.0, -20.0});
    track["end"] = array({80.0, 220.0, 15.0});
    entry(job, "TrackDepos")["data"]["tracks"].append(track);
    Configuration noise, adc;
    noise["rng"] = "Random:rng";
    comps.insert(comps.size() - 1, component("AddNoise", "noise", noise));
    comps.insert(comps.size() - 1, component("Digitizer", "adc", adc));
    job["pipeline"].insert(job["pipeline"].size() - 1, "AddNoise:noise");
    job["pipeline"].insert(job["pipeline"].size() - 1, "Digitizer:adc");
    // The noise and the digitiser were given no anode above; they get the set here together with
    // the nodes that named the single anode.
    for (const char* type : {"Drifter", "DuvIdorivDepoTransform", "AddNoise", "Digitizer", "NpzFrameSink"}) {
        entry(job, type)["data"]["anode"] = "AnodeSet:all";
    }
    // Asks for the truth arrays, whose channels are used at the end to show that charge reached
    // both anodes. Noise is on, so non-zero samples would not prove it.
    entry(job, "DuvIdorivDepoTransform")["data"]["truth"] = true;

    const AppRun r = run({"-n", "1", "-o", "out", "-t", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    Npz::Reader frames(work.path() + "/out/frames.npz");
    const auto channels = frames.read("channels_0").values<std::int32_t>();
    const auto face_of = frames.read("channel_face").values<std::int32_t>();
    // 76 channels from each anode, numbered 0 to 75 and 1000 to 1075.
    ASSERT_EQ(channels.size(), 2u * 76);
    EXPECT_TRUE(std::is_sorted(channels.begin(), channels.end()));
    for (std::size_t row = 0; row < channels.size(); ++row) {
        EXPECT_EQ(face_of[row], channels[row] >= 1000 ? 1 : 0) << "channel " << channels[row];
    }
    std::set<int> anodes_reached;
    // Inserts 0 or 1 according to the anode of the channel, so the set equals {0, 1} only if both
    // were reached.
    for (int ch : frames.read("truth_channel_0").values<std::int32_t>()) anodes_reached.insert(ch >= 1000);
    EXPECT_EQ(anodes_reached, (std::set<int>{0, 1}));
}

}  // namespace

// Per frame name, each channel's row of the frames file.
std::map<std::string, std::map<int, std::vector<float>>> frame_rows(const std::string& path)
{
    // Keys the samples by channel, which allows frames with different sets of channels to be
    // compared, as the merged and the single frames below have.
    Npz::Reader reader(path);
    std::map<std::string, std::map<int, std::vector<float>>> rows;
    for (const auto& name : frame_names(path)) {
        const auto channels = reader.read("channels_" + name.substr(6)).values<std::int32_t>();
        const auto samples = reader.read(name).values<float>();
        // The rows lie one after another, so row r covers the samples from r * nticks up to (r +
        // 1) * nticks.
        const std::size_t nticks = samples.size() / channels.size();
        for (std::size_t r = 0; r < channels.size(); ++r) {
            rows[name][channels[r]].assign(samples.begin() + r * nticks, samples.begin() + (r + 1) * nticks);
        }
    }
    return rows;
}

// The traces the progress line of an event counts.
int traces_of_event(const std::string& log, int event)
{
    // Picks the number before "traces" from the progress line of the event; "12 depos, 34 traces"
    // gives 34. Excluding line breaks in the pattern keeps it from running on into the line of
    // another event. Without such a line the result is -1.
    std::smatch m;
    const std::regex line("\\] event " + std::to_string(event) + " [^\n]*: [0-9]+ depos, ([0-9]+) traces");
    return std::regex_search(log, m, line) ? std::stoi(m[1]) : -1;
}

// The merged frame holds, channel by channel, the frames of the jobs of one
// anode each, bit for bit. Naming no anode, the sink writes the channels the
// simulations gave traces of: those with signal.
TEST_F(AppTest, BranchesMergeTheFramesOfSingleAnodeJobs)
{
    job = two_anode_job(responses_file);
    const AppRun both = run({"-o", "both", "-t", "2", "-n", "2"});
    ASSERT_EQ(both.status, 0) << both.err;
    std::map<std::string, std::map<int, std::vector<float>>> separate;
    int traces = 0;
    for (const std::string anode : {"anode", "second"}) {
        Configuration single = two_anode_job(responses_file);
        single["pipeline"][2] = anode == "anode" ? "DuvIdorivDepoTransform:first" : "DuvIdorivDepoTransform:second";
        // With an anode named, the sink writes the silent channels too. The single frames
        // therefore hold all 76 rows and can show what the merged frame left out.
        entry(single, "NpzFrameSink")["data"]["anode"] = "AnodePlane:" + anode;
        const AppRun r = run({"-o", anode, "-t", "2", "-n", "2"}, to_json(single));
        ASSERT_EQ(r.status, 0) << r.err;
        traces += traces_of_event(r.err, 0);
        for (auto& [name, rows] : frame_rows(work.path() + "/" + anode + "/frames.npz")) {
            for (auto& [channel, row] : rows) {
                // emplace gives false if the channel is already there, which would mean that the
                // two anodes share a channel number and the comparison is ambiguous.
                ASSERT_TRUE(separate[name].emplace(channel, std::move(row)).second) << "channel " << channel;
            }
        }
    }
    const auto merged = frame_rows(work.path() + "/both/frames.npz");
    ASSERT_EQ(merged.size(), 2u);
    for (const auto& [name, rows] : separate) {
        SCOPED_TRACE(name);
        ASSERT_EQ(rows.size(), 2u * 76) << "the channels of both anodes";
        ASSERT_TRUE(merged.count(name));
        std::set<int> anodes_hit;
        for (const auto& [channel, row] : rows) {
            const auto it = merged.at(name).find(channel);
            const bool silent = std::all_of(row.begin(), row.end(), [](float v) { return v == 0; });
            // A channel may be absent from the merged frame, but only if its row in the single
            // frame is zero throughout.
            if (it == merged.at(name).end()) {
                EXPECT_TRUE(silent) << "channel " << channel << " with signal left out";
                continue;
            }
            EXPECT_TRUE(it->second == row) << "channel " << channel;
            // Channels 0 to 75 give 0 and channels 100 to 175 give 1, so the set collects the
            // anodes whose signal arrived in the merged frame.
            if (!silent) anodes_hit.insert(channel / 100);
        }
        EXPECT_EQ(anodes_hit, (std::set<int>{0, 1})) << "signal from both anodes";
        for (const auto& item : merged.at(name)) EXPECT_TRUE(rows.count(item.first)) << "channel " << item.first;
    }
    EXPECT_GT(traces, 0);
    EXPECT_EQ(traces_of_event(both.err, 0), traces) << "the progress line counts the merged frame's traces";
}

// Checked before any event, and by the merge at the first.
TEST_F(AppTest, BadBranchesAreRefusedNamingWhatIsWrong)
{
    // Builds a job whose pipeline[2] is the given JSON, with a spare drifter, source and digitiser
    // at hand for wrong branches to name. The optional edit runs last, so it sees the finished
    // pipeline and may move entries of it.
    auto with = [&](const std::string& branches, const std::function<void(Configuration&)>& edit = {}) {
        Configuration j = two_anode_job(responses_file);
        j["components"].insert(j["components"].size() - 1, component("Drifter", "other", entry(j, "Drifter")["data"]));
        j["components"].insert(j["components"].size() - 1, component("TrackDepos", "other"));
        Configuration adc;
        adc["anode"] = "AnodePlane:anode";
        j["components"].insert(j["components"].size() - 1, component("Digitizer", "adc", adc));
        j["pipeline"][2] = parse_json(branches);
        if (edit) edit(j);
        return to_json(j);
    };
    const std::string first = R"("DuvIdorivDepoTransform:first")", second = R"("DuvIdorivDepoTransform:second")";
    // The correct pair of branches. Cases that use it put the fault elsewhere, in the settings of
    // a component or in another place of the pipeline.
    const std::string both = "{\"branches\": [[" + first + "], [" + second + "]]}";
    const struct {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"one branch", with("{\"branches\": [[" + first + "]]}"),
         "job key \"pipeline[2].branches\" must be an array of at least two branches"},
        {"branches without their key", with("[[" + first + "], [" + second + "]]"),
         "job key \"pipeline[2]\" is an array: branches are written {\"branches\": [[...], ...]}"},
        {"an empty branch", with("{\"branches\": [[" + first + "], []]}"),
         "job key \"pipeline[2].branches[1]\" must be a non-empty array of \"type:name\" strings, got: []"},
        {"nested branches", with("{\"branches\": [[" + first + "], [" + both + "]]}"),
         "job key \"pipeline[2].branches[1][0]\" must be a \"type:name\" string (branches do not nest)"},
        {"a misspelt key", with("{\"branch\": [[" + first + "], [" + second + "]]}"),
         "unknown key \"branch\" in pipeline[2], did you mean \"branches\"?"},
        {"an unknown name", with("{\"branches\": [[" + first + "], [\"DuvIdorivDepoTransform:third\"]]}"),
         "names the component \"DuvIdorivDepoTransform:third\" (at pipeline[2].branches[1][0]), which is not "
         "among \"components\""},
        {"a node in two branches", with("{\"branches\": [[" + first + "], [" + first + "]]}"),
         "names the component DuvIdorivDepoTransform:first twice (at pipeline[2].branches[0][0] and "
         "pipeline[2].branches[1][0]): its state would be shared"},
        {"a node in a branch and outside", with("{\"branches\": [[" + first + "], [\"Drifter\", " + second + "]]}"),
         "names the component Drifter twice (at pipeline[1] and pipeline[2].branches[1][0])"},
        {"branches as the sink",
         with(both, [&](Configuration& j) { j["pipeline"][3] = j["pipeline"][2]; j["pipeline"][2] = "Drifter:other"; }),
         "job key \"pipeline[3]\" must be the sink node, not branches"},
        {"a source in a branch", with("{\"branches\": [[" + first + "], [\"TrackDepos:other\"]]}"),
         "pipeline[2] branch 1 (TrackDepos:other): TrackDepos:other must be a function node"},
        {"a branch taking the wrong data", with("{\"branches\": [[" + first + "], [\"Digitizer:adc\"]]}"),
         "pipeline: Drifter gives Tarvel::IDepoSet but Digitizer:adc takes Tarvel::IFrame"},
        {"a branch giving no frame", with("{\"branches\": [[" + first + "], [\"Drifter:other\"]]}"),
         "pipeline: branch 1 (Drifter:other) ends in Drifter:other, which gives Tarvel::IDepoSet; a branch must "
         "give frames"},
        {"a node after the branches taking no frame",
         with(both, [&](Configuration& j) { j["pipeline"].insert(3, "Drifter:other"); }),
         "pipeline: the merge of the branches of pipeline[2] gives Tarvel::IFrame but Drifter:other takes "
         "Tarvel::IDepoSet"},
        {"one anode in two branches",
         with(both,
              [](Configuration& j) { named(j, "DuvIdorivDepoTransform:first")["anode"] = "AnodePlane:second"; }),
         "pipeline[2]: branch 0 (DuvIdorivDepoTransform:first) reads the anode AnodePlane:second and branch 1 "
         "(DuvIdorivDepoTransform:second) the anode AnodePlane:second, which share channel 100 (and 75 more); "
         "every channel must belong to one branch"},
        {"anodes sharing channels",
         with(both,
              [](Configuration& j) { named(j, "AnodePlane:second")["faces"][0]["planes"][0]["channel_start"] = 50; }),
         "branch 0 (DuvIdorivDepoTransform:first) reads the anode AnodePlane:anode and branch 1 "
         "(DuvIdorivDepoTransform:second) the anode AnodePlane:second, which share channel 50 (and 25 more)"},
        // Refused by the fan-in, at the first event.
        {"frames in ADC counts from one branch",
         with("{\"branches\": [[" + first + ", \"Digitizer:adc\"], [" + second + "]]}"),
         "event 0: merging the frames of the branches: the frame of branch 0 (DuvIdorivDepoTransform:first, "
         "Digitizer:adc) carries the mask \"digitized\" and that of branch 1 (DuvIdorivDepoTransform:second) does not"},
        {"frames of differing idents",
         with(both,
              [](Configuration& j) {
                  // The first simulation names frames by event and gives 0; this one counts from
                  // 5. Both settings are valid alone, so the mismatch shows when the frames of
                  // event 0 meet.
                  Configuration& sim = named(j, "DuvIdorivDepoTransform:second");
                  sim["first_frame_number"] = 5;
                  sim["frame_idents"] = "count";
              }),
         "event 0: merging the frames of the branches: branch 0 (DuvIdorivDepoTransform:first) gives a frame of "
         "ident 0 and branch 1 (DuvIdorivDepoTransform:second) one of ident 5"},
        {"readout windows that differ",
         with(both,
              [](Configuration& j) { named(j, "DuvIdorivDepoTransform:second")["readout_time"] = 50 * units::us; }),
         "pipeline[2]: branch 0 (DuvIdorivDepoTransform:first) reads out 200 ticks and branch 1 "
         "(DuvIdorivDepoTransform:second) 100; the branches' simulations must share one readout window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One event is allowed because some faults can be seen only when frames are merged. For
        // those the expected message begins with "event 0".
        const AppRun r = run({"-n", "1"}, c.text);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << " in\n" << r.err;
        EXPECT_EQ(tarvel_test::count_of(r.err, "tarvel: error: "), 1u) << r.err;
        EXPECT_EQ(r.err.find("Throw location"), std::string::npos) << r.err;
    }
}

// The job library writes branches from lists of components.
TEST_F(AppTest, JobLibraryWritesBranches)
{
    // Builds the Jsonnet job around the text of the second branch, so the good and the bad case
    // differ in nothing else.
    const auto library_job = [](const std::string& second_branch) {
        return R"(
local tv = import 'tarvel.libsonnet';
local src = tv.component('TrackDepos', 'src');
local d0 = tv.component('Drifter', 'd0', { anode: 'AnodePlane:a' });
local d1 = tv.component('Drifter', 'd1', { anode: 'AnodePlane:a' });
local sink = tv.component('NpzFrameSink', 'sink');
tv.job(['TarvelGen'], [src, d0, d1, sink], [src, tv.branches([[d0], )" + second_branch + "]), sink])\n";
    };
    // The dump is enough to see what the library wrote. It succeeds although the drifters name an
    // anode the job does not have and the branches give no frames, as no component is made for it.
    const AppRun lib = run({"--dump-config"}, library_job("[d1]"), "job.jsonnet");
    ASSERT_EQ(lib.status, 0) << lib.err;
    EXPECT_EQ(parse_json(lib.out)["pipeline"],
              parse_json(R"(["TrackDepos:src", {"branches": [["Drifter:d0"], ["Drifter:d1"]]}, "NpzFrameSink:sink"])"));
    // d0 stands in both branches here. The dump refuses this too, so the check of repeated names
    // does not wait for a run.
    const AppRun twice = run({"--dump-config"}, library_job("[d1, d0]"), "job.jsonnet");
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("names the component Drifter:d0 twice"), std::string::npos) << twice.err;
}
