#pragma once
// The application's list of recently opened surveys, newest first, kept in the registry under
// "Recent File List\" as "File1" to "FileN".
#include <string>
#include <vector>

class CRecentFileList {
public:
    explicit CRecentFileList(int size = 4);

    // Replaces the list by the stored one.
    void ReadList();
    // Writes the list; entries beyond its end are removed from the registry.
    void WriteList() const;

    // Puts the path at the top; an entry already in the list moves there. Empty paths are
    // ignored.
    void Add(const std::string& path);
    // Removes the entry at index; nothing for an index outside the list.
    void Remove(int index);

    int GetMaxSize() const { return size_; }
    int GetCount() const { return static_cast<int>(entries_.size()); }
    const std::string& Get(int index) const { return entries_.at(static_cast<std::size_t>(index)); }

private:
    int size_;
    std::vector<std::string> entries_;
};
