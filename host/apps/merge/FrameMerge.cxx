/*
 * Combines the frame files of several shards into one output in ascending event order, with all
 * checks done before a byte is written. Each input becomes a Shard: its open reader, its parsed
 * metadata, and its array names sorted into per-event and per-file lists. The shards are then
 * compared with the first one, and a map from event to owning shard is built, which both proves
 * the events contiguous and later drives the copying. Arrays are read only when compared or
 * copied, so the readers stay open until the end. MergeOutput holds the temporary file and puts it
 * in place last.
 */
#include "FrameMerge.h"
#include "MergeFiles.h"

#include "Tarvel/Configuration.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/Gen/Npz.h"
#include "Tarvel/Gen/NpzFrameSink.h"

#include <charconv>
#include <map>
#include <memory>
#include <optional>

namespace Tarvel::App {

namespace {

const std::string metadata_name = "metadata";

/// The event of an array "<name>_<N>", N an int as std::to_string writes it
/// (a minus sign when negative, no leading zeros), or nothing for a per-file array.
std::optional<long> event_of(const std::string& name)
{
    // The last underscore counts, since names may hold others: "zs_value_12" gives 12 and
    // "frame_-5" gives -5.
    const auto us = name.rfind('_');
    if (us == std::string::npos) return std::nullopt;
    const char* const first = name.data() + us + 1;
    const char* const last = name.data() + name.size();
    int event = 0;
    const auto [end, err] = std::from_chars(first, last, event);
    // Writing the number back rejects other spellings: "frame_007" parses as 7, but "7" is not
    // "007", so the array is per file. Trailing text and numbers outside int are per file too.
    if (err != std::errc() || end != last || std::to_string(event) != std::string(first, last)) return std::nullopt;
    return event;
}

Configuration read_metadata(Npz::Reader& reader)
{
    if (!reader.has(metadata_name)) {
        TARVEL_THROW(ValueError() << errmsg{"'" + reader.filename() +
                                            "' has no metadata: not a frame file written by tarvel"});
    }
    const auto bytes = reader.read(metadata_name).values<std::uint8_t>();
    return parse_json(std::string(bytes.begin(), bytes.end()));
}

/// Whether the thread count decides the frames of the recorded job: when it
/// planned its transforms from an FFT wisdom file (measured plans differ from
/// one thread count to another), or when the simulation fluctuates with its
/// fixed deviates (its default), whose values depend on it. Otherwise the
/// frames are the same at any thread count.
bool threads_decide_frames(const Configuration& meta)
{
    // The run record holds null here when no wisdom was used, so a string means there was a file.
    if (meta["run"]["fft_wisdom"].isString()) return true;
    for (const auto& comp : meta["components"]) {
        // Checked first because indexing a value that is neither an object nor null with a key is
        // an error in JsonCpp.
        if (!comp.isObject() || comp["type"] != "DuvIdorivDepoTransform") continue;
        const Configuration& data = comp["data"];
        const Configuration& fluctuate = data["fluctuate"];
        // An absent setting is null, which converts to false; a string does not convert, and
        // asBool would throw on it.
        const bool fluctuates = fluctuate.isConvertibleTo(Json::booleanValue) && fluctuate.asBool();
        // An absent "deviates" is null and so differs from "per-event": it counts as the fixed
        // kind.
        if (fluctuates && data["deviates"] != "per-event") return true;
    }
    return false;
}

/// The metadata without what differs from shard to shard of one job: the
/// output folder, the command line, the event range and, where it does not
/// decide the frames, the thread count.
Configuration job_part(Configuration meta)
{
    // Works on its own copy (the argument is taken by value), so the shard's full metadata is
    // still there for merged_metadata to record.
    meta.removeMember("output");
    Configuration& run = meta["run"];
    if (run.isObject()) {
        run.removeMember("command_line");
        run.removeMember("events");
        if (!threads_decide_frames(meta)) run.removeMember("threads");
    }
    return meta;
}

/// Where a and b first differ ("" when they do not), with both values.
std::string first_difference(const Configuration& a, const Configuration& b, const std::string& path)
{
    const std::string here = path.empty() ? "the top level" : path;
    // Values of unlike type, and scalars, are compared whole; below this point both are arrays or
    // both are objects.
    if (a.type() != b.type() || (!a.isObject() && !a.isArray())) {
        if (a == b) return "";
        return here + " (" + to_json(a, false) + " and " + to_json(b, false) + ")";
    }
    if (a.isArray()) {
        if (a.size() != b.size()) {
            return here + " (" + std::to_string(a.size()) + " and " + std::to_string(b.size()) + " items)";
        }
        for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
            const auto d = first_difference(a[i], b[i], path + "[" + std::to_string(i) + "]");
            if (!d.empty()) return d;
        }
        return "";
    }
    // Names from a come first, then those only b has, so a key missing on either side is visited
    // as well.
    auto names = a.getMemberNames();
    for (const auto& n : b.getMemberNames()) {
        if (!a.isMember(n)) names.push_back(n);
    }
    for (const auto& n : names) {
        // Const lookup of a missing key gives null, so an absent key and one set to null count as
        // equal.
        const auto d = first_difference(a[n], b[n], path.empty() ? n : path + "." + n);
        if (!d.empty()) return d;
    }
    return "";
}

// Exact comparison of the stored form: equal numbers under another dtype or memory order count as
// different, while identical NaN bytes count as equal.
bool same_array(const Npz::Array& a, const Npz::Array& b)
{
    return a.dtype == b.dtype && a.shape == b.shape && a.fortran_order == b.fortran_order && a.bytes == b.bytes;
}

std::string range_text(long first, long last)
{
    return first == last ? std::to_string(first) : std::to_string(first) + " to " + std::to_string(last);
}

struct Shard {
    std::unique_ptr<Npz::Reader> reader;
    Configuration metadata;
    std::map<long, std::vector<std::string>> events;  ///< event -> its arrays
    std::vector<std::string> per_file;
};

Shard open_shard(const std::string& filename, const MergeOutput& output)
{
    // Compared before the input is opened, because the final rename would replace that input with
    // the merge.
    if (output.is(filename)) {
        TARVEL_THROW(ValueError() << errmsg{"the output '" + output.filename() + "' is one of the inputs ('" +
                                            filename + "')"});
    }
    check_input(filename);
    Shard shard{std::make_unique<Npz::Reader>(filename), {}, {}, {}};
    shard.metadata = read_metadata(*shard.reader);
    for (const auto& name : shard.reader->names()) {
        // The metadata goes into neither list: it is compared by job_part and rewritten by
        // merged_metadata instead of being copied.
        if (const auto event = event_of(name)) shard.events[*event].push_back(name);
        else if (name != metadata_name) shard.per_file.push_back(name);
    }
    return shard;
}

void check_same_job(const std::vector<Shard>& shards)
{
    const Shard& first = shards.front();
    const Configuration job = job_part(first.metadata);
    // Comparing each shard with the first is enough, as equality with it makes them all equal to
    // one another. A single input passes without any comparison.
    for (std::size_t i = 1; i < shards.size(); ++i) {
        const std::string d = first_difference(job, job_part(shards[i].metadata), "");
        if (!d.empty()) {
            TARVEL_THROW(ValueError() << errmsg{"'" + shards[i].reader->filename() +
                                                "' comes from another job than '" + first.reader->filename() +
                                                "': their metadata differ at " + d});
        }
        // Compared as lists, so order counts too. Once they match, the loop below can read each
        // name from both files.
        if (shards[i].per_file != first.per_file) {
            TARVEL_THROW(ValueError() << errmsg{"'" + shards[i].reader->filename() +
                                                "' holds other per-file arrays than '" +
                                                first.reader->filename() + "'"});
        }
        for (const auto& name : first.per_file) {
            if (!same_array(first.reader->read(name), shards[i].reader->read(name))) {
                TARVEL_THROW(ValueError() << errmsg{"'" + shards[i].reader->filename() + "': array \"" + name +
                                                    "\" differs from that of '" + first.reader->filename() +
                                                    "'"});
            }
        }
    }
}

/// Event -> the shard holding it; refuses repeated and missing events.
std::map<long, std::size_t> event_owners(const std::vector<Shard>& shards)
{
    std::map<long, std::size_t> owner;
    for (std::size_t i = 0; i < shards.size(); ++i) {
        for (const auto& item : shards[i].events) {
            // emplace leaves an existing entry alone, so on a repeat it->second is still the
            // earlier shard, which the message names. Giving one file twice ends here too if it
            // holds events.
            const auto [it, fresh] = owner.emplace(item.first, i);
            if (!fresh) {
                TARVEL_THROW(ValueError() << errmsg{"event " + std::to_string(item.first) + " is in both '" +
                                                    shards[it->second].reader->filename() + "' and '" +
                                                    shards[i].reader->filename() + "'"});
            }
        }
    }
    std::string gaps;
    // The map is sorted, so neighbours show each hole: events 4 and 7 give "5 to 6". The test for
    // end comes first because std::next must not be applied to it when there are no events. Events
    // absent before the first or after the last held one cannot be noticed here.
    for (auto it = owner.begin(); it != owner.end() && std::next(it) != owner.end(); ++it) {
        const long next = std::next(it)->first;
        if (next == it->first + 1) continue;
        gaps += (gaps.empty() ? "" : ", ") + range_text(it->first + 1, next - 1);
    }
    if (!gaps.empty()) {
        TARVEL_THROW(ValueError() << errmsg{"events missing between the shards: " + gaps + " (the shards hold " +
                                            range_text(owner.begin()->first, owner.rbegin()->first) + ")"});
    }
    return owner;
}

Configuration merged_metadata(const std::vector<Shard>& shards, long first, long count)
{
    Configuration meta = shards.front().metadata;
    Configuration& run = meta["run"];
    // Count and first describe the whole range because event_owners has refused gaps: events 10 to
    // 19 give first 10 and max 10.
    run["events"]["first"] = Json::Int64(first);
    run["events"]["max"] = Json::Int64(count);
    run.removeMember("command_line");
    run["shards"] = Configuration(Json::arrayValue);
    bool one_thread_count = true;
    for (const auto& shard : shards) {
        Configuration entry;
        entry["file"] = shard.reader->filename();
        entry["command_line"] = shard.metadata["run"]["command_line"];
        entry["events"] = shard.metadata["run"]["events"];
        entry["threads"] = shard.metadata["run"]["threads"];
        // Compared with the first shard's original metadata, not with meta, which is being edited.
        one_thread_count = one_thread_count && entry["threads"] == shards.front().metadata["run"]["threads"];
        run["shards"].append(entry);
    }
    // Differing counts have no single true value; each shard's own stays in its entry.
    if (!one_thread_count) run.removeMember("threads");
    return meta;
}

void copy_array(Npz::Reader& from, const std::string& name, Npz::Writer& to)
{
    const Npz::Array a = from.read(name);
    // Passes the stored bytes on with their dtype, shape and order, so no value is converted.
    to.add_raw(name, a.dtype, a.bytes.data(), a.size(), a.shape, a.fortran_order);
}

}  // namespace

