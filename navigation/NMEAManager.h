#pragma once
// The NMEA input: up to four ports of NMEA 0183 sentences behind a hidden window. The frame
// creates it at start, hands it the port list and the sentence options, and destroys it when
// it closes. This holds the manager's life cycle and settings; reading and parsing the ports'
// sentences belongs to the NMEA input itself.
#include "platform/Wnd.h"

#include <string>

class CDataManager;

class CNMEAManager : public CWnd {
public:
    static constexpr int kPortSlots = 4;

    CNMEAManager();
    ~CNMEAManager() override;

    // Creates the hidden window; parent is the window it reports to (the frame). The sink
    // may be null; the data manager arrives later with 1638.
    bool Create(CWnd* parent, CDataManager* sink);
    // Takes the first free of the four slots for the port; the slot, or -1 when all four are
    // in use or the name is empty.
    int OpenPort(const std::string& name, int baud);
    std::string GetPortName(int slot) const;
    int GetPortBaud(int slot) const;
    int GetOpenPortCount() const;

    // 0 or below becomes 1000, above 60000 becomes 60000.
    void SetDataTimeout(int ms);
    int GetDataTimeout() const { return dataTimeout_; }
    void SetMagneticVariation(double degrees) { magneticVariation_ = degrees; }
    void SetAutoMagneticVariation(bool on) { autoMagneticVariation_ = on; }
    bool GetAutoMagneticVariation() const { return autoMagneticVariation_; }
    void SetSyncTimeWithZDA(bool on) { syncTimeWithZDA_ = on; }
    bool GetSyncTimeWithZDA() const { return syncTimeWithZDA_; }
    double GetMagneticVariation() const { return magneticVariation_; }
    // Metres of the current fix; NO_VALUE without one.
    double GetPositionErrorEstimate() const;

    CDataManager* GetSink() const { return sink_; }

    // Clears the sink, asks the parent to unsubscribe it, closes every port and destroys
    // the window.
    void Destroy();

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    struct PortSlot {
        std::string name;
        int baud = 0;
    };
    CWnd* parent_ = nullptr;
    CDataManager* sink_ = nullptr;
    PortSlot ports_[kPortSlots];
    int dataTimeout_ = 10000;
    double magneticVariation_ = 0.0;
    bool autoMagneticVariation_ = true;
    bool syncTimeWithZDA_ = true;
};
