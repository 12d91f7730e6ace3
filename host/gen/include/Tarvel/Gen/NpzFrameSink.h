/// A frame sink writing each frame as dense arrays into an .npz file.
///
/// Per frame with ident N:
///   "frame_N"     float32, channels x ticks: the traces summed into a dense
///                 array (traces of one channel from different faces add up;
///                 samples outside [0, ticks) are left out);
///   "channels_N"  int32, the channel of each row, increasing;
///   "tickinfo_N"  float64 [frame time, tick, first tick (0)].
/// Once per file: "metadata" (uint8, the JSON text of "metadata") when that is
/// given, and with an anode "channel_plane" and "channel_face" (int32, per
/// channel of the anode: the position of its plane in the face, 0, 1, 2, ...,
/// and of its face in the anode; -1 for a channel on no wire).
///
/// The file is written as "<filename>.partial" and renamed to its final name
/// only at the end of the stream (an empty input) or at finalize(), so a failed
/// run never leaves a file that looks complete. Frames are written as they
/// come and not kept; each is committed to the archive with its arrays, so
/// the partial file of a run that failed or was killed is a readable archive
/// of the frames it finished (and the metadata). The partial file is locked
/// from configure (before it is truncated) until it is renamed: a second
/// writer of it, another job or another sink of this one, is refused at its
/// configure (IOError naming the file). The lock goes with its process, so the
/// partial file a killed run left is taken over by the next.
///
/// Configuration ("NpzFrameSink"):
///   "filename"  the output .npz file, required; an unwritable destination
///               raises IOError at configure, one that exists and is not a
///               regular file (a folder, device, FIFO, or a link to one)
///               ValueError.
///   "anode"     "type:name" of an IAnodePlane, optional (default ""): when
///               given, every frame covers all its channels; otherwise the
///               channels of the frame's traces.
///   "nticks"    ticks per frame, >= 0, default 0: up to the last sample of the
///               frame's traces (the ticks the frame reaches). The app sets it
///               to the readout window of the job's simulation unless the job
///               gives it, so that every frame covers the whole window.
///   "metadata"  any JSON value stored with the frames, default null (not stored).
///   "zero_suppress"  threshold >= 0, default 0 (off): when positive, frames
///               are written zero-suppressed (below); needs "anode".
///   "baselines" per plane index, the level zero suppression measures from,
///               default [] (from the frames): a frame a Digitizer made carries
///               its baselines, and those are used (given ones must equal them);
///               other frames measure from these, or from 0 when none are
///               given. A frame in ADC counts that carries no baselines is
///               refused when none are given. Each inside the int16 range.
///
/// A frame a Digitizer marked as ADC counts is written as int16 ("frame_N",
/// and the values below); a count or baseline outside int16 is refused, as is
/// a sample of any frame that is not finite (ValueError naming the frame).
/// Zero-suppressed, a frame N keeps "channels_N" and "tickinfo_N" and has
/// instead of "frame_N": "shape_N" (int64 [rows, ticks]), "baseline_N" (per
/// row), and the samples whose |value - baseline|
/// is at least the threshold as "zs_channel_N", "zs_tick_N" (int32) and
/// "zs_value_N" (float32, or int16 for ADC frames); every other sample reads
/// as its row's baseline. A frame that carries the simulation's truth also
/// has "truth_channel_N", "truth_tick_N" (int32) and "truth_charge_N"
/// (float32, electrons): the charge on each wire and tick before the field
/// response, sparse; entries at ticks outside the frame's are cut, and the cut
/// logged per frame. Every array is deflated.
#ifndef TARVEL_NPZFRAMESINK_H
#define TARVEL_NPZFRAMESINK_H

#include "Tarvel/Gen/DenseFrame.h"
#include "Tarvel/Gen/Npz.h"
#include "Tarvel/IAnodePlane.h"
#include "Tarvel/IConfigurable.h"
#include "Tarvel/IFrameSink.h"
#include "Tarvel/ITerminal.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tarvel {

class FileLock;

class NpzFrameSink : public IFrameSink, public IConfigurable, public ITerminal {
public:
    NpzFrameSink();
    /// An unfinished file keeps its ".partial" name.
    ~NpzFrameSink() override;

    Configuration default_configuration() const override;
    void configure(const Configuration& cfg) override;

    /// Write one frame; an empty pointer ends the stream and completes the file.
    bool operator()(const input_pointer& frame) override;

    /// Complete the file if the stream has not ended yet.
    void finalize() override;

    /// The deflate level unless "compression" says otherwise. Level 1 deflates
    /// frames 3-7 times as fast as zlib's default 6, into files a few percent
    /// (floating-point frames) to a third (ADC counts) larger: fast enough to
    /// keep up with the simulation at one thread.
    static constexpr int default_compression = 1;

    /// Where the file is written until it is complete.
    std::string partial_filename() const { return m_filename + ".partial"; }

private:
    void write_anode_maps();
    void write_frame(const IFrame& frame);
    /// The truth arrays of a frame of nticks ticks: its entries at those ticks.
    void write_truth(int frame, const IFrame::Truth& truth, int nticks);
    /// Per row of the dense frame, the level zero suppression measures from.
    std::vector<float> row_baselines(const IFrame& frame, const DenseFrame& dense, bool adc) const;
    /// The zero-suppressed arrays of a frame.
    void write_suppressed(int frame, const DenseFrame& dense, bool adc, const std::vector<float>& baseline);
    /// The count values of a frame as int16 counts; ValueError naming the
    /// frame and, by what(index), a value that does not fit.
    static std::vector<std::int16_t> adc_counts(const float* values, std::size_t count, int frame,
                                                const std::function<std::string(std::size_t)>& what);
    void complete();

    std::string m_filename;
    std::string m_anode_tn;
    int m_nticks = 0;
    Configuration m_metadata;
    double m_zero_suppress = 0;
    std::vector<double> m_baselines;  ///< empty: from the frames
    int m_compression = default_compression;
    std::unordered_map<int, int> m_planes;  ///< channel -> plane index

    IAnodePlane::pointer m_anode;
    std::unique_ptr<FileLock> m_lock;  ///< on the partial file, as long as it is written
    std::unique_ptr<Npz::Writer> m_writer;
    int m_frames = 0;
};

}  // namespace Tarvel

#endif
