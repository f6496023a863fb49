/*
 * Turns values into a flat byte buffer and back, and holds owned objects in a growable pointer
 * array. A stored object begins with the class id and version that SerializeHeader writes; on
 * loading, the same call compares them with the object's own before its fields are read. The
 * stream operators funnel through Write and Read, which share one failure flag, so a caller can
 * chain several and test Failed once at the end.
 */
#include "data/Serializable.h"

#include <bit>
#include <cstring>
#include <new>

// Values are copied byte for byte as they lie in memory, with no swapping, so the host's byte
// order becomes the archive's.
static_assert(std::endian::native == std::endian::little, "archives are little-endian");

CArchive::CArchive() : m_storing(true) {}

CArchive::CArchive(const void* data, std::size_t size)
    : m_buffer(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size),
      m_storing(false)
{
}

std::size_t CArchive::BytesLeft() const
{
    return m_storing ? 0 : m_buffer.size() - m_pos;
}

bool CArchive::Write(const void* data, std::size_t size)
{
    if (!m_storing || m_failed) {
        m_failed = true;
        return false;
    }
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_buffer.insert(m_buffer.end(), p, p + size);
    return true;
}

bool CArchive::Read(void* data, std::size_t size)
{
    // Once set, the failure flag is never cleared, so later reads yield zeroes even if enough
    // bytes remain. Comparing size with what is left, rather than adding it to m_pos, cannot
    // overflow.
    if (m_storing || m_failed || size > BytesLeft()) {
        m_failed = true;
        std::memset(data, 0, size);
        return false;
    }
    std::memcpy(data, m_buffer.data() + m_pos, size);
    m_pos += size;
    return true;
}

CArchive& CArchive::operator<<(bool v)
{
    BYTE b = v ? 1 : 0;
    Write(&b, 1);
    return *this;
}

CArchive& CArchive::operator<<(BYTE v) { Write(&v, sizeof v); return *this; }
CArchive& CArchive::operator<<(WORD v) { Write(&v, sizeof v); return *this; }
CArchive& CArchive::operator<<(int v) { Write(&v, sizeof v); return *this; }
CArchive& CArchive::operator<<(DWORD v) { Write(&v, sizeof v); return *this; }
CArchive& CArchive::operator<<(float v) { Write(&v, sizeof v); return *this; }
CArchive& CArchive::operator<<(double v) { Write(&v, sizeof v); return *this; }

CArchive& CArchive::operator>>(bool& v)
{
    BYTE b = 0;
    Read(&b, 1);
    v = b != 0;
    return *this;
}

CArchive& CArchive::operator>>(BYTE& v) { Read(&v, sizeof v); return *this; }
CArchive& CArchive::operator>>(WORD& v) { Read(&v, sizeof v); return *this; }
CArchive& CArchive::operator>>(int& v) { Read(&v, sizeof v); return *this; }
CArchive& CArchive::operator>>(DWORD& v) { Read(&v, sizeof v); return *this; }
CArchive& CArchive::operator>>(float& v) { Read(&v, sizeof v); return *this; }
CArchive& CArchive::operator>>(double& v) { Read(&v, sizeof v); return *this; }

ISerializable::~ISerializable()
{
    m_classId = 0;
}

std::string ISerializable::GetClassName() const
{
    return std::string();
}

int ISerializable::GetClassId() const
{
    // Zero means not yet computed, so a name that sums to 0, such as an empty one, is summed again
    // on each call. "AB" gives 65 + 66 = 131; "BA" gives the same id.
    if (m_classId == 0) {
        int sum = 0;
        for (char c : GetClassName())
            sum += static_cast<signed char>(c);
        m_classId = sum;
    }
    return m_classId;
}

int ISerializable::SerializeHeader(CArchive& ar) const
{
    if (ar.IsStoring()) {
        ar << static_cast<DWORD>(GetClassId()) << GetVersion();
        return ar.Failed() ? SERIALIZE_FAILED : SERIALIZE_OK;
    }
    DWORD id = 0;
    ar >> id;
    if (ar.Failed())
        return SERIALIZE_FAILED;
    // A mismatch returns before the version is read, leaving the archive just past the id.
    if (static_cast<int>(id) != GetClassId())
        return SERIALIZE_WRONG_CLASS;
    int version = 0;
    ar >> version;
    if (ar.Failed())
        return SERIALIZE_FAILED;
    if (version != GetVersion())
        return SERIALIZE_WRONG_VERSION;
    return SERIALIZE_OK;
}

// A step below 1 becomes 1, so that Grow always enlarges the array.
CPointerSet::CPointerSet(int capacity, int step) : m_step(step > 0 ? step : 1)
{
    if (capacity > 0) {
        m_items = new (std::nothrow) ISerializable*[capacity]();
        if (m_items)
            m_capacity = capacity;
    }
}

CPointerSet::~CPointerSet()
{
    RemoveAll();
    delete[] m_items;
    m_items = nullptr;
    m_capacity = 0;
    m_step = 0;
}

bool CPointerSet::Grow()
{
    // Tested by subtraction because m_capacity + m_step could itself overflow.
    if (m_capacity > INT32_MAX - m_step)
        return false;
    int capacity = m_capacity + m_step;
    auto* items = new (std::nothrow) ISerializable*[capacity]();
    if (!items)
        return false;
    for (int i = 0; i < m_count; ++i)
        items[i] = m_items[i];
    // The old array goes only after the new one is filled, so a failed allocation leaves the set
    // unchanged.
    delete[] m_items;
    m_items = items;
    m_capacity = capacity;
    return true;
}

int CPointerSet::Add(ISerializable* item)
{
    if (m_count >= m_capacity && !Grow())
        return -1;
    m_items[m_count] = item;
    return m_count++;
}

void CPointerSet::RemoveAll()
{
    for (int i = 0; i < m_count; ++i) {
        delete m_items[i];
        m_items[i] = nullptr;
    }
    // Capacity stays, so the array is reused by later Adds.
    m_count = 0;
}

ISerializable* CPointerSet::GetAt(int i) const
{
    return (i >= 0 && i < m_count) ? m_items[i] : nullptr;
}
