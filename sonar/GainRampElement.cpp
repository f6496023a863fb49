/*
 * Keeps gain ramps under an integer key and stores or loads them through an archive, singly or as
 * a list. An element writes its header, its key and then its settings; the list writes its header,
 * a count and then its elements in turn. Loading replaces the list's contents, reading into a
 * local element and adding a copy of it.
 */
#include "sonar/GainRampElement.h"

namespace {

// The fewest bytes one stored element can take: its header and key, then the settings'
// header, flags, gain and four empty counts.
constexpr std::size_t kMinElementBytes = 4 + 4 + 4 + (4 + 4 + 1 + 8 + 1 + 1 + 4 * 4);

} // namespace

CGainRampElement::CGainRampElement()
{
    Reset();
}

CGainRampElement::CGainRampElement(const CGainRampElement& other)
    : ISerializable(other), Key(other.Key), Settings(other.Settings)
{
}

CGainRampElement& CGainRampElement::operator=(const CGainRampElement& other)
{
    Settings = other.Settings;
    Key = other.Key;
    return *this;
}

CGainRampElement::~CGainRampElement() = default;

void CGainRampElement::Reset()
{
    Settings.Reset();
    Key = -1;
}

std::string CGainRampElement::GetClassName() const
{
    return "CGainRampElement";
}

int CGainRampElement::GetVersion() const
{
    return 1;
}

int CGainRampElement::Serialize(CArchive& ar)
{
    int header = SerializeHeader(ar);
    if (header != SERIALIZE_OK)
        return header;
    // The key sits between the header and the settings in both directions; moving it on one side
    // would shift everything read after it.
    if (ar.IsStoring())
        ar << Key;
    else
        ar >> Key;
    if (ar.Failed())
        return SERIALIZE_FAILED;
    return Settings.Serialize(ar);
}

CGainRampElementList::CGainRampElementList() : m_elements(1000, 1000) {}

CGainRampElementList::~CGainRampElementList()
{
    RemoveAll();
}

int CGainRampElementList::Add(const CGainRampElement& element)
{
    auto* copy = new CGainRampElement(element);
    int index = m_elements.Add(copy);
    // The set did not take the pointer, so the copy has to be freed here or it would leak.
    if (index < 0)
        delete copy;
    return index;
}

void CGainRampElementList::RemoveAll()
{
    m_elements.RemoveAll();
}

int CGainRampElementList::GetCount() const
{
    return m_elements.GetCount();
}

CGainRampElement* CGainRampElementList::GetAt(int i) const
{
    // Only elements are ever added.
    return static_cast<CGainRampElement*>(m_elements.GetAt(i));
}

std::string CGainRampElementList::GetClassName() const
{
    return "CGainRampElementList";
}

int CGainRampElementList::GetVersion() const
{
    return 1;
}

int CGainRampElementList::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        int header = SerializeHeader(ar);
        if (header != SERIALIZE_OK)
            return header;
        ar << GetCount();
        for (int i = 0; i < GetCount(); ++i) {
            int result = GetAt(i)->Serialize(ar);
            if (result != SERIALIZE_OK)
                return result;
        }
        return ar.Failed() ? SERIALIZE_FAILED : SERIALIZE_OK;
    }

    // The old elements go before the header is checked, so a failed load leaves the list empty or
    // holding the elements read before the failure.
    RemoveAll();
    int header = SerializeHeader(ar);
    if (header != SERIALIZE_OK)
        return header;
    int count = 0;
    ar >> count;
    // Bounds a damaged count before the loop starts. kMinElementBytes is 47, so with 100 bytes
    // left a count of 2 passes and 3 is refused. If the stored format gets smaller the constant
    // must follow, or good data would be refused.
    if (ar.Failed() || count < 0 || static_cast<std::size_t>(count) > ar.BytesLeft() / kMinElementBytes)
        return SERIALIZE_FAILED;
    for (int i = 0; i < count; ++i) {
        CGainRampElement element;
        int result = element.Serialize(ar);
        if (result != SERIALIZE_OK)
            return result;
        if (Add(element) < 0)
            return SERIALIZE_FAILED;
    }
    return SERIALIZE_OK;
}
