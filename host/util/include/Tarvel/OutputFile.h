/// Files the host writes where the user names them (a log file, the
/// diagnostic output): their folder must exist, as a missing one is most
/// often a mistyped path, not one to be made.
#ifndef TARVEL_OUTPUTFILE_H
#define TARVEL_OUTPUTFILE_H

#include <string>

namespace Tarvel {

/// Raise IOError "cannot open "<path>" for writing: there is no folder
/// "<folder>" (folders are not made)", or "...: "<folder>" is not a folder",
/// unless the folder of path is one.
void require_existing_folder_of(const std::string& path);

}  // namespace Tarvel

#endif