MergeSummary merge_frame_files(const std::string& output, const std::vector<std::string>& inputs)
{
    if (inputs.empty()) TARVEL_THROW(ValueError() << errmsg{"no files to merge into '" + output + "'"});
    // Made before the inputs are opened, so an unusable output is refused at once. It also
    // outlives the writer below, so after a failure the writer is gone before the temporary file
    // is removed.
    MergeOutput out(output);
    std::vector<Shard> shards;
    for (const auto& input : inputs) shards.push_back(open_shard(input, out));
    check_same_job(shards);
    const auto owner = event_owners(shards);

    MergeSummary summary;
    summary.events = long(owner.size());
    // With no events the summary keeps its defaults, first 0 and last -1, and the merged metadata
    // gets max 0.
    if (!owner.empty()) {
        summary.first = owner.begin()->first;
        summary.last = owner.rbegin()->first;
    }
    for (const auto& shard : shards) {
        // Zero means the file was read to its end, so only a non-zero tail is reported.
        if (const auto tail = shard.reader->unread_tail()) summary.unfinished.emplace_back(shard.reader->filename(), tail);
    }
    {
        // The block ends the writer's life before commit, so only a closed, complete file is
        // renamed over the output.
        Npz::Writer writer(out.create_temporary());
        // The level jobs write their shards at unless they set another.
        writer.set_level(NpzFrameSink::default_compression);
        const std::string text = to_json(merged_metadata(shards, summary.first, summary.events));
        writer.add(metadata_name, std::vector<std::uint8_t>(text.begin(), text.end()));
        for (const auto& name : shards.front().per_file) copy_array(*shards.front().reader, name, writer);
        // Walks the events in ascending order whatever the order of the inputs; within an event
        // the arrays keep the order their reader listed them in.
        for (const auto& [event, index] : owner) {
            Shard& shard = shards[index];
            for (const auto& name : shard.events.at(event)) copy_array(*shard.reader, name, writer);
        }
        writer.close();
    }
    out.commit();
    return summary;
}

}  // namespace Tarvel::App
