#pragma once
// The picture of a waterfall view without the window: every ping of the survey becomes one or
// more rows of an 8-bit picture (newest at the top), kept in a ring of row records that
// follows a display position row by row or is rebuilt whole. The picture's rows live in a
// circular buffer (a scroll moves an offset, not the picture) with a 32-bit copy of each row
// through the palette, so that a window only has to copy it to the screen.
#include "settings/AltitudeSourceSettings.h"
#include "settings/ImageAdjustmentSettings.h"
#include "settings/WaterfallFeatureSettings.h"
#include "tracking/BottomTracker.h"
#include "waterfall/DisplayParms.h"
#include "waterfall/SideWorker.h"
#include "waterfall/WaterfallLine.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CDataManager;
class CSonarElement;

class CWaterfallRaster {
public:
    // One SDS packet: the header and up to this many payload bytes.
    static constexpr int kPayloadCapacity = 264172;
    static constexpr int kMaxRowsPerPing = 16;
    // Pictures above this many bytes (8-bit and 32-bit copies together) are not made.
    static constexpr std::size_t kMaxImageBytes = std::size_t(1) << 30;

    CWaterfallRaster();
    ~CWaterfallRaster();
    CWaterfallRaster(const CWaterfallRaster&) = delete;
    CWaterfallRaster& operator=(const CWaterfallRaster&) = delete;

    // Source, view and settings.
    void SetDataManager(CDataManager* dm)
    {
        if (dm != m_dm)
            m_track.Reset();
        m_dm = dm;
    }
    CDataManager* GetDataManager() const { return m_dm; }
    void SetSecondView(bool second) { m_secondView = second; }
    bool IsSecondView() const { return m_secondView; }
    // Rows loaded from now on use the values; RepaintAll brings the rest along.
    void SetImageAdjustment(const CImageAdjustmentSettings& settings);
    const CImageAdjustmentSettings& GetImageAdjustment() const { return m_adjust; }
    void SetFeatures(const CWaterfallFeatureSettings& settings);
    const CWaterfallFeatureSettings& GetFeatures() const { return m_features; }
    // Where the slant-range correction takes the altitude from, and the tracker's values.
    void SetAltitudeSource(const CAltitudeSourceSettings& settings);
    const CAltitudeSourceSettings& GetAltitudeSource() const { return m_altitudeSource; }
    // The picture column of a line's bottom pick on one side, as its row was painted; -1 when
    // the side has no pick or is not shown.
    int BottomColumn(const CWaterfallLine& line, bool port) const;
    // Loads the palette into the colour table and recolours the 32-bit copy.
    void SetPalette(int index, bool invert);
    const ColourTable& GetColourTable() const { return m_colours; }

    // The client size: a rebuild (new ring when the height changed, new picture, repaint).
    void Resize(int width, int height);
    int Width() const { return m_width; }
    int Height() const { return m_height; }

    // Following the display position: true when the picture was rebuilt whole, false when it
    // was stepped row by row (or stood still).
    bool UpdateToElement(int target);
    void Redraw(int target);
    bool StepForward();
    bool StepBackward();
    void Rebuild();
    bool RepaintAll();
    void FillRing(int element);
    void ResetRing(int element);
    void ClearRow(int rowCounter);
    void UpdateCurrentElement();
    void ClearDataManager();
    // 0 port only, 1 starboard only, 2 both; true when the mode changed (and was rebuilt).
    bool SetChannels(bool port, bool starboard);
    int GetChannelMode() const { return m_channelMode; }
    // Reprocesses and repaints in place the rows of element e; false when e is not on screen.
    bool RefreshElement(int element);

    // One ping into a line; false (line unchanged) when the element cannot be had.
    bool LoadLine(int element, CWaterfallLine* line);
    void FillLine(CWaterfallLine& line, int element, const CSonarElement* record, int spacingSlot, bool loaded) const;
    // Paints row r from its line, scrolling the picture by one row (down when atTop).
    void AddRaster(int rowCounter, bool atTop);
    void RepaintRow(int rowCounter);
    bool ScrollUp(int n);
    bool ScrollDown(int n);

    // Resamples count processed samples (0..1) to a run of palette indices: the peak
    // (subSampleType 0) or the mean of the samples behind each pixel.
    static void PaintRow(const double* samples, int count, std::uint8_t* destination, int pixels, bool mirrored,
                         int subSampleType);
    // The same of samples that still take a map: each peak (or each sample of a mean) is mapped.
    static void PaintRow(const double* samples, int count, std::uint8_t* destination, int pixels, bool mirrored,
                         int subSampleType, const CSonarRecord::SampleMap& map);
    // Rows a ping occupies: spacing metres along track at maxRange metres across `width`
    // pixels (per side in channel mode 2). alongPixels, when given, takes the unrounded extent.
    static int RowsPerPing(double spacing, double maxRangeMetres, int width, int channelMode, bool sog,
                           int eventCode, double* alongPixels = nullptr);

