/*
 * Reads a plan on a second thread while the caller reads the survey, and brings the two together
 * when a ping's line is first asked. The survey's range and events wait in members the reading
 * thread does not touch; Lines waits for that thread, lays them on the plan once, and is the way
 * to it for cells and names alike. TakeSurvey therefore has to be done before anything calls
 * Lines. Given the pings' places beforehand, the second NamesFor finds their lines in one go and
 * then answers from a sorted table.
 */
#include "plan/PingLinesAside.h"

#include "events/LineEventLog.h"
#include "plan/HelperThreads.h"
#include "recording/DataManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>
#include <tuple>
#include <unordered_map>

CPingLinesAside::CPingLinesAside(const std::string& path) : m_read(std::make_unique<Read>())
{
    // The thread fills m_read through a plain pointer, which holds because the destructor waits
    // before m_read goes. Exceptions are caught inside, as the future is only waited on and would
    // keep them unseen.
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
    // Set even if the events then fail to open, so that the range is still laid on the lines.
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
        // Nothing of m_read may be looked at before this wait; after it the reading thread writes
        // no more.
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
    // Asking through Lines also settles them: a TakeSurvey after this no longer reaches the lines.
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
    // The column names do not depend on the plan, so they are given without waiting for it.
    return CPingLines().Names();
}

std::vector<std::string> CPingLinesAside::Cells(double time, bool located, double lat, double lon) const
{
    const CPingLines* lines = Lines();
    // As many empty cells as there are names, which keeps a row's later columns in place.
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

namespace {

// Places named at a time by each thread, and the threads at most.
constexpr std::size_t kNamedBatch = 256;
// The asking thread is one of them, so at most three helpers are started.
constexpr unsigned kNamingThreads = 4;

struct Named {
    CPingLinesAside::Place place;
    int name;   // in the names' table; -1 for none
};

bool Before(const CPingLinesAside::Place& a, const CPingLinesAside::Place& b)
{
    return std::tie(a.time, a.lat, a.lon) < std::tie(b.time, b.lat, b.lon);
}

bool Same(const CPingLinesAside::Place& a, const CPingLinesAside::Place& b)
{
    // Exact on purpose: a place that differs in the last digit is searched afresh, not given a
    // neighbour's name.
    return a.time == b.time && a.lat == b.lat && a.lon == b.lon;
}

} // namespace

XTFLineName CPingLinesAside::NamesFor(std::shared_ptr<const CPingLinesAside> lines, std::vector<Place> places)
{
    struct Table {
        std::shared_ptr<const CPingLinesAside> lines;
        std::vector<Place> places;
        std::once_flag made;
        std::vector<Named> named;   // sorted by place
        std::vector<std::string> names;
    };
    // A place of no number cannot be ordered among the others: it is searched when asked.
    places.erase(std::remove_if(places.begin(), places.end(),
                                [](const Place& p) { return !std::isfinite(p.time + p.lat + p.lon); }),
                 places.end());
    // Only ever shortens: of 1,200,000 places 1,048,576 are kept and 151,424 are left to be
    // searched when asked.
    places.resize(std::min(places.size(), kHeldPlaces));
    // Shared, because a once_flag cannot be copied: copies of the returned function use the same
    // table and make it once between them.
    auto table = std::make_shared<Table>();
    table->lines = std::move(lines);
    table->places = std::move(places);
    auto search = [](const CPingLines& read, const Place& p) {
        LinePosition at;
        std::string name;
        return read.At(p.time, true, p.lat, p.lon, &at, &name) ? name : std::string();
    };
    auto make = [table, search](const CPingLines& read) {
        const std::vector<Place>& places = table->places;
        std::vector<std::string> found(places.size());
        // Hands out batches: 600 places go as 0, 256 and 512, and the next draw, 768, ends a
        // thread's loop. No index is drawn twice, so the threads write to found without a lock.
        std::atomic<std::size_t> next{0};
        auto name = [&] {
            for (std::size_t first; (first = next.fetch_add(kNamedBatch)) < places.size();)
                for (std::size_t i = first; i < std::min(first + kNamedBatch, places.size()); ++i)
                    found[i] = search(read, places[i]);
        };
        CHelperThreads helpers;
        // Up to 1024 places are named by this thread alone. hardware_concurrency may return 0,
        // which starts no helper.
        if (places.size() > 4 * kNamedBatch)
            for (unsigned k = 1; k < std::min(std::thread::hardware_concurrency(), kNamingThreads); ++k)
                if (!helpers.Add(name))
                    break;
        // This thread works through the batches too, so all places are named even if no helper
        // could be added.
        name();
        helpers.Join();
        std::unordered_map<std::string, int> ids;
        table->named.reserve(places.size());
        for (std::size_t i = 0; i < places.size(); ++i) {
            int id = -1;
            if (!found[i].empty()) {
                // Each name is kept once: found names A, B, A and an empty one give 0, 1, 0 and
                // -1.
                const auto [it, added] = ids.emplace(found[i], static_cast<int>(table->names.size()));
                if (added)
                    table->names.push_back(found[i]);
                id = it->second;
            }
            table->named.push_back({places[i], id});
        }
        // Assigning a new vector gives the memory back, which clear would not; the reference
        // places is empty from here on.
        table->places = std::vector<Place>();
        std::sort(table->named.begin(), table->named.end(),
                  [](const Named& a, const Named& b) { return Before(a.place, b.place); });
    };
    return [table, search, make](double time, double lat, double lon) {
        const CPingLines* read = table->lines->Lines();
        if (!read)
            return std::string();
        // Threads asking meanwhile wait here; afterwards the table is only read.
        std::call_once(table->made, make, *read);
        const Place place{time, lat, lon};
        const auto it = std::lower_bound(table->named.begin(), table->named.end(), place,
                                         [](const Named& a, const Place& b) { return Before(a.place, b); });
        if (it != table->named.end() && Same(it->place, place))
            return it->name < 0 ? std::string() : table->names[static_cast<std::size_t>(it->name)];
        // A place holding NaN also ends here, since it equals nothing, itself included.
        return search(*read, place);
    };
}
