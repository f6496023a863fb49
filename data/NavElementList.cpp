/*
 * Appends a fix and reports its index, 0 for the first.
 */
#include "data/NavElementList.h"

int CNavElementList::Add(const CNavElement& element)
{
    if (!Append(element))
        return -1;
    return GetCount() - 1;
}
