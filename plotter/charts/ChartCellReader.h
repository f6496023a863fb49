#pragma once
// Reads one base cell with the update files beside it. A damaged update must not cost the
// cell: when the whole set does not read cleanly, the cell is read with the longest run of
// updates that does, and every update left out is said, one line each. An update whose data
// set record names another cell, another edition or another place in the sequence ends the run.
#include "plotter/charts/ChartCell.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class CChartCellReader {
public:
    // What a file's data set record says it is.
    struct DataSetRecord;

    // updates: the numbers of the update files found beside the cell, ascending. What could
    // not be read is added to problems, one line per file, each starting with its name.
    CChartCellReader(const std::filesystem::path& file, std::vector<int> updates,
                     std::vector<std::string>& problems);
    ~CChartCellReader();
    CChartCellReader(const CChartCellReader&) = delete;
    CChartCellReader& operator=(const CChartCellReader&) = delete;

    // Null when nothing usable came of the cell.
    std::unique_ptr<CChartLayer::Cell> Read();

private:
    // One reading of the cell, with or without its updates.
    struct Attempt;
    Attempt ReadOnce(const char* path, bool applyUpdates);
    // With the first `count` updates only, from copies in the reader's memory file system (the
    // reader applies every update it finds beside the cell).
    Attempt ReadWithUpdates(int count);
    // The update files the reader would find beside the cell, in sequence.
    int UpdateChain() const;
    std::filesystem::path UpdateFile(int n) const;
    void CheckUpdates(CChartLayer::Cell& cell);
    // Empty when update n's data set record says it follows in the cell's; else why it does not.
    std::string UpdateRefusal(int n, const DataSetRecord& cell) const;

    std::filesystem::path m_file;
    std::vector<int> m_updates;
    std::vector<std::string>& m_problems;
    int m_failedUpdate = 0;        // the first update not applied, when it is known why
    std::string m_updateFailure;   // why
};
