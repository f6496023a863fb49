#pragma once
// What the operator made of the contacts proposed in a survey: each one accepted (the marker it
// became) or rejected, kept in the survey's folder as "contacts.xml" with all the window shows
// of it, so that a survey opened again shows them before its pings are searched again. The file
// is written whole through a temporary beside it; one that cannot be read is never written
// over: the next write moves it aside first.
#include "contacts/ContactSearch.h"
#include "events/UnreadFile.h"
#include "recording/Survey.h"

#include <string>
#include <vector>

enum class ContactState { Proposed, Accepted, Rejected };
// "proposed", "accepted", "rejected", as the file and the exports write them.
const char* ContactStateName(ContactState state);

struct TContactEntry {
    TFoundContact found;
    ContactState state = ContactState::Proposed;
    int markerId = -1;   // the marker an accepted contact became
};

class CContactStates {
public:
    static constexpr const char* kFileName = kContactDecisionsName;

    // Reads the folder's file; none there is no error (nothing decided yet). False with why
    // when a file is there but cannot be taken: it is then left as it is until the next Save.
    bool Load(const std::string& folder, std::string* why);
    // Writes the decided entries to the folder's file; false with why.
    bool Save(const std::string& folder, std::string* why);
    // Forgets every entry and any unread file (another survey).
    void Clear();

    // Entries that could not be taken from the file read last (a field missing or out of range).
    int Dropped() const { return m_dropped; }
    // Where the unread file goes at the next Save; empty when none is pending.
    const std::string& AsidePath() const { return m_aside; }

    // The accepted and rejected contacts, in the order they were decided.
    const std::vector<TContactEntry>& Entries() const { return m_entries; }
    // The entry decided for a contact found (the same side, its place within the contact's
    // pings and near its range); null when none.
    const TContactEntry* Find(const TFoundContact& found) const;
    // Records a decision, replacing one of the same contact.
    void Decide(const TFoundContact& found, ContactState state, int markerId);

    static bool SameContact(const TFoundContact& a, const TFoundContact& b);

private:
    std::vector<TContactEntry> m_entries;
    CUnreadFile m_unread;
    std::string m_aside;
    int m_dropped = 0;
};
