#pragma once
// The survey's navigation history: fixes in the order they were appended (not checked),
// with the time of the first and last and a search by time. No lock of its own.
#include "data/NavElement.h"
#include "data/TimedElementList.h"

class CNavElementList : public TTimedElementList<CNavElement, 500, &CNavElement::time> {
public:
    CNavElementList() = default;
    virtual ~CNavElementList() = default;

    // The new element's index, or -1 when no memory could be had.
    int Add(const CNavElement& element);
};
