// A file held by one writer at a time: an advisory lock on an open file
// description of it, taken without waiting. The lock lives as long as the
// guard (or its process: a killed writer holds nothing), and it excludes every
// other holder, in another process or in the same one.
#ifndef TARVEL_GEN_FILELOCK_H
#define TARVEL_GEN_FILELOCK_H

#include <string>

namespace Tarvel {

class FileLock {
public:
    /// Open path, creating it empty when missing and leaving its content as it
    /// is, and lock it. IOError, its message starting with who and naming the
    /// file, when it cannot be opened, is a symbolic link or no regular file,
    /// or is locked already.
    FileLock(std::string path, const std::string& who);
    /// Releases the lock.
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    std::string m_path;
    int m_fd = -1;
};

}  // namespace Tarvel

#endif
