#pragma once
// Base of the plain settings value groups. The frame takes a sender's values through a
// base pointer (CopyFrom), each group adding a typed copy of its own.

class CSettings {
public:
    CSettings() = default;
    CSettings(const CSettings&) = default;
    CSettings& operator=(const CSettings&) = default;
    virtual ~CSettings();

    virtual bool CopyFrom(const CSettings* source);
    virtual bool CopyFromBase(const CSettings* source);
    virtual CSettings* GetSettings();
};

// The generic copy of a group: refuses anything that is not of the group's class (or
// derived from it) and hands the rest to the typed copy.
template <class Group>
bool CopySettingsChecked(Group& target, const CSettings* source)
{
    const Group* typed = dynamic_cast<const Group*>(source);
    if (!typed)
        return false;
    return target.CopyFrom(typed);
}

// The typed copy by assignment: false for a null source; a group copied onto itself
// stays as it is.
template <class Group>
bool AssignSettings(Group& target, const Group* source)
{
    if (!source)
        return false;
    if (source != &target)
        target = *source;
    return true;
}

// Declares the copy protocol of a group.
#define DECLARE_SETTINGS_COPY(Group)                      \
    bool CopyFrom(const CSettings* source) override;      \
    virtual bool CopyFrom(const Group* source);           \
    Group* GetSettings() override

// The generic copy, GetSettings and an assigning typed copy.
#define IMPLEMENT_SETTINGS_COPY(Group)                                                  \
    bool Group::CopyFrom(const CSettings* source) { return CopySettingsChecked(*this, source); } \
    bool Group::CopyFrom(const Group* source) { return AssignSettings(*this, source); }         \
    Group* Group::GetSettings() { return this; }
