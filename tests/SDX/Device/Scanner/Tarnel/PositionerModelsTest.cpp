#include "SDX/Device/Scanner/Tarnel/PositionerModels.hpp"

#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagician.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelV1.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelV2.hpp"
#include "SDX/Device/Simulated/NullScanner.hpp"

#include <fakes/TarnelV1Fake.hpp>
#include <gtest/gtest.h>
#include <qel/Context.hpp>
#include <qel/LegacyCipher.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The drivers' streams bind to the library context when they are made.
struct ContextGuard {
    ContextGuard() { qel::InitializeContext(); }
    ~ContextGuard() { qel::ShutdownContext(); }
    ContextGuard(const ContextGuard&) = delete;
    ContextGuard& operator=(const ContextGuard&) = delete;
};

TEST(PositionerModels, EachFamilyIsRecognised)
{
    const ContextGuard context;
    sondrake::test::TarnelV1Fake fake;
    const qel::TarnelV1 v1(0, fake.Factory());
    const qel::TarnelV2 v2(std::make_unique<qel::QuadrelR>());
    const qel::DobotMagician magician("/dev/nonexistent-port", "/nonexistent-sys");
    const qel::NullScanner other(0);
    const std::vector<std::pair<const qel::LegacyDevice*, qel::PositionerModel>> cases{
        {nullptr, qel::PositionerModel::None},
        {&v1, qel::PositionerModel::TarnelV1},
        {&v2, qel::PositionerModel::TarnelV2},
        {&magician, qel::PositionerModel::DobotMagician},
        {&other, qel::PositionerModel::Other},
    };
    for (const auto& [device, model] : cases) {
        SCOPED_TRACE(static_cast<int>(model));
        EXPECT_EQ(qel::ClassifyPositioner(device), model);
    }
}

TEST(PositionerModels, LookupFindsTheRegisteredDevice)
{
    ASSERT_FALSE(qel::legacy::SetKey("dummy-test-key"));
    sondrake::test::TarnelV1Fake fake;
    std::string cipher;
    ASSERT_FALSE(qel::legacy::Encrypt("a,b,c,LOOKUP-1", cipher));
    fake.State().info.assign(cipher.begin(), cipher.end());
    fake.State().info.insert(fake.State().info.end(), {0, 0, 0, 0});

    auto previous = qel::InstallPositionerModelLookup();
    const auto registered = qel::RegisterDevice(std::make_shared<qel::TarnelV1>(0, fake.Factory()));
    ASSERT_NE(registered, nullptr);
    const std::string key = qel::MakeDeviceKey(*registered);
    EXPECT_EQ(key, "{QEL Technologies}{LOOKUP-1}");
    EXPECT_EQ(qel::LookUpPositionerModel(key), qel::PositionerModel::TarnelV1);
    EXPECT_EQ(qel::LookUpPositionerModel("{QEL Technologies}{other}"), qel::PositionerModel::None);
    EXPECT_TRUE(qel::UnregisterDevice(key));
    EXPECT_EQ(qel::LookUpPositionerModel(key), qel::PositionerModel::None);
    qel::SetPositionerModelLookup(std::move(previous));
    qel::legacy::ClearKey();
}

} // namespace
