// NpzFrameSink: dense frame arrays, ADC and zero-suppressed frames, the
// anode's channel maps, the temporary file name until the stream is complete,
// one writer per file, and what cannot be written.
#include "Tarvel/Exceptions.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/Gen/Digitizer.h"
#include "Tarvel/Gen/Npz.h"
#include "Tarvel/Gen/NpzFrameSink.h"
#include "Tarvel/PluginManager.h"
#include "Tarvel/SimpleFrame.h"
#include "Tarvel/SimpleTrace.h"

#include "LogCapture.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

using namespace Tarvel;
using tarvel_test::TempDir;
namespace fs = std::filesystem;

namespace {

// Channels 0-2 and 3-5 on face 0's planes; face 1 reads 6-8 on its first plane
// and shares 3-5 with face 0 on its second.
const char* anode_config = R"({
  "faces": [
    {"sensitive": [[0, -50, -50], [100, 50, 50]], "response_plane": 10,
     "planes": [{"pitch": 5, "nwires": 3, "x": 3}, {"pitch": 5, "nwires": 3, "x": 0}]},
    {"sensitive": [[-100, -50, -50], [-20, 50, 50]], "response_plane": -10,
     "planes": [{"pitch": 5, "nwires": 3, "x": -3, "channel_start": 6},
                {"pitch": 5, "nwires": 3, "x": 0, "channel_start": 3}]}
  ]})";

// Each test gets a new fixture and so an empty folder, but the sinks made within one test share a
// single path. A later sink replaces the file of an earlier one, so a test must read what it needs
// before it makes the next sink.
class NpzFrameSinkTest : public ::testing::Test {
protected:
    // Runs once for the suite. The plugin is added before the lookup that asks for its AnodePlane,
    // and the configured instance stays registered as "AnodePlane:sink-test", the name the sink
    // configurations below refer to.
    static void SetUpTestSuite()
    {
        PluginManager::instance().add("TarvelGen");
        Factory::lookup<IConfigurable>("AnodePlane", "sink-test")->configure(parse_json(anode_config));
    }

    // Takes the configuration by value, so setting the file name does not alter the caller's copy.
    // Any "filename" the caller gave is overwritten; tests of the file name itself configure a
    // sink directly. What configure() throws passes through to the test.
    std::shared_ptr<NpzFrameSink> make(Configuration cfg)
    {
        cfg["filename"] = path;
        auto sink = std::make_shared<NpzFrameSink>();
        sink->configure(cfg);
        return sink;
    }

    /// Channel 4 gets a trace from each face, overlapping at ticks 3 and 4;
    /// channel 8's trace starts one tick before the frame.
    static IFrame::pointer frame(int ident)
    {
        // Summed by channel and tick, channel 4 holds 1 at tick 2, 2 + 10 = 12 at tick 3 and 3 +
        // 20 = 23 at tick 4. Channel 8 loses its 7 at tick -1 and keeps 8 at tick 0. The furthest
        // trace ends after tick 4, so the frame spans 5 ticks. The traces are deliberately not in
        // channel order.
        ITrace::vector traces = {
            std::make_shared<SimpleTrace>(4, 2, ITrace::ChargeSequence{1, 2, 3}),
            std::make_shared<SimpleTrace>(0, 0, ITrace::ChargeSequence{5}),
            std::make_shared<SimpleTrace>(8, -1, ITrace::ChargeSequence{7, 8}),
            std::make_shared<SimpleTrace>(4, 3, ITrace::ChargeSequence{10, 20}),
        };
        return std::make_shared<SimpleFrame>(ident, 1500.0, traces, 500.0);
    }

    // Members are initialised in the order they are declared, and path is built from dir, so dir
    // must stay first.
    TempDir dir;
    const std::string path = dir.path() + "/frames.npz";
};

