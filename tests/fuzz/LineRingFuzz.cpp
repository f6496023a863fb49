// Fuzz entry for the line ring: a script of pushes (of any length) and reads by both kinds
// of reader, checked against a model of what the ring must hand out: every line at most
// once, in order, cut to the text size, and every line it could not keep counted lost.
#include "FuzzCommon.h"
#include "io/LineRingBuffer.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int capacity = 1 + data[0] % 20;
    const int textSize = 1 + data[1] % 40;
    CLineRingBuffer ring;
    fuzz::Check(ring.Allocate(capacity, textSize), "allocation");
    std::vector<std::string> pushed;  // every line, cut as the ring keeps it
    int ownNext = 0;                  // a reader that keeps its own number
    std::uint64_t ownLost = 0;
    int ringNext = 0;                 // what the ring's own reader must give next
    for (std::size_t i = 2; i < size; ++i) {
        const std::uint8_t op = data[i];
        if (op < 128) {
            const std::size_t len = std::min<std::size_t>(op % 64, size - i - 1);
            std::string text(reinterpret_cast<const char*>(data + i + 1), len);
            text = text.substr(0, text.find('\0'));
            i += len;
            fuzz::Check(ring.Push(text.c_str(), static_cast<DWORD>(i)), "push");
            pushed.push_back(text.substr(0, static_cast<std::size_t>(textSize - 1)));
            fuzz::Check(ring.GetWriteIndex() == static_cast<int>(pushed.size()) - 1, "write index");
        } else if (op < 192) {
            const std::uint64_t lostBefore = ring.GetLostCount();
            const int unread = ring.GetUnreadCount();
            fuzz::Check(unread >= 0 && unread <= capacity, "unread count within the ring");
            LineSlot* s = ring.GetNext();
            const int total = static_cast<int>(pushed.size());
            if (ringNext >= total) {
                fuzz::Check(s == nullptr && unread == 0, "nothing new");
                continue;
            }
            const int oldest = std::max(0, total - capacity);
            const int expect = std::max(ringNext, oldest);
            fuzz::Check(s != nullptr && pushed[static_cast<std::size_t>(expect)] == s->text, "next line in order");
            fuzz::Check(ring.GetLostCount() - lostBefore == static_cast<std::uint64_t>(expect - ringNext), "loss counted");
            fuzz::Check(unread == total - expect, "unread count");
            ringNext = expect + 1;
        } else {
            // The own-number reader: skips what was overwritten, then takes one line.
            const std::uint64_t before = ring.GetLostCount();
            const int next = ring.SkipLost(ownNext);
            ownLost += ring.GetLostCount() - before;
            fuzz::Check(next >= ownNext, "never backwards");
            LineSlot* s = ring.GetSlot(next);
            if (next >= static_cast<int>(pushed.size())) {
                fuzz::Check(s == nullptr, "nothing beyond the last line");
                ownNext = next;
                continue;
            }
            fuzz::Check(s != nullptr && pushed[static_cast<std::size_t>(next)] == s->text, "own reader's line");
            ownNext = next + 1;
        }
        // An overwritten number never answers with the newer line in its slot.
        const int oldest = std::max(0, static_cast<int>(pushed.size()) - capacity);
        if (oldest > 0)
            fuzz::Check(ring.GetSlot(oldest - 1) == nullptr, "overwritten entry gone");
    }
    (void)ownLost;
    return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds()
{
    std::vector<std::uint8_t> a{16, 30};
    for (int i = 0; i < 40; ++i) {
        a.push_back(5);
        for (char c : std::string("12.50"))
            a.push_back(static_cast<std::uint8_t>(c));
        if (i % 7 == 0)
            a.push_back(130);
        if (i % 11 == 0)
            a.push_back(200);
    }
    for (int i = 0; i < 20; ++i)
        a.push_back(140);
    return {a, {3, 5, 10, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 129, 200, 201}};
}
