/// A depo source reading an .npz file: one array "depos_<N>" per event N.
///
/// Each array holds one depo per row with the 7 columns
///     t, q, x, y, z, sigma_L, sigma_T
/// in host units (ns, electrons with their sign, mm), as float32 or float64;
/// the transposed form (7 x n) is accepted too, and a 7 x 7 array is read as
/// rows = depos. Events come in increasing N and carry N as ident; after the
/// last one the source emits an empty pointer (end of stream). Arrays whose
/// names do not start with "depos_" are ignored.
///
/// Configuration ("NpzDepoSource"):
///   "filename"  the .npz file, required; it is opened and its list of arrays
///               read at configure.
/// A missing or malformed file raises IOError. A file without events, an array
/// "depos_..." not named by a plain event number, an array of the wrong type or
/// shape, a NaN or infinite value or a negative width raises ValueError naming
/// the file, the event and the row.
#ifndef TARVEL_NPZDEPOSOURCE_H
#define TARVEL_NPZDEPOSOURCE_H

#include "Tarvel/IConfigurable.h"
#include "Tarvel/IDepoSetSource.h"

#include <memory>
#include <string>
#include <vector>

namespace Tarvel {

namespace Npz {
class Reader;
}

class NpzDepoSource : public IDepoSetSource, public IConfigurable {
public:
    NpzDepoSource();
    ~NpzDepoSource() override;

    Configuration default_configuration() const override;
    void configure(const Configuration& cfg) override;
    std::vector<std::string> input_file_keys() const override { return {"filename"}; }

    /// The next event, then one empty pointer; false once that was given.
    bool operator()(output_pointer& out) override;

    /// The event numbers found in the file, in the order they are given.
    const std::vector<int>& events() const { return m_events; }

private:
    IDepoSet::pointer read_event(int event);

    std::string m_filename;
    std::unique_ptr<Npz::Reader> m_reader;
    std::vector<int> m_events;
    std::size_t m_next = 0;
    bool m_ended = false;
};

}  // namespace Tarvel

#endif
