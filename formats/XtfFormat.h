#pragma once
// XTF files of any sonar as an input format, read in place: the packet stream is made from
// the file's records as it is read, a record at a time, and nothing is written. The walk in
// order decodes the records' headers, not the pings' samples (short records it reads many at
// a time, samples and all, rather than call the kernel for each head), and keeps for each record that
// gives packets its place in the file, where its packets lie in the stream and the little the
// next record's packets depend on, so that any packet is made again, samples and all, from its
// one record when it is asked for. The index reads the walk's packets, whose samples are zeros.
#include "formats/InputFormat.h"
#include "formats/XtfFileReader.h"

class CXtfFormat : public IInputFormat {
public:
    const char* Name() const override { return "XTF"; }
    // An XTF file's first byte, and the first record's mark where the file has one.
    bool Identifies(const std::string& path) const override;
    // Refused (null) with the reader's words when its header cannot be played.
    std::unique_ptr<IPacketSource> Open(const std::string& path, std::string* why) const override;

    // The port channel's order files are opened in from now on: the window's setting, or the
    // command's option. Any thread.
    static void SetPortOrder(XtfPortOrder order);
    static XtfPortOrder PortOrder();
};
