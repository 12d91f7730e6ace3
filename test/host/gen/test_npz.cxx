// .npz reading and writing: round trips, reproducible bytes, zip64 archives,
// files exchanged with numpy, and malformed input.
#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/Npz.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

using namespace Tarvel;
using tarvel_test::TempDir;

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

bool have_numpy() { return std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0; }

/// Run a python script in dir; returns its exit status.
int run_python(const std::string& script, const std::string& dir)
{
    const std::string path = dir + "/script.py";
    spit(path, script);
    return std::system(("cd '" + dir + "' && /usr/bin/python3 script.py").c_str());
}

/// The message of the IOError fn raises ("" when it raises none).
template <typename Fn>
std::string io_error_of(Fn fn)
{
    try {
        fn();
    }
    catch (const IOError& e) {
        return message(e);
    }
    return "";
}

/// Read every array of a file.
void read_all(const std::string& path)
{
    Npz::Reader r(path);
    for (const auto& name : r.names()) r.read(name);
}

/// A frame-like float array of n elements: quiet stretches, a pulse shape that
/// recurs with a period that does not divide the writer's 1 MiB pieces (so
/// matches reach back across piece boundaries), and some incompressible noise.
std::vector<float> waveform(std::size_t n)
{
    std::vector<float> v(n, 0.f);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const std::size_t phase = i % 4099;
        if (phase < 300) v[i] = float(std::sin(phase * 0.05) * 40.0);
        if ((state >> 24) < 40) v[i] += float(state >> 16 & 0xff) / 64.f;
    }
    return v;
}

/// The bytes of a file holding waveform(n) as a 2-row array, written with the
/// OpenMP thread count set to nthreads, at a deflate level (< 0: the writer's default).
std::string written_with_threads(const std::string& path, std::size_t n, int nthreads, int level = -1)
{
    const int before = omp_get_max_threads();
    omp_set_num_threads(nthreads);
    {
        Npz::Writer w(path);
        if (level >= 0) w.set_level(level);
        w.add("head", std::vector<double>{1, 2, 3});
        w.add("frame", waveform(n), {2, n / 2});
        w.add("tail", std::vector<std::int32_t>{-4, 5});
        w.close();
    }
    omp_set_num_threads(before);
    return slurp(path);
}

// Element counts around the writer's 1 MiB pieces (of element bytes; the first
// piece also holds the .npy header).
constexpr std::size_t floats_per_piece = (std::size_t(1) << 20) / sizeof(float);

// A 3 x 4 array with distinct values that fit every element type.
const std::vector<double> c_order = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23};
const std::vector<double> fortran_order = {0, 10, 20, 1, 11, 21, 2, 12, 22, 3, 13, 23};

template <typename T>
class NpzRoundTrip : public ::testing::Test {};
using ElementTypes = ::testing::Types<float, double, std::int32_t, std::int64_t, std::uint8_t>;
TYPED_TEST_SUITE(NpzRoundTrip, ElementTypes);

