#pragma once
// Small reads of a file walked in order, served from one larger read of it: to a walk that
// takes a few bytes from each of many short records, a call into the kernel for each costs
// more than copying everything between them.
#include <cstddef>
#include <cstdint>
#include <vector>

class CFileWindow {
public:
    // As long as the recorder's reads of a file.
    static constexpr std::size_t kBytes = 256 * 1024;

    // The size bytes at offset of the file (fd, of fileSize bytes), read into the window from
    // the page they begin in when it does not hold them; null past the file's end or when they
    // cannot be read.
    const std::uint8_t* At(int fd, std::uint64_t fileSize, std::uint64_t offset, std::size_t size);
    // Holds nothing from now on, and gives its room back.
    void Release();

private:
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_at = 0;
    std::size_t m_held = 0;
};
