// The document file helpers beneath the survey document and the event files.
#include "events/LaybackEventDatabase.h"
#include "events/MarkerDatabase.h"
#include "events/MarkerTypes.h"
#include "platform/Trace.h"
#include "recording/Survey.h"
#include "recording/XmlWriter.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::vector<std::string> g_trace;
void Capture(const std::string& line) { g_trace.push_back(line); }

// The error a strict XML 1.0 reader finds in a document's bytes (empty for none), the
// attribute values it reads, and the text of each element that holds only text, by name. The
// raw bytes, so that it honours the declared encoding.
std::string StrictError(const std::string& bytes, std::vector<std::string>* attributes = nullptr,
                        std::vector<std::pair<std::string, std::string>>* texts = nullptr)
{
    QXmlStreamReader reader(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    std::string name, text;
    bool leaf = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (attributes)
                for (const QXmlStreamAttribute& a : reader.attributes())
                    attributes->push_back(a.value().toString().toStdString());
            name = reader.name().toString().toStdString();
            text.clear();
            leaf = true;
            break;
        case QXmlStreamReader::Characters:
            text += reader.text().toString().toStdString();
            break;
        case QXmlStreamReader::EndElement:
            if (leaf && texts)
                texts->emplace_back(name, text);
            leaf = false;
            break;
        default:
            break;
        }
    }
    return reader.hasError() ? reader.errorString().toStdString() : std::string();
}

// The text the strict reader reads in the element name (its last one), or "(none)".
std::string StrictText(const std::string& bytes, const std::string& name)
{
    std::vector<std::pair<std::string, std::string>> texts;
    const std::string error = StrictError(bytes, nullptr, &texts);
    if (!error.empty())
        return error;
    std::string found = "(none)";
    for (const auto& [n, t] : texts)
        if (n == name)
            found = t;
    return found;
}

} // namespace

TEST(XmlFiles, WriterLayout)
{
    CXmlWriter xml;
    xml.StartTag("root", {{"a", "1"}, {"b", "x'y\"<&>"}});
    xml.Element("text", "1 < 2 & 3 > 'q' \"d\"");
    xml.Element("empty", "");
    xml.Element("withAttr", "v", {{"id", "0"}});
    xml.Element("emptyAttr", "", {{"id", "1"}});
    xml.EmptyTag("none");
    xml.Element("multi", "a\r\nb");
    xml.Element("latin", "\xC3\xA9\xE2\x82\xAC");  // e-acute is Latin-1, the euro sign is not
    xml.EmptyTag("beyond", {{"name", "\xD0\xBB\"\xF0\x9F\x98\x80"}});
    xml.EndTag("root");
    EXPECT_EQ(xml.GetText(),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
              "<root a=\"1\" b=\"x&apos;y&quot;&lt;&amp;&gt;\">\r\n"
              "<text>1 &lt; 2 &amp; 3 &gt; 'q' \"d\"</text>\r\n"
              "<empty/>\r\n"
              "<withAttr id=\"0\">v</withAttr>\r\n"
              "<emptyAttr id=\"1\"/>\r\n"
              "<none/>\r\n"
              "<multi>a&#13;\nb</multi>\r\n"
              "<latin>\xE9&#8364;</latin>\r\n"
              "<beyond name=\"&#1083;&quot;&#128512;\"/>\r\n"
              "</root>\r\n");
}

