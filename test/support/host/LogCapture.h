// Capture the lines a named host logger writes, at debug level, for the
// lifetime of the guard.
#ifndef TARVEL_TEST_LOGCAPTURE_H
#define TARVEL_TEST_LOGCAPTURE_H

#include "Tarvel/Logging.h"

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

namespace tarvel_test {

class LogCapture {
public:
    /// Attach a sink writing bare messages, one per line, and lower the level to debug.
    explicit LogCapture(const std::string& name)
        : m_log(Tarvel::Log::logger(name)), m_level(m_log->level()),
          m_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream))
    {
        m_sink->set_pattern("%v");
        m_log->sinks().push_back(m_sink);
        m_log->set_level(spdlog::level::debug);
    }
    ~LogCapture()
    {
        auto& sinks = m_log->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
        m_log->set_level(m_level);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Everything logged so far, each message followed by a newline.
    std::string text()
    {
        m_log->flush();
        return m_stream.str();
    }

private:
    Tarvel::logptr_t m_log;
    spdlog::level::level_enum m_level;
    std::ostringstream m_stream;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> m_sink;
};

}  // namespace tarvel_test

#endif
