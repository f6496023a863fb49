#pragma once
// The ping on display, read and decoded once for every instrument that shows it: the A-mode,
// the signal statistics and the histograms each ask for it on their own timer, and the same
// two packets would otherwise be read, decoded and processed once per instrument. A side is
// taken again only while its entry and channel are the same and its packet header still reads
// the same and the data manager has not been closed since (a survey opened anew reuses entry
// numbers). The gain and normalisation of a view's
// settings are kept per side; each instrument applies its own colour scale.
#include "data/SDSDefs.h"
#include "data/SonarRecord.h"
#include "settings/ImageAdjustmentSettings.h"
#include "waterfall/PingReader.h"

class CDataManager;

class CDisplayPing {
public:
    // Both sides of a pair, from the held ping where it is the same, else read and decoded.
    CPingReader::Loaded Load(CDataManager* dm, int portEntry, int portId, int stbdEntry, int stbdId);
    // The side holding this entry and channel, checked against its packet header: 0 port,
    // 1 starboard, -1 none.
    int Find(CDataManager* dm, int entry, int channelId);
    // A loaded side; its raw samples are those decoded.
    const CSonarRecord& Side(bool port) const { return m_sides[port ? 0 : 1].record; }
    // A loaded side's processed samples after the gain, TVG and normalisation of a, without
    // the colour scale; made once per settings.
    const CSonarRecord& Normalised(bool port, const CImageAdjustmentSettings& a);
    const CPingReader& Reader() const { return m_reader; }

private:
    struct Held {
        CSonarRecord record;
        CDataManager* dm = nullptr;
        unsigned closes = 0;
        int entry = -1;
        int channelId = 0;
        bool loaded = false;
        SDSHeader header{};
        bool processed = false;
        CImageProcessing::Gain gain{};
    };
    bool Same(const Held& side, CDataManager* dm, int entry, int channelId);
    bool Take(Held& side, CDataManager* dm, int entry, int channelId);

    CPingReader m_reader;
    Held m_sides[2];
};

// The one the windows share (they all run on the interface thread).
CDisplayPing& SharedDisplayPing();
