// The core's test program runs without windows: a QCoreApplication, and no
// Qt Gui or Widgets library linked. Nothing here may ask a user: the
// services it needs are scripted by each test.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "support/usersettings.h"
#include "transfer/transferservice.h"

namespace {

// Each test tells the story of one transfer connection unless it sets more
// itself; none runs under a speed limit it did not set.
class OneConnection : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        TransferService::setTransfersAtOnce(1);
        TransferService::setSpeedLimits(0, 0);
        // Unverified unless the test checks verification: the other tests'
        // dialogues script no checksum requests and their end boxes no
        // verification line.
        TransferService::setVerify(false, true);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    usersettings::useScratchFolder();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new OneConnection);
    return RUN_ALL_TESTS();
}
