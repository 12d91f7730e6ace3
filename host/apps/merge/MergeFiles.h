// The files of a merge: its inputs, checked before they are opened, and its
// output, written under a temporary name of its own and renamed last.
#ifndef TARVELAPPS_MERGEFILES_H
#define TARVELAPPS_MERGEFILES_H

#include <sys/stat.h>

#include <string>

namespace Tarvel::App {

/// Refuse an input that is missing or unreadable (IOError) or not a regular
/// file (ValueError): found by stat alone, before the file is opened, since
/// opening a FIFO waits for a writer that may never come.
void check_input(const std::string& filename);

/// The output of a merge. Checked at construction, before any work: it must
/// not be a folder or another file that is not a regular one, and its folder
/// must exist. Written under a fresh name beside it, created exclusively, so
/// that no other file (a killed run's partial file, another merge's output)
/// is ever truncated; renamed over the output by commit(), removed when the
/// merge fails first.
class MergeOutput {
public:
    explicit MergeOutput(std::string filename);
    ~MergeOutput();
    MergeOutput(const MergeOutput&) = delete;
    MergeOutput& operator=(const MergeOutput&) = delete;

    /// Whether this input names the output: the same file (device and inode,
    /// so also through other names, hard links and symlinks) or, while the
    /// output does not exist, the same name in the same folder.
    bool is(const std::string& input) const;

    /// Create the temporary file, empty, and give its name.
    const std::string& create_temporary();

    /// Rename the temporary file over the output.
    void commit();

    const std::string& filename() const { return m_filename; }

private:
    std::string m_filename;
    bool m_exists = false;  ///< whether the output exists already
    struct stat m_stat {};  ///< the output's, or while it does not exist its folder's
    std::string m_temporary;  ///< "" until created, and again once renamed
};

}  // namespace Tarvel::App

#endif
