/*
 * Words the type bits of a file mode as a phrase with its article; permission bits play no part.
 */
#include "Tarvel/FileKind.h"

#include <sys/stat.h>

namespace Tarvel {

std::string file_kind(mode_t mode)
{
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISCHR(mode)) return "a character device";
    // stat follows links, so this needs a mode from a call such as lstat.
    if (S_ISLNK(mode)) return "a symbolic link";
    return "a file of another kind";
}

}  // namespace Tarvel
