#pragma once
// What the layback and marker stores share: records kept by id (= slot), an index of ids
// in key order, and the file form of a list of records.
#include "events/VORNEvent.h"
#include "recording/XmlWriter.h"

#include <algorithm>
#include <string>
#include <vector>

namespace eventstore {

template <class Record>
bool Get(const std::vector<Record>& records, int id, Record* out)
{
    if (!out || records.empty() || id < 0 || id >= static_cast<int>(records.size()))
        return false;
    *out = records[id];
    return true;
}

inline void RemoveFromIndex(std::vector<int>& index, int id)
{
    auto it = std::find(index.begin(), index.end(), id);
    if (it != index.end())
        index.erase(it);
}

// After the last entry with a strictly smaller key: ties go in front.
template <class Record, typename Key>
int FindInsertPosition(const std::vector<int>& index, const std::vector<Record>& records, Key key,
                       Key CVORNEvent::*field)
{
    for (int k = static_cast<int>(index.size()) - 1; k >= 0; --k) {
        if (records[index[k]].*field < key)
            return k + 1;
    }
    return 0;
}

template <class Record, typename Key>
void InsertIntoIndex(std::vector<int>& index, const std::vector<Record>& records, int id, Key key,
                     Key CVORNEvent::*field)
{
    index.insert(index.begin() + FindInsertPosition(index, records, key, field), id);
}

template <class Record>
bool GetFirst(const std::vector<int>& index, const std::vector<Record>& records, Record* out)
{
    if (!out || index.empty())
        return false;
    *out = records[index.front()];
    return true;
}

// The record after id in the index (id -1: inout's own); false at the end.
template <class Record>
bool GetNext(const std::vector<int>& index, const std::vector<Record>& records, Record* inout, int id)
{
    if (!inout || index.empty())
        return false;
    if (id == -1)
        id = inout->id;
    auto it = std::find(index.begin(), index.end(), id);
    if (it == index.end() || it + 1 == index.end())
        return false;
    *inout = records[*(it + 1)];
    return true;
}

// The list element holding one item element per valid record; empty when none is valid.
template <class Record, class WriteItem>
std::string ListText(const char* listTag, const CXmlWriter::Attributes& attributes, const char* itemTag,
                     const std::vector<Record>& records, WriteItem writeItem)
{
    CXmlWriter xml;
    const bool any = std::any_of(records.begin(), records.end(), [](const Record& r) { return r.IsValid(); });
    if (!any) {
        xml.EmptyTag(listTag, attributes);
        return xml.GetText();
    }
    xml.StartTag(listTag, attributes);
    for (const Record& r : records) {
        if (!r.IsValid())
            continue;
        xml.StartTag(itemTag);
        writeItem(xml, r);
        xml.EndTag(itemTag);
    }
    xml.EndTag(listTag);
    return xml.GetText();
}

// An item's child elements read in file order: each search starts after the last one found.
class ChildReader {
public:
    explicit ChildReader(pugi::xml_node item) : m_item(item) {}

    // Sets content only when found.
    bool Next(const char* name, std::string& content)
    {
        pugi::xml_node found = xmldoc::FindNext(m_item, m_cursor, name);
        if (found)
            content = xmldoc::Content(found);
        return static_cast<bool>(found);
    }

private:
    pugi::xml_node m_item;
    pugi::xml_node m_cursor;
};

} // namespace eventstore
