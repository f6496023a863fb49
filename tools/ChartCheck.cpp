// Opens a chart folder and prints what the chart layer makes of it: cells, extent and a few
// conversions between positions and pixels of a 1000 x 800 view showing the whole chart.
// Exit status: 0 when every cell and update was read, 3 when some could not be used (the
// problems printed), 1 when no cell could be read at all, 2 for a wrong command line.
#include "plotter/charts/ChartLayer.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CHART-FOLDER\n", argv[0]);
        return 2;
    }
    CChartLayer layer;
    const bool opened = layer.Open(argv[1]);
    bool problems = false;
    for (const std::string& problem : layer.OpenProblems()) {
        std::printf("problem: %s\n", problem.c_str());
        problems = true;
    }
    if (!opened) {
        std::printf("no chart cells could be read\n");
        return 1;
    }
    for (const CChartCellInfo& cell : layer.Cells()) {
        int features = 0;
        for (const auto& [name, n] : cell.featureCounts)
            features += n;
        std::string notApplied;
        for (int n : cell.updatesNotApplied) {
            notApplied += (notApplied.empty() ? ", updates not applied:" : "") + (" " + std::to_string(n));
            problems = true;
        }
        std::printf("cell %s: usage band %d, update %d%s, %d features, N %.6f S %.6f E %.6f W %.6f\n",
                    cell.name.c_str(), cell.usageBand, cell.updateNumber, notApplied.c_str(), features,
                    cell.extent.north, cell.extent.south, cell.extent.east, cell.extent.west);
    }
    CGeoRect chart;
    layer.ChartExtent(chart);
    std::printf("extent: N %.6f S %.6f E %.6f W %.6f\n", chart.north, chart.south, chart.east, chart.west);

    layer.SetSize(1000, 800);
    layer.SetPositionAndScale(chart);
    const CGeoRect view = layer.ViewExtent();
    std::printf("view 1000 x 800 at 1:%ld: N %.6f S %.6f E %.6f W %.6f\n", layer.DisplayScale(), view.north,
                view.south, view.east, view.west);
    const struct { const char* what; double lat, lon; } points[] = {
        {"north-west corner", chart.north, chart.west},
        {"centre", (chart.north + chart.south) / 2, (chart.east + chart.west) / 2},
        {"south-east corner", chart.south, chart.east},
    };
    for (const auto& p : points) {
        const QPointF px = layer.GeoToPixel(p.lat, p.lon);
        double lat = 0, lon = 0;
        layer.PixelToGeo(px, lat, lon);
        std::printf("%s: %.6f %.6f -> pixel %.2f %.2f -> %.6f %.6f\n", p.what, p.lat, p.lon, px.x(), px.y(), lat,
                    lon);
    }
    return problems ? 3 : 0;
}
