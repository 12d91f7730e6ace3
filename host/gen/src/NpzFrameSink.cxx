// Frames written as dense per-frame arrays into an .npz file under a temporary
// name, renamed when the stream is complete. Each frame is committed to the
// archive as it is written, so a job that dies keeps the frames it finished.
#include "Tarvel/Gen/NpzFrameSink.h"

#include "FileLock.h"

#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/FileKind.h"
#include "Tarvel/Logging.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/Gen/ChannelPlanes.h"
#include "Tarvel/Gen/DenseFrame.h"
#include "Tarvel/Gen/Digitizer.h"
#include "Tarvel/Gen/Npz.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <unordered_map>

namespace Tarvel {

namespace {

// Stores a stream of frames as named arrays in one .npz archive. configure() checks the settings,
// locks and opens the partial file, and writes what holds for all frames: the metadata and the
// channel maps. For each frame operator() calls write_frame(), which makes it dense and stores it
// whole or zero-suppressed, in int16 if it is in ADC counts and in float otherwise. A null frame
// or finalize() leads to complete(), which closes and renames the file. A set m_writer means that
// a file is open.
std::unordered_map<int, std::size_t> row_of(const std::vector<int>& channels)
{
    std::unordered_map<int, std::size_t> rows;
    // emplace() keeps the first row if a channel is listed twice.
    for (std::size_t i = 0; i < channels.size(); ++i) rows.emplace(channels[i], i);
    return rows;
}

// The finished file is renamed over what the name holds: a folder would fail
// only after the whole job, a device or FIFO (or a link to one) would be replaced.
void require_file_destination(const std::string& filename)
{
    struct stat target {};
    // stat() follows links, so a link is judged by what it points to. A name it cannot find counts
    // as a new file.
    const bool exists = ::stat(filename.c_str(), &target) == 0;
    // A path that ends in a slash has an empty filename(), so "out/" is refused even where no such
    // folder exists.
    if (std::filesystem::path(filename).filename().empty() || (exists && S_ISDIR(target.st_mode))) {
        TARVEL_THROW(ValueError() << errmsg{"NpzFrameSink: \"filename\" must name a file, got the folder \"" +
                                            filename + "\""});
    }
    if (!exists || S_ISREG(target.st_mode)) return;
    struct stat link {};
    // Only lstat() sees the link itself; the answer serves the wording of the message.
    const bool linked = ::lstat(filename.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    TARVEL_THROW(ValueError() << errmsg{"NpzFrameSink: \"filename\" must name a regular file or a new one, but \"" +
                                        filename + "\" is " + (linked ? "a symbolic link to " : "") +
                                        file_kind(target.st_mode)});
}

// The deflate levels that have a name, as "compression" takes them.
const std::vector<std::pair<std::string, int>> named_levels = {
    {"stored", 0}, {"fastest", 1}, {"smallest", Npz::Writer::max_level}};

int compression_level(const Configuration& value)
{
    if (value.isString()) {
        for (const auto& [name, level] : named_levels) {
            if (value.asString() == name) return level;
        }
    }
    else if (value.isIntegral() && value.asInt64() >= 0 &&
             value.asInt64() <= Npz::Writer::max_level) {
        return int(value.asInt64());
    }
    // Reached by unknown names, numbers out of range and values of other types alike, so the
    // message lists the accepted names with their levels.
    std::string names;
    for (const auto& named : named_levels) names += fmt::format(", \"{}\" ({})", named.first, named.second);
    TARVEL_THROW(ValueError() << errmsg{fmt::format("NpzFrameSink: \"compression\" must be a deflate level 0 to {}{}, "
                                                    "got {}",
                                                    Npz::Writer::max_level, names, to_json(value, false))});
}

constexpr double int16_low = -32768, int16_high = 32767;

// False for NaN, which fails both comparisons, and for the infinities. Fractions within the range
// pass.
bool fits_int16(double value) { return value >= int16_low && value <= int16_high; }

}  // namespace

NpzFrameSink::NpzFrameSink() = default;
NpzFrameSink::~NpzFrameSink() = default;

Configuration NpzFrameSink::default_configuration() const
{
    // Gives the members' present values, the same ones configure() falls back on for keys that are
    // left out.
    Configuration cfg;
    cfg["filename"] = m_filename;
    cfg["anode"] = m_anode_tn;
    cfg["nticks"] = m_nticks;
    cfg["metadata"] = m_metadata;
    cfg["zero_suppress"] = m_zero_suppress;
    cfg["baselines"] = json_array(m_baselines);
    cfg["compression"] = m_compression;
    return cfg;
}

void NpzFrameSink::configure(const Configuration& cfg)
{
    // A file begun by an earlier configure is abandoned.
    if (m_writer) {
        // Done before any setting is replaced, so partial_filename() still answers for the
        // settings the file was opened with. With m_writer empty, a check that fails below leaves
        // the sink refusing frames.
        m_writer.reset();
        std::remove(partial_filename().c_str());
    }
    m_lock.reset();
    m_filename = get(cfg, "filename", m_filename);
    m_anode_tn = get(cfg, "anode", m_anode_tn);
    m_metadata = get(cfg, "metadata", m_metadata);
    if (m_filename.empty()) {
        TARVEL_THROW(ValueError() << errmsg{"NpzFrameSink: \"filename\" is required"});
    }
    require_file_destination(m_filename);
    m_nticks = checked_count(cfg, "nticks", m_nticks, "NpzFrameSink");
    if (cfg.isMember("compression")) m_compression = compression_level(cfg["compression"]);
    // The anode is optional: without it there are no channel maps, no planes and no zero
    // suppression.
    m_anode = m_anode_tn.empty() ? nullptr : Factory::find_tn<IAnodePlane>(m_anode_tn);
    require_frame_size(m_anode.get(), m_anode_tn, m_nticks, "NpzFrameSink");
    m_zero_suppress = get(cfg, "zero_suppress", m_zero_suppress);
    // Written as a negation so that NaN is refused as well.
    if (!(m_zero_suppress >= 0) || !std::isfinite(m_zero_suppress)) {
        TARVEL_THROW(ValueError() << errmsg{"NpzFrameSink: \"zero_suppress\" must be a threshold >= 0, got " +
                                            to_json(cfg["zero_suppress"], false)});
    }
    m_planes.clear();
    if (m_anode) {
        m_planes = channel_planes(*m_anode);
        // Empty: the levels come from the frames.
        m_baselines = plane_values(cfg, "baselines", m_baselines, 0, "NpzFrameSink");
        // Read a second time, now with the number of planes, only if values were given: an empty
        // list has to stay allowed.
        if (!m_baselines.empty()) {
            m_baselines = plane_values(cfg, "baselines", m_baselines, max_planes(*m_anode), "NpzFrameSink");
        }
        // Checked here, before any frame, because write_suppressed() stores the baselines of ADC
        // frames as int16; a level of 40000 would fail there.
        for (std::size_t p = 0; p < m_baselines.size(); ++p) {
            if (fits_int16(m_baselines[p])) continue;
            TARVEL_THROW(ValueError() << errmsg{fmt::format("NpzFrameSink: \"baselines\"[{}] is {}, outside the "
                                                            "int16 range [{}, {}] ADC frames are written in",
                                                            p, m_baselines[p], int16_low, int16_high)});
        }
    }
    else if (m_zero_suppress > 0) {
        TARVEL_THROW(ValueError() << errmsg{"NpzFrameSink: \"zero_suppress\" needs the \"anode\" (for the "
                                            "planes' baselines)"});
    }

    // Opening the file now reports an unwritable destination before any work is
    // done; it is locked before the writer truncates it.
    m_lock = std::make_unique<FileLock>(partial_filename(), "NpzFrameSink");
    m_writer = std::make_unique<Npz::Writer>(partial_filename());
    m_writer->set_level(m_compression);
    m_frames = 0;
    // The JSON text is stored as an array of its bytes, as there is no string type among the
    // element types.
    if (!m_metadata.isNull()) {
        const std::string text = to_json(m_metadata);
        m_writer->add("metadata", std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    if (m_anode) write_anode_maps();
    // Committed before the first frame, so a job that dies early still leaves the metadata and the
    // maps.
    m_writer->commit();
}

void NpzFrameSink::write_anode_maps()
{
    const auto channels = m_anode->channels();
    const auto rows = row_of(channels);
    // Both arrays run parallel to the anode's channel list: entry i belongs to channels[i]. A
    // channel without a wire keeps -1.
    std::vector<int> plane(channels.size(), -1), face(channels.size(), -1);
    const auto faces = m_anode->faces();
    for (std::size_t fi = 0; fi < faces.size(); ++fi) {
        const auto planes = faces[fi]->planes();
        for (std::size_t pi = 0; pi < planes.size(); ++pi) {
            for (const auto& wire : planes[pi]->wires()) {
                const auto it = rows.find(wire->channel());
                // The first wire found decides for a channel that has several, and wires on
                // channels the anode does not list are passed over.
                if (it == rows.end() || plane[it->second] >= 0) continue;
                // Plane and face are positions in the lists walked here, the plane's counted
                // within its face.
                plane[it->second] = int(pi);
                face[it->second] = int(fi);
            }
        }
    }
    m_writer->add("channel_plane", plane);
    m_writer->add("channel_face", face);
}

bool NpzFrameSink::operator()(const input_pointer& frame)
{
    if (!m_writer) {
        TARVEL_THROW(RuntimeError() << errmsg{"NpzFrameSink: no file open for frames (not configured, "
                                              "or the stream already ended): '" +
                                              m_filename + "'"});
    }
    // A null frame ends the stream. complete() empties m_writer, so any frame after it runs into
    // the error above.
    if (!frame) {
        complete();
        return true;
    }
    write_frame(*frame);
    // Committed once, after all arrays of the frame have been added, so that they enter the
    // archive together.
    m_writer->commit();
    return true;
}

void NpzFrameSink::write_frame(const IFrame& frame)
{
    const DenseFrame dense = dense_frame(frame, m_anode.get(), m_anode_tn, m_nticks, "NpzFrameSink");
    // Comes before any array is added, so a frame with a NaN or an infinity adds nothing to the
    // file.
    require_finite(dense, frame.ident(), "NpzFrameSink");
    const std::string n = std::to_string(frame.ident());
    const bool adc = is_digitized(frame);
    const std::vector<std::size_t> shape{dense.channels.size(), std::size_t(dense.nticks)};
    // A threshold of 0 means no suppression: the frame is then stored dense, as int16 counts or as
    // float samples.
    if (m_zero_suppress > 0) {
        write_suppressed(frame.ident(), dense, adc, row_baselines(frame, dense, adc));
    }
    else if (adc) {
        // Turns a flat index back into row and tick, as samples are stored row by row: with 100
        // ticks, index 205 is row 2, tick 5.
        const auto where = [&](std::size_t i) {
            const std::size_t nticks = std::size_t(dense.nticks);
            return fmt::format("the count of channel {} at tick {}", dense.channels[i / nticks], i % nticks);
        };
        m_writer->add("frame_" + n, adc_counts(dense.samples.data(), dense.samples.size(), frame.ident(), where),
                      shape);
    }
    else {
        m_writer->add("frame_" + n, dense.samples, shape);
    }
    // Names the channel of each row, without which the rows of a dense frame could not be
    // assigned.
    m_writer->add("channels_" + n, dense.channels);
    m_writer->add("tickinfo_" + n, std::vector<double>{frame.time(), frame.tick(), 0.0});
    if (const auto truth = frame.truth()) write_truth(frame.ident(), *truth, dense.nticks);
    ++m_frames;
    Log::logger("io")->debug("NpzFrameSink: frame {}: {} channels x {} ticks from {} traces", n,
                             dense.channels.size(), dense.nticks, frame.traces()->size());
}

// Converts to int16 after checking every value. The what function is called only for the value
// that fails, so its text costs nothing on good frames.
std::vector<std::int16_t> NpzFrameSink::adc_counts(const float* values, std::size_t count, int frame,
                                                   const std::function<std::string(std::size_t)>& what)
{
    // A Digitizer's counts are whole numbers within 15 bits, exact in an int16;
    // a frame made otherwise may hold anything.
    for (std::size_t i = 0; i < count; ++i) {
        if (fits_int16(values[i])) continue;
        TARVEL_THROW(ValueError() << errmsg{fmt::format("NpzFrameSink: frame {}: {} is {}, outside the int16 "
                                                        "range [{}, {}] ADC frames are written in",
                                                        frame, what(i), values[i], int16_low, int16_high)});
    }
    // Relies on the loop above: converting a float outside the int16 range is undefined behaviour.
    return std::vector<std::int16_t>(values, values + count);
}

void NpzFrameSink::write_truth(int frame, const IFrame::Truth& truth, int nticks)
{
    // Charge the frame has no tick for is cut, as the frame's samples are.
    std::vector<std::int32_t> channel, tick;
    std::vector<float> charge;
    double total = 0, cut = 0;
    // The three arrays grow together, so entry i of each describes the same deposit. total counts
    // every entry and cut those outside ticks 0 to nticks - 1, for the log message.
    for (const auto& d : truth) {
        total += d.charge;
        if (d.tick < 0 || d.tick >= nticks) {
            cut += d.charge;
            continue;
        }
        channel.push_back(d.channel);
        tick.push_back(d.tick);
        charge.push_back(d.charge);
    }
    if (channel.size() < truth.size()) {
        Log::logger("io")->info("NpzFrameSink: frame {}: {} of {} truth entries ({:g} of {:g} electrons) fell "
                                "outside the frame's {} ticks and were cut",
                                frame, truth.size() - channel.size(), truth.size(), cut, total, nticks);
    }
    const std::string n = std::to_string(frame);
    // Written even when nothing is left, so empty arrays tell a frame whose truth was all cut from
    // one that carried none.
    m_writer->add("truth_channel_" + n, channel);
    m_writer->add("truth_tick_" + n, tick);
    m_writer->add("truth_charge_" + n, charge);
}

// One level per row. A baseline carried by the frame wins, and the configured one is then only
// compared with it; without carried ones the configured level of the channel's plane is used, or
// else 0.
std::vector<float> NpzFrameSink::row_baselines(const IFrame& frame, const DenseFrame& dense, bool adc) const
{
    // Always throws, so the code after a call may rely on the condition it tested, such as the
    // iterator being valid.
    const auto fail = [&](const std::string& why) {
        TARVEL_THROW(ValueError() << errmsg{"NpzFrameSink: cannot zero-suppress frame " +
                                            std::to_string(frame.ident()) + ": " + why});
    };
    const auto carried = frame.baselines();
    // ADC counts sit on a pedestal: measured from 0, nearly every sample could pass the threshold
    // and nothing would be suppressed. Other frames may go on with 0.
    if (adc && !carried && m_baselines.empty()) {
        fail("it is in ADC counts but carries no baselines (no Digitizer made it), and \"baselines\" is not "
             "given");
    }
    std::vector<float> baseline(dense.channels.size(), 0.0f);
    for (std::size_t row = 0; row < dense.channels.size(); ++row) {
        const int channel = dense.channels[row];
        const auto plane = m_planes.find(channel);
        // A channel that belongs to no known plane counts as not configured, even when levels were
        // given.
        const bool configured = !m_baselines.empty() && plane != m_planes.end();
        const float given = configured ? float(m_baselines[std::size_t(plane->second)]) : 0.0f;
        if (!carried) {
            baseline[row] = given;
            continue;
        }
        const auto it = carried->find(channel);
        if (it == carried->end()) fail("it carries no baseline of channel " + std::to_string(channel));
        // An exact comparison: two sources that disagree are an error, as either choice would
        // shift which samples are kept.
        if (configured && it->second != given) {
            fail(fmt::format("its baseline of channel {} is {} (from the Digitizer that made it), but "
                             "\"baselines\" gives {} for plane {}; leave \"baselines\" out",
                             channel, it->second, given, plane->second));
        }
        baseline[row] = it->second;
    }
    return baseline;
}

void NpzFrameSink::write_suppressed(int frame, const DenseFrame& dense, bool adc, const std::vector<float>& baseline)
{
    std::vector<std::int32_t> channel, tick;
    std::vector<float> value;
    for (std::size_t row = 0; row < dense.channels.size(); ++row) {
        const float* samples = dense.samples.data() + row * std::size_t(dense.nticks);
        for (int t = 0; t < dense.nticks; ++t) {
            // Both signs count and the threshold itself is kept: with baseline 900 and threshold
            // 5, samples 895 and 905 stay and 904 is dropped.
            if (!(std::abs(samples[t] - baseline[row]) >= m_zero_suppress)) continue;
            channel.push_back(dense.channels[row]);
            tick.push_back(t);
            // Stores the sample itself, not its distance from the baseline. A reader rebuilds the
            // frame by filling each row with its baseline and putting the kept samples over it.
            value.push_back(samples[t]);
        }
    }
    const std::string n = std::to_string(frame);
    // The dense size has to be stored, since quiet channels or ticks leave no entry from which it
    // could be inferred.
    m_writer->add("shape_" + n, std::vector<std::int64_t>{std::int64_t(dense.channels.size()), dense.nticks});
    m_writer->add("zs_channel_" + n, channel);
    m_writer->add("zs_tick_" + n, tick);
    if (adc) {
        const auto row_baseline = [&](std::size_t row) {
            return "the baseline of channel " + std::to_string(dense.channels[row]);
        };
        // Here i counts kept samples, not places in the dense array, so channel and tick are
        // looked up directly.
        const auto sample = [&](std::size_t i) {
            return fmt::format("the count of channel {} at tick {}", channel[i], tick[i]);
        };
        // Baselines carried by the frame have not been through the range check in configure(), so
        // they are checked here.
        m_writer->add("baseline_" + n, adc_counts(baseline.data(), baseline.size(), frame, row_baseline));
        m_writer->add("zs_value_" + n, adc_counts(value.data(), value.size(), frame, sample));
    }
    else {
        m_writer->add("baseline_" + n, baseline);
        m_writer->add("zs_value_" + n, value);
    }
}

void NpzFrameSink::finalize()
{
    // Does nothing if a null frame has already completed the file or none was ever opened.
    if (m_writer) complete();
}

void NpzFrameSink::complete()
{
    // Closed before the rename, so the final name never stands for an archive that is still being
    // written.
    m_writer->close();
    m_writer.reset();
    if (std::rename(partial_filename().c_str(), m_filename.c_str()) != 0) {
        // The partial file is left under its temporary name, and with m_writer already empty
        // neither another frame nor finalize() touches it.
        TARVEL_THROW(IOError() << errmsg{"NpzFrameSink: cannot rename '" + partial_filename() +
                                         "' to '" + m_filename + "': " + std::strerror(errno)});
    }
    // Held until after the rename: the lock is taken on the partial name, and another job given it
    // earlier could truncate the file before it is moved.
    m_lock.reset();
    Log::logger("io")->info("NpzFrameSink: wrote {} frames to {}", m_frames, m_filename);
}

}  // namespace Tarvel

TARVEL_FACTORY(NpzFrameSink, Tarvel::NpzFrameSink, Tarvel::IFrameSink, Tarvel::IConfigurable,
               Tarvel::ITerminal)
