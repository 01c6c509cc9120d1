// The window's words for a finished run count every kind of failed file.
#include <gtest/gtest.h>

#include "gui/RunOutcome.h"

namespace kelvane {
namespace {

// A file whose new bytes failed the check was not written: the status line counts it as
// failed and the failure dialog (shown when FailedFiles is not zero) says why.
TEST(RunOutcome, FilesThatFailedVerificationCountAsFailed) {
    BatchSummary s;
    s.filesFound = s.filesDone = 4;
    s.saved = 2;
    s.loadFailed = 1;
    s.verifyFailed = 1;
    EXPECT_EQ(FailedFiles(s), 2u);
    EXPECT_EQ(BatchOutcomeText(s, 2, ""), "Done, 4 files: 2 saved, 2 failed, in 2.0 s.");
    EXPECT_EQ(BatchFailureMessage(s),
              "2 of 4 files could not be optimized: 1 could not be read, 1 failed verification. Those files were left "
              "as they were.");
}

}  // namespace
}  // namespace kelvane
