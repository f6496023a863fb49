/*
 * Pushes lines with an empty slot callback: LineSlot holds only time and text.
 */
#include "io/LineRingBuffer.h"

bool CLineRingBuffer::Push(const char* text, DWORD time)
{
    return PushText(text, time, [](LineSlot&) {});
}
