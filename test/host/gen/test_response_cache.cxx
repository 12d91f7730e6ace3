// The disk cache of the model responses: computed once, then read back bit
// for bit; any fault of the cache (a damaged, foreign, unchecked or
// non-regular entry, a folder that cannot be searched) is warned about naming
// the entry, and the responses are computed anew and replace the entry where
// the folder allows; other settings make another entry; "off" keeps nothing.
#include "Tarvel/Gen/ModelPlaneImpactResponse.h"
#include "Tarvel/Gen/Npz.h"
#include "Tarvel/Gen/ResponseCache.h"
#include "Tarvel/Units.h"

#include "LogCapture.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

namespace fs = std::filesystem;
using namespace Tarvel;
using tarvel_test::TempDir;

namespace {

// There is no tolerance: a sample that differs in its last bit fails. Comparing two separately
// computed responses therefore also relies on the computation being repeatable.
bool same_responses(const PlaneResponseData& a, const PlaneResponseData& b)
{
    return a.plane_ident == b.plane_ident && a.pitch == b.pitch && a.impact == b.impact && a.tick == b.tick &&
           a.nwires == b.nwires && a.waveforms == b.waveforms;
}

// Rewrite an entry as an archive tool would: every array read, edited and
// written anew, with valid zip checksums.
void rewrite(const std::string& entry, const std::function<void(std::map<std::string, Npz::Array>&)>& edit)
{
    std::map<std::string, Npz::Array> arrays;
    {
        // The reader lives in its own block so that it is gone before the writer opens the same
        // path. The arrays are declared outside and carry the content across.
        Npz::Reader in(entry);
        for (const auto& name : in.names()) arrays[name] = in.read(name);
    }
    edit(arrays);
    Npz::Writer out(entry);
    for (const auto& [name, a] : arrays) out.add_raw(name, a.dtype, a.bytes.data(), a.size(), a.shape, a.fortran_order);
    out.close();
}

// Multiply elements [first, first + count) of an array of T by factor.
template <typename T>
void scale(Npz::Array& array, std::size_t first, std::size_t count, T factor)
{
    // Each value goes through a local copy by memcpy, because the raw bytes need not be aligned
    // for T and must not be accessed through a cast pointer.
    for (std::size_t i = first; i < first + count; ++i) {
        T v;
        std::memcpy(&v, &array.bytes[i * sizeof v], sizeof v);
        v *= factor;
        std::memcpy(&array.bytes[i * sizeof v], &v, sizeof v);
    }
}

// The cache folder for the fixture's lifetime.
class ResponseCache : public ::testing::Test {
protected:
    // Each test runs on a new fixture with its own TempDir, so the counts of entries start from
    // zero. The environment variable belongs to the whole process, which is why TearDown removes
    // it.
    void SetUp() override { use_cache(dir.path()); }
    void TearDown() override { ::unsetenv("TARVEL_RESPONSE_CACHE"); }

    static void use_cache(const std::string& folder) { ::setenv("TARVEL_RESPONSE_CACHE", folder.c_str(), 1); }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> files;
        // The order of directory_iterator is unspecified. Sorting makes an index into the result
        // mean the same file as long as the folder does not change.
        for (const auto& e : fs::directory_iterator(dir.path())) files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    /// A configured plane-2 model response and what the "sim" logger said meanwhile.
    std::pair<PlaneResponseData, std::string> configure(double gain_mV_per_fC = 14)
    {
        // The capture must exist before configure() runs, since the messages about the cache are
        // logged during that call.
        tarvel_test::LogCapture log("sim");
        ModelPlaneImpactResponse pir;
        Configuration cfg;
        // Only the plane and the gain are set, so two calls with the same gain ask for the same
        // entry and a different gain asks for another.
        cfg["plane"] = 2;
        cfg["gain"] = gain_mV_per_fC * units::mV / units::fC;
        pir.configure(cfg);
        return {pir.data(), log.text()};
    }

