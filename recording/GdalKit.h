#pragma once
// What every writer of GDAL files here needs: GDAL's drivers once, its complaints kept to say
// why, datasets closed with their owner, and a folder of memory files.
#include "platform/Format.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace gdalkit {

inline void EnsureGdal()
{
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

// GDAL's complaints while one is alive: the first failure is kept to say why, the rest
// stays quiet (warnings on stderr would reach the command line's user as noise).
class CGdalErrors {
public:
    CGdalErrors() { CPLPushErrorHandlerEx(&CGdalErrors::Handler, this); }
    ~CGdalErrors() { CPLPopErrorHandler(); }
    CGdalErrors(const CGdalErrors&) = delete;
    CGdalErrors& operator=(const CGdalErrors&) = delete;
    std::string Why(const char* fallback) const { return m_first.empty() ? fallback : m_first; }
    int Failures() const { return m_failures; }

private:
    static void CPL_STDCALL Handler(CPLErr cls, CPLErrorNum, const char* msg)
    {
        auto* self = static_cast<CGdalErrors*>(CPLGetErrorHandlerUserData());
        if (!self || cls < CE_Failure)
            return;
        ++self->m_failures;
        if (self->m_first.empty())
            self->m_first = msg ? msg : "";
    }
    std::string m_first;
    int m_failures = 0;
};

struct DatasetCloser {
    void operator()(GDALDataset* ds) const
    {
        if (ds)
            GDALClose(GDALDataset::ToHandle(ds));
    }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// A folder of its own in GDAL's memory files, gone with this object.
class CMemFolder {
public:
    CMemFolder()
    {
        static std::atomic<unsigned> counter{0};
        m_path = platform::Format("/vsimem/ondrell-targets-%d-%u", static_cast<int>(::getpid()), counter++);
        VSIMkdir(m_path.c_str(), 0755);
    }
    ~CMemFolder() { VSIRmdirRecursive(m_path.c_str()); }
    CMemFolder(const CMemFolder&) = delete;
    CMemFolder& operator=(const CMemFolder&) = delete;
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        char** list = VSIReadDir(m_path.c_str());
        for (char** p = list; p && *p; ++p)
            if (std::strcmp(*p, ".") != 0 && std::strcmp(*p, "..") != 0)
                names.emplace_back(*p);
        CSLDestroy(list);
        return names;
    }

private:
    std::string m_path;
};

} // namespace gdalkit
