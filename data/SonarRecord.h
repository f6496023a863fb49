#pragma once
// One ping of one sonar channel decoded from an SNR or SNR2 packet: its parameters, the
// samples as received (raw) and as prepared for display (processed), and the display
// processing (log expansion, range gain, normalisation, colour scale, slant range).
#include "data/ImageProcessing.h"
#include "data/SDSDefs.h"
#include "data/SDSPacket.h"
#include "platform/Types.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

class CSonarRecord : public CSDSPacket {
public:
    CSonarRecord();
    CSonarRecord(const CSonarRecord& other);
    CSonarRecord& operator=(const CSonarRecord& other);
    ~CSonarRecord() override;

    // Decodes the packet whose payload follows its header in memory; channel 0 takes the
    // first channel, any other value the channel with that id. 1 when a ping was decoded.
    // processingFollows: the caller processes the record next (ApplyImageAdjustment,
    // ApplyGainAndNormalise, ApplyGain or ResetProcessed), which writes every processed sample
    // but the first few, so only those are decoded now; the record keeps the samples as the
    // packet carries them and the processing reads them there (8-bit and 16-bit log samples
    // expand by their value), decoding the raw ones only when it needs them. GetRawData is null
    // until then; GetRawSample reads either.
    int FromPacket(const SDSHeader* packet, WORD channel, bool processingFollows = false);
    void Clear(bool releaseCapacity = false);
    // What a record takes of another's samples with its parameters.
    enum class Take {
        // The raw samples alone, in the width the packet carried them (GetRawData null,
        // GetRawSample reads them); no processed samples. A copy kept for later that costs no
        // more than the packet.
        Kept,
        // Raw samples decoded, the processed ones equal to them (as FromPacket).
        Raw,
        // As FromPacket with processingFollows.
        ProcessingFollows,
    };
    void AssignRaw(const CSonarRecord& other, Take take);

    bool IsValid() const { return m_valid; }
    DWORD GetTimeStamp() const { return m_timeStamp; }
    DWORD GetPingNumber() const { return m_pingNumber; }
    WORD GetChannelId() const { return m_channelId; }
    WORD GetSubChannel() const { return m_subChannel; }
    bool IsPortChannel() const { return m_channelId == CHANNEL_PORT1 || m_channelId == CHANNEL_PORT2; }
    float GetFrequency() const { return m_frequency; }
    float GetSoundSpeed() const { return m_soundSpeed; }
    float GetRangeMs() const { return m_range; }
    float GetRangeDelayMs() const { return m_rangeDelay; }
    float GetTotalRangeMs() const { return m_range + m_rangeDelay; }
    float GetRangeMetres() const { return m_range / 1000.f * m_soundSpeed; }
    float GetRangeDelayMetres() const { return m_rangeDelay / 1000.f * m_soundSpeed; }
    float GetTotalRangeMetres() const { return GetRangeMetres() + GetRangeDelayMetres(); }
    BYTE GetBytesPerSample() const { return m_bytesPerSample; }
    WORD GetSampleFormat() const { return m_sampleFormat; }
    WORD GetSampleFlags() const { return m_sampleFlags; }

    int GetSampleCount() const { return m_rawCount; }
    // Null while the record keeps its samples only as the packet carried them.
    const double* GetRawData() const { return HoldsDecoded(m_storage) ? m_raw.get() : nullptr; }
    // Raw sample i, decoded from wherever the record keeps it; 0 out of range.
    double GetRawSample(int i) const;
    // Raw samples first, first + step, ... (count of them) as the processing expands them before
    // any gain: log-scaled ones through the gain table, linear ones as decoded. Samples beyond
    // the ping are not written; the number written.
    int ExpandRaw(int first, int step, int count, float* out) const;
    // The samples as the packet carried them, for a reader that sums them in their own width
    // (the bottom tracker's block means): bytes null unless the record keeps them that way alone
    // (not decoded). byValue: ExpansionByValue of the format where the samples are log-scaled.
    struct PackedSamples {
        const BYTE* bytes = nullptr;
        int format = 0;
        int count = 0;
        bool logScaled = false;
        const double* byValue = nullptr;
    };
    PackedSamples Packed() const;
    // The log expansion of every value an 8-bit or unsigned 16-bit sample can take, made once;
    // null for other formats.
    static const double* ExpansionByValue(int format);
    // Bytes the record's sample arrays hold.
    std::size_t HeldBytes() const;
    const double* GetProcessedData() const { return Processes(m_storage) ? m_processed.get() : nullptr; }
    // Processed sample i; 0 when the record is not valid or i is out of range.
    double GetProcessedSample(int i) const;
    // The processed samples x 65535, clamped to 0..65535; owned by the record and valid until
    // the next call, Clear or destruction; null when there are none.
    const WORD* GetProcessedData16();