    /// Configure with the cache as it is: the job warns that entry is not
    /// usable (for reason), computes the responses expected, and the next job
    /// reads them from the cache when the entry could be replaced.
    void expect_computed_around(const std::string& entry, const std::string& reason, bool replaced,
                                const PlaneResponseData& expected)
    {
        const auto [got, log] = configure();
        // The searched text stops before the closing parenthesis, so reason may be just the
        // beginning of the logged one. An empty reason accepts whatever explanation is logged, as
        // the truncated and garbage cases need.
        EXPECT_NE(log.find("the cached responses " + entry + " are not usable (" + reason), std::string::npos) << log;
        EXPECT_NE(log.find("computing them anew"), std::string::npos) << log;
        EXPECT_TRUE(same_responses(got, expected)) << "the responses computed without a cache";
        if (replaced) {
            // A second job has to report a read from the cache. Correct responses from the first
            // job alone would not show that the file on disk was replaced.
            const auto again = configure().second;
            EXPECT_NE(again.find("responses read from the cache " + entry), std::string::npos)
                << "replaced by a good entry: " << again;
        }
        else {
            // When the entry cannot be replaced, the job still delivers the responses, and its log
            // must say that they were not stored.
            EXPECT_NE(log.find("cannot be cached in " + entry), std::string::npos) << log;
        }
    }

