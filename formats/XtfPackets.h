#pragma once
// The packets the program plays an XTF file's records as, in the order a recording holds them:
// each second of the stream opened by a SYNC, a ping's new fix at its own time, its attitude,
// depths and sonar (the mapping of recording/XtfSurvey), a ship's fix where the pings carry no
// position. A record's packets depend only on it, on its file's scale and on the state of the
// mapping and the clock before it, so that a record read again in place gives the same bytes.
#include "platform/Types.h"
#include "recording/XtfSurvey.h"

#include <cmath>
#include <vector>

// The stream clock of a file: milliseconds from two whole seconds before its first packet,
// with a SYNC at the start of every second that holds a packet but one a later ping carries (a
// fix made before it), stamped behind the SYNC before. A restart's SYNC, a second in, steps
// back below the first run's, two seconds in.
class CXtfStreamClock {
public:
    // The stamp of a packet at this time, after the SYNC its second needs (appended to out).
    DWORD Stamp(double time, std::vector<BYTE>* out);
    // The file's clock was set back: the next SYNC steps back, and the reader joins what
    // follows on after everything before it as a run of its own, as it does a sonar's
    // restarted clock. time: of the run's first packet.
    void Restart(double time);

private:
    DWORD ToStamp(double time) const { return static_cast<DWORD>(std::llround((time - m_base) * 1000.0)); }

    bool m_started = false;
    double m_base = 0.0;
    double m_lastSync = -HUGE_VAL;
};

// The packets of the record the reader has just read, appended to out (none for a record that
// gives none). scratch holds the ping's mapping. Without samples a ping's sonar packet is
// appended up to where its samples begin (its header still gives its whole length): the
// index's walk, whose mapper has no scale, makes no samples.
void XtfRecordPackets(const CXtfReader& reader, CXtfReader::Record kind, CXtfPingMapper& mapper, CXtfStreamClock& clock,
                      XtfPingPackets& scratch, std::vector<BYTE>* out, bool samples = true);