TEST(XmlFiles, TextEncodings)
{
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    std::string escaped;
    for (char c : all) {
        const bool allowed = c >= 0x20 || c < 0 || c == '\t' || c == '\n' || c == '\r';
        escaped += c == '<' ? "&lt;" : c == '&' ? "&amp;" : c == '>' ? "&gt;" : c == '\r' ? "&#13;"
                 : allowed ? std::string(1, c) : "&#65533;";
    }
    // Every 8-bit text XML allows survives, the C1 controls included.
    EXPECT_EQ(xmldoc::EncodeText(xmldoc::Latin1ToUtf8(all), false), escaped);

    // Beyond Latin-1 a character reference; broken, overlong or surrogate UTF-8 is '?'.
    struct { std::string text; std::string bytes; } encoded[] = {
        {"\xC4\x80\xEF\xBF\xBD\xF4\x8F\xBF\xBF", "&#256;&#65533;&#1114111;"},
        {"a\xF0\x9F\x98\x80" "b\xC3" "c\x80\xFF", "a&#128512;b?c??"},
        {"\xC0\xAF\xE0\x80\xAF", "?????"},
        {"\xED\xA0\x80|\xF4\x90\x80\x80|\xF8", "???|????|?"},
        {"\xE6\xB8\xAC", "&#28204;"},
        {"\xE6\xB8", "??"},
    };
    for (const auto& c : encoded) {
        EXPECT_EQ(xmldoc::EncodeText(c.text, true), c.bytes) << c.bytes;
        EXPECT_EQ(xmldoc::IsValidUtf8(c.text), c.bytes.find('?') == std::string::npos) << c.bytes;
    }

    // strict: whether a strict XML reader takes the bytes as a document; when it does, it
    // reads the same text as the program.
    struct { std::string bytes; std::string text; bool strict = false; } cases[] = {
        {"plain \xE9", "plain \xC3\xA9"},
        {std::string("cut\0here", 8), "cut"},
        {std::string("\xFF\xFE" "a\0\xE9\0\xAC\x20", 8), "a\xC3\xA9\xE2\x82\xAC"},
        {std::string("\xFF\xFE" "a\0\0\0b\0", 8), "a"},                       // up to the NUL
        {std::string("\xFF\xFE" "=\xD8\0\xDE", 6), "\xF0\x9F\x98\x80"},        // surrogate pair
        {std::string("\xFF\xFE" "\0\xD8" "a\0", 6), "?a"},                     // lone surrogate
        {std::string("\xFF\xFE" "<\0a\0>\0\xE9\0\xAC\x20<\0/\0a\0>\0", 20), "<a>\xC3\xA9\xE2\x82\xAC</a>", true},
        {"\xFF\xFE", ""},
        {"\xFE\xFF", "\xC3\xBE\xC3\xBF"},                                       // not a UTF-16LE mark
        // Another tool's UTF-8, by its byte order mark or its declaration.
        {"\xEF\xBB\xBF<a>\xC3\xA9</a>", "<a>\xC3\xA9</a>", true},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9</a>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9</a>", true},
        {"<?xml version='1.0' encoding = 'utf-8' ?><a>\xE2\x82\xAC</a>", "<?xml version='1.0' encoding = 'utf-8' ?><a>\xE2\x82\xAC</a>", true},
        {std::string("\xEF\xBB\xBF\xC3\xA9\0\xC3\xA9", 8), "\xC3\xA9"},
        // No encoding named (XML's default, as a script's UTF-8 writer leaves it): UTF-8
        // when the bytes are.
        {"<a>\xC3\xA9\xE2\x82\xAC</a>", "<a>\xC3\xA9\xE2\x82\xAC</a>", true},
        {"<a>x\xF0\x9F\x98\x80</a>\r\n", "<a>x\xF0\x9F\x98\x80</a>\r\n", true},
        {"<?xml version=\"1.0\"?><a encoding=\"ISO-8859-1\">\xC3\xA9</a>", "<?xml version=\"1.0\"?><a encoding=\"ISO-8859-1\">\xC3\xA9</a>", true},
        {"<?xml-stylesheet href=\"x\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>",
         "<?xml-stylesheet href=\"x\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>", true},   // not a declaration
        {"<a>caf\xC3\xA9 ok</a>", "<a>caf\xC3\xA9 ok</a>", true},
        // ... but 8-bit text, as it always was read, when they are not.
        {"<a>\xE9</a>", "<a>\xC3\xA9</a>"},
        {"<a>\xC3\xA9 \xE9</a>", "<a>\xC3\x83\xC2\xA9 \xC3\xA9</a>"},
        {"<?xml version=\"1.0\"?><a>\xC3</a>", "<?xml version=\"1.0\"?><a>\xC3\x83</a>"},
        // Claimed but not valid UTF-8: the 8-bit text it must be.
        {"\xEF\xBB\xBF<a>\xE9</a>", "<a>\xC3\xA9</a>"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE9</a>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9</a>"},
        // Declared 8-bit or another encoding: as declared, whatever the bytes.
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\x83\xC2\xA9</a>", true},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>", true},
        {"<?xml version=\"1.0\" encoding=\"UTF-8x\"?>\xC3\xA9", "<?xml version=\"1.0\" encoding=\"UTF-8x\"?>\xC3\x83\xC2\xA9"},
        {"<?xml version=\"1.0\" encoding=\"\"?><a>\xC3\xA9</a>", "<?xml version=\"1.0\" encoding=\"\"?><a>\xC3\x83\xC2\xA9</a>"},
        // A CR written as a reference is one for every reader; a raw one a strict reader
        // takes as a line end (the program reads its old files as they stand).
        {"<a>x&#13;\ny&#13;</a>", "<a>x&#13;\ny&#13;</a>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string text = xmldoc::DecodeFileBytes(c.bytes);
        EXPECT_EQ(text, c.text);
        std::vector<std::pair<std::string, std::string>> strictTexts;
        EXPECT_EQ(StrictError(c.bytes, nullptr, &strictTexts).empty(), c.strict);
        if (!c.strict)
            continue;
        pugi::xml_document doc;
        std::string error;
        ASSERT_EQ(xmldoc::Parse(text, doc, error), xmldoc::ParseStatus::Ok) << error;
        ASSERT_EQ(strictTexts.size(), 1u);
        EXPECT_EQ(xmldoc::Content(doc.child("a")), strictTexts[0].second);
    }
}

// Whatever a pasted text holds, every document stays readable to a strict XML 1.0 reader
// and the program reads back what it can hold: a character XML forbids as U+FFFD.
TEST(XmlFiles, StrictReadersTakeEveryText)
{
    const std::string r = "\xEF\xBF\xBD";   // U+FFFD
    const struct {
        std::string text;
        std::string read;
    } texts[] = {
        {"a\vb\fc", "a" + r + "b" + r + "c"},
        {"\x1B[1mbold\x1B[0m", r + "[1mbold" + r + "[0m"},
        {std::string("nul\0end", 7), "nul" + r + "end"},
        {"\x01\x1F\x7F", r + r + "\x7F"},
        {"\xEF\xBF\xBE|\xEF\xBF\xBF|\xEF\xBF\xBD", r + "|" + r + "|" + r},
        {"tab\tline\r\nend\n\xC2\x85\xC2\x9F", "tab\tline\r\nend\n\xC2\x85\xC2\x9F"},   // allowed, C1 too
        {"old\rmac\r\r\n", "old\rmac\r\r\n"},
    };
    struct TypeNameKept {
        std::string name = GetMarkerTypeName(1);
        ~TypeNameKept() { SetMarkerTypeName(1, name); }
    } kept;
    for (const auto& t : texts) {
        SCOPED_TRACE(t.read);
        TempDir dir;
        CSurvey survey;
        survey.SetFolder(dir.path().string());
        survey.SetName("S");
        survey.SetDescription(t.text);
        // A data file is listed under its own name only: one the document would carry as
        // another keeps the survey from being written.
        const bool carried = t.read == t.text;
        survey.AddFile("F" + t.text + ".sds");
        if (!carried) {
            EXPECT_FALSE(survey.Save());
            EXPECT_FALSE(fs::exists(dir / "S.xvy"));
            survey.RemoveFile(0);
            survey.AddFile("F.sds");
        }
        const std::string fileName = carried ? "F" + t.read + ".sds" : std::string("F.sds");
        SetMarkerTypeName(1, t.text);
        ASSERT_TRUE(survey.Save());
        SetMarkerTypeName(1, "other");
        const std::string document = ReadFile(dir / "S.xvy");
        EXPECT_EQ(StrictError(document), "");
        EXPECT_EQ(StrictText(document, "description"), t.read);
        EXPECT_EQ(StrictText(document, "filename"), fileName);
        CSurvey read;
        read.SetFolder(dir.path().string());
        read.SetName("S");
        ASSERT_TRUE(read.Load());
        EXPECT_EQ(read.GetDescription(), t.read);
        EXPECT_EQ(read.GetFile(0).GetFileName(), fileName);
        EXPECT_EQ(GetMarkerTypeName(1), t.read);

        CMarkerDatabase markers;
        markers.SetFileName((dir / "marker.xml").string());
        TMarker m;
        m.Name = t.text;
        m.Description = t.text;
        ASSERT_EQ(markers.AddMarker(&m, true), 0);
        ASSERT_EQ(markers.AddMarker(&m, true), 1);   // one cut short would lose the markers after it
        const std::string markerFile = ReadFile(dir / "marker.xml");
        EXPECT_EQ(StrictError(markerFile), "");
        EXPECT_EQ(StrictText(markerFile, "Name"), t.read);
        EXPECT_EQ(StrictText(markerFile, "Description"), t.read);
        CMarkerDatabase readMarkers;
        readMarkers.SetFileName((dir / "marker.xml").string());
        ASSERT_TRUE(readMarkers.ReadDatabaseFile());
        ASSERT_EQ(readMarkers.GetMarkerCount(), 2);
        for (int id : {0, 1}) {
            TMarker back;
            ASSERT_TRUE(readMarkers.GetMarker(id, &back));
            EXPECT_EQ(back.Name, t.read);
            EXPECT_EQ(back.Description, t.read);
        }
    }

    TempDir dir;
    CLaybackEventDatabase layback;
    layback.SetFileName((dir / "layback.xml").string());
    CLaybackEvent e;
    ASSERT_EQ(layback.AddEvent(&e, true), 0);
    EXPECT_EQ(StrictError(ReadFile(dir / "layback.xml")), "");

    // No document carries free text in an attribute yet; the writer keeps one exact for a
    // strict reader, which folds raw line breaks and tabs there into spaces.
    const std::string value = std::string("a\tb\nc\rd\r\ne \v\0", 13) + "\xC3\xA9";
    const std::string expected = "a\tb\nc\rd\r\ne " + r + r + "\xC3\xA9";
    CXmlWriter xml;
    xml.EmptyTag("root", {{"note", value}});
    std::vector<std::string> attributes;
    EXPECT_EQ(StrictError(xml.GetText(), &attributes), "");
    EXPECT_EQ(attributes, std::vector<std::string>{expected});
    pugi::xml_document doc;
    std::string error;
    ASSERT_EQ(xmldoc::Parse(xmldoc::DecodeFileBytes(xml.GetText()), doc, error), xmldoc::ParseStatus::Ok);
    EXPECT_EQ(std::string(doc.child("root").attribute("note").value()), expected);
}

// What the writer does not carry as it is, and so the document would read back as another
// text, is what WhyNotCarried names: the two never disagree.
TEST(XmlFiles, WhatTheWriterDoesNotCarryIsNamed)
{
    const struct {
        std::string text;
        std::string why;     // empty: carried
        std::string shown;   // for a message
    } texts[] = {
        {"LINE_0001.sds", "", "LINE_0001.sds"},
        {"P:Q \\ <&> \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "", "P:Q \\ <&> \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"tab\tline\r\nend\n \xC2\x85", "", "tab\tline\r\nend\n \xC2\x85"},
        {" ", "", " "},
        {"A\x01.sds", "it holds the control character U+0001", "A<U+0001>.sds"},
        {"A\x1F\x0B", "it holds the control character U+001F", "A<U+001F><U+000B>"},
        {"A\xEF\xBF\xBE.sds", "it holds the character U+FFFE", "A<U+FFFE>.sds"},
        {"A\xEF\xBF\xBF", "it holds the character U+FFFF", "A<U+FFFF>"},
        {"A\xFF\xC3\xA9", "it holds bytes that are not UTF-8 text", "A<0xFF>\xC3\xA9"},
        {"\xED\xA0\x80", "it holds bytes that are not UTF-8 text", "<0xED><0xA0><0x80>"},   // a surrogate
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.shown);
        CXmlWriter xml;
        xml.Element("a", t.text);
        pugi::xml_document doc;
        std::string error;
        ASSERT_EQ(xmldoc::Parse(xmldoc::DecodeFileBytes(xml.GetText()), doc, error), xmldoc::ParseStatus::Ok);
        EXPECT_EQ(xmldoc::Content(doc.child("a")) == t.text, t.why.empty());
        EXPECT_EQ(xmldoc::WhyNotCarried(t.text), t.why);
        EXPECT_EQ(xmldoc::ShowUncarried(t.text), t.shown);
    }
}

