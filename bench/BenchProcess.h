#pragma once
// What a benchmark reads of its own process.
#include <cstddef>
#include <cstdio>

#include <unistd.h>

// Resident bytes of the process, as /proc/self/statm gives them (mapped blocks beside the heap).
inline std::size_t Resident()
{
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}
