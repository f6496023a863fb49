#pragma once
// The open survey's mosaic as the plotters show it, under the track and over the chart. It
// pulls pings from the data manager as the views do, on the user-interface thread and never
// on the recording path: a bounded slice at a time, keeping its own place, so that it may fall
// behind and catches up without missing a ping. It paints through the same engine as the
// GeoTIFF export, and draws into a 32-bit picture for any view that maps its pixels to
// positions.
#include "mosaic/MosaicEngine.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class CDataManager;
class CDataManagerXTFSource;

class CMosaicLayer {
public:
    explicit CMosaicLayer(const MosaicOptions& options = {});
    ~CMosaicLayer();
    CMosaicLayer(const CMosaicLayer&) = delete;
    CMosaicLayer& operator=(const CMosaicLayer&) = delete;

    // The survey's data manager; another one, or none, starts the picture again.
    void SetDataManager(CDataManager* dm);
    CDataManager* GetDataManager() const { return m_dm; }
    // Processing, palette and resolution of pings painted from now on; the picture starts again.
    void SetOptions(const MosaicOptions& options);
    // Forgets the picture; the pings are painted again from the first.
    void Reset();
    // Paints pings up to (not including) element `end`, for at most budgetMs; true when it
    // painted anything. A survey that shrank (closed and opened anew) starts again.
    bool CatchUp(int end, int budgetMs);
    int NextElement() const { return m_next; }
    // Grows with every strip painted.
    std::uint64_t Generation() const { return m_engine ? m_engine->Generation() : 0; }
    bool HasPicture() const { return m_engine && !m_engine->Canvas().Empty(); }
    CMosaicEngine* Engine() { return m_engine.get(); }

    // The position of a view pixel (its centre at x + 0.5, y + 0.5); false where there is none.
    using PixelToGeo = std::function<bool(double x, double y, double* latitude, double* longitude)>;
    // Draws the picture into argb (width x height, 0xAARRGGBB, not premultiplied) at opacity
    // 0..1; pixels no ping reached are made transparent. False when there is nothing to draw.
    bool Render(const PixelToGeo& toGeo, int width, int height, std::uint32_t* argb, double opacity);

private:
    void MakeColours();

    MosaicOptions m_options;
    CDataManager* m_dm = nullptr;
    std::unique_ptr<CDataManagerXTFSource> m_source;
    std::unique_ptr<CMosaicEngine> m_engine;
    int m_next = 0;
    std::array<std::uint32_t, 256> m_colours{};
};
