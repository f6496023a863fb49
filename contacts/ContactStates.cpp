/*
 * Turns the operator's decisions into XML and back, and matches a contact found anew with the one
 * decided earlier. Load empties the list, checks the file as a whole and then each entry for
 * itself: a bad root or version refuses the file, a bad entry costs only itself. A refused file is
 * remembered, and Save has it moved out of the way before writing. Find and Decide both go by
 * SameContact.
 */
#include "contacts/ContactStates.h"

#include "platform/Format.h"
#include "recording/XmlWriter.h"

#include <cmath>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr const char* kRoot = "Contacts";
constexpr const char* kEntry = "Contact";
constexpr int kVersion = 1;
// A contact found again lies within this many metres of range of the one decided.
constexpr double kSameRangeMetres = 2.0;

std::string Number(double v)
{
    // Every digit a double needs to come back the same: times are 1e9 s with fractions.
    return platform::Format("%.17g", v);
}

// EntryOf asks for these same names, and a required one renamed on one side only makes Load drop
// the entry. The position is written only for a placed contact, since its presence tells EntryOf
// that there was one.
CXmlWriter::Attributes AttributesOf(const TContactEntry& e)
{
    const CContact& c = e.found.contact;
    CXmlWriter::Attributes a = {
        {"state", ContactStateName(e.state)},
        {"marker", platform::Format("%d", e.markerId)},
        {"ping", platform::Format("%d", c.ping)},
        {"firstPing", platform::Format("%d", c.firstPing)},
        {"lastPing", platform::Format("%d", c.lastPing)},
        {"side", c.starboard ? "starboard" : "port"},
        {"sample", platform::Format("%d", c.sample)},
        {"slantRange", Number(c.slantRange)},
        {"altitude", Number(c.altitude)},
        {"nearGround", Number(c.nearGround)},
        {"shadowGround", Number(c.shadowGround)},
        {"farGround", Number(c.farGround)},
        {"centreGround", Number(c.centreGround)},
        {"along", Number(c.along)},
        {"length", Number(c.length)},
        {"width", Number(c.width)},
        {"height", Number(c.height)},
        {"score", Number(c.score)},
        {"time", Number(e.found.time)},
        {"file", platform::Format("%d", e.found.fileIndex)},
    };
    if (e.found.placed) {
        a.emplace_back("latitude", Number(e.found.latitude));
        a.emplace_back("longitude", Number(e.found.longitude));
    }
    return a;
}

