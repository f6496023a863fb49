/*
 * Keeps a bounded list of distinct paths in memory and copies it to and from numbered registry
 * values. Add and Remove change only the memory; WriteList has to be called to store the result.
 */
#include "app/RecentFileList.h"

#include "platform/Format.h"
#include "platform/Registry.h"

#include <algorithm>

namespace {

constexpr const char* kSection = "Recent File List";

std::string EntryName(int index)
{
    return platform::Format("File%d", index + 1);
}

} // namespace

CRecentFileList::CRecentFileList(int size) : size_(size < 1 ? 1 : size) {}

void CRecentFileList::ReadList()
{
    entries_.clear();
    for (int i = 0; i < size_; ++i) {
        std::string path = platform::Registry::ReadString(kSection, EntryName(i), "");
        // Gaps and duplicates close up: stored values A, empty, A, B give the list A, B.
        if (!path.empty() && std::find(entries_.begin(), entries_.end(), path) == entries_.end())
            entries_.push_back(path);
    }
}

void CRecentFileList::WriteList() const
{
    platform::RegistryBatch batch;
    for (int i = 0; i < size_; ++i) {
        if (i < GetCount())
            platform::Registry::WriteString(kSection, EntryName(i), entries_[static_cast<std::size_t>(i)]);
        else
            platform::Registry::DeleteValue(kSection, EntryName(i));
    }
}

void CRecentFileList::Add(const std::string& path)
{
    if (path.empty())
        return;
    // Erasing first keeps paths distinct and means that re-adding a path to a full list pushes no
    // other one out.
    entries_.erase(std::remove(entries_.begin(), entries_.end(), path), entries_.end());
    entries_.insert(entries_.begin(), path);
    if (GetCount() > size_)
        entries_.resize(static_cast<std::size_t>(size_));
}

void CRecentFileList::Remove(int index)
{
    if (index < 0 || index >= GetCount())
        return;
    entries_.erase(entries_.begin() + index);
}
