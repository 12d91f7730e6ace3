/// The project version the app was built from, as its output files record it.
#ifndef TARVELAPPS_VERSION_H
#define TARVELAPPS_VERSION_H

#include <string>

namespace Tarvel::App {

/// `git describe` of the source tree when it was built (with "-dirty" for
/// uncommitted changes), or the release version when built outside a clone.
std::string version();

}  // namespace Tarvel::App

#endif