    // Fills the processed samples from the raw ones, expanding log-scaled samples.
    void ExpandLogSamples();
    // Gain, TVG, normalisation and colour scale of one view's image adjustment values.
    void ApplyImageAdjustment(const CImageProcessing& processing);
    // The same processing without the colour scale: what every colour scale of these gain
    // values starts from, so that instruments showing one ping in several scales share it.
    void ApplyGainAndNormalise(const CImageProcessing::Gain& gain);
    // A side's colour scale as one sample's map; the arithmetic of ApplyImageAdjustment.
    struct ColourScale {
        bool scale = false;
        double m = 0, below = 0, above = 0;
        double operator()(double v) const
        {
            if (!scale)
                return v;
            v = Unclamped(v);
            return v > -kMaxSample ? (v < kMaxSample ? v : kMaxSample) : -kMaxSample;
        }
        // As though scale were set, before the limits (NaN stays NaN): for a loop over many
        // samples that tests scale once and limits the values itself.
        double Unclamped(double v) const
        {
            const double d = v - m;
            return 0.5 + d * (d < 0 ? below : above);
        }
    };
    // The colour scale of this record's side.
    ColourScale GetColourScale(const CImageProcessing& processing) const;
    // The normalisation and colour scale that complete ApplyImageAdjustment, as one sample's map.
    struct SampleMap {
        bool normalise = false;
        double factor = 1;
        ColourScale scale;
        double operator()(double v) const
        {
            if (normalise) {
                const double x = v * factor;
                v = kMaxSample < x ? kMaxSample : x;  // std::min's choice, NaN included
            }
            return scale(v);
        }
        // Never lowers the order of two samples nor makes a NaN of a number, so that the
        // largest of several samples mapped is the largest one's map.
        bool KeepsOrder() const;
    };
    // ApplyImageAdjustment without its last step: the samples are expanded and gained, and the
    // map that would normalise and colour-scale them is given back, for a caller that maps only
    // the samples it shows. ApplyMap completes it.
    SampleMap ApplyGain(const CImageProcessing& processing);
    void ApplyMap(const SampleMap& map);
    void ResetProcessed();
    // Moves samples so that their distances become horizontal ones; altitude in metres.
    void ApplySlantRangeCorrection(double altitude);

