/*
 * A gtest listener copies inet::defaultSettings() when it is built and assigns the copy back
 * before each test; gtest owns and deletes the listener once appended.
 */
#include "freshconnections.h"

#include <gtest/gtest.h>

#include "connection/connectionsettings.h"

namespace freshconnections {

namespace {

class Fresh : public ::testing::EmptyTestEventListener {
public:
    Fresh() : m_start(inet::defaultSettings()) {}

private:
    void OnTestStart(const ::testing::TestInfo&) override { inet::defaultSettings() = m_start; }

    const inet::ConnectionSettings m_start;
};

}  // namespace

void install()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new Fresh);
}

}  // namespace freshconnections
