#pragma once
// The time-ordered history of the pings of the open survey: a copy of every completed element
// that never moves, the first and last ping time and a search by time. No lock of its own.
#include "data/SonarElement.h"
#include "data/TimedElementList.h"
#include "sonar/Serializable.h"

// Never stored: the archive operations only satisfy the serialisable base.
class CSonarElementList : public ISerializable,
                          public TTimedElementList<CSonarElement, 1000, &CSonarElement::pingTime> {
public:
    CSonarElementList() = default;
    ~CSonarElementList() override = default;

    std::string GetClassName() const override { return "CSonarElementList"; }
    int GetVersion() const override { return 1; }
    int Serialize(CArchive&) override { return 1; }

    // 1 appended; 0 refused (not strictly later than the last ping, or no memory).
    int Add(const CSonarElement& element);
};
