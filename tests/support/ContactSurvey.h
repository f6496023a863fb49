#pragma once
// A contact scene recorded into a survey of its own (document S1.xvy in the folder) through a
// real data manager, as the recorder makes one, and closed.
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "support/ContactScenes.h"
#include "support/SessionSurvey.h"

#include <filesystem>
#include <vector>

namespace contactscene {

// A line 160 m long over four objects, two a side, one low and three high.
inline CContactScene FourObjects()
{
    CContactScene scene;
    scene.pings = 800;
    scene.snrDb = 15;
    scene.boxes = {{30, 18, 4, 1.5, 30, 1.0, 3}, {60, -25, 6, 2, 100, 2.0, 2},
                   {95, 12, 3, 1, 0, 0.7, 4},    {125, -15, 2, 2, 45, 1.6, 2.5}};
    return scene;
}

inline bool RecordSurvey(CContactScene& scene, const std::filesystem::path& folder)
{
    // The scene's stream cut into its packets, each as long as its header says.
    const sdsbuild::Bytes stream = scene.Build();
    std::vector<sdsbuild::Bytes> packets;
    for (std::size_t at = 0; at + 16 <= stream.size();) {
        const std::size_t length = 16 + (stream[at] | stream[at + 1] << 8 | stream[at + 2] << 16 |
                                         static_cast<std::size_t>(stream[at + 3]) << 24);
        if (at + length > stream.size())
            return false;
        packets.emplace_back(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + length));
        at += length;
    }
    CDataManager dm;
    CSurvey survey;
    survey.SetName("S1");
    survey.SetFolder(folder.string());
    if (!dm.NewSurvey(survey) || !sessionsurvey::Feed(dm, packets, scene.pings))
        return false;
    dm.Close();
    return true;
}

} // namespace contactscene
