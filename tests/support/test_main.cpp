// Every test program runs inside a QApplication on the offscreen platform,
// so UI tests drive the real windows. The window's per-user settings live in
// a scratch folder, emptied before each test.
#include <QApplication>
#include <gtest/gtest.h>

#include "platform/ui/services.h"
#include "transfer/transferservice.h"
#include "scripted.h"
#include "usersettings.h"

namespace {

class FreshSettings : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        usersettings::clear();
        // Each test tells the story of one transfer connection unless it
        // sets more itself; none runs under a speed limit it did not set.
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installWindowServices();
    usersettings::useScratchFolder();
    // No test waits on a real window asking before a file is replaced.
    ScriptedOverwrite overwriteAnswers;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSettings);
    return RUN_ALL_TESTS();
}
