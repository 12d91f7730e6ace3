// Depo files the .npz fuzz target found (fuzz/regressions/fuzz_npz_depos): each
// is refused with an IOError naming the file and the problem, by the reader
// and by the depo source alike, and leaves no file descriptor open.
#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/Npz.h"
#include "Tarvel/Gen/NpzDepoSource.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using namespace Tarvel;

namespace {

const fs::path regressions =
    fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "fuzz" /
    "regressions" / "fuzz_npz_depos";

std::ptrdiff_t open_descriptors()
{
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

void read_every_array(const std::string& path)
{
    Npz::Reader reader(path);
    for (const auto& name : reader.names()) reader.read(name).values<double>();
}

void read_every_event(const std::string& path)
{
    NpzDepoSource source;
    Configuration cfg;
    cfg["filename"] = path;
    source.configure(cfg);
    IDepoSet::pointer event;
    while (source(event)) {
    }
}

}  // namespace

TEST(NpzRegressions, RefusedClearlyWithoutLeavingTheFileOpen)
{
    const struct {
        const char* file;
        const char* problem;  // in the IOError's message
    } cases[] = {
        // A constructor that threw left its FILE open: a descriptor per bad file.
        {"truncated_directory.npz", "not a zip archive"},
    };
    const std::pair<const char*, std::function<void(const std::string&)>> readers[] = {
        {"reader", read_every_array}, {"depo source", read_every_event}};
    for (const auto& c : cases) {
        const std::string path = (regressions / c.file).string();
        ASSERT_TRUE(fs::exists(path)) << path;
        for (const auto& [who, read] : readers) {
            const auto before = open_descriptors();
            try {
                read(path);
                ADD_FAILURE() << who << " accepted " << c.file;
            }
            catch (const IOError& e) {
                EXPECT_NE(message(e).find(path), std::string::npos) << who << ": " << message(e);
                EXPECT_NE(message(e).find(c.problem), std::string::npos) << who << ": " << message(e);
            }
            EXPECT_EQ(open_descriptors(), before) << who << " left " << c.file << " open";
        }
    }
}
