// Fuzz entries for the survey's XML documents: the survey document, marker.xml and
// layback.xml. Whatever a file holds, reading it is harmless, and a document that reads is
// written, read and written again to the same bytes (nothing drifts between saves), and what
// is written is well-formed XML 1.0 to a strict reader.
// FUZZ_DOCUMENT picks the reader: 0 survey document, 1 marker file, 2 layback file.
#include "FuzzCommon.h"
#include "events/LaybackEventDatabase.h"
#include "events/MarkerDatabase.h"
#include "recording/Survey.h"

#include <QByteArray>
#include <QXmlStreamReader>

#ifndef FUZZ_DOCUMENT
// Used when the build defines no value. The choice is made at compile time: it selects kFile,
// ReadAndWrite and the seeds together, so one binary exercises one reader. Any value other than 0
// or 1 takes the layback branch.
#define FUZZ_DOCUMENT 0
#endif

namespace {

#if FUZZ_DOCUMENT == 0
// CSurvey is given a folder and the name S instead of this path, so the stem here and the name
// passed to SetName have to change together.
const char* const kFile = "S.xvy";
// The bytes written after reading path, or nothing when it does not read.
bool ReadAndWrite(const std::filesystem::path& path, std::string& written)
{
    // A new object on each call, so the second pass knows only what the first one left on disk.
    // State kept between passes would hide anything the file fails to carry.
    CSurvey survey;
    survey.SetFolder(path.parent_path().string());
    survey.SetName("S");
    if (!survey.Load())
        return false;
    // Both refusals have to be tested before the real save below, since here a save that succeeds
    // is itself the failure. Returning false skips the round trip for an input, but in the second
    // pass it fails the run: what Save wrote must come back understood whole and with names that
    // can be written.
    if (!survey.IsUnderstoodWhole()) {
        const std::string before = fuzz::ReadBytes(path);
        // The operands run left to right, so the file is read again after the refused save and
        // compared with the bytes taken before it. A save that reports failure but has already
        // truncated the file is caught too.
        fuzz::Check(!survey.Save() && fuzz::ReadBytes(path) == before, "a document not understood whole is kept");
        return false;
    }
    // A name a write would change is never rewritten.
    if (!survey.WhyNamesNotWritten().empty()) {
        const std::string before = fuzz::ReadBytes(path);
        fuzz::Check(!survey.Save() && fuzz::ReadBytes(path) == before, "a document naming what it cannot carry is kept");
        return false;
    }
    // Past the two refusals there is no excuse left, so a save that fails is a finding and not a
    // skipped input.
    fuzz::Check(survey.Save(), "save");
    // Taken from the disk, not from the object, so the comparison covers the bytes the next load
    // will meet.
    written = fuzz::ReadBytes(path);
    return true;
}
#elif FUZZ_DOCUMENT == 1
const char* const kFile = "marker.xml";
bool ReadAndWrite(const std::filesystem::path& path, std::string& written)
{
    CMarkerDatabase db;
    db.SetFileName(path.string());
    // False only means that the bytes are no marker file, which is acceptable for an input. Once
    // they have been read, the write has to succeed, and it replaces the input at the same path
    // for the second pass to read.
    if (!db.ReadDatabaseFile())
        return false;
    fuzz::Check(db.WriteDatabaseFile(), "save");
    written = fuzz::ReadBytes(path);
    return true;
}
#else
const char* const kFile = "layback.xml";
bool ReadAndWrite(const std::filesystem::path& path, std::string& written)
{
    // Same contract as the other readers: a fresh database, false for a file that does not read,
    // and otherwise the file rewritten in place with its new bytes in written.
    CLaybackEventDatabase db;
    db.SetFileName(path.string());
    if (!db.ReadDatabaseFile())
        return false;
    fuzz::Check(db.WriteDatabaseFile(), "save");
    written = fuzz::ReadBytes(path);
    return true;
}
#endif

// The raw bytes, so that the reader takes the declared 8-bit encoding.
void CheckStrictlyWellFormed(const std::string& written)
{
    // The size is passed explicitly so that a zero byte in the output reaches the reader instead
    // of ending the text early.
    QXmlStreamReader reader(QByteArray(written.data(), static_cast<qsizetype>(written.size())));
    // atEnd() also turns true at the first error, so the loop ends on malformed text as well, and
    // only hasError() afterwards tells the two endings apart.
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError()) {
        std::fprintf(stderr, "written:\n%s\nstrict reader: %s at line %lld, column %lld\n", written.c_str(),
                     reader.errorString().toUtf8().constData(), static_cast<long long>(reader.lineNumber()),
                     static_cast<long long>(reader.columnNumber()));
        fuzz::Check(false, "a strict XML reader takes what was written");
    }
}

} // namespace

