#pragma once
// The figures of the signal statistics window without the window: for the four channel slots
// of the ping on display, the channel's name, its frequency and the minimum, maximum and
// average of its samples (16-bit counts), taken after the view's processing when asked.
// One packet buffer serves every update; a packet that carries both channels of a pair is
// read once.
#include "data/SonarRecord.h"
#include "settings/ImageAdjustmentSettings.h"
#include "waterfall/DisplayPing.h"

#include <array>
#include <string>

class CDataManager;
class CSonarElement;

class CSignalStatistics {
public:
    static constexpr int kBlocks = 4;
    // Samples skipped at the start of every ping.
    static constexpr int kSkipped = 10;
    // The element slot each block shows.
    static constexpr int kBlockSlot[kBlocks] = {1, 0, 3, 2};

    struct Block {
        int channelId = -1;
        std::string channel = "NA";
        std::string frequency = "0";
        std::string average = "0";
        std::string minimum = "0";
        std::string maximum = "0";
    };

    void SetProcessData(int block, bool on) { m_process[static_cast<std::size_t>(block)] = on; }
    bool GetProcessData(int block) const { return m_process[static_cast<std::size_t>(block)]; }

    // Recomputes the four blocks; false (blocks unchanged) without a data manager or element.
    bool Update(CDataManager* dm, const CSonarElement* element, const CImageAdjustmentSettings& adjust);
    const std::array<Block, kBlocks>& Blocks() const { return m_blocks; }

    // Minimum, maximum and average of samples 10..n-1 in counts; false when 10 or fewer.
    static bool Compute(const WORD* samples, int count, int* average, int* minimum, int* maximum);
    // The same of samples mapped through a colour scale and taken to counts as GetProcessedData16 does.
    static bool Compute(const double* samples, int count, const CSonarRecord::ColourScale& scale, int* average,
                        int* minimum, int* maximum);
    // Channels that the shared ping holds are taken from it instead of being read again.
    void SharePing(CDisplayPing* ping) { m_shared = ping; }
    // "%03d kHz" of the whole kHz, 287 shown as 300.
    static std::string FormatFrequency(double hertz);
    static const char* ChannelName(int channelId);

    int GetReadCount() const { return m_reader.GetReadCount(); }

private:
    std::array<Block, kBlocks> m_blocks;
    std::array<bool, kBlocks> m_process{};
    CPingReader m_reader;
    CSonarRecord m_record;
    CDisplayPing* m_shared = nullptr;
};
