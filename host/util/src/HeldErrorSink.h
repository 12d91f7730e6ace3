// A log sink that holds back error-level lines until the next line or an
// explicit release, so that whoever reports an error itself can drop the lines
// that led to it: the error is shown once, and every other line as before.
#ifndef TARVEL_HELDERRORSINK_H
#define TARVEL_HELDERRORSINK_H

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>
#include <vector>

namespace Tarvel::Log {

class HeldErrorSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit HeldErrorSink(spdlog::sink_ptr inner);
    /// Writes what is still held.
    ~HeldErrorSink() override;

    /// Write the held lines, or drop them when `drop`.
    void release(bool drop);

    const spdlog::sink_ptr& inner() const { return m_inner; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;
    void set_pattern_(const std::string& pattern) override;
    void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override;

private:
    void write_held();

    spdlog::sink_ptr m_inner;
    std::vector<spdlog::details::log_msg_buffer> m_held;
};

}  // namespace Tarvel::Log

#endif