// A finite number from an attribute that must be there.
bool Take(pugi::xml_node n, const char* name, double* out)
{
    const pugi::xml_attribute a = n.attribute(name);
    if (!a)
        return false;
    // The number must fill the whole text: "12.5" is taken, "12.5m" and an empty value are not.
    // strtod also reads "nan" and "inf", which isfinite refuses. out is written only on success.
    char* end = nullptr;
    const double v = std::strtod(a.value(), &end);
    if (end == a.value() || *end != '\0' || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

bool TakeInt(pugi::xml_node n, const char* name, int* out)
{
    double v = 0;
    // Read as a real first, so "7.0" passes and "7.5" does not. The bound of 2e9 lies below the
    // largest 32-bit int, 2147483647, so the cast cannot overflow.
    if (!Take(n, name, &v) || v != std::floor(v) || std::abs(v) > 2e9)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// Proposed is no known state here, since Save writes no such entry. On false e may be half filled
// and must not be used.
bool EntryOf(pugi::xml_node n, TContactEntry* e)
{
    const std::string state = n.attribute("state").value();
    const std::string side = n.attribute("side").value();
    if (state == "accepted")
        e->state = ContactState::Accepted;
    else if (state == "rejected")
        e->state = ContactState::Rejected;
    else
        return false;
    if (side != "port" && side != "starboard")
        return false;
    CContact& c = e->found.contact;
    c.starboard = side == "starboard";
    bool ok = TakeInt(n, "marker", &e->markerId) && TakeInt(n, "ping", &c.ping) &&
              TakeInt(n, "firstPing", &c.firstPing) && TakeInt(n, "lastPing", &c.lastPing) &&
              TakeInt(n, "sample", &c.sample) && TakeInt(n, "file", &e->found.fileIndex);
    const std::pair<const char*, double*> reals[] = {
        {"slantRange", &c.slantRange}, {"altitude", &c.altitude},     {"nearGround", &c.nearGround},
        {"shadowGround", &c.shadowGround}, {"farGround", &c.farGround}, {"centreGround", &c.centreGround},
        {"along", &c.along},           {"length", &c.length},         {"width", &c.width},
        {"height", &c.height},         {"score", &c.score},           {"time", &e->found.time},
    };
    for (const auto& [name, value] : reals)
        ok = ok && Take(n, name, value);
    if (!ok || c.ping < 0 || c.firstPing > c.ping || c.lastPing < c.ping)
        return false;
    // Both halves make a position. With only one the entry counts as not placed and is kept; with
    // both, a value that is no number or out of range refuses the whole entry.
    e->found.placed = n.attribute("latitude") && n.attribute("longitude");
    if (e->found.placed && !(Take(n, "latitude", &e->found.latitude) && Take(n, "longitude", &e->found.longitude) &&
                             std::abs(e->found.latitude) <= 90 && std::abs(e->found.longitude) <= 180))
        return false;
    return true;
}

} // namespace

const char* ContactStateName(ContactState s)
{
    return s == ContactState::Accepted ? "accepted" : s == ContactState::Rejected ? "rejected" : "proposed";
}

// Not symmetric: a is the decided contact, b the one found, and a's ping must lie within b's
// pings. Decided at ping 120 and 30.0 m, it matches one on the same side over pings 118 to 125 at
// 31.5 m, 1.5 m apart, but not one that starts at ping 121.
bool CContactStates::SameContact(const TFoundContact& a, const TFoundContact& b)
{
    const CContact &x = a.contact, &y = b.contact;
    return x.starboard == y.starboard && x.ping >= y.firstPing && x.ping <= y.lastPing &&
           std::abs(x.slantRange - y.slantRange) <= kSameRangeMetres;
}

// The first match in the list wins. The pointer is into m_entries, so it holds only until the next
// Decide, Load or Clear.
const TContactEntry* CContactStates::Find(const TFoundContact& found) const
{
    for (const TContactEntry& e : m_entries)
        if (SameContact(e.found, found))
            return &e;
    return nullptr;
}

void CContactStates::Decide(const TFoundContact& found, ContactState state, int markerId)
{
    for (TContactEntry& e : m_entries)
        if (SameContact(e.found, found)) {
            // The new finding replaces the old one whole, pings and range included, while the
            // entry keeps its place in the list.
            e = {found, state, markerId};
            return;
        }
    m_entries.push_back({found, state, markerId});
}

void CContactStates::Clear()
{
    m_entries.clear();
    m_unread.Forget();
    m_aside.clear();
    m_dropped = 0;
}

bool CContactStates::Load(const std::string& folder, std::string* why)
{
    Clear();
    const fs::path path = fs::path(folder) / kFileName;
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to nothing counts as a file that is there
    // and goes on to the read instead of passing for no decisions.
    if (!fs::exists(fs::symlink_status(path, ec)))
        return true;
    std::string bytes, error;
    pugi::xml_document doc;
    bool ok = xmldoc::ReadFileBytes(path, bytes, &error);
    if (ok && xmldoc::Parse(xmldoc::DecodeFileBytes(bytes), doc, error) != xmldoc::ParseStatus::Ok)
        ok = false;
    const pugi::xml_node root = doc.child(kRoot);
    if (ok && !root) {
        ok = false;
        error = "it is not a file of contacts";
    }
    if (ok && root.attribute("version").as_int(0) != kVersion) {
        ok = false;
        error = platform::Format("it is of version \"%s\", not %d", root.attribute("version").value(), kVersion);
    }
    if (!ok) {
        m_aside = CUnreadFile::FreeAsidePath(path.string());
        m_unread.KeepAside(m_aside);
        if (why)
            *why = error;
        return false;
    }
    for (pugi::xml_node n = root.child(kEntry); n; n = n.next_sibling(kEntry)) {
        TContactEntry e;
        if (EntryOf(n, &e))
            m_entries.push_back(e);
        else
            ++m_dropped;
    }
    return true;
}

bool CContactStates::Save(const std::string& folder, std::string* why)
{
    const fs::path path = fs::path(folder) / kFileName;
    // Must come before the write, which would otherwise replace the unread file. When it fails
    // nothing is written and AsidePath keeps its value.
    if (!m_unread.ClearWay(path.string())) {
        if (why)
            *why = platform::Format("the file there that could not be read could not be moved aside");
        return false;
    }
    m_aside.clear();
    CXmlWriter xml;
    xml.StartTag(kRoot, {{"version", platform::Format("%d", kVersion)}});
    for (const TContactEntry& e : m_entries)
        if (e.state != ContactState::Proposed)
            xml.EmptyTag(kEntry, AttributesOf(e));
    xml.EndTag(kRoot);
    int error = 0;
    if (!xmldoc::ReplaceFile(path, xml.GetText(), &error)) {
        // The error may come back as 0; EIO is used then, so that the text does not read as
        // success.
        if (why)
            *why = std::strerror(error ? error : EIO);
        return false;
    }
    return true;
}
