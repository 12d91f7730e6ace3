/// The process-wide switch of the components' diagnostic text (the progress,
/// timing and dump lines they write to standard output). It is on by default;
/// when it is off, components skip formatting that text altogether, which on
/// a large frame saves more time than discarding it would.
#ifndef TARVEL_DIAGNOSTICS_H
#define TARVEL_DIAGNOSTICS_H

namespace Tarvel::Diagnostics {

/// Whether components write their diagnostic text.
bool enabled();
/// Switch the diagnostic text on or off, for every component of the process.
void set_enabled(bool on);

}  // namespace Tarvel::Diagnostics

#endif
