#pragma once
// Where the GeoTIFF's compressed tiles wait for their turn in the file: in memory up to a cap,
// beyond it in a scratch file in a folder (unlinked, so nothing is left behind).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cog {

// Where a compressed tile (framed) waits for its turn in the file.
struct Segment {
    const std::uint8_t* memory = nullptr;
    std::int64_t scratchAt = -1;
    std::uint32_t bytes = 0;
};

// Put is for any thread.
class CTileStore {
public:
    // folder: where the scratch file goes; TMPDIR when empty.
    CTileStore(std::size_t cap, std::string folder);
    ~CTileStore();
    CTileStore(const CTileStore&) = delete;
    CTileStore& operator=(const CTileStore&) = delete;

    // Null when kept, else what failed (errno says why).
    const char* Put(const std::uint8_t* data, std::uint32_t bytes, Segment* out);
    int ScratchFd() const { return m_scratch; }
    // Why a tile set aside could not be had again, errno being the system's reason.
    std::string Unread() const;

private:
    static constexpr std::size_t kChunk = std::size_t(4) << 20;
    std::mutex m_lock;
    std::size_t m_cap, m_held = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_chunks;
    std::size_t m_chunkSize = 0, m_chunkUsed = 0;
    const std::string m_folder, m_noRoom, m_unread;
    int m_scratch = -1;
    std::int64_t m_scratchEnd = 0;
};

} // namespace cog
