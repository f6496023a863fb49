#pragma once
// The packets the program plays an XTF record as: a ping's navigation, orientation, depth and
// altitude, and its side-scan channels as one sonar packet, each second of the stream opened
// by a SYNC. A record's packets depend only on it, on what holds for its whole file and on a
// few values of the records before it, so that a record read again in place gives the same.
#include "platform/Types.h"
#include "recording/XtfFileReader.h"

#include <cmath>
#include <vector>

// What holds for a whole file once its first records are read: the stream clock's origin and
// the full scale of float samples.
struct XtfPacketRule {
    bool started = false;
    double base = 0.0;
    double floatScale = 0.0;
};

// What a record's packets depend on from the records before it.
struct XtfPacketState {
    double lastSync = -HUGE_VAL;
    double lastPingTime = -1.0;   // the reader's, for reading the record again
    bool lastPingPlaced = false;
};

// The packets of the record the reader has just read, appended to out (none for a kind that
// gives none). A channel of more samples than a ping of the program holds is averaged down.
void XtfRecordPackets(const CXtfReader& reader, CXtfReader::Record kind, XtfPacketRule& rule, XtfPacketState& state,
                      std::vector<BYTE>* out);

// The largest sample count a channel of a ping takes.
inline constexpr unsigned kXtfMaxChannelSamples = 31999;
