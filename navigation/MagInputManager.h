#pragma once
// The magnetometer input: one serial port behind a hidden window. The frame creates it at
// start, opens the port its settings name and destroys it when it closes. This holds the
// manager's life cycle and settings; reading the port belongs to the magnetometer input.
#include "platform/Wnd.h"

#include <string>

class CDataManager;

class CMagInputManager : public CWnd {
public:
    CMagInputManager();
    ~CMagInputManager() override;

    // (Re)creates the hidden window; mainWnd is the window it reports to.
    bool Create(CWnd* mainWnd);
    // Takes the port, baud rate and magnetometer type; false for an empty name or type 0.
    bool OpenPort(const std::string& name, int baud, int type);
    const std::string& GetPortName() const { return portName_; }
    int GetBaud() const { return baud_; }
    int GetType() const { return type_; }

    CDataManager* GetSink() const { return sink_; }

    // Closes the port, clears the sink, asks the main window to unsubscribe it and destroys
    // the window.
    void Destroy();

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    CWnd* mainWnd_ = nullptr;
    CDataManager* sink_ = nullptr;
    std::string portName_;
    int baud_ = 0;
    int type_ = 0;
};
