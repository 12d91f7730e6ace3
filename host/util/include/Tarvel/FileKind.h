/// What kind of file a path holds, in the words of messages that refuse it.
#ifndef TARVEL_FILEKIND_H
#define TARVEL_FILEKIND_H

#include <sys/types.h>

#include <string>

namespace Tarvel {

/// The kind of a file of this mode (st_mode): "a regular file", "a folder",
/// "a FIFO", "a socket", "a block device", "a character device", "a symbolic
/// link" or "a file of another kind".
std::string file_kind(mode_t mode);

}  // namespace Tarvel

#endif