// libFuzzer calls this by its C name, once per input. The first pass may refuse the bytes, which
// ends the run quietly; the second reads the first's output from the same path and may not refuse
// it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path path = fuzz::ScratchDir() / kFile;
    fuzz::WriteBytes(path, data, size);
    std::string first, second;
    if (!ReadAndWrite(path, first))
        return 0;
    // Checking the first write is enough, because the second must equal it byte for byte.
    CheckStrictlyWellFormed(first);
    fuzz::Check(ReadAndWrite(path, second), "a written document reads");
    // The two writes are compared with each other, not with the input, which may be laid out or
    // encoded in ways the writer does not use.
    if (first != second) {
        std::fprintf(stderr, "first write:\n%s\nsecond write:\n%s\n", first.c_str(), second.c_str());
        fuzz::Check(false, "write, read, write gives the same bytes");
    }
    return 0;
}

// A document of several kilobytes: head, count items, tail.
std::vector<std::uint8_t> LongSeed(const std::string& head, const std::string& item, int count, const std::string& tail)
{
    std::string text = head;
    for (int i = 0; i < count; ++i) {
        std::string one = item;
        // Every # in one item gets the same number, so its fields agree: with 80 files the names
        // run from LINE1000.sds to LINE1079.sds. The search restarts from the front after each
        // replacement and ends because digits bring in no new #.
        for (std::size_t at; (at = one.find('#')) != std::string::npos;)
            one.replace(at, 1, std::to_string(1000 + i));
        text += one;
    }
    return fuzz::Seed(text + tail);
}

