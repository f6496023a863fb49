#pragma once
// Small helper of the instrument windows: a settings group copied from the main frame's
// answer to a getter (a null answer copies nothing).
#include "app/kit/MessageArgs.h"
#include "platform/Wnd.h"
#include "settings/Settings.h"

#include <type_traits>

namespace viewmsg {

// Asks Getter, or its second view's twin Getter2 when second is set; both answer one group.
template <UINT Getter, UINT Getter2 = Getter, class Group>
bool CopyAnswer(CWnd* main, Group& target, bool second = false)
{
    static_assert(std::is_same_v<typename TMessageArgs<Getter>::R, typename TMessageArgs<Getter2>::R>,
                  "the two getters answer different groups");
    if (!main)
        return false;
    return target.CopyFrom(MsgResult<Getter>(main->SendMessage(second ? Getter2 : Getter)));
}

} // namespace viewmsg