TYPED_TEST(NpzRoundTrip, EveryRankAndOrderReadsBackInCOrder)
{
    TempDir dir;
    const std::string path = dir.path() + "/rt.npz";
    {
        Npz::Writer w(path);
        w.add("vec", std::vector<TypeParam>(c_order.begin(), c_order.end()));
        w.add("c", std::vector<TypeParam>(c_order.begin(), c_order.end()), {3, 4});
        w.add("f", std::vector<TypeParam>(fortran_order.begin(), fortran_order.end()), {3, 4}, true);
        w.add("empty", std::vector<TypeParam>{}, {0, 4});
        w.close();
    }
    Npz::Reader r(path);
    EXPECT_EQ(r.names(), (std::vector<std::string>{"c", "empty", "f", "vec"}));
    const struct {
        const char* name;
        std::vector<std::size_t> shape;
        bool fortran;
        std::vector<double> values;
    } cases[] = {
        {"vec", {12}, false, c_order},
        {"c", {3, 4}, false, c_order},
        {"f", {3, 4}, true, c_order},
        {"empty", {0, 4}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Npz::Array a = r.read(c.name);
        EXPECT_EQ(a.dtype, Npz::dtype_of<TypeParam>());
        EXPECT_EQ(a.shape, c.shape);
        EXPECT_EQ(a.fortran_order, c.fortran);
        const auto typed = a.values<TypeParam>();
        EXPECT_EQ(std::vector<double>(typed.begin(), typed.end()), c.values);
        EXPECT_EQ(a.values<double>(), c.values);
    }
}

TEST(Npz, LargeArraysRoundTripWhateverTheirSizeInPieces)
{
    TempDir dir;
    const struct {
        const char* what;
        std::size_t n;
    } cases[] = {
        {"empty", 0},
        {"one element", 1},
        {"just under one piece", floats_per_piece - 1},
        {"exactly one piece", floats_per_piece},
        {"one piece and one element", floats_per_piece + 1},
        {"exactly three pieces", 3 * floats_per_piece},
        {"five and a bit pieces", 5 * floats_per_piece + 12345},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path() + "/large.npz";
        const std::vector<float> values = waveform(c.n);
        {
            Npz::Writer w(path);
            w.add("frame", values);
            w.add("after", std::vector<std::uint8_t>{9, 8, 7});
            w.close();
        }
        Npz::Reader r(path);
        const Npz::Array a = r.read("frame");
        EXPECT_EQ(a.shape, std::vector<std::size_t>{c.n});
        EXPECT_TRUE(a.values<float>() == values);
        EXPECT_EQ(r.read("after").values<double>(), (std::vector<double>{9, 8, 7}));
    }
}

TEST(Npz, BytesDoNotDependOnTheThreadCount)
{
    TempDir dir;
    // Six pieces: four threads deflate them in an uneven batch of four and two.
    const std::size_t n = 2 * (5 * floats_per_piece / 2 + 777);
    const std::string one = written_with_threads(dir.path() + "/one.npz", n, 1);
    const std::string four = written_with_threads(dir.path() + "/four.npz", n, 4);
    EXPECT_TRUE(one == four) << "sizes " << one.size() << " and " << four.size();
    // The pieces together compress about as well as one stream would: the
    // waveform's pulses and quiet stretches squeeze to under a third.
    EXPECT_LT(four.size(), n * sizeof(float) / 3);
    EXPECT_EQ(Npz::Reader(dir.path() + "/four.npz").read("frame").values<float>(), waveform(n));
}

// Every level gives a lossless file whose bytes do not depend on the thread
// count; the default is level 6, the level is what sizes the file.
TEST(Npz, EveryDeflateLevelIsLosslessAndIndependentOfTheThreads)
{
    TempDir dir;
    const std::size_t n = 2 * (3 * floats_per_piece / 2 + 99);
    const std::size_t raw = n * sizeof(float);
    std::map<int, std::size_t> sizes;
    for (const int level : {0, 1, 3, 6, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const std::string path = dir.path() + "/l" + std::to_string(level) + ".npz";
        const std::string one = written_with_threads(path, n, 1, level);
        EXPECT_TRUE(written_with_threads(path, n, 4, level) == one);
        EXPECT_EQ(Npz::Reader(path).read("frame").values<float>(), waveform(n));
        sizes[level] = one.size();
    }
    EXPECT_TRUE(written_with_threads(dir.path() + "/default.npz", n, 2) ==
                written_with_threads(dir.path() + "/six.npz", n, 2, 6));
    // Stored keeps every byte (and a few bytes per block); the waveform deflates to under a third.
    EXPECT_GT(sizes[0], raw);
    EXPECT_LT(sizes[1], raw / 3);
    EXPECT_LE(sizes[9], sizes[1]);
}

TEST(Npz, DeflateLevelOutsideZeroToNineIsRefused)
{
    TempDir dir;
    Npz::Writer w(dir.path() + "/w.npz");
    for (const int level : {-1, 10, 100}) {
        try {
            w.set_level(level);
            ADD_FAILURE() << "level " << level << " was taken";
        }
        catch (const ValueError& e) {
            EXPECT_NE(message(e).find("must be 0 to 9, got " + std::to_string(level)), std::string::npos) << message(e);
        }
    }
    EXPECT_EQ(w.level(), Npz::Writer::default_level);
}

TEST(Npz, SameContentGivesSameBytesWithFixedTimestamps)
{
    TempDir dir;
    auto write = [&](const std::string& name) {
        Npz::Writer w(dir.path() + "/" + name);
        w.add("a", std::vector<float>{1.5f, -2.f, 3.f}, {1, 3});
        w.add("b", std::vector<std::int64_t>{7, 8});
        w.close();
        return slurp(dir.path() + "/" + name);
    };
    const std::string first = write("one.npz");
    EXPECT_EQ(first, write("two.npz"));
    // DOS time and date of the first local header: 00:00:00 on 1980-01-01.
    ASSERT_GT(first.size(), 14u);
    EXPECT_EQ(first.substr(10, 4), std::string("\x00\x00\x21\x00", 4));
}

// After each commit the file is a complete archive of what was committed;
// arrays added after the last commit are not in it (the writer was abandoned),
// and the finished file is the same as one written without commits.
TEST(Npz, CommittedArraysAreReadableWhileTheFileGrows)
{
    TempDir dir;
    const std::string path = dir.path() + "/grow.npz";
    const std::vector<float> big = waveform(3 * floats_per_piece);
    {
        Npz::Writer w(path);
        EXPECT_EQ(Npz::Reader(path).names(), std::vector<std::string>{}) << "empty archive before any commit";
        w.add("a", std::vector<double>{1, 2, 3});
        w.commit();
        EXPECT_EQ(Npz::Reader(path).names(), std::vector<std::string>{"a"});
        w.add("big", big, {3, floats_per_piece});
        w.add("c", std::vector<std::int32_t>{7});
        w.commit();
        Npz::Reader r(path);
        EXPECT_EQ(r.names(), (std::vector<std::string>{"a", "big", "c"}));
        EXPECT_EQ(r.read("big").values<float>(), big);
        w.add("dropped", std::vector<double>{4});
    }
    EXPECT_EQ(Npz::Reader(path).names(), (std::vector<std::string>{"a", "big", "c"}));
    EXPECT_EQ(Npz::Reader(path).read("c").values<std::int32_t>(), std::vector<std::int32_t>{7});

    const std::string once = dir.path() + "/once.npz";
    {
        Npz::Writer w(once);
        w.add("a", std::vector<double>{1, 2, 3});
        w.add("big", big, {3, floats_per_piece});
        w.add("c", std::vector<std::int32_t>{7});
        w.close();
    }
    EXPECT_TRUE(slurp(once) == slurp(path));
}

TEST(Npz, IntegersFromFloatingPointArrayAreRefused)
{
    TempDir dir;
    const std::string path = dir.path() + "/f.npz";
    Npz::Writer w(path);
    w.add("x", std::vector<double>{1.5});
    w.close();
    EXPECT_THROW(Npz::Reader(path).read("x").values<std::int32_t>(), ValueError);
}

TEST(Npz, WriterRefusesBadArrays)
{
    TempDir dir;
    EXPECT_NE(io_error_of([&] { Npz::Writer(dir.path() + "/no/such/dir/x.npz"); })
                  .find(dir.path() + "/no/such/dir/x.npz"),
              std::string::npos);

    Npz::Writer w(dir.path() + "/w.npz");
    const std::vector<float> six(6, 1.f);
    EXPECT_THROW(w.add("rank3", six, {1, 2, 3}), ValueError);
    EXPECT_THROW(w.add("wrongcount", six, {2, 2}), ValueError);
    w.add("a", six);
    EXPECT_NE(io_error_of([&] { w.add("a", six); }).find("'a'"), std::string::npos);
    // The size is checked before any element is touched.
    const std::uint8_t one = 0;
    const struct {
        Npz::DType dtype;
        std::size_t count;
    } too_big[] = {
        // with the .npy header, more bytes than 64 bits count
        {Npz::DType::u1, ~std::size_t(0) - 10},
        // 2^61 doubles: their byte count wraps to 0 in 64 bits
        {Npz::DType::f8, std::size_t(1) << 61},
    };
    for (const auto& c : too_big) {
        EXPECT_NE(io_error_of([&] { w.add_raw("big", c.dtype, &one, c.count, {c.count}, false); })
                      .find("more bytes than a file can hold"),
                  std::string::npos)
            << Npz::descr(c.dtype) << " x " << c.count;
    }
    w.close();
    EXPECT_EQ(Npz::Reader(dir.path() + "/w.npz").names(), std::vector<std::string>{"a"});
}

TEST(Npz, MalformedFilesGiveIOErrorNamingTheFile)
{
    TempDir dir;
    const std::string good = dir.path() + "/good.npz";
    {
        Npz::Writer w(good);
        w.add("a", std::vector<double>(c_order), {3, 4});
        w.add("b", std::vector<std::uint8_t>{1, 2, 3});
        w.close();
    }
    const std::string bytes = slurp(good);
    const std::string bad = dir.path() + "/bad.npz";

    // Every truncation, however short, is reported, never read past.
    for (std::size_t len = 0; len < bytes.size(); ++len) {
        spit(bad, bytes.substr(0, len));
        EXPECT_NE(io_error_of([&] { read_all(bad); }).find(bad), std::string::npos) << "length " << len;
    }

    const struct {
        const char* what;
        std::string content;
        const char* expected;
    } cases[] = {
        {"garbage", std::string(200, 'x'), "not a zip archive"},
        {"flipped data byte", [&] { std::string s = bytes; s[60] ^= 0x55; return s; }(), "entry 'a'"},
    };
    for (const auto& c : cases) {
        spit(bad, c.content);
        const std::string msg = io_error_of([&] { read_all(bad); });
        EXPECT_NE(msg.find(bad), std::string::npos) << c.what << ": " << msg;
        EXPECT_NE(msg.find(c.expected), std::string::npos) << c.what << ": " << msg;
    }
    EXPECT_NE(io_error_of([&] { Npz::Reader(dir.path() + "/absent.npz"); }).find("absent.npz"),
              std::string::npos);
    EXPECT_NE(io_error_of([&] { Npz::Reader(good).read("nope"); }).find("entry 'nope'"),
              std::string::npos);
}

/// Whether the file ends in zip64 records: a zip64 locator just before the
/// end record (the writer adds no comment).
bool ends_in_zip64(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(-42, std::ios::end);
    std::string signature(4, '\0');
    in.read(signature.data(), 4);
    return in && signature == std::string("PK\x06\x07", 4);
}

// Zip64 limits: sizes and offsets from 2^32 - 1 on, entry counts from 2^16 - 1 on.
constexpr std::uint64_t zip32_limit = 0xffffffffULL;
constexpr std::size_t zip16_count_limit = 0xffff;

/// Write an archive in which each entry "e_<k>" holds the int32 k, its entries
/// starting at first_offset, committed at each of the counts; after each
/// commit, check what the file holds and whether it ends in zip64 records
/// (zip64_after, per commit).
void write_counting_archive(const std::string& path, std::uint64_t first_offset,
                            const std::vector<std::size_t>& commits, const std::vector<bool>& zip64_after)
{
    Npz::Writer w(path, first_offset);
    std::size_t k = 0;
    for (std::size_t i = 0; i < commits.size(); ++i) {
        for (; k < commits[i]; ++k) w.add("e_" + std::to_string(k), std::vector<std::int32_t>{std::int32_t(k)});
        w.commit();
        SCOPED_TRACE("after the commit of " + std::to_string(k) + " entries");
        EXPECT_EQ(ends_in_zip64(path), zip64_after[i]);
        Npz::Reader r(path);
        EXPECT_EQ(r.names().size(), k);
        for (const std::size_t j : {std::size_t(0), k / 2, k - 1}) {
            EXPECT_EQ(r.read("e_" + std::to_string(j)).values<std::int32_t>(),
                      std::vector<std::int32_t>{std::int32_t(j)});
        }
    }
    w.close();
}

// Entry counts and offsets beyond the plain zip fields take zip64 records,
// from the commit that first needs them on: until then the file is plain zip,
// and every commit leaves an archive that reads. numpy and Python's zipfile
// (which checks every CRC) read the result. The archive beyond 4 GiB starts
// after a hole, which takes no disk space.
TEST(NpzZip64, CountsAndOffsetsBeyondZip32AreWrittenInZip64)
{
    TempDir dir;
    struct Case {
        const char* what;
        std::uint64_t first_offset;
        std::vector<std::size_t> commits;
        std::vector<bool> zip64_after;
    };
    const std::vector<Case> cases{
        {"65,535 entries and more", 0, {zip16_count_limit - 1, zip16_count_limit, zip16_count_limit + 1},
         {false, true, true}},
        {"offsets beyond 4 GiB", zip32_limit - 150, {1, 4}, {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path() + "/zip64.npz";
        write_counting_archive(path, c.first_offset, c.commits, c.zip64_after);
        if (!have_numpy()) continue;
        const bool hole = c.first_offset > 0;
        EXPECT_EQ(run_python(R"(
import zipfile
import numpy as np
n = )" + std::to_string(c.commits.back()) + R"(
with zipfile.ZipFile('zip64.npz') as z:
    assert z.testzip() is None
    offsets = [info.header_offset for info in z.infolist()]
assert (min(offsets) < 2 ** 32 < max(offsets)) == )" + (hole ? "True" : "False") + R"(, offsets[:5]
# np.load looks for the zip signature at the start, where the hole is.
f = )" + (hole ? "np.lib.npyio.NpzFile(open('zip64.npz', 'rb'))" : "np.load('zip64.npz')") + R"(
assert len(f.files) == n, len(f.files)
for k in range(0, n, max(1, n // 100)):
    assert f['e_%d' % k].tolist() == [k], k
)",
                             dir.path()),
                  0);
    }
}

// Damaged zip64 records, and every cut through the end of a zip64 archive,
// give an IOError naming the file, never a read beyond it.
TEST(NpzZip64, MalformedZip64RecordsGiveIOErrorNamingTheFile)
{
    TempDir dir;
    const std::string path = dir.path() + "/far.npz";
    // Offsets beyond 4 GiB: zip64 fields in the directory, zip64 end records.
    auto write = [&] {
        Npz::Writer w(path, zip32_limit + 1);
        w.add("a", std::vector<std::int32_t>{1});
        w.add("b", std::vector<std::int32_t>{2});
        w.close();
        std::ifstream in(path, std::ios::binary);
        in.seekg(-400, std::ios::end);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string tail = write();
    const std::uint64_t size = std::filesystem::file_size(path);
    ASSERT_TRUE(ends_in_zip64(path));
    // Where things are, counted back from the end: the end record (22 bytes),
    // the locator (20) and the zip64 end record (56) before it.
    const std::uint64_t record = size - 22 - 20 - 56, locator = size - 22 - 20;
    const std::uint64_t b_extra = size - tail.size() + tail.rfind("b.npy") + 5;
    auto le = [](std::uint64_t value, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out.push_back(char(value >> (8 * i)));
        return out;
    };
    const struct {
        const char* what;
        std::uint64_t at;
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"zip64 end record with a bad signature", record, "PK\x06\x05", "corrupt zip64 end record"},
        {"locator pointing past itself", locator + 8, le(locator, 8), "corrupt zip64 locator"},
        {"locator pointing beyond the file", locator + 8, le(~0ULL - 5, 8), "corrupt zip64 locator"},
        {"directory beyond the zip64 end record", record + 48, le(record - 10, 8), "overlaps its end record"},
        {"directory of a wrapping size", record + 40, le(~0ULL, 8), "overlaps its end record"},
        {"entry count beyond the directory", record + 24, le(3, 8) + le(3, 8), "corrupt zip directory at record 2"},
        {"offset with no zip64 field", b_extra, le(0x0002, 2), "no zip64 field holds the entry's offset"},
        {"zip64 field too short for the offset", b_extra + 2, le(4, 2), "no zip64 field holds the entry's offset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write();
        {
            std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(std::streamoff(c.at));
            f.write(c.bytes.data(), std::streamsize(c.bytes.size()));
        }
        const std::string msg = io_error_of([&] { read_all(path); });
        EXPECT_NE(msg.find(path), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.expected), std::string::npos) << msg;
    }
    write();
    for (std::uint64_t len = size; len-- > size - tail.size();) {
        ASSERT_EQ(::truncate(path.c_str(), off_t(len)), 0);
        EXPECT_NE(io_error_of([&] { read_all(path); }).find(path), std::string::npos) << "length " << len;
    }
}

// Python's zip64 archives: zip64 fields in local headers (stored and
// deflated entries), offsets beyond 4 GiB (after a hole) and more than 65,535
// entries, each entry "<name>" holding an int32 of its own.
TEST(NpzZip64, ReadsZip64ArchivesPythonWrites)
{
    if (!have_numpy()) GTEST_SKIP() << "/usr/bin/python3 with numpy is not available";
    TempDir dir;
    ASSERT_EQ(run_python(R"(
import io, struct, zipfile
import numpy as np
buf = io.BytesIO()
np.lib.format.write_array(buf, np.array([0], dtype='<i4'))
def npy(value):
    return buf.getvalue()[:-4] + struct.pack('<i', value)
with zipfile.ZipFile('local.npz', 'w') as z:
    for name, value, method in (('stored', 3, zipfile.ZIP_STORED), ('deflated', 4, zipfile.ZIP_DEFLATED)):
        info = zipfile.ZipInfo(name + '.npy')
        info.compress_type = method
        with z.open(info, 'w', force_zip64=True) as out:
            out.write(npy(value))
with open('far.npz', 'wb') as f:
    f.seek(2 ** 32 + 10)
    with zipfile.ZipFile(f, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('a.npy', npy(5))
        z.writestr('b.npy', npy(6))
with zipfile.ZipFile('many.npz', 'w') as z:
    for k in range(65536):
        z.writestr('e_%d.npy' % k, npy(k))
)",
                         dir.path()),
              0);
    const struct {
        const char* file;
        std::size_t count;
        std::map<std::string, std::int32_t> values;
    } cases[] = {
        {"local.npz", 2, {{"stored", 3}, {"deflated", 4}}},
        {"far.npz", 2, {{"a", 5}, {"b", 6}}},
        {"many.npz", 65536, {{"e_0", 0}, {"e_40000", 40000}, {"e_65535", 65535}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Npz::Reader r(dir.path() + "/" + c.file);
        EXPECT_EQ(r.names().size(), c.count);
        for (const auto& [name, value] : c.values) {
            EXPECT_EQ(r.read(name).values<std::int32_t>(), std::vector<std::int32_t>{value}) << name;
        }
    }
}

class NpzWithNumpy : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_numpy()) GTEST_SKIP() << "/usr/bin/python3 with numpy is not available";
    }
    TempDir dir;
};

TEST_F(NpzWithNumpy, ReadsWhatNumpyWrites)
{
    ASSERT_EQ(run_python(R"(
import io, zipfile
import numpy as np
arrays = dict(
    f4=np.arange(12, dtype='<f4').reshape(3, 4) * 0.5,
    f8=np.asfortranarray(np.arange(6, dtype='<f8').reshape(2, 3) - 2.5),
    i2=np.arange(-3, 4, dtype='<i2'),
    u4=np.arange(5, dtype='<u4') * 1000000,
    i8=np.arange(4, dtype='<i8') * -(2 ** 40),
    u1=np.array([1, 255, 0], dtype='u1'),
    i4=np.asfortranarray(np.arange(24, dtype='<i4').reshape(2, 3, 4)),
)
np.savez('stored.npz', **arrays)
np.savez_compressed('deflated.npz', **arrays)
with zipfile.ZipFile('v2.npz', 'w') as z:
    buf = io.BytesIO()
    np.lib.format.write_array(buf, arrays['f4'], version=(2, 0))
    z.writestr('f4.npy', buf.getvalue())
)",
                         dir.path()),
              0);

    std::vector<double> f4, f8, i2, u4, i8, i4;
    for (int i = 0; i < 12; ++i) f4.push_back(i * 0.5);
    for (int i = 0; i < 6; ++i) f8.push_back(i - 2.5);
    for (int i = -3; i < 4; ++i) i2.push_back(i);
    for (int i = 0; i < 5; ++i) u4.push_back(i * 1e6);
    for (int i = 0; i < 4; ++i) i8.push_back(-i * std::pow(2.0, 40));
    for (int i = 0; i < 24; ++i) i4.push_back(i);
    const std::map<std::string, std::pair<std::vector<std::size_t>, std::vector<double>>> expected = {
        {"f4", {{3, 4}, f4}}, {"f8", {{2, 3}, f8}},    {"i2", {{7}, i2}},          {"u4", {{5}, u4}},
        {"i8", {{4}, i8}},    {"u1", {{3}, {1, 255, 0}}}, {"i4", {{2, 3, 4}, i4}},
    };
    for (const char* file : {"stored.npz", "deflated.npz"}) {
        Npz::Reader r(dir.path() + "/" + file);
        ASSERT_EQ(r.names().size(), expected.size()) << file;
        for (const auto& [name, shape_values] : expected) {
            SCOPED_TRACE(std::string(file) + " " + name);
            const Npz::Array a = r.read(name);
            EXPECT_EQ(Npz::descr(a.dtype).substr(1), name);
            EXPECT_EQ(a.shape, shape_values.first);
            EXPECT_EQ(a.values<double>(), shape_values.second);
        }
    }
    EXPECT_EQ(Npz::Reader(dir.path() + "/v2.npz").read("f4").values<double>(), f4);
}

TEST_F(NpzWithNumpy, NumpyReadsEveryDeflateLevel)
{
    const std::vector<float> big = waveform(2 * floats_per_piece + 777);
    spit(dir.path() + "/big.raw", std::string(reinterpret_cast<const char*>(big.data()), big.size() * sizeof(float)));
    for (const int level : {0, 1, 9}) {
        Npz::Writer w(dir.path() + "/level" + std::to_string(level) + ".npz");
        w.set_level(level);
        w.add("big", big);
        w.add("small", std::vector<std::int32_t>{-1, 2, -3});
        w.close();
    }
    EXPECT_EQ(run_python(R"(
import numpy as np
want = np.fromfile('big.raw', dtype='<f4')
for level in (0, 1, 9):
    f = np.load('level%d.npz' % level)
    assert f['big'].dtype == want.dtype and f['big'].tobytes() == want.tobytes(), level
    assert f['small'].tolist() == [-1, 2, -3], level
)",
                         dir.path()),
              0);
}

TEST_F(NpzWithNumpy, NumpyReadsWhatWeWrite)
{
    const std::size_t big_columns = 2 * floats_per_piece + 1001;
    const std::vector<float> big = waveform(2 * big_columns);
    // the same elements unpacked, for numpy to compare with
    spit(dir.path() + "/big.raw",
         std::string(reinterpret_cast<const char*>(big.data()), big.size() * sizeof(float)));
    {
        Npz::Writer w(dir.path() + "/ours.npz");
        w.add("f4", std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f}, {2, 3});
        w.add("f8", std::vector<double>{1, 4, 2, 5, 3, 6}, {2, 3}, true);
        w.add("i4", std::vector<std::int32_t>{-1, 2, -3});
        w.add("i8", std::vector<std::int64_t>{std::int64_t(1) << 40, -5});
        w.add("u1", std::vector<std::uint8_t>{0, 128, 255});
        // several deflate pieces, the last one short
        w.add("big", big, {2, big_columns});
        w.close();
    }
    EXPECT_EQ(run_python(R"(
import numpy as np
f = np.load('ours.npz')
assert sorted(f.files) == ['big', 'f4', 'f8', 'i4', 'i8', 'u1'], f.files
big = f['big']
assert big.dtype == np.float32 and big.shape == (2, 2 * 262144 + 1001), (big.dtype, big.shape)
assert big.tobytes() == np.fromfile('big.raw', dtype='<f4').tobytes()
checks = dict(
    f4=np.arange(6, dtype='<f4').reshape(2, 3) + 0.5,
    f8=np.array([[1, 2, 3], [4, 5, 6]], dtype='<f8'),
    i4=np.array([-1, 2, -3], dtype='<i4'),
    i8=np.array([2 ** 40, -5], dtype='<i8'),
    u1=np.array([0, 128, 255], dtype='u1'),
)
for name, want in checks.items():
    got = f[name]
    assert got.dtype == want.dtype and got.shape == want.shape, (name, got.dtype, got.shape)
    assert (got == want).all(), (name, got)
assert f['f8'].flags['F_CONTIGUOUS']
)",
                         dir.path()),
              0);
}

}  // namespace
