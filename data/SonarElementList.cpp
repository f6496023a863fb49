#include "data/SonarElementList.h"

int CSonarElementList::Add(const CSonarElement& element)
{
    // Only a ping strictly later than the last is stored (written to refuse a NaN time too).
    if (!IsEmpty() && !(element.pingTime > GetEndTime()))
        return 0;
    return Append(element) ? 1 : 0;
}
