/*
 * Checks free helper functions by calling them directly: a byte checksum, path splitting, time
 * formatting and conversion, string output to a stream, a shared trace file and the opening of a
 * document by the desktop. The formatting and conversion tests run through tables of inputs and
 * expected results, and streaming the input after each check names the row that failed. The trace
 * file and the launcher outlast a single call, so the tests that use them put them in a known
 * state first and close or reset them afterwards.
 */
#include "app/kit/Utilities.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

TEST(Utilities, ComputeChecksumSumsBytesModulo256)
{
    // The bytes 97 + 98 + 99 make 294, or 0x126, of which the low byte 0x26 is kept.
    const char abc[] = "abc";
    EXPECT_EQ(ComputeChecksum(abc, 3), 0x26);
    EXPECT_EQ(ComputeChecksum(abc, 0), 0);
    // A negative length and a null buffer both count as nothing to sum, so the result is 0 and no
    // byte is read.
    EXPECT_EQ(ComputeChecksum(abc, -4), 0);
    EXPECT_EQ(ComputeChecksum(nullptr, 3), 0);
    // 255 + 255 + 3 = 513, or 0x201, which leaves 0x01. Bytes above 0x7F must be added as unsigned
    // values.
    const BYTE all[] = {0xFF, 0xFF, 0x03};
    EXPECT_EQ(ComputeChecksum(all, 3), 0x01);
}

