#include "events/MarkerTypes.h"

#include <array>
#include <mutex>

namespace {

// The recorder rewrites the survey document (which lists the names) on its own thread while
// the labels page may rename a type, so the table takes a lock.
struct TypeNames {
    std::mutex lock;
    std::array<std::string, 5> names{"High Priority", "Medium Priority", "Low Priority", "Clear", "Waypoint"};
};

TypeNames& Table()
{
    static TypeNames table;
    return table;
}

} // namespace

std::string GetMarkerTypeName(int type)
{
    if (type < 0 || type > 4)
        return "error";
    TypeNames& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.names[type];
}

void SetMarkerTypeName(int type, const std::string& name)
{
    if (type < 0 || type > 4)
        return;
    TypeNames& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.names[type] = name;
}
