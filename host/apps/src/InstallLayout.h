// Where the app's Jsonnet library is: below the prefix the running executable
// sits in (<prefix>/bin/tarvel), in the build tree and in an install alike.
// (Plugins are found beside the host's libraries by the plugin manager.)
#ifndef TARVELAPPS_INSTALLLAYOUT_H
#define TARVELAPPS_INSTALLLAYOUT_H

#include <string>

namespace Tarvel::App {

/// <prefix>/share/tarvel/cfg, the project's Jsonnet library, or "" if absent.
std::string installed_cfg_dir();

}  // namespace Tarvel::App

#endif
