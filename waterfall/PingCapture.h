#pragma once
// The ping capture: the samples of the ping on display as CSV text, one column per channel the
// ping carries (PORT 1, STBD 1, PORT 2, STBD 2), as View 1 processes them.
#include <string>
#include <vector>

class CDataManager;
class CImageAdjustmentSettings;
class CSonarElement;

struct PingCaptureColumn {
    std::string name;
    std::vector<double> samples;
};

// The channels of the element that could be read and decoded, in column order.
std::vector<PingCaptureColumn> ReadPingCaptureColumns(CDataManager* dm, const CSonarElement& element,
                                                      const CImageAdjustmentSettings& adjust);

enum class PingCaptureResult { Saved, CreateFailed, WriteFailed };

// The header line, then as many lines as the longest column has samples; a column that has run
// out leaves its field empty. A failed write removes the file.
PingCaptureResult WritePingCapture(const std::string& path, const std::vector<PingCaptureColumn>& columns);
