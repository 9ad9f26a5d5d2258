// The core's test program runs without windows: a QCoreApplication, and no
// Qt Gui or Widgets library linked. Nothing here may ask a user: the
// services it needs are scripted by each test.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "support/freshconnections.h"
#include "support/usersettings.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    usersettings::useScratchFolder();
    ::testing::InitGoogleTest(&argc, argv);
    freshconnections::install();
    return RUN_ALL_TESTS();
}
