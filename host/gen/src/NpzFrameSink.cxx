// Frames written as dense per-frame arrays into an .npz file under a temporary
// name, renamed when the stream is complete. Each frame is committed to the
// archive as it is written, so a job that dies keeps the frames it finished.
#include "Tarvel/Gen/NpzFrameSink.h"

#include "Tarvel/ConfigChecks.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/Logging.h"
#include "Tarvel/NamedFactory.h"
#include "Tarvel/Gen/ChannelPlanes.h"
#include "Tarvel/Gen/DenseFrame.h"
#include "Tarvel/Gen/Digitizer.h"
#include "Tarvel/Gen/Npz.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_map>

namespace Tarvel {

namespace {

std::unordered_map<int, std::size_t> row_of(const std::vector<int>& channels)
{
    std::unordered_map<int, std::size_t> rows;
    for (std::size_t i = 0; i < channels.size(); ++i) rows.emplace(channels[i], i);
    return rows;
}

}  // namespace

NpzFrameSink::NpzFrameSink() = default;
NpzFrameSink::~NpzFrameSink() = default;

Configuration NpzFrameSink::default_configuration() const
{
    Configuration cfg;
    cfg["filename"] = m_filename;
    cfg["anode"] = m_anode_tn;
    cfg["nticks"] = m_nticks;
    cfg["metadata"] = m_metadata;
    cfg["zero_suppress"] = m_zero_suppress;
    cfg["baselines"] = json_array(m_baselines);
    return cfg;
}

void NpzFrameSink::configure(const Configuration& cfg)
{
    // A file begun by an earlier configure is abandoned.
    if (m_writer) {
        m_writer.reset();
        std::remove(partial_filename().c_str());
    }
    m_filename = get(cfg, "filename", m_filename);
    m_anode_tn = get(cfg, "anode", m_anode_tn);
    m_metadata = get(cfg, "metadata", m_metadata);
    if (m_filename.empty()) {
        TARVEL_THROW(ValueError() << errmsg{"NpzFrameSink: \"filename\" is required"});
    }
    // A folder would take the partial file, and fail only at the rename after the whole job.
    if (std::filesystem::path(m_filename).filename().empty() || std::filesystem::is_directory(m_filename)) {
        TARVEL_THROW(ValueError() << errmsg{"NpzFrameSink: \"filename\" must name a file, got the folder \"" +
                                            m_filename + "\""});
    }
    m_nticks = checked_count(cfg, "nticks", m_nticks, "NpzFrameSink");
    m_anode = m_anode_tn.empty() ? nullptr : Factory::find_tn<IAnodePlane>(m_anode_tn);
    require_frame_size(m_anode.get(), m_anode_tn, m_nticks, "NpzFrameSink");
    m_zero_suppress = get(cfg, "zero_suppress", m_zero_suppress);
    if (!(m_zero_suppress >= 0) || !std::isfinite(m_zero_suppress)) {
        TARVEL_THROW(ValueError() << errmsg{"NpzFrameSink: \"zero_suppress\" must be a threshold >= 0, got " +
                                            to_json(cfg["zero_suppress"], false)});
    }
    m_planes.clear();
    if (m_anode) {
        m_planes = channel_planes(*m_anode);
        // Empty: the levels come from the frames.
        m_baselines = plane_values(cfg, "baselines", m_baselines, 0, "NpzFrameSink");
        if (!m_baselines.empty()) {
            m_baselines = plane_values(cfg, "baselines", m_baselines, max_planes(*m_anode), "NpzFrameSink");
        }
    }
    else if (m_zero_suppress > 0) {
        TARVEL_THROW(ValueError() << errmsg{"NpzFrameSink: \"zero_suppress\" needs the \"anode\" (for the "
                                            "planes' baselines)"});
    }

    // Opening the file now reports an unwritable destination before any work is done.
    m_writer = std::make_unique<Npz::Writer>(partial_filename());
    m_frames = 0;
    if (!m_metadata.isNull()) {
        const std::string text = to_json(m_metadata);
        m_writer->add("metadata", std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    if (m_anode) write_anode_maps();
    m_writer->commit();
}

void NpzFrameSink::write_anode_maps()
{
    const auto channels = m_anode->channels();
    const auto rows = row_of(channels);
    std::vector<int> plane(channels.size(), -1), face(channels.size(), -1);
    const auto faces = m_anode->faces();
    for (std::size_t fi = 0; fi < faces.size(); ++fi) {
        const auto planes = faces[fi]->planes();
        for (std::size_t pi = 0; pi < planes.size(); ++pi) {
            for (const auto& wire : planes[pi]->wires()) {
                const auto it = rows.find(wire->channel());
                if (it == rows.end() || plane[it->second] >= 0) continue;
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
    if (!frame) {
        complete();
        return true;
    }
    write_frame(*frame);
    m_writer->commit();
    return true;
}

void NpzFrameSink::write_frame(const IFrame& frame)
{
    const DenseFrame dense = dense_frame(frame, m_anode.get(), m_anode_tn, m_nticks, "NpzFrameSink");
    const std::string n = std::to_string(frame.ident());
    const bool adc = is_digitized(frame);
    const std::vector<std::size_t> shape{dense.channels.size(), std::size_t(dense.nticks)};
    if (m_zero_suppress > 0) {
        write_suppressed(n, dense, adc, row_baselines(frame, dense, adc));
    }
    else if (adc) {
        m_writer->add("frame_" + n, adc_counts(dense.samples), shape);
    }
    else {
        m_writer->add("frame_" + n, dense.samples, shape);
    }
    m_writer->add("channels_" + n, dense.channels);
    m_writer->add("tickinfo_" + n, std::vector<double>{frame.time(), frame.tick(), 0.0});
    if (const auto truth = frame.truth()) write_truth(n, *truth);
    ++m_frames;
    Log::logger("io")->debug("NpzFrameSink: frame {}: {} channels x {} ticks from {} traces", n,
                             dense.channels.size(), dense.nticks, frame.traces()->size());
}

std::vector<std::int16_t> NpzFrameSink::adc_counts(const std::vector<float>& samples)
{
    // A Digitizer's counts are whole numbers within 15 bits: exact in an int16.
    return std::vector<std::int16_t>(samples.begin(), samples.end());
}

void NpzFrameSink::write_truth(const std::string& n, const IFrame::Truth& truth)
{
    std::vector<std::int32_t> channel, tick;
    std::vector<float> charge;
    for (const auto& d : truth) {
        channel.push_back(d.channel);
        tick.push_back(d.tick);
        charge.push_back(d.charge);
    }
    m_writer->add("truth_channel_" + n, channel);
    m_writer->add("truth_tick_" + n, tick);
    m_writer->add("truth_charge_" + n, charge);
}

std::vector<float> NpzFrameSink::row_baselines(const IFrame& frame, const DenseFrame& dense, bool adc) const
{
    const auto fail = [&](const std::string& why) {
        TARVEL_THROW(ValueError() << errmsg{"NpzFrameSink: cannot zero-suppress frame " +
                                            std::to_string(frame.ident()) + ": " + why});
    };
    const auto carried = frame.baselines();
    if (adc && !carried && m_baselines.empty()) {
        fail("it is in ADC counts but carries no baselines (no Digitizer made it), and \"baselines\" is not "
             "given");
    }
    std::vector<float> baseline(dense.channels.size(), 0.0f);
    for (std::size_t row = 0; row < dense.channels.size(); ++row) {
        const int channel = dense.channels[row];
        const auto plane = m_planes.find(channel);
        const bool configured = !m_baselines.empty() && plane != m_planes.end();
        const float given = configured ? float(m_baselines[std::size_t(plane->second)]) : 0.0f;
        if (!carried) {
            baseline[row] = given;
            continue;
        }
        const auto it = carried->find(channel);
        if (it == carried->end()) fail("it carries no baseline of channel " + std::to_string(channel));
        if (configured && it->second != given) {
            fail(fmt::format("its baseline of channel {} is {} (from the Digitizer that made it), but "
                             "\"baselines\" gives {} for plane {}; leave \"baselines\" out",
                             channel, it->second, given, plane->second));
        }
        baseline[row] = it->second;
    }
    return baseline;
}

void NpzFrameSink::write_suppressed(const std::string& n, const DenseFrame& dense, bool adc,
                                    const std::vector<float>& baseline)
{
    std::vector<std::int32_t> channel, tick;
    std::vector<float> value;
    for (std::size_t row = 0; row < dense.channels.size(); ++row) {
        const float* samples = dense.samples.data() + row * std::size_t(dense.nticks);
        for (int t = 0; t < dense.nticks; ++t) {
            if (!(std::abs(samples[t] - baseline[row]) >= m_zero_suppress)) continue;
            channel.push_back(dense.channels[row]);
            tick.push_back(t);
            value.push_back(samples[t]);
        }
    }
    m_writer->add("shape_" + n, std::vector<std::int64_t>{std::int64_t(dense.channels.size()), dense.nticks});
    m_writer->add("zs_channel_" + n, channel);
    m_writer->add("zs_tick_" + n, tick);
    if (adc) {
        m_writer->add("baseline_" + n, adc_counts(baseline));
        m_writer->add("zs_value_" + n, adc_counts(value));
    }
    else {
        m_writer->add("baseline_" + n, baseline);
        m_writer->add("zs_value_" + n, value);
    }
}

void NpzFrameSink::finalize()
{
    if (m_writer) complete();
}

void NpzFrameSink::complete()
{
    m_writer->close();
    m_writer.reset();
    if (std::rename(partial_filename().c_str(), m_filename.c_str()) != 0) {
        TARVEL_THROW(IOError() << errmsg{"NpzFrameSink: cannot rename '" + partial_filename() +
                                         "' to '" + m_filename + "': " + std::strerror(errno)});
    }
    Log::logger("io")->info("NpzFrameSink: wrote {} frames to {}", m_frames, m_filename);
}

}  // namespace Tarvel

TARVEL_FACTORY(NpzFrameSink, Tarvel::NpzFrameSink, Tarvel::IFrameSink, Tarvel::IConfigurable,
               Tarvel::ITerminal)