TEST(XmlFiles, LeadingNumbers)
{
    struct { const char* text; int i; unsigned u; double d; } cases[] = {
        {"42", 42, 42, 42},
        {"  -7xyz", -7, 0xFFFFFFF9u, -7},
        {"+3.75", 3, 3, 3.75},
        {"abc", 0, 0, 0},
        {"", 0, 0, 0},
        {"2147483648", INT_MAX, 2147483648u, 2147483648.0},
        {"-2147483649", INT_MIN, 0x80000000u, -2147483649.0},
        {"4294967296", INT_MAX, 4294967295u, 4294967296.0},
        {"99999.992188", 99999, 99999, 99999.992188},
        {"nan", 0, 0, 0},
        {"-inf", 0, 0, 0},
        {"1e999", 1, 1, 0},
        {".5", 0, 0, 0.5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xmldoc::ParseInt32(c.text), c.i) << c.text;
        EXPECT_EQ(xmldoc::ParseUInt32(c.text), c.u) << c.text;
        EXPECT_DOUBLE_EQ(xmldoc::ParseNumber(c.text), c.d) << c.text;
    }
}

TEST(XmlFiles, ParseStatusAndContent)
{
    pugi::xml_document doc;
    std::string error;
    EXPECT_EQ(xmldoc::Parse("", doc, error), xmldoc::ParseStatus::NoRoot);
    EXPECT_EQ(xmldoc::Parse("<?xml version=\"1.0\"?>\r\n<!-- nothing -->", doc, error), xmldoc::ParseStatus::NoRoot);
    EXPECT_EQ(xmldoc::Parse("<a><b></a>", doc, error), xmldoc::ParseStatus::Malformed);
    EXPECT_FALSE(error.empty());
    ASSERT_EQ(xmldoc::Parse("<a x=\"1\t2\r\n3\"><b>\r\n  t\r\n</b><c><![CDATA[&lt;]]></c><d>x<e/></d><f> </f></a>", doc, error),
              xmldoc::ParseStatus::Ok);
    pugi::xml_node a = doc.child("a");
    EXPECT_STREQ(a.attribute("x").value(), "1\t2\r\n3");   // attribute values as written
    EXPECT_EQ(xmldoc::Content(a.child("b")), "\r\n  t\r\n"); // no line-end folding, no trimming
    EXPECT_EQ(xmldoc::Content(a.child("c")), "&lt;");
    EXPECT_EQ(xmldoc::Content(a.child("d")), "");
    EXPECT_EQ(xmldoc::Content(a.child("f")), " ");

    pugi::xml_node cursor;
    EXPECT_TRUE(xmldoc::FindNext(a, cursor, "c"));
    EXPECT_FALSE(xmldoc::FindNext(a, cursor, "b"));   // stands before the last one found
    EXPECT_STREQ(cursor.name(), "c");                  // a miss leaves the cursor
    EXPECT_TRUE(xmldoc::FindNext(a, cursor, "f"));
}