// Starting inputs for the reader chosen above. In these literals a \x escape swallows every hex
// digit that follows it, so the character after one must not be 0-9 or a-f in either case, or the
// literal has to be split there.
std::vector<std::vector<std::uint8_t>> FuzzSeeds()
{
    // With this declaration a lone \xE9 byte is a valid é, while the euro sign, which ISO-8859-1
    // lacks, has to be written as &#8364;. Seeds without the declaration are UTF-8 by XML's
    // default and use multi-byte sequences.
    const std::string decl = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";
#if FUZZ_DOCUMENT == 0
    return {
        LongSeed(decl + "<project id=\"1700000001\" temporary=\"false\" version=\"1\">\r\n<MarkerFile>marker.xml</MarkerFile>\r\n"
                        "<fileprefix>LINE</fileprefix>\r\n<description>a long survey&#13;\nwith \xE9 and &#8364;</description>\r\n<run>\r\n",
                 "<file>\r\n<filename>LINE#.sds</filename>\r\n<status>complete</status>\r\n</file>\r\n", 80,
                 "</run>\r\n</project>\r\n"),
        // UTF-8 that names no encoding.
        fuzz::Seed("<project><description>caf\xC3\xA9 \xE2\x82\xAC</description><run><file><filename>F\xC3\xA9.sds</filename>"
                   "</file></run></project>"),
        fuzz::Seed(decl + "<project id=\"1700000000\" temporary=\"false\" version=\"1\">\r\n<MarkerFile>marker.xml</MarkerFile>\r\n"
                          "<MarkerTypes>\r\n<type id=\"0\">High Priority</type>\r\n<type id=\"1\">Medium Priority</type>\r\n"
                          "<type id=\"2\">Low Priority</type>\r\n<type id=\"3\">Clear</type>\r\n</MarkerTypes>\r\n"
                          "<gain_elements_file>gain.elements</gain_elements_file>\r\n<layback_file>layback.xml</layback_file>\r\n"
                          "<fileprefix>FILE</fileprefix>\r\n<description>line one\r\nline &amp; two</description>\r\n<run>\r\n"
                          "<file>\r\n<filename>FILE0001.sds</filename>\r\n<status>complete</status>\r\n</file>\r\n<file>\r\n"
                          "<filename>FILE0002.sds</filename>\r\n<status>current</status>\r\n</file>\r\n</run>\r\n</project>\r\n"),
        fuzz::Seed(decl + "<project id=\"4294967295\" temporary=\"true\" version=\"-3\"><run/><description/></project>"),
        // Characters XML does not allow, pasted into texts.
        fuzz::Seed(decl + "<project><MarkerTypes><type id=\"1\">a\x0B&#12;b</type></MarkerTypes>"
                          "<description>\x1B[0m&#65534;&#65535;&#1;</description><run><file><filename>F\x07.sds</filename>"
                          "</file></run></project>"),
    };
#elif FUZZ_DOCUMENT == 1
    // Besides ordinary markers these hold a repeated Depth, a longitude of -903.25, far outside
    // 180 degrees, and positions given as text with a hemisphere letter. Whatever the reader makes
    // of them, its first write must already be the settled form.
    return {
        LongSeed(decl + "<MarkerList id=\"6\" NextID=\"2000\">\r\n",
                 "<Marker>\r\n<Time>#.500000</Time>\r\n<SonarElementIndex>#</SonarElementIndex>\r\n<Name>Contact #</Name>\r\n"
                 "<Description>seen&#13;\nagain \xE9</Description>\r\n<Filename>MARK#.gif</Filename>\r\n"
                 "<LatitudeDegrees>57.#</LatitudeDegrees>\r\n<LongitudeDegrees>-3.#</LongitudeDegrees>\r\n<Type>1</Type>\r\n</Marker>\r\n",
                 25, "</MarkerList>\r\n"),
        fuzz::Seed("<MarkerList><Marker><Time>1</Time><Name>\xC3\xA9</Name><Description>\xF0\x9F\x98\x80</Description></Marker></MarkerList>"),
        fuzz::Seed(decl + "<MarkerList id=\"5\" NextID=\"3\">\r\n<Marker>\r\n<Time>12.500000</Time>\r\n<RealTime>13.000000</RealTime>\r\n"
                          "<SonarElementIndex>10</SonarElementIndex>\r\n<Range>20.000000</Range>\r\n<SonarChannel>1</SonarChannel>\r\n"
                          "<Name>Wreck &lt;1&gt;</Name>\r\n<Description>two\r\nlines</Description>\r\n<Filename>MARK0002.gif</Filename>\r\n"
                          "<HeightMeters>1.500000</HeightMeters>\r\n<WidthMeters>99999.992188</WidthMeters>\r\n<Width>3 ft</Width>\r\n"
                          "<LatitudeDegrees>57.500000</LatitudeDegrees>\r\n<LongitudeDegrees>-903.250000</LongitudeDegrees>\r\n"
                          "<COG>1.000000</COG>\r\n<SOG>2.000000</SOG>\r\n<Altitude>3.000000</Altitude>\r\n<Depth>4.000000</Depth>\r\n"
                          "<Depth>5.000000</Depth>\r\n<Type>2</Type>\r\n</Marker>\r\n</MarkerList>\r\n"),
        fuzz::Seed(decl + "<MarkerList><Marker><Time>1</Time><Name>\x0C&#11;</Name><Description>&#27;\x01&#65535;"
                          "</Description><Filename>&#65534;</Filename></Marker></MarkerList>"),
        fuzz::Seed(decl + "<MarkerList><Marker><Latitude>57 30.000 N</Latitude><Longitude>3 15.000 W</Longitude><Type>4</Type></Marker></MarkerList>"),
        // Positions no double holds, which must read back as what was written.
        fuzz::Seed(decl + "<MarkerList><Marker><Latitude>1e999 N</Latitude><Longitude>9e999 30 W</Longitude></Marker></MarkerList>"),
    };
#else
    // The last seed leaves out most of an event's fields, gives a timestamp of 1e308, which is
    // still a finite double, and a flag, TRUEx, that only begins like a valid one. The long seed
    // numbers its 30 events 1000 to 1029.
    return {
        LongSeed(decl + "<laybackevent_list survey_id=\"8\">\r\n",
                 "<event>\r\n<sonarindex>#</sonarindex>\r\n<timestamp>#.000000</timestamp>\r\n<x_offset>1.000000</x_offset>\r\n"
                 "<cable_out>#.250000</cable_out>\r\n<auto_cable_out>TRUE</auto_cable_out>\r\n<auto_depth>FALSE</auto_depth>\r\n</event>\r\n",
                 30, "</laybackevent_list>\r\n"),
        fuzz::Seed(decl + "<laybackevent_list survey_id=\"7\">\r\n<event>\r\n<sonarindex>3</sonarindex>\r\n<timestamp>100.000000</timestamp>\r\n"
                          "<x_offset>1.000000</x_offset>\r\n<y_offset>-2.000000</y_offset>\r\n<z_offset>0.500000</z_offset>\r\n"
                          "<cable_out>99999.992188</cable_out>\r\n<auto_cable_out>TRUE</auto_cable_out>\r\n"
                          "<catenary_adjustment>0.050000</catenary_adjustment>\r\n<depth_below_water>12.000000</depth_below_water>\r\n"
                          "<auto_depth>FALSE</auto_depth>\r\n</event>\r\n</laybackevent_list>\r\n"),
        fuzz::Seed(decl + "<laybackevent_list survey_id=\"-1\"><event><timestamp>1e308</timestamp><auto_depth>TRUEx</auto_depth></event></laybackevent_list>"),
    };
#endif
}
