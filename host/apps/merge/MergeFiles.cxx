/*
 * Checks the files of a merge by stat and manages its output through a temporary file. A
 * MergeOutput is constructed first, asked about each input with is(), then given
 * create_temporary() and, once the file is written and closed, commit(). The state m_stat
 * describes depends on m_exists, and a non-empty m_temporary is what tells the destructor there is
 * a file to remove.
 */
#include "MergeFiles.h"

#include "Tarvel/Exceptions.h"
#include "Tarvel/FileKind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace Tarvel::App {

namespace {

/// The folder a file name is in, as stat takes it.
std::string folder_of(const std::string& filename)
{
    const fs::path folder = fs::path(filename).parent_path();
    // A bare "out.npz" has no parent path, and stat fails on an empty name, so the current folder
    // stands in.
    return folder.empty() ? "." : folder.string();
}

// Both are needed: inode numbers are unique only within one device.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

void check_input(const std::string& filename)
{
    struct stat st {};
    if (::stat(filename.c_str(), &st) != 0) {
        TARVEL_THROW(IOError() << errmsg{"cannot read '" + filename + "': " + std::strerror(errno)});
    }
    if (!S_ISREG(st.st_mode)) {
        TARVEL_THROW(ValueError() << errmsg{"'" + filename + "' is " + file_kind(st.st_mode) +
                                            ", not a frame file"});
    }
}

MergeOutput::MergeOutput(std::string filename) : m_filename(std::move(filename))
{
    auto refuse = [&](const std::string& why) {
        TARVEL_THROW(ValueError() << errmsg{"the output '" + m_filename + "' " + why});
    };
    if (m_filename.empty()) refuse("is no file name");
    if (::stat(m_filename.c_str(), &m_stat) == 0) {
        if (!S_ISREG(m_stat.st_mode)) refuse("is " + file_kind(m_stat.st_mode) + ", not a file to replace");
        m_exists = true;
        return;
    }
    // ENOENT may mean a missing file or a missing folder; the folder check below tells them apart.
    if (errno != ENOENT) refuse("cannot be looked at: " + std::string(std::strerror(errno)));
    if (fs::path(m_filename).filename().empty()) refuse("names a folder");
    // Overwrites m_stat with the folder's, which is() relies on while m_exists is false.
    if (::stat(folder_of(m_filename).c_str(), &m_stat) != 0 || !S_ISDIR(m_stat.st_mode)) {
        refuse("cannot be written: its folder '" + folder_of(m_filename) + "' does not exist");
    }
}

MergeOutput::~MergeOutput()
{
    if (!m_temporary.empty()) std::remove(m_temporary.c_str());
}

bool MergeOutput::is(const std::string& input) const
{
    struct stat st {};
    if (m_exists) return ::stat(input.c_str(), &st) == 0 && same_file(st, m_stat);
    return fs::path(input).filename() == fs::path(m_filename).filename() &&
           ::stat(folder_of(input).c_str(), &st) == 0 && same_file(st, m_stat);
}

const std::string& MergeOutput::create_temporary()
{
    // In the output's own folder, so that the rename stays within one file system.
    std::string name = m_filename + ".merging-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        TARVEL_THROW(IOError() << errmsg{"cannot create a temporary file beside the output '" + m_filename +
                                         "': " + std::strerror(errno)});
    }
    // Recorded before the mode is set, so the destructor removes the file if that fails.
    m_temporary = name;
    // mkstemp makes the file private; the output gets the mode any new file would.
    const mode_t umask = ::umask(0);
    ::umask(umask);
    // With a umask of 027 this gives 0640.
    const bool ok = ::fchmod(fd, 0644 & ~umask) == 0;
    // Saved because close may change errno.
    const int err = errno;
    ::close(fd);
    if (!ok) {
        TARVEL_THROW(IOError() << errmsg{"cannot set the mode of '" + m_temporary + "': " + std::strerror(err)});
    }
    return m_temporary;
}

void MergeOutput::commit()
{
    if (std::rename(m_temporary.c_str(), m_filename.c_str()) != 0) {
        TARVEL_THROW(IOError() << errmsg{"cannot rename '" + m_temporary + "' to '" + m_filename +
                                         "': " + std::strerror(errno)});
    }
    // Nothing is left to remove; after a failed rename the name stays, for the destructor.
    m_temporary.clear();
}

}  // namespace Tarvel::App
