#pragma once
// The time-ordered history of the pings of the open survey: a copy of every completed element
// that never moves, the first and last ping time and a search by time. No lock of its own.
//
// An element's channel, navigation, sensor and status values mostly repeat from ping to ping,
// so the list keeps one copy of each run of equal blocks and the elements point at it: a
// long survey then costs a fraction of the memory that whole copies would.
#include "data/Serializable.h"
#include "data/SonarElement.h"
#include "data/StableArray.h"
#include "data/TimedElementList.h"

#include <cstring>

// Copies of blocks that never move; a block equal byte for byte to the last one kept is not
// kept again. (Bytes, not values: a false "differs" costs memory, never a wrong value, and
// -0.0 stays apart from 0.0.)
template <class Block, std::size_t BlockSize, std::size_t FirstRegion = 0>
class TSharedBlocks {
public:
    // The kept copy, or null when no memory could be had.
    const Block* Keep(const Block& block)
    {
        if (m_last && std::memcmp(static_cast<const void*>(m_last), static_cast<const void*>(&block),
                                  sizeof(Block)) == 0)
            return m_last;
        Block* kept = m_blocks.Append(block);
        if (kept)
            m_last = kept;
        return kept;
    }
    // A copy kept elsewhere for at least as long as this list's elements, to be shared in
    // place of a copy of its own while the blocks given equal it.
    void Offer(const Block* block) { m_last = block; }
    std::size_t size() const { return m_blocks.size(); }
    bool Ready(platform::Fill fill) noexcept { return m_blocks.ReserveFirstBlock(fill); }
    void Clear()
    {
        m_blocks.ClearKeepCapacity();
        m_last = nullptr;
    }

private:
    CStableArray<Block, BlockSize, FirstRegion> m_blocks;
    const Block* m_last = nullptr;
};

// Never stored: the archive operations only satisfy the serialisable base.
class CSonarElementList : public ISerializable,
                          public TTimedElementList<CSonarElement, 1000, &CSonarElement::pingTime> {
public:
    CSonarElementList() = default;
    ~CSonarElementList() override = default;

    std::string GetClassName() const override { return "CSonarElementList"; }
    int GetVersion() const override { return 1; }
    int Serialize(CArchive&) override { return 1; }

    // 1 appended; 0 refused (not strictly later than the last ping, or no memory). The
    // element's blocks are copied; `sharedNavigation`, when not null, is a fix that lives as
    // long as the list's elements and is used in place of a copy when it equals the element's.
    int Add(const CSonarElement& element, const CNavElement* sharedNavigation = nullptr);
    // Empties the list and its blocks; the memory stays for the next survey.
    void RemoveAll();
    // Memory for the first elements and blocks, taken before they come, for elements filled as
    // `fill` says.
    bool Ready(platform::Fill fill) noexcept;

    // Blocks kept for all elements together (channel, navigation, sensor and status blocks).
    std::size_t GetSharedBlockCount() const;

private:
    struct ChannelBlock {
        CSonarChannelInfo values[SONAR_SLOT_COUNT];
    };

    TSharedBlocks<ChannelBlock, 256> m_channels;
    // Huge pages from the first block when filled in bulk, as the elements take: a new fix,
    // and new set times of the sensors, come with nearly every ping of most surveys.
    TSharedBlocks<CNavElement, 512, platform::kHugeMemoryPage> m_navigation;
    TSharedBlocks<CPingSensors, 512, platform::kHugeMemoryPage> m_sensors;
    TSharedBlocks<CPingStatus, 256> m_status;
};