    TempDir dir;
};

TEST_F(ResponseCache, ComputedOnceThenReadBack)
{
    const auto [computed, first_log] = configure();
    EXPECT_NE(first_log.find("ModelPlaneImpactResponse plane 2: responses computed in "), std::string::npos)
        << first_log;
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_NE(first_log.find("cached in " + entries()[0]), std::string::npos) << first_log;

    const auto [read, second_log] = configure();
    EXPECT_NE(second_log.find("responses read from the cache " + entries()[0]), std::string::npos) << second_log;
    EXPECT_TRUE(same_responses(read, computed));

    // The first entry stays beside the new one, which shows that the gain takes part in choosing
    // the entry and that nothing is overwritten.
    configure(7);
    EXPECT_EQ(entries().size(), 2u) << "another gain is another entry";
}

TEST_F(ResponseCache, UnusableEntriesAreComputedAnewAndReplaced)
{
    const auto computed = configure().first;
    // Only one configuration has run so far, so index 0 is certainly its entry. Once the second
    // gain is cached, the sorted order of the two names decides the index.
    const std::string entry = entries().at(0);
    std::string bytes;
    {
        std::ifstream in(entry, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The other gain yields a well-formed entry with its own parameters. Copied over the first
    // one, it can be told apart only by what it holds, not by any damage.
    configure(7);
    const std::string foreign = entries().at(0) == entry ? entries().at(1) : entries().at(0);
    const std::string name = fs::path(entry).filename().string();
    // The last two cases build their broken cache paths here, outside the real cache folder.
    TempDir scratch;

    // The damage functions capture by reference and run later, one per pass of the loop below. The
    // flag replaced is false where a new file cannot take the entry's place: a folder sits there,
    // or the cache folder itself cannot be used.
    const struct {
        const char* what;
        std::function<void()> damage;
        const char* reason;
        bool replaced;
    } cases[] = {
        {"truncated", [&] { std::ofstream(entry, std::ios::binary) << bytes.substr(0, bytes.size() / 2); }, "", true},
        {"garbage", [&] { std::ofstream(entry, std::ios::binary) << std::string(500, 'x'); }, "", true},
        {"a flipped byte", [&] {
             std::string b = bytes;
             // This flips one bit a third of the way in and keeps the length, so a check of the
             // file size alone would not notice it.
             b[b.size() / 3] ^= 0x10;
             std::ofstream(entry, std::ios::binary) << b;
         }, "", true},
        {"another entry's responses under this name",
         [&] { fs::copy_file(foreign, entry, fs::copy_options::overwrite_existing); },
         "it holds the responses of other parameters", true},
        {"a doubled waveform in a valid archive", [&] {
             rewrite(entry, [](auto& arrays) {
                 auto& waves = arrays.at("waveforms");
                 // Rows are positions and columns are samples in time. The row before the middle
                 // one is picked: with 21 rows, 21 / 2 - 1 = 9, beside the middle row 10.
                 // Multiplying by shape[1] gives the index of its first sample.
                 const std::size_t next_to_the_wire = waves.shape[0] / 2 - 1;
                 scale<float>(waves, next_to_the_wire * waves.shape[1], waves.shape[1], 2);
             });
         }, "its checksum does not match its content", true},
        {"an altered tick in a valid archive",
         [&] { rewrite(entry, [](auto& arrays) { scale<double>(arrays.at("pitch_impact_tick"), 2, 1, 2); }); },
         "its checksum does not match its content", true},
        {"no checksum (an older entry)", [&] { rewrite(entry, [](auto& arrays) { arrays.erase("checksum"); }); },
         "it has no checksum", true},
        {"a wrong checksum",
         [&] { rewrite(entry, [](auto& arrays) { arrays.at("checksum").bytes.at(0) ^= 1; }); },
         "its checksum does not match its content", true},
        // Opening a FIFO would block until something writes to it.
        {"a FIFO", [&] {
             fs::remove(entry);
             // A failed ASSERT returns from this lambda only, so the loop would still go on to the
             // checks for this case.
             ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0) << std::strerror(errno);
         }, "it is a FIFO, not a regular file", true},
        {"a symlink to itself", [&] {
             fs::remove(entry);
             // The link names its own path as target, so following it never reaches a file and the
             // lookup ends with the system's limit on symbolic links. The folder is still usable,
             // so the entry can be replaced.
             fs::create_symlink(entry, entry);
         }, "it cannot be looked up: Too many levels of symbolic links", true},
        {"a folder", [&] {
             fs::remove(entry);
             // A regular file cannot be put in place of a folder by writing or renaming, so this
             // entry stays unusable and the next job would have to compute again.
             fs::create_directory(entry);
         }, "it is a folder, not a regular file", false},
        {"a cache folder that is a symlink to itself", [&] {
             const std::string loop = scratch.path() + "/loop";
             fs::create_symlink(loop, loop);
             // From here the cache is looked for in the looping path. The intact entry in the
             // fixture's folder plays no part.
             use_cache(loop);
         }, "it cannot be looked up: Too many levels of symbolic links", false},
        {"a cache folder under a regular file", [&] {
             std::ofstream(scratch.path() + "/file") << "not a folder";
             // One component of this path is a regular file, so neither looking up an entry below
             // it nor creating the folder can succeed.
             use_cache(scratch.path() + "/file/cache");
         }, "it cannot be looked up: Not a directory", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The entry must be removed before it is written: the previous case may have left a FIFO,
        // whose opening would block, or a link or folder, which cannot be opened for writing. For
        // a link, remove_all deletes the link itself.
        fs::remove_all(entry);
        std::ofstream(entry, std::ios::binary) << bytes;
        // The last cases redirect the cache, so each pass sets it back before doing its own
        // damage.
        use_cache(dir.path());
        for (const auto& e : fs::directory_iterator(scratch.path())) fs::remove_all(e.path());
        c.damage();
        // The path is put together after the damage, because that step may have changed the cache
        // folder. The file name stays the same, as the parameters do.
        expect_computed_around((fs::path(response_cache_dir()) / name).string(), c.reason, c.replaced, computed);
    }
}

// Root searches any folder: as root, the case is run under nobody's user id.
class EffectiveUser {
public:
    // Only the effective user id changes. The saved id remains root's, which is what lets the
    // destructor switch back. If the switch fails, the destructor leaves the id alone.
    explicit EffectiveUser(uid_t uid) : m_changed(::seteuid(uid) == 0) {}
    ~EffectiveUser()
    {
        if (m_changed) {
            EXPECT_EQ(::seteuid(0), 0);
        }
    }
    // A copy would switch the user id back a second time, possibly while the original still needs
    // it changed.
    EffectiveUser(const EffectiveUser&) = delete;
    EffectiveUser& operator=(const EffectiveUser&) = delete;
    bool changed() const { return m_changed; }

private:
    bool m_changed;
};

TEST_F(ResponseCache, AnUnsearchableFolderIsComputedAround)
{
    const auto computed = configure().first;
    const std::string entry = entries().at(0);
    // The entry is created and its path noted first, since neither can be done once the folder has
    // no permissions.
    fs::permissions(dir.path(), fs::perms::none);
    bool tested = false;
    {
        // The optional stays empty for an ordinary user, for whom the permissions already apply.
        // It is filled in place because the class cannot be copied.
        std::optional<EffectiveUser> nobody;
        if (::geteuid() == 0) nobody.emplace(65534);
        tested = !nobody || nobody->changed();
        if (tested) expect_computed_around(entry, "it cannot be looked up: Permission denied", false, computed);
    }
    // The block above has ended, so the original user id is back and the folder's owner can
    // restore its permissions. This happens before the skip, which leaves the function.
    fs::permissions(dir.path(), fs::perms::owner_all);
    if (!tested) GTEST_SKIP() << "running as root, which searches any folder, and no other user id could be taken";
}

// A small plane whose responses pass every check: three positions over one wire.
PlaneResponseData small_plane()
{
    PlaneResponseData data;
    data.plane_ident = 2;
    data.pitch = 5 * units::mm;
    data.impact = 2.5 * units::mm;
    data.tick = 0.5 * units::us;
    data.nwires = 1;
    // One wire of 5 mm pitch spans two impact steps of 2.5 mm, hence three rows. The first and
    // last rows are equal, which is the mirror symmetry that the next test breaks.
    data.waveforms = {{0.5f, 1, 0.5f}, {1, 2, 1}, {0.5f, 1, 0.5f}};
    return data;
}

TEST_F(ResponseCache, EntriesAreCheckedLikeComputedResponses)
{
    Configuration key;
    key["plane"] = "small";
    int computations = 0;
    const auto compute = [&] {
        ++computations;
        return small_plane();
    };
    cached_plane_response(key, "small", compute);
    const std::string entry = entries().at(0);
    PlaneResponseData doubled = small_plane();
    for (float& v : doubled.waveforms[0]) v *= 2;
    // The doubled data goes through the cache's own writer with the right key. The entry is thus
    // refused for its content, as the expected message about symmetry shows, and not for a wrong
    // key or checksum.
    write_response_cache_entry(entry, key, doubled);

    tarvel_test::LogCapture log("sim");
    const auto got = cached_plane_response(key, "small", compute);
    EXPECT_NE(log.text().find("small: the cached responses " + entry +
                              " are not usable (plane response of plane 2: not mirror-symmetric"),
              std::string::npos)
        << log.text();
    // The first call on the empty cache is one computation, and the refused entry causes the
    // second. The third call below reads the replacement and leaves the count at 2.
    EXPECT_EQ(computations, 2);
    EXPECT_TRUE(same_responses(got->data(), small_plane()));
    cached_plane_response(key, "small", compute);
    EXPECT_EQ(computations, 2) << "replaced by the computed responses";
}

TEST_F(ResponseCache, OffKeepsNothing)
{
    ::setenv("TARVEL_RESPONSE_CACHE", "off", 1);
    EXPECT_EQ(response_cache_dir(), "");
    const auto log = configure().second;
    EXPECT_NE(log.find("(the cache is off)"), std::string::npos) << log;
    // This is the folder that SetUp had named before "off" took its place, so a job that ignored
    // the setting would leave its entry here.
    EXPECT_TRUE(entries().empty());
}

TEST(ResponseCacheDir, FollowsTheEnvironment)
{
    ::unsetenv("TARVEL_RESPONSE_CACHE");
    ::setenv("XDG_CACHE_HOME", "/x/cache", 1);
    // The test walks through the order of precedence: the program's own variable, then
    // XDG_CACHE_HOME, then HOME with .cache added. Only the first is used as it stands; the other
    // two get tarvel/responses appended.
    EXPECT_EQ(response_cache_dir(), "/x/cache/tarvel/responses");
    ::unsetenv("XDG_CACHE_HOME");
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(response_cache_dir(), "/home/u/.cache/tarvel/responses");
    ::setenv("TARVEL_RESPONSE_CACHE", "/elsewhere", 1);
    // HOME is still set at this point, so the result also shows that the program's own variable
    // wins over it.
    EXPECT_EQ(response_cache_dir(), "/elsewhere");
    ::unsetenv("TARVEL_RESPONSE_CACHE");
}

}  // namespace
