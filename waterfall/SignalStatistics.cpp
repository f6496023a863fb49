/*
 * Computes the texts of the four statistics blocks for one ping. Update goes through the blocks
 * and takes a channel from the shared ping if that holds it, or else reads and decodes it through
 * its own packet buffer. Either way one of the two Compute overloads yields the figures, which are
 * then formatted into the block. A block that fails shows NA and does not stop the others.
 */
#include "waterfall/SignalStatistics.h"

#include "data/SonarElement.h"
#include "platform/Format.h"

#include <algorithm>

bool CSignalStatistics::Compute(const WORD* samples, int count, int* average, int* minimum, int* maximum)
{
    // Besides rejecting a null pointer, this keeps the divisor count - kSkipped above zero.
    if (!samples || count <= kSkipped)
        return false;
    // The starting values are the opposite ends of the 0 to 1 scale, so the samples can only pull
    // them inwards.
    double lowest = 1.0;
    double highest = 0.0;
    double sum = 0.0;
    for (int i = kSkipped; i < count; ++i) {
        const double v = samples[i] / 65535.0;
        if (v < lowest)
            lowest = v;
        if (v > highest)
            highest = v;
        sum += v;
    }
    *average = static_cast<int>(sum / (count - kSkipped) * 65535.0);
    *minimum = static_cast<int>(lowest * 65535.0);
    *maximum = static_cast<int>(highest * 65535.0);
    return true;
}

bool CSignalStatistics::Compute(const double* samples, int count, const CSonarRecord::ColourScale& scale,
                                int* average, int* minimum, int* maximum)
{
    if (!samples || count <= kSkipped)
        return false;
    double lowest = 1.0;
    double highest = 0.0;
    double sum = 0.0;
    for (int i = kSkipped; i < count; ++i) {
        double c = scale(samples[i]) * 65535.0;
        // Clamped before the cast, as converting a double outside the WORD range is undefined. A
        // NaN fails the comparison and becomes 0.
        c = c > 0.0 ? std::min(c, 65535.0) : 0.0;
        // Cutting to a whole count first gives the figures 16-bit steps: a scaled value of 0.5 is
        // 32767.5 and counts as 32767.
        const double v = static_cast<WORD>(c) / 65535.0;
        if (v < lowest)
            lowest = v;
        if (v > highest)
            highest = v;
        sum += v;
    }
    *average = static_cast<int>(sum / (count - kSkipped) * 65535.0);
    *minimum = static_cast<int>(lowest * 65535.0);
    *maximum = static_cast<int>(highest * 65535.0);
    return true;
}

std::string CSignalStatistics::FormatFrequency(double hertz)
{
    // The division drops the fraction of a kHz: 455900 Hz gives "455 kHz", and 287500 Hz becomes
    // 287 and is shown as "300 kHz".
    int khz = static_cast<int>(hertz) / 1000;
    if (khz == 287)
        khz = 300;
    return platform::Format("%03d kHz", khz);
}

const char* CSignalStatistics::ChannelName(int channelId)
{
    switch (channelId) {
    case 1: return "PORT 1";
    case 2: return "STBD 1";
    case 16: return "PORT 2";
    case 32: return "STBD 2";
    default: return "Unknown";
    }
}

bool CSignalStatistics::Update(CDataManager* dm, const CSonarElement* element, const CImageAdjustmentSettings& adjust)
{
    if (!dm || !element)
        return false;
    int previousEntry = -1;
    bool previousRead = false;
    for (int b = 0; b < kBlocks; ++b) {
        Block& block = m_blocks[static_cast<std::size_t>(b)];
        // Slots are swapped within each pair: the first block shows slot 1 and the second slot 0.
        const int slot = kBlockSlot[b];
        const int entry = element->GetChannelHeaderIndex(slot);
        block.channelId = element->GetChannelId(slot);
        const bool process = m_process[static_cast<std::size_t>(b)];
        int average = 0, minimum = 0, maximum = 0;
        bool ok;
        const int held = m_shared ? m_shared->Find(dm, entry, block.channelId) : -1;
        if (held >= 0) {
            const bool port = held == 0;
            // Nothing was read into m_reader for this block, so the next one must not take the
            // buffer for its neighbour's packet.
            previousEntry = -1;
            if (process) {
                // The colour scale is applied inside Compute, sample by sample, so no 16-bit copy
                // of the shared record is requested here.
                const CSonarRecord& r = m_shared->Normalised(port, adjust);
                ok = Compute(r.GetProcessedData(), r.GetSampleCount(), r.GetColourScale(adjust.Processing()),
                             &average, &minimum, &maximum);
            } else {
                const CSonarRecord& r = m_shared->Side(port);
                ok = Compute(r.GetRawData(), r.GetSampleCount(), CSonarRecord::ColourScale{}, &average, &minimum,
                             &maximum);
            }
        } else {
            // Blocks 2 and 4 share the packet of the block before when their entries match.
            const bool shared = (b == 1 || b == 3) && entry >= 0 && entry == previousEntry && previousRead;
            // A failed read is not reused: previousRead is then false, and the second block of the
            // pair tries its own read.
            const bool read = shared || m_reader.Read(dm, entry);
            previousEntry = entry;
            previousRead = read;
            // Decoded for each block even when the packet is shared, because m_record is reused
            // and the adjustment below works on that record.
            ok = read && m_reader.Decode(m_record, block.channelId);
            if (ok && process)
                ApplyImageAdjustment(m_record, adjust);
            ok = ok && Compute(m_record.GetProcessedData16(), m_record.GetSampleCount(), &average, &minimum,
                               &maximum);
        }
        // The texts are replaced so that figures of an earlier ping do not linger; channelId keeps
        // the new id.
        if (!ok) {
            block.average = block.minimum = block.maximum = block.frequency = block.channel = "NA";
            continue;
        }
        block.average = platform::Format("%d", average);
        block.minimum = platform::Format("%d", minimum);
        block.maximum = platform::Format("%d", maximum);
        block.frequency = FormatFrequency(static_cast<float>(element->GetChannelFrequency(slot)));
        block.channel = ChannelName(block.channelId);
    }
    // True means that the blocks were refreshed, even if all of them ended as NA.
    return true;
}