    // Decodes count samples of a format into out; the count decoded, or 0 for a null pointer,
    // an unknown format, no samples or 32000 samples or more.
    static int DecodeSamples(int format, const BYTE* data, int count, double* out);
    // The shared gain table (65535 entries) that expands log-scaled samples.
    static const double* GainTable();
    // The power of ten the gain processing uses: a fast approximation that sets only the high
    // word of the double (P10(1) is exactly 10, P10(0) about 0.971).
    // Processed samples are kept within +-kMaxSample, so that none turns into infinity.
    static constexpr double kMaxSample = 1e300;
    static double P10(double y)
    {
        // The high word is a linear function of y between those of 1.0 and 10.0; the low word
        // is 0. Only non-negative finite doubles may come out (0x7FEFFFFF is the largest
        // finite high word).
        double h = 1072632447.0 + y * (1076101120.0 - 1072632447.0);
        h = h >= 0.0 ? (h < 2146435071.0 ? h : 2146435071.0) : 0.0;
        const std::uint64_t bits = static_cast<std::uint64_t>(static_cast<std::uint32_t>(h)) << 32;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

private:
    // Where the record keeps its samples: every access to them starts from this one state. The
    // samples as the packet carried them are held in every state but None; a working record
    // (one that processes) keeps its arrays from ping to ping, a kept copy holds the packet's
    // samples and nothing more.
    enum class Storage : std::uint8_t {
        None,     // no samples
        Packed,   // the packet's samples (m_packed), processed ones; m_raw has room to decode into
        Decoded,  // as Packed, with the raw samples decoded (m_raw)
        Kept,     // the packet's samples alone
    };
    static bool HoldsDecoded(Storage s) { return s == Storage::Decoded; }
    // A working record's states: a valid ping with raw and processed samples (the guard of every
    // processing step).
    static bool Processes(Storage s) { return s == Storage::Packed || s == Storage::Decoded; }
    bool LogScaled() const { return (m_sampleFlags & SDS_FLAG_LOG) || m_sampleFlags == 0; }
    // Takes other's samples into the state to, which holds what other holds or what decoding
    // it gives; the processed samples are left to the caller.
    void CopySamples(const CSonarRecord& other, Storage to);
    int DecodeSNR(const SDSHeader* h, const BYTE* payload, WORD channel, bool processingFollows);
    int DecodeSNR2(const SDSHeader* h, const BYTE* payload, WORD channel, bool processingFollows);
    // Room for n raw and n processed samples.
    void Allocate(int n);
    bool DecodeInto(const BYTE* samples, bool processingFollows);
    // Keeps bytes samples bytes as the packet carried them.
    void KeepPacked(const BYTE* samples, std::size_t bytes);
    // Decodes the packed samples into the raw ones, unless they are there already.
    void DecodeRaw();
    // The processed samples equal to the raw ones.
    void FillProcessed();
    // The processed samples' first few, before a processing that writes the rest.
    void FillProcessedHead();
    // Log expansion and range gain; the result is the divisor of the normalisation, or 0
    // when there is none.
    template <bool kLogScaled>
    double ExpandAndGain(const CImageProcessing::Gain& values);
    // The ping's parameters and validity, not its samples.
    void CopyParameters(const CSonarRecord& other);
    // Brings the range gain of every sample up to date with the ping's geometry and the TVG
    // values; it is recomputed only when one of them changed since the last ping.
    void UpdateGain(const CImageProcessing::Gain& values);
    double GainDivisor(const CImageProcessing::Gain& gain);
    void NormaliseAndColourScale(const SampleMap& map);
    static SampleMap MapOf(double divisor, const ColourScale& cs);

    DWORD m_timeStamp = 0;
    DWORD m_pingNumber = 0;
    WORD m_channelId = 0;
    WORD m_subChannel = 0;
    float m_frequency = 0;   // Hz
    float m_soundSpeed = 0;  // m/s
    float m_rangeDelay = 0;  // ms, one-way
    float m_range = 0;       // ms, one-way
    BYTE m_bytesPerSample = 0;
    WORD m_sampleFormat = 0;
    WORD m_sampleCount = 0;
    WORD m_sampleFlags = 0;

    Storage m_storage = Storage::None;
    int m_rawCount = 0;      // samples held, in every state but None
    int m_capacity = 0;      // of m_raw and m_processed, each
    std::unique_ptr<double[]> m_raw;
    std::unique_ptr<double[]> m_processed;
    std::unique_ptr<WORD[]> m_data16;
    int m_data16Capacity = 0;
    bool m_valid = false;

    // The range gain depends only on the sample index, the ping's geometry and the TVG
    // values, and costs a logarithm and a power a sample: it is kept for the next ping of the
    // same geometry, which is nearly every ping, and shared by every record of that geometry
    // (the pings a view holds, both sides of a ping), so that it is made once and stays in
    // the cache instead of one copy a record.
    struct GainKey {
        int count;
        std::uint32_t frequency, soundSpeed, range, rangeDelay;  // bits of the floats
        bool manualTVG;
        int spreading, absorption, offset;                     // 0 without manual TVG
        bool operator==(const GainKey&) const = default;
    };
    // The curve kept for key, or null; a curve made (when given) is kept for the key first.
    static std::shared_ptr<const double[]> SharedGain(const GainKey& key, std::shared_ptr<const double[]> made);
    // The samples as the packet carried them (m_sampleFormat, m_rawCount of them): the log
    // expansion of 8-bit and 16-bit samples looks each up by its value, linear ones decode in
    // the gain loop, and a kept copy holds no more than the packet.
    std::unique_ptr<BYTE[]> m_packed;
    std::size_t m_packedCapacity = 0;
    std::size_t m_packedSize = 0;
    std::shared_ptr<const double[]> m_gain;   // gain of sample i, from 8 on
    GainKey m_gainKey{};
    bool m_gainKeyValid = false;
    bool m_gainApplies = false;         // false: the ping has no usable geometry
    int m_gainBandIndex = 0;            // sample index at the band limit, 0..count
};
