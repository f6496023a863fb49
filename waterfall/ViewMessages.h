#pragma once
// Small helpers of the instrument windows: a message's pointer, and a settings group copied
// from the main frame's answer (a null or foreign answer copies nothing).
#include "platform/Wnd.h"
#include "settings/Settings.h"

#include <cstdint>

namespace viewmsg {

template <class T>
T* Ptr(std::uintptr_t value)
{
    return reinterpret_cast<T*>(value);
}

template <class Group>
bool CopyAnswer(CWnd* main, UINT getter, Group& target)
{
    if (!main)
        return false;
    return target.CopyFrom(Ptr<const CSettings>(static_cast<std::uintptr_t>(main->SendMessage(getter))));
}

} // namespace viewmsg
