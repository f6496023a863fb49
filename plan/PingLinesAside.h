#pragma once
// The pings' lines of a plan file read on a thread of their own while the survey is opened and
// read: a big plan takes about as long to read as a day's survey, and neither needs the other
// until the first ping is placed. What asks a ping's line waits for the plan then.
#include "plan/PingLines.h"

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CPingLinesAside : public CPingColumns {
public:
    // Begins reading the plan at path.
    explicit CPingLinesAside(const std::string& path);
    // Waits for the reading to end.
    ~CPingLinesAside() override;
    CPingLinesAside(const CPingLinesAside&) = delete;
    CPingLinesAside& operator=(const CPingLinesAside&) = delete;

    // As CPingLines::TakeSurvey: the survey's part is read now and laid on the lines once they
    // are read. Called before the first ping is asked.
    bool TakeSurvey(CDataManager& dm, std::string* why);
    // Waits for the plan; false (why says why) when it cannot be read or used.
    bool Wait(std::string* why) const;
    // Whether the plan is read (or found unusable): what asks now does not wait.
    bool Ready() const;

    // A plan that could not be read places no ping: its cells are empty.
    std::vector<std::string> Names() const override;
    std::vector<std::string> Cells(double time, bool located, double lat, double lon) const override;
    // The line names for the XTF export: none from a plan that could not be read.
    static XTFLineName NamesFor(std::shared_ptr<const CPingLinesAside> lines);
    // Where a ping was as the XTF export asks its line: its time and the towfish's position.
    struct Place {
        double time, lat, lon;
    };
    // The same, the lines of these places (the survey's pings, gathered while the plan is read)
    // found all at once on a few threads when the first is asked: a block's pings each meet a
    // line of their own, measured before its name is known. A place not among them, or past
    // the first kHeldPlaces, is searched when asked.
    static XTFLineName NamesFor(std::shared_ptr<const CPingLinesAside> lines, std::vector<Place> places);
    static constexpr std::size_t kHeldPlaces = std::size_t(1) << 20;

private:
    // The lines once read and given the survey; null when the plan cannot be used.
    const CPingLines* Lines() const;

    struct Read {
        CPingLines lines;
        bool ok = false;
        std::string why;
    };
    std::unique_ptr<Read> m_read;   // the reading thread's until it ends
    bool m_tookSurvey = false;
    double m_range = 0;
    std::vector<CLineEvent> m_events;
    mutable std::once_flag m_settled;
    // Last, so that it is the first to go: its end waits for the thread that fills m_read.
    std::future<void> m_reading;
};