TEST(Utilities, PathSplittingOnEitherSeparator)
{
    struct Case { const char* path; const char* folder; const char* name; };
    // The cut falls after the last separator of either kind, and the folder keeps that separator.
    // Paths shorter than three characters give two empty strings, even "/x", which has a
    // separator; "abc" is just long enough to be a name.
    const Case cases[] = {
        {"C:\\data\\survey.xvy", "C:\\data\\", "survey.xvy"},
        {"survey.xvy", "", "survey.xvy"},
        {"C:", "", ""},
        {"ab", "", ""},
        {"C:\\data\\", "C:\\data\\", ""},
        {"C:\\data\\data", "C:\\data\\", "data"},  // cut from the end, never searched
        {"/home/op/surveys/s1.xvy", "/home/op/surveys/", "s1.xvy"},
        {"/home/op/data/data", "/home/op/data/", "data"},
        {"D:\\mixed/sub\\file.sds", "D:\\mixed/sub\\", "file.sds"},
        {"D:\\mixed\\sub/file.sds", "D:\\mixed\\sub/", "file.sds"},
        {"/x", "", ""},
        {"abc", "", "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetFolderFromPath(c.path), c.folder) << c.path;
        EXPECT_EQ(GetFileNameFromPath(c.path), c.name) << c.path;
    }
}

TEST(Utilities, TimeOfDayAndDurationFormats)
{
    struct Case { double seconds; const char* timeOfDay; const char* duration; };
    // The two formats part at 24 hours: 90000 s is 25 hours, so the time of day wraps to 01 while
    // the duration shows 25. Hours of a duration have at least two digits and grow as needed, and
    // negative input is shown as zero.
    const Case cases[] = {
        {0, "00:00:00", "00:00:00"},
        {-5, "00:00:00", "00:00:00"},
        {59.999, "00:00:59", "00:00:59"},  // cut, not rounded
        {3661.5, "01:01:01", "01:01:01"},
        {90000, "01:00:00", "25:00:00"},
        {359999, "03:59:59", "99:59:59"},
        {360000, "04:00:00", "100:00:00"},
        {1.0e9, "01:46:40", "277777:46:40"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatTimeOfDay(c.seconds), c.timeOfDay) << c.seconds;
        EXPECT_EQ(FormatDuration(c.seconds), c.duration) << c.seconds;
    }
}

TEST(Utilities, GmtDateTimeFormat)
{
    struct Case { double seconds; const char* text; };
    // June and July are written in full, while the other months here have three letters, and the
    // day has no leading zero. The last two rows lie past the signed 32-bit limit and at the top
    // of the unsigned range.
    const Case cases[] = {
        {0, "00:00:00.000 Thu 1 Jan 1970 GMT"},
        {1000000000.25, "01:46:40.250 Sun 9 Sep 2001 GMT"},
        {951782400.5, "00:00:00.500 Tue 29 Feb 2000 GMT"},
        {1245069045.0, "12:30:45.000 Mon 15 June 2009 GMT"},
        {1435968000.999, "00:00:00.999 Sat 4 July 2015 GMT"},
        {2147483648.0, "03:14:08.000 Tue 19 Jan 2038 GMT"},
        {4294967295.0, "06:28:15.000 Sun 7 Feb 2106 GMT"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatGmtDateTime(c.seconds), c.text) << c.seconds;
}

TEST(Utilities, UnixTimeConversionsBothWays)
{
    struct Case { WORD y, mo, d, h, mi, s; std::int64_t unix; };
    const Case cases[] = {
        {1970, 1, 1, 0, 0, 0, 0},
        {1999, 12, 31, 23, 59, 59, 946684799},
        {2000, 1, 1, 0, 0, 0, 946684800},
        {2000, 2, 29, 0, 0, 0, 951782400},  // 2000 is a leap year
        {2000, 3, 1, 0, 0, 0, 951868800},
        {2001, 1, 1, 0, 0, 0, 978307200},
        {2024, 2, 29, 23, 59, 59, 1709251199},
        {2038, 1, 19, 3, 14, 8, 2147483648},  // past the signed 32-bit limit
        {2100, 3, 1, 0, 0, 0, 4107542400},    // 2100 is not a leap year
        {2106, 2, 7, 6, 28, 15, 4294967295},
    };
    for (const auto& c : cases) {
        SYSTEMTIME st;
        st.wYear = c.y; st.wMonth = c.mo; st.wDay = c.d; st.wHour = c.h; st.wMinute = c.mi; st.wSecond = c.s;
        // Neither the milliseconds nor the weekday may affect the count: 999 ms must not round up
        // to the next second, and 6 is wrong for most of these dates.
        st.wMilliseconds = 999;
        st.wDayOfWeek = 6;
        EXPECT_EQ(SystemTimeToUnixTime(st), c.unix) << c.y << "-" << c.mo << "-" << c.d;

        SYSTEMTIME back;
        // Marker values that no conversion would produce by chance, so that the checks below can
        // tell a field left alone (weekday) from one set to 0 (milliseconds).
        back.wDayOfWeek = 42;
        back.wMilliseconds = 7;
        UnixTimeToSystemTime(c.unix, &back);
        EXPECT_EQ(back.wYear, c.y);
        EXPECT_EQ(back.wMonth, c.mo);
        EXPECT_EQ(back.wDay, c.d);
        EXPECT_EQ(back.wHour, c.h);
        EXPECT_EQ(back.wMinute, c.mi);
        EXPECT_EQ(back.wSecond, c.s);
        EXPECT_EQ(back.wMilliseconds, 0);
        EXPECT_EQ(back.wDayOfWeek, 42);  // left as the caller had it
    }
}

TEST(Utilities, SystemTimeToUnixTimeRefusesWhatItCannotCount)
{
    struct Case { WORD y, mo, d; };
    const Case refused[] = {
        {1969, 12, 31},  // before 1970
        {1601, 1, 1},
        {2000, 0, 1},    // no month 0
        {2000, 13, 1},
        {2106, 2, 8},    // beyond the 32-bit count
        {0, 0, 0},
    };
    for (const auto& c : refused) {
        // Only the date is filled in, as each row must be refused at any hour: the last second
        // that can be counted is 06:28:15 on 7 Feb 2106, so all of the 8th is out of range.
        SYSTEMTIME st;
        st.wYear = c.y; st.wMonth = c.mo; st.wDay = c.d;
        EXPECT_EQ(SystemTimeToUnixTime(st), -1) << c.y << "-" << c.mo << "-" << c.d;
    }
    SYSTEMTIME st;
    UnixTimeToSystemTime(0x100000000LL + 951782400, &st);  // only the low 32 bits count
    EXPECT_EQ(st.wYear, 2000);
    EXPECT_EQ(st.wMonth, 2);
    EXPECT_EQ(st.wDay, 29);
    // Nothing to compare here: the call passes if it returns without writing through the null
    // pointer.
    UnixTimeToSystemTime(0, nullptr);
}

TEST(Utilities, WriteStringToFileWritesTheCharactersOnly)
{
    testsupport::TempDir dir;
    auto path = dir / "report.html";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(WriteStringToFile("<html>\n", f), 7u);
    // The explicit length keeps the zero byte and the "b" after it; built from the literal alone,
    // the string would end at "a".
    EXPECT_EQ(WriteStringToFile(std::string("a\0b", 3), f), 3u);
    EXPECT_EQ(WriteStringToFile("", f), 0u);
    // Closing flushes the stream's buffer, so this must come before the file is read back. The
    // expected content is 7 + 3 = 10 characters, with no terminators between the writes.
    std::fclose(f);
    EXPECT_EQ(WriteStringToFile("x", nullptr), 0u);
    EXPECT_EQ(testsupport::ReadFile(path), std::string("<html>\na\0b", 10));
}

TEST(Utilities, TraceFileRefusesALinkAndAppendsWholeMessages)
{
    // A trace file still open from earlier in the process would be written to without a new open,
    // and neither the link nor the header would be tested.
    CloseTraceFile();
    auto folder = platform::DataFolder();
    ASSERT_FALSE(folder.empty());
    auto trace = folder / "trace.txt";
    std::filesystem::remove(trace);

    // A link planted where the trace file goes is not followed.
    testsupport::TempDir dir;
    auto victim = dir / "victim.txt";
    testsupport::WriteFile(victim, "keep");
    std::filesystem::create_symlink(victim, trace);
    TraceToFile("Control String: %s\n", "X1");
    EXPECT_EQ(testsupport::ReadFile(victim), "keep");
    // Removes the link itself, not the file it points to.
    std::filesystem::remove(trace);

    // Once the link is gone the next trace opens the file.
    TraceToFile("Control String: %s\n", "R50");
    // Four threads of 50 messages each share the one open file, which gives the 200 lines counted
    // below.
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                TraceToFile("thread %d line %02d %s\n", t, i, "0123456789abcdef");
        });
    for (auto& w : writers)
        w.join();
    TraceToFile("%.2f", 1.5);  // nothing adds a line end
    // Closed only after all writers have joined, so that the whole text is on disk when it is
    // read.
    CloseTraceFile();

    std::string text = testsupport::ReadFile(trace);
    const std::string header = "\n" + std::string(100, '-') + "\n";
    ASSERT_EQ(text.substr(0, header.size()), header);
    EXPECT_NE(text.find("Control String: R50\n"), std::string::npos);
    // The message refused at the link is dropped, not kept for the file opened later.
    EXPECT_EQ(text.find("X1"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 4), "1.50");
    int lines = 0;
    std::size_t pos = header.size();
    // Only the threads' messages contain "line ". For each, the 16 characters before the next line
    // end must be the full payload, which fails if another message broke in.
    while ((pos = text.find("line ", pos)) != std::string::npos) {
        std::size_t end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(text.substr(end - 16, 16), "0123456789abcdef");  // never cut by another line
        ++lines;
        pos = end;
    }
    EXPECT_EQ(lines, 200);
    EXPECT_EQ(std::filesystem::status(trace).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
}

TEST(Utilities, DefaultHandlerGetsThePathAsOneArgument)
{
    struct Call { std::string program; std::vector<std::string> args; };
    std::vector<Call> calls;
    bool result = true;
    // Stands in for starting a program: it records each call and returns `result`. It holds
    // references to locals of this test, so it has to be taken out again before they go.
    SetDefaultHandlerLauncher([&](const std::string& p, const std::vector<std::string>& a) {
        calls.push_back({p, a});
        return result;
    });

    // A value above 32 means success and 32 or less means failure, as with ShellExecute.
    EXPECT_GT(OpenWithDefaultHandler("/tmp/My Survey/report/report.html"), 32);
    EXPECT_GT(OpenWithDefaultHandler("/tmp/x\"; rm -rf ~; \".html"), 32);
    EXPECT_GT(OpenWithDefaultHandler("-n"), 32);  // relative: made absolute, never an option
    EXPECT_GT(OpenWithDefaultHandler("https://example.org/a b"), 32);
    result = false;
    EXPECT_LE(OpenWithDefaultHandler("/tmp/report.html"), 32);
    EXPECT_LE(OpenWithDefaultHandler(""), 32);
    SetDefaultHandlerLauncher({});

    // Six calls were made but five reached the launcher: the empty path fails before it, while the
    // launch that returned false is still recorded.
    ASSERT_EQ(calls.size(), 5u);
    for (const auto& c : calls) {
        EXPECT_EQ(c.program, "xdg-open");
        ASSERT_EQ(c.args.size(), 1u);
        EXPECT_NE(c.args[0].front(), '-');
    }
    EXPECT_EQ(calls[0].args[0], "file:///tmp/My%20Survey/report/report.html");
    // The quotes and spaces are percent-encoded and the rest stays as it was, all within one
    // argument that no shell splits.
    EXPECT_EQ(calls[1].args[0], "file:///tmp/x%22;%20rm%20-rf%20~;%20%22.html");
    EXPECT_EQ(calls[2].args[0], "file://" + (std::filesystem::current_path() / "-n").string());
    EXPECT_EQ(calls[3].args[0], "https://example.org/a%20b");
}

} // namespace
