#include "plan/PingLinesAside.h"

#include "events/LineEventLog.h"
#include "recording/DataManager.h"

#include <chrono>
#include <exception>

CPingLinesAside::CPingLinesAside(const std::string& path) : m_read(std::make_unique<Read>())
{
    m_reading = std::async(std::launch::async, [read = m_read.get(), path] {
        try {
            read->ok = read->lines.ReadPlan(path, &read->why);
        } catch (const std::exception& e) {
            // Out of memory on a plan too big: the command says so rather than ends.
            read->ok = false;
            read->why = std::string("The plan could not be read: ") + e.what() + ".";
        }
    });
}

CPingLinesAside::~CPingLinesAside()
{
    if (m_reading.valid())
        m_reading.wait();
}

bool CPingLinesAside::TakeSurvey(CDataManager& dm, std::string* why)
{
    m_tookSurvey = true;
    m_range = LargestRange(dm, 0, dm.GetSonarElementCount());
    m_events.clear();
    if (dm.GetSourceType() != SourceType::Survey)
        return true;
    CLineEventLog log;
    const bool read = log.Open(dm.GetSurveyDocumentPath(), why);
    m_events = log.Events();
    return read;
}

const CPingLines* CPingLinesAside::Lines() const
{
    // Once, whichever of the exports' threads asks first; the others wait for it.
    std::call_once(m_settled, [this] {
        m_reading.wait();
        if (m_read->ok && m_tookSurvey) {
            m_read->lines.SetLoneRange(m_range);
            m_read->lines.SetLineEvents(m_events);
        }
    });
    return m_read->ok ? &m_read->lines : nullptr;
}

bool CPingLinesAside::Wait(std::string* why) const
{
    if (Lines())
        return true;
    *why = m_read->why;
    return false;
}

bool CPingLinesAside::Ready() const
{
    return m_reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::vector<std::string> CPingLinesAside::Names() const
{
    return CPingLines().Names();
}

std::vector<std::string> CPingLinesAside::Cells(double time, bool located, double lat, double lon) const
{
    const CPingLines* lines = Lines();
    return lines ? lines->Cells(time, located, lat, lon) : std::vector<std::string>(Names().size());
}

XTFLineName CPingLinesAside::NamesFor(std::shared_ptr<const CPingLinesAside> lines)
{
    return [lines = std::move(lines)](double time, double lat, double lon) {
        const CPingLines* read = lines->Lines();
        LinePosition at;
        std::string name;
        return read && read->At(time, true, lat, lon, &at, &name) ? name : std::string();
    };
}
