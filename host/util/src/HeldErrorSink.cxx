/*
 * Forwards lines to an inner sink but queues those at error level or above until a lower-level
 * line, a release or destruction writes them in order. base_sink calls the underscored overrides
 * with mutex_ held; release and the destructor lock it themselves before write_held.
 */
#include "HeldErrorSink.h"

namespace Tarvel::Log {

HeldErrorSink::HeldErrorSink(spdlog::sink_ptr inner) : m_inner(std::move(inner)) {}

HeldErrorSink::~HeldErrorSink()
{
    std::lock_guard<std::mutex> lock(mutex_);
    write_held();
}

void HeldErrorSink::release(bool drop)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (drop) m_held.clear();
    write_held();
    m_inner->flush();
}

void HeldErrorSink::sink_it_(const spdlog::details::log_msg& msg)
{
    if (msg.level >= spdlog::level::err) {
        // Copied into an owning buffer, since msg only views its text.
        m_held.emplace_back(msg);
        return;
    }
    write_held();
    m_inner->log(msg);
}

void HeldErrorSink::flush_() { m_inner->flush(); }

void HeldErrorSink::set_pattern_(const std::string& pattern) { m_inner->set_pattern(pattern); }

void HeldErrorSink::set_formatter_(std::unique_ptr<spdlog::formatter> formatter)
{
    m_inner->set_formatter(std::move(formatter));
}

void HeldErrorSink::write_held()
{
    for (const auto& msg : m_held) m_inner->log(msg);
    m_held.clear();
}

}  // namespace Tarvel::Log
