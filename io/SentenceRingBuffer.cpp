/*
 * Fills the slots of the sentence ring with checksums, flags and source, and tells by sequence
 * number whether a stored sentence is valid.
 */
#include "io/SentenceRingBuffer.h"

bool CSentenceRingBuffer::Push(const char* text, DWORD time, BYTE received, BYTE computed, int flagA, int flagB,
                               int source)
{
    return PushText(text, time, [&](SentenceSlot& s) {
        s.received = received;
        s.computed = computed;
        s.flagA = flagA;
        s.flagB = flagB;
        s.source = source;
    });
}

bool CSentenceRingBuffer::PushSlot(const SentenceSlot* slot)
{
    if (!slot)
        return false;
    return Push(slot->text, slot->time, slot->received, slot->computed, slot->flagA, slot->flagB, slot->source);
}

bool CSentenceRingBuffer::IsChecksumOK(int seq)
{
    SentenceSlot* s = GetSlot(seq);
    // IsValid also wants both flags set, so matching checksums alone do not give true.
    return s && s->IsValid();
}
