/*
 * Checks that ShutdownServices releases every registered device, closes the log and stops the I/O
 * context's worker threads. The threads are counted by name from the process's own task list. The
 * devices are watched through weak pointers, so the test sees the objects themselves go away and
 * not only their registry entries.
 */
#include "SDX/App/Shell/Shutdown.hpp"

#include "SDX/Base/Log.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Visa/LogCapture.hpp"
#include "fakes/IdleScanner.hpp"

#include <qel/Context.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// The I/O context's worker threads of this process, by their names.
int ContextWorkers()
{
    int workers = 0;
    // On Linux each thread has a folder under /proc/self/task, whose comm file holds the thread's
    // name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        workers += name.starts_with("ASIO Context") ? 1 : 0;
    }
    return workers;
}

std::shared_ptr<sondrake::test::IdleScanner> MakeScanner(std::string serial)
{
    return std::make_shared<sondrake::test::IdleScanner>(
        sondrake::test::ScannerIdentity{"Table", "Maker", std::move(serial)});
}

TEST(Shutdown, DevicesGoBeforeTheServicesAndTheLogIsClosed)
{
    std::weak_ptr<qel::LegacyDevice> first;
    std::weak_ptr<qel::LegacyDevice> second;
    {
        sondrake::test::LogCapture log;
        qel::InitializeContext();
        // InitializeContext must have started four workers; the count at the end checks that they
        // are gone.
        ASSERT_EQ(ContextWorkers(), 4);
        first = qel::RegisterDevice(MakeScanner("S1"));
        second = qel::RegisterDevice(MakeScanner("S2"));
        ASSERT_FALSE(first.expired());
        ASSERT_FALSE(second.expired());

        qel::ShutdownServices();
        qel::Log("after the close"); // the log is closed: not written

        EXPECT_TRUE(first.expired());
        EXPECT_TRUE(second.expired());
        {
            const auto lock = qel::LockDevicesShared();
            // Begin equal to end means that no device is left registered.
            EXPECT_EQ(qel::DevicesBegin(), qel::DevicesEnd());
        }
        for (const std::string& line : log.Lines())
            EXPECT_EQ(line.find("after the close"), std::string::npos);
    }
    EXPECT_EQ(ContextWorkers(), 0); // the context was stopped and its workers joined
    // The final drop finds nothing, because shutdown already emptied the registry.
    EXPECT_EQ(qel::DropRegisteredDevices(), 0u);
}

} // namespace
