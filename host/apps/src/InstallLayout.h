// Where the app's companions are: below the prefix the running executable
// sits in (<prefix>/bin/tarvel), in the build tree and in an install alike.
#ifndef TARVELAPPS_INSTALLLAYOUT_H
#define TARVELAPPS_INSTALLLAYOUT_H

#include <string>
#include <vector>

namespace Tarvel::App {

/// The folders that may hold the plugins (<prefix>/lib and the install's
/// library folder), those that exist.
std::vector<std::string> installed_plugin_dirs();

/// <prefix>/share/tarvel/cfg, the project's Jsonnet library, or "" if absent.
std::string installed_cfg_dir();

}  // namespace Tarvel::App

#endif
