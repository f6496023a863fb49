#pragma once
// The packet sink every producer hands its SDS packets to.
#include "data/SDSDefs.h"

class CSDSCallback {
public:
    // Header and payload are valid only during the call; the payload holds exactly the
    // header's length bytes. 1 when the packet was taken, else 0.
    virtual int AddSDSPacket(const SDSHeader* header, const void* payload) = 0;
    virtual void OnSDSSynced() = 0;
    virtual void OnSDSSyncLost() = 0;
    virtual void OnSDSError() {}

protected:
    // Sinks are never deleted through this interface.
    ~CSDSCallback() = default;
};
