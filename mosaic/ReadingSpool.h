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

    // What painting needs of a reading: its place, altitude and sides' values (the levels and
    // looks are made from them later). False with errno when the scratch file fails.
    bool Keep(const CMosaicEngine::Reading& reading);
    // From the first reading kept again; false with errno when the scratch file fails.
    bool Rewind();
    // The next reading kept into out; false at the end, or with errno set when the file failed.
    bool Next(CMosaicEngine::Reading* out);

private:
    void Put(const void* p, std::size_t n);
    // Writes the first n runs to the file and lets them go.
    bool WriteRuns(std::size_t n);
    bool Take(void* out, std::size_t n);

    std::size_t m_budget;
    std::string m_folder;
    int m_fd = -1;
    // Kept in runs of a fixed size, so that the bytes kept are never moved as they grow; once
    // in the file, only the run being filled (or read) is held.
    std::vector<std::vector<std::uint8_t>> m_runs;
    std::size_t m_run = 0, m_at = 0;       // read position: run and byte in it
    bool m_reading = false;
};
