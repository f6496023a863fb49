// A FIFO given for an XTF file is refused at once: the test runs the open in a child bounded in
// time, so that a reader that waits for a writer fails the test instead of hanging it.
#include "formats/XtfFileReader.h"
#include "support/BoundedChild.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <sys/stat.h>

TEST(XtfFifo, AFifoGivenAsAnXtfFileIsRefusedWithoutWaitingForAWriter)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "pipe.xtf").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_TRUE(testsupport::RunBounded(
        [&] {
            CXtfReader reader;
            EXPECT_FALSE(reader.Open(path));
            EXPECT_NE(reader.Error().find("is not a file"), std::string::npos) << reader.Error();
        },
        std::chrono::seconds(20)));
}