    // The ring.
    int RingIndex(int rowCounter) const;
    const CWaterfallLine* LineAt(int rowCounter) const;
    int GetTopRow() const { return m_topRow; }
    int GetCurrentElement() const { return m_currentElement; }
    int GetRowsOnScreen() const { return m_rowsOnScreen; }
    const std::vector<int>& GetEventRows() const { return m_eventRows; }
    // Forgets the entries whose rows have left the picture.
    void DropEventRowsOffPicture();
    void RebuildEventRows();
    // Every row takes its ping's marker as the data manager has it now: a marker made, moved
    // or deleted after the row was loaded.
    void RefreshRowMarkers();

    // The picture: none (size 0) while it cannot be made.
    bool HasImage() const { return !m_bits.empty(); }
    int Stride() const { return m_stride; }
    // Row y of the picture counted from the top; null outside it or without a picture.
    const std::uint8_t* PictureRow(int y) const;
    const std::uint32_t* PictureRowRgb(int y) const;
    // The 32-bit copy as stored: picture row 0 is memory row TopSlot(), wrapping at the end.
    const std::uint32_t* RgbBits() const { return m_rgb.empty() ? nullptr : m_rgb.data(); }
    int TopSlot() const { return m_topSlot; }
    std::recursive_mutex& ImageLock() const { return m_lock; }
    // Bytes held: the picture, its 32-bit copy, the ring and every distinct decoded ping.
    std::size_t MemoryBytes() const;

private:
    bool CreateImage();
    void FreeImage();
    std::shared_ptr<CWaterfallPing> TakePing();
    void HarvestPings();
    void Assign(CWaterfallLine& target, const CWaterfallLine& source);
    void SetLinePing(CWaterfallLine& line, std::shared_ptr<CWaterfallPing> ping);
    // The payload of the packet whose header is in the buffer.
    bool ReadPayload(int entry, std::vector<std::uint8_t>& packet);
    // The view's processing of a record; the map its samples still take (none when each was
    // mapped here).
    CSonarRecord::SampleMap Process(CSonarRecord& record, double altitude, bool slantRange) const;
    // Processes both records again from their raw samples and paints the ping's row, unless the
    // row is already painted with the settings in force.
    void Reprocess(CWaterfallPing& ping, const CSonarElement* element);
    // Sizes and clears the ping's row for the picture in force, before its sides paint it.
    void StartRow(CWaterfallPing& ping) const;
    bool RowCurrent(const CWaterfallPing& ping) const;
    // Paints one side's processed samples (none: black) into its part of the ping's row.
    void PaintSide(CWaterfallPing& ping, bool port, const CSonarRecord* processed,
                   const CSonarRecord::SampleMap& map) const;
    // Whether loading a ping asks the tracker, and whether the altitude it corrects with may.
    bool Tracks() const;
    bool CorrectsWithTrack() const;
    // The tracker's answer for the ping of element e from its records, kept in the ping.
    void PickBottom(CWaterfallPing& ping, int element, const CSonarRecord* port, const CSonarRecord* starboard);
    // The altitude a ping is slant-range corrected with; 0 for none.
    double CorrectionAltitude(const CWaterfallPing& ping, const CSonarElement* element) const;
    void PaintLine(int slot, const CWaterfallLine& line);
    void MirrorRow(int slot);
    void AppendEventRows(int rowCounter, const CSonarElement* element);
    int SlotOfPictureRow(int y) const;

    CDataManager* m_dm = nullptr;
    bool m_secondView = false;
    CImageAdjustmentSettings m_adjust;
    CWaterfallFeatureSettings m_features;
    CAltitudeSourceSettings m_altitudeSource;
    // The view's own track of the pings it loads, in the order it loads them.
    CBottomTrackStream m_track;
    unsigned m_generation = 1;
    int m_channelMode = 2;

    int m_width = 0;
    int m_height = 0;
    int m_stride = 0;
    std::vector<std::uint8_t> m_bits;   // 8-bit palette indices, m_height rows of m_stride
    std::vector<std::uint32_t> m_rgb;   // the same rows through the colour table, m_width wide
    int m_topSlot = 0;
    ColourTable m_colours{};
    CDisplayParms m_display;
    mutable std::recursive_mutex m_lock;

    std::vector<CWaterfallLine> m_ring;
    int m_topRow = -1;
    int m_currentElement = -1;
    int m_rowsOnScreen = -1;
    std::vector<int> m_eventRows;
    std::vector<std::shared_ptr<CWaterfallPing>> m_spare;
    std::vector<std::uint8_t> m_packet;
    // A starboard packet of its own, read before either side is decoded; made when first met.
    std::vector<std::uint8_t> m_starboardPacket;
    // Where each side is decoded and processed (port, starboard): two records that stay in the
    // cache from ping to ping, one for each thread.
    CSonarRecord m_work[2];
    // Decodes and processes the starboard side while this thread does the port side.
    CSideWorker m_sides;
};