TEST_F(NpzFrameSinkTest, DenseFrameSumsTracesOfOneChannel)
{
    // The same frame is written three ways. With "nticks" 4 the last column goes, and with it the
    // 23 of channel 4. With an anode there is one row for each of its channels, so those without a
    // trace become rows of zeros. Rows stand in increasing channel number, whatever the order of
    // the traces.
    const struct {
        const char* what;
        const char* config;
        std::vector<int> channels;
        std::size_t nticks;
        std::vector<float> dense;
    } cases[] = {
        {"channels of the traces", "{}", {0, 4, 8}, 5,
         {5, 0, 0, 0, 0,   //
          0, 0, 1, 12, 23,  //
          8, 0, 0, 0, 0}},
        {"fixed readout length", R"({"nticks": 4})", {0, 4, 8}, 4,
         {5, 0, 0, 0,  //
          0, 0, 1, 12,  //
          8, 0, 0, 0}},
        {"every channel of the anode", R"({"anode": "AnodePlane:sink-test"})",
         {0, 1, 2, 3, 4, 5, 6, 7, 8}, 5,
         {5, 0, 0, 0, 0,   //
          0, 0, 0, 0, 0,   //
          0, 0, 0, 0, 0,   //
          0, 0, 0, 0, 0,   //
          0, 0, 1, 12, 23,  //
          0, 0, 0, 0, 0,   //
          0, 0, 0, 0, 0,   //
          0, 0, 0, 0, 0,   //
          8, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The sink of the previous round has finished its file by now, so the path can be written
        // again.
        auto sink = make(parse_json(c.config));
        EXPECT_TRUE((*sink)(frame(3)));
        // A null frame ends the stream. Only after it does the file carry its final name, so the
        // reader below must come later.
        EXPECT_TRUE((*sink)(nullptr));

        Npz::Reader r(path);
        const Npz::Array f = r.read("frame_3");
        EXPECT_EQ(f.dtype, Npz::DType::f4);
        EXPECT_EQ(f.shape, (std::vector<std::size_t>{c.channels.size(), c.nticks}));
        EXPECT_EQ(f.values<float>(), c.dense);
        EXPECT_EQ(r.read("channels_3").values<std::int32_t>(), c.channels);
        // The start time and the tick are those given to the frame, 1500 and 500; the third value
        // is 0 here.
        EXPECT_EQ(r.read("tickinfo_3").values<double>(), (std::vector<double>{1500, 500, 0}));
    }
}

// Two frames are sent, yet the channel maps and the metadata must appear once and without a frame
// number. The stream is ended by finalize() instead of a null frame, which must complete the file
// just as well.
TEST_F(NpzFrameSinkTest, AnodeMapsAndMetadataAreStoredOnce)
{
    Configuration cfg;
    cfg["anode"] = "AnodePlane:sink-test";
    cfg["metadata"] = parse_json(R"({"job": {"nevents": 2}, "note": "ok"})");
    auto sink = make(cfg);
    (*sink)(frame(0));
    (*sink)(frame(1));
    sink->finalize();

    Npz::Reader r(path);
    EXPECT_EQ(r.names(), (std::vector<std::string>{"channel_face", "channel_plane", "channels_0",
                                                   "channels_1", "frame_0", "frame_1", "metadata",
                                                   "tickinfo_0", "tickinfo_1"}));
    // The index is the channel number. Channels 3 to 5 are read by both faces but have one entry
    // each, under face 0; channels 6 to 8 are on the first plane of face 1.
    EXPECT_EQ(r.read("channel_plane").values<std::int32_t>(),
              (std::vector<std::int32_t>{0, 0, 0, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(r.read("channel_face").values<std::int32_t>(),
              (std::vector<std::int32_t>{0, 0, 0, 0, 0, 0, 1, 1, 1}));
    const auto text = r.read("metadata").values<std::uint8_t>();
    // The metadata is stored as the bytes of its JSON text. Comparing parsed values keeps the
    // check independent of spacing and key order.
    EXPECT_EQ(parse_json(std::string(text.begin(), text.end())), cfg["metadata"]);
}

TEST_F(NpzFrameSinkTest, FileKeepsItsTemporaryNameUntilTheStreamEnds)
{
    auto sink = make(Configuration());
    const std::string partial = path + ".partial";
    // The partial file exists as soon as configure() returns, before any frame has been sent, and
    // the final name must stay absent until the end of the stream.
    EXPECT_EQ(sink->partial_filename(), partial);
    EXPECT_TRUE(fs::exists(partial));
    (*sink)(frame(0));
    EXPECT_TRUE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(path));

    (*sink)(nullptr);
    EXPECT_FALSE(fs::exists(partial));
    // Without an anode or metadata, one frame makes three arrays: its samples, its channels and
    // its tick information.
    EXPECT_EQ(Npz::Reader(path).names().size(), 3u);
    sink->finalize();  // nothing left to do
    // The file is closed under its final name, so a late frame has nowhere to go and must raise an
    // error instead of being dropped silently.
    EXPECT_THROW((*sink)(frame(1)), RuntimeError);
}

TEST_F(NpzFrameSinkTest, UnwritableFolderFailsAtConfigure)
{
    Configuration cfg;
    cfg["filename"] = dir.path() + "/no/such/folder/out.npz";
    try {
        // The sink is configured directly because make() would replace the file name. Only an
        // IOError is caught, so another type of exception fails the test.
        NpzFrameSink().configure(cfg);
        ADD_FAILURE() << "no error";
    }
    catch (const IOError& e) {
        EXPECT_NE(message(e).find(dir.path() + "/no/such/folder/out.npz"), std::string::npos)
            << message(e);
    }
}

// Found at configure, not at the rename after the whole job.
TEST_F(NpzFrameSinkTest, FileNameNamingAFolderFailsAtConfigure)
{
    // The last name does not exist on disk; its trailing slash alone makes it a folder. The empty
    // name must be refused separately, as it says nothing about where to write.
    const struct {
        std::string filename, message;
    } cases[] = {
        {"", "NpzFrameSink: \"filename\" is required"},
        {dir.path(), "NpzFrameSink: \"filename\" must name a file, got the folder \"" + dir.path() + "\""},
        {dir.path() + "/new/", "NpzFrameSink: \"filename\" must name a file, got the folder \"" + dir.path() +
                                   "/new/\""},
    };
    for (const auto& c : cases) {
        Configuration cfg;
        cfg["filename"] = c.filename;
        try {
            NpzFrameSink().configure(cfg);
            ADD_FAILURE() << "accepted \"" << c.filename << "\"";
        }
        catch (const ValueError& e) {
            EXPECT_EQ(message(e), c.message);
        }
    }
}

// A second writer would truncate the file being written, or lose the race at
// the rename: it is refused before it touches the file. What a killed run
// left (no writer holds it) is taken over.
TEST_F(NpzFrameSinkTest, FileBeingWrittenIsRefusedToASecondWriter)
{
    // This sink has to stay alive and unfinished throughout the attempt below, since it is what
    // holds the partial file.
    auto first = make(Configuration());
    (*first)(frame(0));
    try {
        make(Configuration());
        ADD_FAILURE() << "a second sink was given the file";
    }
    catch (const IOError& e) {
        EXPECT_EQ(message(e), "NpzFrameSink: cannot write '" + path + ".partial': another writer (a job or a "
                                                                      "sink of this job) is writing it; give each "
                                                                      "its own file");
    }
    (*first)(frame(1));
    (*first)(nullptr);
    // Frame 0 was sent before the refused attempt and frame 1 after it. Finding both shows that
    // the attempt neither truncated the file nor disturbed its writer.
    EXPECT_EQ(Npz::Reader(path).names(),
              (std::vector<std::string>{"channels_0", "channels_1", "frame_0", "frame_1", "tickinfo_0", "tickinfo_1"}));

    // Once the first has finished, the file is free again; so is the partial file of a killed run.
    std::ofstream(path + ".partial") << "left by a killed run";
    // The leftover text is no archive, so it must be discarded rather than appended to. The
    // finished file of the first sink is replaced too, which is why only the arrays of frame 2
    // remain.
    auto next = make(Configuration());
    (*next)(frame(2));
    (*next)(nullptr);
    EXPECT_EQ(Npz::Reader(path).names(), (std::vector<std::string>{"channels_2", "frame_2", "tickinfo_2"}));
}

// The finished file is renamed over its destination: a device, a FIFO or a
// link to one would be replaced, and the partial file is never a link.
TEST_F(NpzFrameSinkTest, DestinationsThatAreNoRegularFileAreRefused)
{
    // The link cases cover both names the sink uses: the destination, and the partial file that is
    // opened first. The FIFO is also the target of one link, so it must exist before the loop
    // starts.
    const std::string fifo = dir.path() + "/fifo", partial = path + ".partial";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // An empty link_from means that the case needs no link. The expected message names what the
    // link leads to when the destination is refused, but only the link itself when the partial
    // file is.
    const struct {
        const char* what;
        std::string filename, link_from, link_to;
        std::string message;
    } cases[] = {
        {"a FIFO", fifo, "", "",
         "NpzFrameSink: \"filename\" must name a regular file or a new one, but \"" + fifo + "\" is a FIFO"},
        {"a link to a device", path, path, "/dev/null",
         "NpzFrameSink: \"filename\" must name a regular file or a new one, but \"" + path +
             "\" is a symbolic link to a character device"},
        {"a link to a FIFO", path, path, fifo,
         "NpzFrameSink: \"filename\" must name a regular file or a new one, but \"" + path +
             "\" is a symbolic link to a FIFO"},
        {"a partial file linked to a device", path, partial, "/dev/null",
         "NpzFrameSink: cannot write '" + partial + "': it is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // create_symlink takes the target first and the new link second, hence the reversed order
        // of the fields.
        if (!c.link_from.empty()) fs::create_symlink(c.link_to, c.link_from);
        Configuration cfg;
        cfg["filename"] = c.filename;
        try {
            NpzFrameSink().configure(cfg);
            ADD_FAILURE() << "accepted";
        }
        catch (const Exception& e) {
            // The exact message decides the case, so the common base type is enough in the catch.
            EXPECT_EQ(message(e), c.message);
        }
        // Removes the link and not its target. Two cases put their link at the same path, so the
        // second could not be created if the first were left behind.
        if (!c.link_from.empty()) fs::remove(c.link_from);
    }
    // The FIFO must still be one: a sink that renamed a file over it would have left a regular
    // file here.
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

// Refused before the dense frame is allocated: at configure where the anode
// gives the channels, else at the frame.
TEST_F(NpzFrameSinkTest, FramesBeyondTheSizeLimitAreRefused)
{
    // One sample each on two channels, so the size of this frame comes from "nticks" and not from
    // the traces.
    const ITrace::vector two_channels = {std::make_shared<SimpleTrace>(0, 0, ITrace::ChargeSequence{1}),
                                         std::make_shared<SimpleTrace>(4, 0, ITrace::ChargeSequence{1})};
    // A single sample at tick 2000000000 makes the frame 2000000001 ticks long. Times 2 channels
    // that is about 4e+09 samples, above 2^31, although the traces hold only two.
    const ITrace::vector far_trace = {std::make_shared<SimpleTrace>(0, 0, ITrace::ChargeSequence{1}),
                                      std::make_shared<SimpleTrace>(4, 2000000000, ITrace::ChargeSequence{1})};
    // The limit applies to channels times ticks. For the largest "nticks", 9 * 2147483647 is about
    // 1.93e+10, which no 32-bit integer holds, so the product has to be formed in a wider type.
    // Without an anode the number of channels is not known until a frame arrives, and the message
    // says where each factor came from.
    const struct {
        const char* what;
        const char* config;
        ITrace::vector traces;  ///< of the frame sent, if configure accepts
        std::string message;
    } cases[] = {
        {"nticks for the anode", R"({"anode": "AnodePlane:sink-test", "nticks": 1000000000})", {},
         "NpzFrameSink: a dense frame of 9 (channels of anode 'AnodePlane:sink-test') x 1000000000 (\"nticks\") = "
         "9e+09 samples is more than the limit of 2147483648 (2^31) samples an array may hold"},
        {"largest nticks", R"({"anode": "AnodePlane:sink-test", "nticks": 2147483647})", {},
         "x 2147483647 (\"nticks\") = 1.93274e+10 samples"},
        {"nticks for the frame's channels", R"({"nticks": 2000000000})", two_channels,
         "NpzFrameSink: a dense frame of 2 (channels of the frame's traces) x 2000000000 (\"nticks\") = 4e+09 "
         "samples is more than the limit"},
        {"ticks the traces reach", R"({})", far_trace,
         "NpzFrameSink: a dense frame of 2 (channels of the frame's traces) x 2000000001 (ticks the frame's traces "
         "reach) = 4e+09 samples is more than the limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // With an anode this line throws, and the frame below is not sent; that is why those
            // cases need no traces.
            auto sink = make(parse_json(c.config));
            (*sink)(std::make_shared<SimpleFrame>(0, 0.0, c.traces, 500.0));
            ADD_FAILURE() << "accepted";
        }
        catch (const ValueError& e) {
            EXPECT_NE(message(e).find(c.message), std::string::npos) << message(e);
        }
    }
}

// The level is taken by number or name and sizes the file; every level reads
// back as the same frame.
TEST_F(NpzFrameSinkTest, CompressionLevelIsTakenByNumberOrName)
{
    // A long quiet trace with a recurring pulse: deflate squeezes it well.
    ITrace::ChargeSequence samples(100000, 0.0f);
    // The first 40 samples of each 997 take values from 0 to 12 and the rest are zero. The samples
    // vary enough to test the round trip but repeat enough to compress well.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float((i % 997) < 40 ? i % 13 : 0);
    const auto long_frame = std::make_shared<SimpleFrame>(
        0, 0.0, ITrace::vector{std::make_shared<SimpleTrace>(1, 0, samples)}, 500.0);
    // The file written with "compression" (absent when null), which is the level.
    const auto written = [&](const Configuration& compression, int level) {
        Configuration cfg;
        // A null argument leaves the key out, so the default applies. A key that is present with
        // the value null is a different matter and is refused, as the next test shows.
        if (!compression.isNull()) cfg["compression"] = compression;
        auto sink = make(cfg);
        // After configure() the sink reports the level in force as a number, even where it was
        // given by name.
        EXPECT_EQ(sink->default_configuration()["compression"].asInt(), level) << "the level shown";
        (*sink)(long_frame);
        (*sink)(nullptr);
        EXPECT_EQ(Npz::Reader(path).read("frame_0").values<float>(), std::vector<float>(samples.begin(), samples.end()));
        // The whole file is returned as bytes, for comparing both contents and size. Equality
        // between two runs requires that the file holds nothing that changes from one to the next,
        // such as the time of writing.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const struct {
        Configuration name;
        int level;
    } names[] = {{"stored", 0}, {"fastest", 1}, {"smallest", 9}};
    for (const auto& c : names) {
        SCOPED_TRACE(c.name.asString());
        // The strings are compared inside EXPECT_TRUE because a failed EXPECT_EQ would print both
        // files in full, about 400000 bytes each when stored.
        EXPECT_TRUE(written(c.name, c.level) == written(c.level, c.level));
    }
    EXPECT_TRUE(written(Configuration(), 1) == written(1, 1)) << "level 1 by default";
    // 100000 samples of 4 bytes are 400000 bytes. A stored file must be larger, as headers are
    // added, and level 1 must come below 40000. Level 9 is only required to be no larger than
    // level 1.
    const std::size_t raw = samples.size() * sizeof(float);
    EXPECT_GT(written(0, 0).size(), raw);
    EXPECT_LT(written(1, 1).size(), raw / 10);
    EXPECT_LE(written(9, 9).size(), written(1, 1).size());
}

TEST_F(NpzFrameSinkTest, CompressionOutsideTheLevelsIsRefused)
{
    // Beside numbers out of range this covers a fraction, an unknown name, a digit given as a
    // string, a boolean and an explicit null. None may be rounded, converted or taken as the
    // default.
    for (const char* bad : {"-1", "10", "2.5", "\"fast\"", "\"6\"", "true", "null"}) {
        SCOPED_TRACE(bad);
        Configuration cfg;
        cfg["compression"] = parse_json(bad);
        try {
            make(cfg);
            ADD_FAILURE() << "accepted";
        }
        catch (const ValueError& e) {
            // The message ends with the value as JSON text, so the input itself serves as the
            // expected ending, quotes included for strings.
            EXPECT_EQ(message(e), std::string("NpzFrameSink: \"compression\" must be a deflate level 0 to 9, "
                                              "\"stored\" (0), \"fastest\" (1), \"smallest\" (9), got ") +
                                      bad);
        }
    }
}

// The anode has channels 0 to 8, and its rows are fixed by them, so a trace on channel 99 has no
// row. It must raise an error rather than be left out of the frame.
TEST_F(NpzFrameSinkTest, TraceOffTheAnodeIsAnError)
{
    auto sink = make(parse_json(R"({"anode": "AnodePlane:sink-test"})"));
    ITrace::vector traces = {std::make_shared<SimpleTrace>(99, 0, ITrace::ChargeSequence{1})};
    EXPECT_THROW((*sink)(std::make_shared<SimpleFrame>(0, 0.0, traces, 500.0)), ValueError);
}

}  // namespace

// The compact forms read back as the dense frame: ADC counts exactly as int16,
// zero-suppressed samples within the threshold of it (the others at their
// row's baseline).
TEST_F(NpzFrameSinkTest, AdcAndZeroSuppressedFramesReadBackAsTheDenseFrame)
{
    // Channels 0-2 on plane 0 (baseline 900 in ADC), 3-5 on plane 1 (400).
    const auto adc_frame = [] {
        // Relative to its baseline, each channel reads 0, +1, -2, +30, 0. With a threshold of 2
        // the +1 may be dropped, but the -2 must be kept: replacing it by the baseline would be
        // off by exactly 2, and the final check asks for less than the threshold.
        ITrace::vector traces;
        for (int ch = 0; ch < 9; ++ch) {
            const float base = ch >= 3 && ch < 6 ? 400 : 900;
            traces.push_back(std::make_shared<SimpleTrace>(
                ch, 0, ITrace::ChargeSequence{base, base + 1, base - 2, base + 30, base}));
        }
        IFrame::ChannelMaskMap masks;
        // This mask is what marks the frame as ADC counts. The frame without it in the last case
        // is written as floats.
        masks[Digitizer::digitized_mask][0] = {{0, 5}};
        return std::make_shared<SimpleFrame>(2, 0.0, traces, 500.0, masks);
    };
    // A threshold of 0 stands for a dense file and selects how the result is read below. In the
    // last case the samples 5, 12, 23 and 8 must survive a threshold of 5, and only the 1 may go.
    const struct {
        const char* what;
        const char* config;
        IFrame::pointer frame;
        Npz::DType dtype;
        float threshold;
    } cases[] = {
        {"ADC, dense", R"({"anode": "AnodePlane:sink-test"})", adc_frame(), Npz::DType::i2, 0},
        {"ADC, zero-suppressed",
         R"({"anode": "AnodePlane:sink-test", "zero_suppress": 2, "baselines": [900, 400]})", adc_frame(),
         Npz::DType::i2, 2},
        {"mV, zero-suppressed", R"({"anode": "AnodePlane:sink-test", "zero_suppress": 5})", frame(2),
         Npz::DType::f4, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto dense_sink = make(parse_json(R"({"anode": "AnodePlane:sink-test"})"));
            (*dense_sink)(c.frame);
            (*dense_sink)(nullptr);
        }
        // The dense samples are copied into memory here because the next sink writes to the same
        // path and replaces the file.
        std::vector<float> dense = Npz::Reader(path).read("frame_2").values<float>();
        auto sink = make(parse_json(c.config));
        (*sink)(c.frame);
        (*sink)(nullptr);

        Npz::Reader r(path);
        std::vector<float> got;
        if (c.threshold == 0) {
            EXPECT_EQ(r.read("frame_2").dtype, c.dtype);
            got = r.read("frame_2").values<float>();
        }
        else {
            const auto names = r.names();
            EXPECT_EQ(std::find(names.begin(), names.end(), "frame_2"), names.end()) << "no dense frame";
            const auto shape = r.read("shape_2").values<std::int64_t>();
            const auto channels = r.read("channels_2").values<std::int32_t>();
            const auto baseline = r.read("baseline_2").values<float>();
            // The row and tick arithmetic below assumes 9 rows of 5, so the test stops here if the
            // stored shape differs.
            ASSERT_EQ(shape, (std::vector<std::int64_t>{9, 5}));
            got.resize(std::size_t(shape[0] * shape[1]));
            // Rebuilds the dense frame in two passes: each row is first filled with its baseline,
            // then the kept samples are put over it. The order matters, since filling later would
            // erase them.
            for (std::size_t row = 0; row < 9; ++row) {
                std::fill_n(got.begin() + long(row) * 5, 5, baseline[row]);
            }
            EXPECT_EQ(r.read("zs_value_2").dtype, c.dtype);
            const auto ch = r.read("zs_channel_2").values<std::int32_t>();
            const auto tick = r.read("zs_tick_2").values<std::int32_t>();
            const auto value = r.read("zs_value_2").values<float>();
            ASSERT_EQ(ch.size(), value.size());
            EXPECT_LT(value.size(), dense.size()) << "some samples are suppressed";
            for (std::size_t i = 0; i < value.size(); ++i) {
                // Samples carry the channel number and not the row, so the row is looked up in the
                // stored channel list. The two happen to be equal for this anode.
                const auto row = std::find(channels.begin(), channels.end(), ch[i]) - channels.begin();
                got[std::size_t(row) * 5 + std::size_t(tick[i])] = value[i];
            }
        }
        ASSERT_EQ(got.size(), dense.size());
        // The comparison is strict, so a limit of 0 could not be met even by equal values. The
        // tiny limit for the dense case amounts to demanding equality.
        for (std::size_t i = 0; i < dense.size(); ++i) {
            EXPECT_LT(std::abs(got[i] - dense[i]), c.threshold == 0 ? 1e-30f : c.threshold) << i;
        }
    }
}

// The levels of ADC frames come from the Digitizer that made them; a frame
// whose baselines are unknown, or given otherwise, is refused rather than
// written with every sample kept, and counts no digitiser made are never padded in.
TEST_F(NpzFrameSinkTest, AdcFramesAreSuppressedFromTheirDigitizersBaselines)
{
    // Runs the common frame through a real Digitizer with baselines of 700 and 300. The settings
    // are pasted in before the closing brace, so they must be empty or begin with a comma.
    const auto digitized = [](const std::string& settings) {
        Digitizer adc;
        adc.configure(parse_json(R"({"anode": "AnodePlane:sink-test", "baselines": [700, 300])" + settings + "}"));
        IFrame::pointer out;
        adc(frame(2), out);
        return out;
    };
    // The frame below is marked as digitised but carries no baselines, which sets it apart from
    // the output of the Digitizer.
    IFrame::ChannelMaskMap marked;
    marked[Digitizer::digitized_mask][0] = {{0, 2}};
    ITrace::vector counts;
    for (int ch = 0; ch < 9; ++ch) counts.push_back(std::make_shared<SimpleTrace>(ch, 0, ITrace::ChargeSequence{900, 930}));
    const auto hand_made = std::make_shared<SimpleFrame>(2, 0.0, counts, 500.0, marked);
    // Baselines given to the sink may repeat those of the frame but not contradict them: 900
    // against 700 is refused at channel 0, the first one checked. In the last case the Digitizer
    // makes ticks 0 to 5 and the sink asks for 8, so tick 6 is the first without a count.
    const struct {
        const char* what;
        std::string sink;
        IFrame::pointer frame;
        std::string error;  ///< empty: written
    } cases[] = {
        {"baselines from the Digitizer", R"("zero_suppress": 2)", digitized(""), ""},
        {"given and equal", R"("zero_suppress": 2, "baselines": [700, 300])", digitized(""), ""},
        {"given and different", R"("zero_suppress": 2, "baselines": [900, 400])", digitized(""),
         "NpzFrameSink: cannot zero-suppress frame 2: its baseline of channel 0 is 700 (from the Digitizer "
         "that made it), but \"baselines\" gives 900 for plane 0; leave \"baselines\" out"},
        {"ADC frame of unknown baselines", R"("zero_suppress": 2)", hand_made,
         "NpzFrameSink: cannot zero-suppress frame 2: it is in ADC counts but carries no baselines (no Digitizer "
         "made it), and \"baselines\" is not given"},
        {"more ticks than the Digitizer made", R"("nticks": 8)", digitized(R"(, "nticks": 6)"),
         "NpzFrameSink: frame 2 is in ADC counts, but channel 0 has no count at tick 6 of the 8 ticks asked for: "
         "padding would write counts no digitiser made (give the Digitizer the same \"nticks\", or leave "
         "\"nticks\" out of both)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sink = make(parse_json(R"({"anode": "AnodePlane:sink-test", )" + c.sink + "}"));
        try {
            (*sink)(c.frame);
            (*sink)(nullptr);
            // Reaching this line means the file was written, which is a failure for a case that
            // expects an error; the comparison then shows the message that did not come.
            EXPECT_EQ(c.error, "") << "written";
        }
        catch (const ValueError& e) {
            EXPECT_EQ(message(e), c.error);
            continue;
        }
        // Such a case has already been reported above, and the contents of its file say nothing
        // more.
        if (!c.error.empty()) continue;
        Npz::Reader r(path);
        // Channels 0-2 and 6-8 on first planes, 3-5 on second ones.
        EXPECT_EQ(r.read("baseline_2").dtype, Npz::DType::i2);
        const std::vector<float> expected{700, 700, 700, 300, 300, 300, 700, 700, 700};
        EXPECT_EQ(r.read("baseline_2").values<float>(), expected);
        // These are the 5 of channel 0, the 1, 12 and 23 of channel 4 and the 8 of channel 8. The
        // 9 x 5 frame has 45 samples, so the other 40 lie at their baselines and are left out.
        EXPECT_EQ(r.read("zs_value_2").values<float>().size(), 5u) << "the samples with signal";
    }
}

TEST_F(NpzFrameSinkTest, TruthIsWrittenSparseBesideTheFrame)
{
    // Each entry is a channel, a tick and a charge. The charges have exact float forms, so they
    // can be compared for equality after the round trip.
    auto truth = std::make_shared<IFrame::Truth>(IFrame::Truth{{0, 3, 250.5f}, {4, 1, 12.0f}, {4, 2, 7.25f}});
    // Frame 5 has no traces to give it a length, so "nticks" supplies the 5 ticks that its truth
    // entries must fall within.
    auto sink = make(parse_json(R"({"nticks": 5})"));
    (*sink)(std::make_shared<SimpleFrame>(5, 0.0, ITrace::vector{}, 500.0, IFrame::ChannelMaskMap{}, truth));
    (*sink)(frame(6));  // no truth: no truth arrays
    (*sink)(nullptr);
    Npz::Reader r(path);
    EXPECT_EQ(r.read("truth_channel_5").values<std::int32_t>(), (std::vector<std::int32_t>{0, 4, 4}));
    EXPECT_EQ(r.read("truth_tick_5").values<std::int32_t>(), (std::vector<std::int32_t>{3, 1, 2}));
    EXPECT_EQ(r.read("truth_charge_5").values<float>(), (std::vector<float>{250.5f, 12.0f, 7.25f}));
    const auto names = r.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "truth_charge_6"), 0);
}

// Truth at ticks the frame does not have is cut as its samples are, and the
// charge cut is reported.
TEST_F(NpzFrameSinkTest, TruthOutsideTheFrameIsCutAndReported)
{
    // With 100 ticks, 0 and 99 are the outermost that exist. The charges are powers of two, so a
    // sum tells which entries went into it: 1 + 8 + 16 = 25 were cut out of 31, and 2 and 4
    // remain.
    auto truth = std::make_shared<IFrame::Truth>(
        IFrame::Truth{{0, -1, 1.0f}, {0, 0, 2.0f}, {0, 99, 4.0f}, {4, 100, 8.0f}, {4, 1762, 16.0f}});
    // The capture starts before the sink is made and lasts until the text is read, so the report
    // on the cut falls within it.
    tarvel_test::LogCapture log("io");
    auto sink = make(parse_json(R"({"nticks": 100})"));
    (*sink)(std::make_shared<SimpleFrame>(5, 0.0, ITrace::vector{}, 500.0, IFrame::ChannelMaskMap{}, truth));
    (*sink)(std::make_shared<SimpleFrame>(6, 0.0, ITrace::vector{}, 500.0, IFrame::ChannelMaskMap{},
                                          std::make_shared<IFrame::Truth>(IFrame::Truth{{0, 50, 1.0f}})));
    (*sink)(nullptr);
    Npz::Reader r(path);
    EXPECT_EQ(r.read("truth_channel_5").values<std::int32_t>(), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(r.read("truth_tick_5").values<std::int32_t>(), (std::vector<std::int32_t>{0, 99}));
    EXPECT_EQ(r.read("truth_charge_5").values<float>(), (std::vector<float>{2.0f, 4.0f}));
    EXPECT_EQ(r.read("truth_tick_6").values<std::int32_t>(), (std::vector<std::int32_t>{50}));
    const std::string text = log.text();
    EXPECT_NE(text.find("NpzFrameSink: frame 5: 3 of 5 truth entries (25 of 31 electrons) fell outside the "
                        "frame's 100 ticks and were cut\n"),
              std::string::npos)
        << text;
    // Frame 6 has its one entry at tick 50, inside the frame, so the only report must be that of
    // frame 5.
    EXPECT_EQ(tarvel_test::count_of(text, "were cut"), 1u) << "nothing cut of frame 6:\n" << text;
}

// Samples that are not finite, and counts or baselines an int16 does not hold,
// are refused with the frame and the value rather than written as garbage.
TEST_F(NpzFrameSinkTest, ValuesThatCannotBeWrittenAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // An ADC frame of channels 0-8 over 2 ticks, counts at 900, carrying these baselines.
    const auto adc_frame = [](float count, float baseline) {
        // The count under test goes to channel 4 at tick 1 and the baseline to channel 7, with 900
        // in the other places. A message naming another channel or tick would thus show a wrong
        // lookup.
        ITrace::vector traces;
        auto baselines = std::make_shared<IFrame::Baselines>();
        for (int ch = 0; ch < 9; ++ch) {
            traces.push_back(std::make_shared<SimpleTrace>(ch, 0, ITrace::ChargeSequence{900, ch == 4 ? count : 900}));
            (*baselines)[ch] = ch == 7 ? baseline : 900;
        }
        IFrame::ChannelMaskMap masks;
        masks[Digitizer::digitized_mask][0] = {{0, 2}};
        return std::make_shared<SimpleFrame>(2, 0.0, traces, 500.0, masks, nullptr, baselines);
    };
    // The sample under test comes third in a trace that starts at tick 0, so the error must name
    // tick 2. The frame carries no mask and is written as floats.
    const auto mv_frame = [](float sample) {
        return std::make_shared<SimpleFrame>(
            3, 0.0, ITrace::vector{std::make_shared<SimpleTrace>(4, 0, ITrace::ChargeSequence{1, 2, sample})}, 500.0);
    };
    // An int16 ends at 32767, so 40000 does not fit. With zero suppression, -40000 is far from its
    // baseline of 900 and would be kept, so it is subject to the range as well. A baseline given
    // in the configuration is refused before there is a frame, while one carried by a frame can be
    // refused only when that frame arrives.
    const struct {
        const char* what;
        const char* config;
        IFrame::pointer frame;  ///< null: refused at configure
        std::string message;
    } cases[] = {
        {"a NaN sample", "{}", mv_frame(nan), "NpzFrameSink: frame 3, channel 4, tick 2: sample is nan"},
        {"an infinite sample", "{}", mv_frame(-inf), "NpzFrameSink: frame 3, channel 4, tick 2: sample is -inf"},
        {"a NaN count", R"({"anode": "AnodePlane:sink-test"})", adc_frame(nan, 900),
         "NpzFrameSink: frame 2, channel 4, tick 1: sample is nan"},
        {"a count above int16", R"({"anode": "AnodePlane:sink-test"})", adc_frame(40000, 900),
         "NpzFrameSink: frame 2: the count of channel 4 at tick 1 is 40000, outside the int16 range [-32768, "
         "32767] ADC frames are written in"},
        {"a kept count below int16", R"({"anode": "AnodePlane:sink-test", "zero_suppress": 5})",
         adc_frame(-40000, 900),
         "NpzFrameSink: frame 2: the count of channel 4 at tick 1 is -40000, outside the int16 range [-32768, "
         "32767] ADC frames are written in"},
        {"a carried baseline above int16", R"({"anode": "AnodePlane:sink-test", "zero_suppress": 5})",
         adc_frame(900, 40000),
         "NpzFrameSink: frame 2: the baseline of channel 7 is 40000, outside the int16 range [-32768, 32767] ADC "
         "frames are written in"},
        {"a given baseline above int16",
         R"({"anode": "AnodePlane:sink-test", "zero_suppress": 5, "baselines": [900, 40000]})", nullptr,
         "NpzFrameSink: \"baselines\"[1] is 40000, outside the int16 range [-32768, 32767] ADC frames are "
         "written in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            auto sink = make(parse_json(c.config));
            // For the case without a frame, make() must already have thrown; getting past it leads
            // straight to the failure below.
            if (c.frame) (*sink)(c.frame);
            ADD_FAILURE() << "written";
        }
        catch (const ValueError& e) {
            EXPECT_EQ(message(e), c.message);
        }
    }
}