TEST(XmlFiles, ReplaceFileKeepsPermissionsAndLeavesNothingBehind)
{
    TempDir dir;
    const fs::path target = dir / "doc.xml";
    ASSERT_TRUE(xmldoc::ReplaceFile(target, "one"));
    EXPECT_EQ(ReadFile(target), "one");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(xmldoc::ReplaceFile(target, "two, longer"));
    EXPECT_EQ(ReadFile(target), "two, longer");
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_TRUE(xmldoc::ReplaceFile(target, ""));
    EXPECT_EQ(ReadFile(target), "");
    EXPECT_EQ(testsupport::FileNames(dir.path()), std::vector<std::string>{"doc.xml"});
}

TEST(XmlFiles, FailedReplaceLeavesTheOldFile)
{
    TempDir dir;
    const fs::path target = dir / "doc.xml";
    const std::string old(4000, 'o');
    WriteFile(target, old);
    g_trace.clear();
    platform::SetTraceSink(&Capture);

    // A full disk: the write stops part-way.
    {
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        auto handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = 1000;
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool ok = xmldoc::ReplaceFile(target, std::string(3000, 'n'));
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, handler);
        EXPECT_FALSE(ok);
    }
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(testsupport::FileNames(dir.path()), std::vector<std::string>{"doc.xml"});

    // The rename fails: the target's name is taken by a folder.
    fs::create_directory(dir / "taken");
    WriteFile(dir / "taken" / "inner", "x");
    EXPECT_FALSE(xmldoc::ReplaceFile(dir / "taken", "new"));
    EXPECT_TRUE(fs::is_directory(dir / "taken"));
    // No folder to write in.
    EXPECT_FALSE(xmldoc::ReplaceFile(dir / "missing" / "doc.xml", "new"));
    platform::SetTraceSink(nullptr);

    EXPECT_EQ(testsupport::FileNames(dir.path()), (std::vector<std::string>{"doc.xml", "taken"}));
    ASSERT_EQ(g_trace.size(), 3u);
    for (const auto& line : g_trace)
        EXPECT_EQ(line.rfind("xmldoc::ReplaceFile - ", 0), 0u) << line;
}

