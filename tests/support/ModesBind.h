#pragma once
// Root writes into a folder whatever its mode says, and tests run as root in CI. While one of
// these lives, the calling thread gives up that right, as the operator's program never had it,
// so that a folder without write bits refuses it too. Other threads keep theirs.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

class CModesBindThisThread {
public:
    CModesBindThisThread()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct bound[2] = {m_saved[0], m_saved[1]};
        bound[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        m_bound = ::syscall(SYS_capset, &m_header, bound) == 0;
    }
    ~CModesBindThisThread()
    {
        if (m_bound)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    CModesBindThisThread(const CModesBindThisThread&) = delete;
    CModesBindThisThread& operator=(const CModesBindThisThread&) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_bound = false;
};

} // namespace testsupport
