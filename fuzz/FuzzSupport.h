// Shared by the fuzz targets: a scratch folder for the files that the readers
// under test open by name, quiet loggers, and the rule that only the host's own exceptions
// count as a clear error (anything else escapes, aborts and is reported).
#ifndef TARVEL_FUZZ_FUZZSUPPORT_H
#define TARVEL_FUZZ_FUZZSUPPORT_H

#include "Tarvel/Exceptions.h"
#include "Tarvel/Logging.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tarvel_fuzz {

/// A private folder for the files the readers under test open by name,
/// removed with everything in it when the guard goes.
class ScratchDir {
public:
    ScratchDir()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvel-fuzz.XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        m_path = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return m_path; }

    /// Write the file name with these bytes, replacing it; returns its path.
    std::string write(const std::string& name, const std::uint8_t* data, std::size_t size) const
    {
        const std::string file = m_path + "/" + name;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        if (!out) std::abort();
        return file;
    }

private:
    std::string m_path;
};

/// Loggers off: a fuzzer feeds thousands of bad inputs a second.
inline void quiet_logs() { Tarvel::Log::set_level("off"); }

/// Run fn; a host exception is the clear error bad input must give.
template <typename F>
void allow_clear_errors(F&& fn)
{
    try {
        fn();
    }
    catch (const Tarvel::Exception&) {
    }
}

}  // namespace tarvel_fuzz

/// The libFuzzer start-up of a target that needs nothing but quiet logs.
#define TARVEL_FUZZ_QUIET_INITIALIZE()                 \
    extern "C" int LLVMFuzzerInitialize(int*, char***) \
    {                                                  \
        tarvel_fuzz::quiet_logs();                     \
        return 0;                                      \
    }

#endif