// Documents are read only from regular files of sane size, without blocking on the open.
TEST(XmlFiles, ReadsDocumentsOnlyFromRegularFilesOfSaneSize)
{
    TempDir dir;
    WriteFile(dir / "plain.xml", "<a/>");
    ASSERT_EQ(::mkfifo((dir / "fifo.xml").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.xml");
    fs::create_symlink(dir / "fifo.xml", dir / "tofifo.xml");
    fs::create_symlink(dir / "plain.xml", dir / "toplain.xml");
    fs::create_directory(dir / "folder.xml");
    {
        std::ofstream(dir / "cap.xml").close();
        fs::resize_file(dir / "cap.xml", static_cast<std::uintmax_t>(xmldoc::kMaxDocumentBytes));
        std::ofstream(dir / "big.xml").close();
        fs::resize_file(dir / "big.xml", static_cast<std::uintmax_t>(xmldoc::kMaxDocumentBytes) + 1);
    }
    const struct {
        const char* name;
        bool readable;
        const char* reason;
    } cases[] = {
        {"plain.xml", true, ""},
        {"toplain.xml", true, ""},
        {"cap.xml", true, ""},
        {"fifo.xml", false, "not a regular file"},
        {"tofifo.xml", false, "not a regular file"},
        {"zero.xml", false, "not a regular file"},
        {"folder.xml", false, "not a regular file"},
        {"big.xml", false, "larger than 64 MB"},
        {"missing.xml", false, "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = "old", error;
        EXPECT_EQ(xmldoc::ReadFileBytes(dir / c.name, bytes, &error), c.readable);
        if (c.readable)
            EXPECT_EQ(bytes.size(), fs::file_size(dir / c.name));
        else
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }

    // Each document reader goes through it: a survey document, marker file and layback file
    // that are a FIFO or an endless device are refused at once.
    for (const char* target : {"fifo.xml", "zero.xml"}) {
        SCOPED_TRACE(target);
        TempDir survey;
        fs::create_symlink(dir / target, survey / "S.xvy");
        fs::create_symlink(dir / target, survey / "marker.xml");
        fs::create_symlink(dir / target, survey / "layback.xml");
        CSurvey s;
        s.SetFolder(survey.path().string());
        s.SetName("S");
        EXPECT_FALSE(s.Load());
        CMarkerDatabase markers;
        markers.SetFileName((survey / "marker.xml").string());
        EXPECT_FALSE(markers.ReadDatabaseFile());
        CLaybackEventDatabase layback;
        layback.SetFileName((survey / "layback.xml").string());
        EXPECT_FALSE(layback.ReadDatabaseFile());
    }
}

TEST(XmlFiles, OpeningASurveyRemovesStaleTemporaryFilesOfItsOwnDocuments)
{
    // A pid that no longer runs: a child that has ended and been reaped.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child);
    const std::string self = std::to_string(::getpid());

    TempDir dir;
    CSurvey written;
    written.SetFolder(dir.path().string());
    written.SetName("S");
    ASSERT_TRUE(written.Save());
    const struct {
        std::string name;
        bool stale;
    } files[] = {
        {"S.xvy." + dead + ".0.1a2b.tmp", true},
        {"marker.xml." + dead + ".3.ff.tmp", true},
        {"layback.xml." + dead + ".12.0.tmp", true},
        {"S.lines.xml." + dead + ".2.7c.tmp", true},     // the line events a killed recorder rewrote
        {"layback.xml." + self + ".4.9.tmp", false},     // a rewrite of this process under way
        {"marker.xml." + self + ".5.9.tmp", true},       // ... but one this old is not
        {"notes.xml." + dead + ".0.1.tmp", false},       // not one of the survey's documents
        {"S.xvy.tmp", false},                            // not our naming
        {"marker.xml.x1.0.1.tmp", false},
        {"marker.xml." + dead + ".0.1.tmp.keep", false},
    };
    for (const auto& f : files)
        WriteFile(dir / f.name, "partial");
    fs::last_write_time(dir / files[5].name, fs::file_time_type::clock::now() - std::chrono::hours(1));

    CSurvey s;
    s.SetFolder(dir.path().string());
    s.SetName("S");
    ASSERT_TRUE(s.Load());
    for (const auto& f : files)
        EXPECT_EQ(fs::exists(dir / f.name), !f.stale) << f.name;
    EXPECT_TRUE(fs::exists(dir / "S.xvy"));
}
