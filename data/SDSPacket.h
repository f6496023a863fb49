#pragma once
// Common base of the records decoded from SDS packets.

class CSDSPacket {
public:
    CSDSPacket() = default;
    CSDSPacket(const CSDSPacket&) = default;
    CSDSPacket& operator=(const CSDSPacket&) = default;
    virtual ~CSDSPacket() = default;
};
