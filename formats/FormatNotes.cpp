#include "formats/FormatNotes.h"

#include "platform/MessageBox.h"
#include "platform/Wnd.h"

#include <mutex>
#include <utility>

namespace inputformat {

namespace {

// Shows the notes told on any thread in a box on the user-interface thread, those told
// together in one.
class CNoteBoxes : public CWnd {
public:
    static constexpr UINT MSG_NOTES = WM_USER + 1;
    CNoteBoxes() { CreateHandle(); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg != MSG_NOTES)
            return CWnd::WindowProc(msg, wParam, lParam);
        // A box runs its own event loop: what is told meanwhile waits for it to close.
        if (m_boxUp)
            return 1;
        for (std::vector<std::string> notes; !(notes = TakeNotes()).empty();) {
            std::string text;
            for (const std::string& note : notes)
                text += (text.empty() ? "" : "\n\n") + note;
            m_boxUp = true;
            platform::AfxMessageBox(text, platform::MB_OK | platform::MB_ICONWARNING);
            m_boxUp = false;
        }
        return 1;
    }

private:
    bool m_boxUp = false;
};

struct Notes {
    std::mutex lock;
    std::vector<std::string> told;
    CNoteBoxes* boxes = nullptr;   // made on the user-interface thread, kept to the end
    bool inWindow = false;
};

Notes& TheNotes()
{
    static Notes notes;
    return notes;
}

} // namespace

void Tell(const std::string& note)
{
    Notes& notes = TheNotes();
    std::lock_guard<std::mutex> guard(notes.lock);
    notes.told.push_back(note);
    if (notes.inWindow)
        notes.boxes->PostMessage(CNoteBoxes::MSG_NOTES, 0, 0);
}

std::vector<std::string> TakeNotes()
{
    Notes& notes = TheNotes();
    std::lock_guard<std::mutex> guard(notes.lock);
    return std::exchange(notes.told, {});
}

void TellInWindow(bool on)
{
    Notes& notes = TheNotes();
    std::lock_guard<std::mutex> guard(notes.lock);
    if (on && !notes.boxes)
        notes.boxes = new CNoteBoxes;
    notes.inWindow = on;
}

} // namespace inputformat
