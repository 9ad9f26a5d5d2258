// Every test program runs inside a QApplication on the offscreen platform,
// so UI tests drive the real windows. The window's per-user settings live in
// a scratch folder, emptied before each test.
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "memorystore.h"
#include "freshconnections.h"
#include "platform/ui/services.h"
#include "sites/sitepasswords.h"
#include "scripted.h"
#include "usersettings.h"

namespace {

class FreshSettings : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        usersettings::clear();
        usersettings::keepOneConnection();
        // Saved passwords go to a keyring in memory, fresh for each test,
        // never to the desktop's.
        SitePasswords::install(nullptr);
        m_passwords.reset();
        m_folder = std::make_unique<QTemporaryDir>();
        m_passwords = std::make_unique<SitePasswords>(m_folder->path(), std::make_unique<MemoryStore>());
        SitePasswords::install(m_passwords.get());
    }
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<SitePasswords> m_passwords;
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
    freshconnections::install();
    return RUN_ALL_TESTS();
}
