#pragma once
// The export's readings kept between its two passes: the pings are read, decoded and learned
// from once, and painted from what was kept once the brightness tables are frozen. Kept in
// memory up to a budget, the rest in a scratch file beside the output, so that a long survey
// needs no more memory than a short one; read back in the order kept.
#include "mosaic/MosaicEngine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CReadingSpool {
public:
    CReadingSpool(std::size_t memoryBudget, std::string scratchFolder);
    ~CReadingSpool();
    CReadingSpool(const CReadingSpool&) = delete;
    CReadingSpool& operator=(const CReadingSpool&) = delete;

    // What painting needs of a reading: its place, altitude and sides' values and looks (the
    // levels are made from the values later). False with errno when the scratch file fails.
    bool Keep(const CMosaicEngine::Reading& reading);
    // From the first reading kept again; false with errno when the scratch file fails.
    bool Rewind();
    // The next reading kept into out; false at the end, or with errno set when the file failed.
    bool Next(CMosaicEngine::Reading* out);

private:
    bool Flush();
    bool Take(void* out, std::size_t n);

    std::size_t m_budget;
    std::string m_folder;
    int m_fd = -1;
    std::vector<std::uint8_t> m_bytes;     // kept in memory, or waiting for the file
    std::size_t m_at = 0;                  // read position in m_bytes
    bool m_reading = false;
};
