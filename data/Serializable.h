#pragma once
// Versioned binary persistence: every object writes its class id (the sum of its class
// name's characters) and version first, and checks both first when it is read back.
#include "platform/Types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Results of ISerializable::Serialize.
constexpr int SERIALIZE_FAILED = 0;         // the archive ran short or goes the other way
constexpr int SERIALIZE_OK = 1;
constexpr int SERIALIZE_WRONG_CLASS = 2;
constexpr int SERIALIZE_WRONG_VERSION = 3;

// A little-endian byte archive, either storing into its own buffer or loading from a copy
// of given bytes. A read past the end, or an operation against the archive's direction,
// marks the archive failed and yields zeroes instead of throwing.
class CArchive {
public:
    CArchive();                                   // storing
    CArchive(const void* data, std::size_t size); // loading

    bool IsStoring() const { return m_storing; }
    bool IsLoading() const { return !m_storing; }
    bool Failed() const { return m_failed; }
    std::size_t BytesLeft() const;
    const std::vector<std::uint8_t>& GetBuffer() const { return m_buffer; }

    bool Write(const void* data, std::size_t size);
    bool Read(void* data, std::size_t size);

    CArchive& operator<<(bool v);
    CArchive& operator<<(BYTE v);
    CArchive& operator<<(WORD v);
    CArchive& operator<<(int v);
    CArchive& operator<<(DWORD v);
    CArchive& operator<<(float v);
    CArchive& operator<<(double v);

    CArchive& operator>>(bool& v);
    CArchive& operator>>(BYTE& v);
    CArchive& operator>>(WORD& v);
    CArchive& operator>>(int& v);
    CArchive& operator>>(DWORD& v);
    CArchive& operator>>(float& v);
    CArchive& operator>>(double& v);

private:
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_pos = 0;
    bool m_storing;
    bool m_failed = false;
};

class ISerializable {
public:
    ISerializable() = default;
    ISerializable(const ISerializable&) = default;
    ISerializable& operator=(const ISerializable&) = default;
    virtual ~ISerializable();

    virtual std::string GetClassName() const;
    virtual int GetVersion() const = 0;
    virtual int Serialize(CArchive& ar) = 0;

    // Sum of the class name's characters as signed bytes, computed once.
    int GetClassId() const;

protected:
    // Writes, or reads and checks, the class id and the version.
    int SerializeHeader(CArchive& ar) const;

private:
    mutable int m_classId = 0;
};

// A growable array of owned serialisable objects.
class CPointerSet {
public:
    CPointerSet(int capacity = 1000, int step = 1000);
    ~CPointerSet();
    CPointerSet(const CPointerSet&) = delete;
    CPointerSet& operator=(const CPointerSet&) = delete;

    // Takes ownership and answers the position, or -1 (the object stays the caller's).
    int Add(ISerializable* item);
    void RemoveAll();
    int GetCount() const { return m_count; }
    int GetCapacity() const { return m_capacity; }
    ISerializable* GetAt(int i) const;

private:
    bool Grow();

    ISerializable** m_items = nullptr;
    int m_count = 0;
    int m_step;
    int m_capacity = 0;
};
