#pragma once
// The swath a survey's pings covered, for the target export's coverage layer: the mosaic
// engine places every ping on the ground, and its covered area is read back in WGS 84.
#include "mosaic/MosaicEngine.h"
#include "recording/TargetExport.h"

#include <string>
#include <vector>

class CDataManager;
class CXTFSource;

// The areas the pings' swaths reached, apart from each other, their rings of (longitude,
// latitude); false (why says why) when no ping could be placed.
bool FindCoveredSwath(CXTFSource& source, const MosaicOptions& options, std::vector<TargetCoveragePolygon>* areas,
                      std::string* why);

// The data manager's answers, with the covered swath the mosaic finds for its survey.
class CMosaicTargetSource : public CDataManagerTargetSource {
public:
    CMosaicTargetSource(CDataManager* dm, const MosaicOptions& options)
        : CDataManagerTargetSource(dm), m_dm(dm), m_options(options) {}
    bool GetCoverage(std::vector<TargetCoveragePolygon>* areas, std::string* why) override;

private:
    CDataManager* m_dm;
    MosaicOptions m_options;
};
