#include "SDX/Device/Scanner/Tarnel/TarnelV2.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/TaskEvent.hpp"

#include <SDX/Visa/LogCapture.hpp>
#include <fakes/QuadrelFake.hpp>
#include <fakes/ScanEnd.hpp>
#include <gtest/gtest.h>
#include <qel/Context.hpp>
#include <qel/LegacyCipher.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using sondrake::test::QuadrelDiscoveryResponder;
using sondrake::test::QuadrelFake;

// Answers every task event with a set value and records the codes.
class EventRecorder final : public qel::TaskEventHandler {
public:
    explicit EventRecorder(int answer) : answer_(answer) { qel::SetCurrentTaskEventHandler(this); }
    ~EventRecorder() override { qel::SetCurrentTaskEventHandler(nullptr); }
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;
    int HandleTaskEvent(int code) override
    {
        codes.push_back(code);
        return answer_;
    }
    std::vector<int> codes;

private:
    int answer_;
};

// One recorded step: what the adapter reported and what it sent.
struct Step {
    qel::Vector<float, 3> position;
    Bytes frame;
};

class TarnelV2Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        qel::InitializeContext();
        fake_ = std::make_unique<QuadrelFake>();
        wakeSink_ = std::make_unique<QuadrelDiscoveryResponder>(std::vector<std::string>{});
    }
    void TearDown() override
    {
        adapter_.reset();
        fake_.reset();
        wakeSink_.reset();
        qel::ShutdownContext();
    }

    // An opened adapter on a fake unit with this hardware number.
    qel::TarnelV2& Adapter(std::uint16_t hardwareNumber)
    {
        fake_->SetReplyData(0x63, {0x63, static_cast<std::uint8_t>(hardwareNumber & 0xff),
                                   static_cast<std::uint8_t>(hardwareNumber >> 8)});
        qel::QuadrelNetworkSettings settings;
        settings.Port = fake_->Port();
        settings.DiscoveryPort = wakeSink_->Port();
        adapter_ = std::make_unique<qel::TarnelV2>(qel::QuadrelR::Network("127.0.0.1", settings));
        EXPECT_TRUE(adapter_->Open());
        return *adapter_;
    }

    // Runs a scan with these parameters; the switch frame each step sent.
    // A step may send its frame more than once: the unit's exchange tries
    // again (up to four times) when a reply comes late (its second byte gets
    // 10 ms, which a busy computer can miss), and every try sends the same
    // frame. The unit records a request before it answers it, so every try
    // of a step has arrived once the step returns.
    std::vector<Step> Scan(qel::TarnelV2& adapter, const qel::TarnelV2Parameters& parameters)
    {
        adapter.SetState(parameters.CreateState().get());
        std::size_t seen = fake_->Frames().size();
        std::vector<Step> steps;
        for (int guard = 0; guard < 100000 && adapter.NextScanPosition() == qel::ScanStatus::Measure; ++guard) {
            const auto frames = fake_->Frames();
            Step step{adapter.GetPosition(), {}};
            const std::size_t tries = frames.size() - seen;
            EXPECT_GE(tries, 1u) << "step " << steps.size() << " sent nothing";
            EXPECT_LE(tries, 4u) << "step " << steps.size();
            if (tries > 0) {
                step.frame = frames[seen];
                for (std::size_t i = seen + 1; i < frames.size(); ++i)
                    EXPECT_EQ(frames[i], step.frame) << "step " << steps.size() << " tried another frame";
            }
            seen = frames.size();
            steps.push_back(std::move(step));
        }
        // The call that ended the scan sent nothing.
        EXPECT_EQ(fake_->Frames().size(), seen);
        return steps;
    }

    static Bytes Switch(std::uint8_t row, std::uint8_t column, std::uint16_t count, std::uint16_t index,
                        std::uint8_t flag)
    {
        Bytes data{0x30, row, column, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
                   static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8), flag};
        return QuadrelFake::Frame(data);
    }

    std::unique_ptr<QuadrelFake> fake_;
    std::unique_ptr<QuadrelDiscoveryResponder> wakeSink_;
    std::unique_ptr<qel::TarnelV2> adapter_;
};

TEST_F(TarnelV2Test, OneCellAtLevelOne)
{
    auto& adapter = Adapter(3000);
    qel::TarnelV2Parameters parameters;
    parameters.SetCellEnabled(0, 0, true);
    const auto steps = Scan(adapter, parameters);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_FLOAT_EQ(steps[0].position[0], 0.00375f);
    EXPECT_FLOAT_EQ(steps[0].position[1], 0.00375f);
    EXPECT_FLOAT_EQ(steps[0].position[2], 0.0f);
    EXPECT_EQ(steps[0].frame, Switch(0, 0, 1, 0, 0));
}

TEST_F(TarnelV2Test, LevelTwoSweepsOncePerSubPositionWithTheSecondSubRowMirrored)
{
    auto& adapter = Adapter(3000);
    qel::TarnelV2Parameters parameters;
    parameters.SetLevel(2);
    parameters.SetCellEnabled(0, 0, true);
    parameters.SetCellEnabled(41, 28, true);
    const auto steps = Scan(adapter, parameters);
    ASSERT_EQ(steps.size(), 8u);
    const float xs[] = {0.001875f, 0.005625f, 0.005625f, 0.001875f};
    const float ys[] = {0.001875f, 0.001875f, 0.005625f, 0.005625f};
    for (std::uint16_t s = 0; s < 4; ++s) {
        SCOPED_TRACE(s);
        // Cell (0, 0), then the last cell, in each sweep.
        EXPECT_FLOAT_EQ(steps[2 * s].position[0], xs[s]);
        EXPECT_FLOAT_EQ(steps[2 * s].position[1], ys[s]);
        EXPECT_EQ(steps[2 * s].frame, Switch(0, 0, 4, s, 0));
        EXPECT_EQ(steps[2 * s + 1].frame, Switch(28, 41, 4, s, 0));
        EXPECT_FLOAT_EQ(steps[2 * s + 1].position[0], 41 * 0.0075f + xs[s]);
    }
}

TEST_F(TarnelV2Test, InterleavedSecondPassDependsOnTheProbeSwitch)
{
    struct Case {
        std::uint16_t hardwareNumber;
        bool hasSwitch;
        std::vector<int> events;
        std::uint8_t flag;
        float secondY;
    };
    const std::vector<Case> cases{
        // No second probe row: the board moves down, counter row 5 serves
        // the cell of row 4.
        {4500, false, {3}, 0, (5 + 0.5f) * 0.0075f - 0.0075f},
        // Second probe row: counter row 5 measures the cell of row 6.
        {3000, true, {}, 1, (5 + 0.5f) * 0.0075f + 0.0075f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hardwareNumber);
        auto& adapter = Adapter(c.hardwareNumber);
        EXPECT_EQ(adapter.HasProbeSwitch(), c.hasSwitch);
        qel::TarnelV2Parameters parameters;
        parameters.SetInterleaved(true);
        parameters.SetCellEnabled(7, 4, true);
        parameters.SetCellEnabled(7, 6, true);
        EventRecorder events(0);
        const auto steps = Scan(adapter, parameters);
        EXPECT_EQ(events.codes, c.events);
        ASSERT_EQ(steps.size(), 4u);
        EXPECT_EQ(steps[0].frame, Switch(4, 7, 1, 0, 0));
        EXPECT_EQ(steps[1].frame, Switch(6, 7, 1, 0, 0));
        // Second pass: the row that reaches row 4 or 6 through the shift.
        const std::uint8_t secondRow = c.hasSwitch ? 3 : 5;
        EXPECT_EQ(steps[2].frame, Switch(secondRow, 7, 1, 0, c.flag));
        EXPECT_EQ(steps[3].frame, Switch(static_cast<std::uint8_t>(secondRow + 2), 7, 1, 0, c.flag));
        const auto& row5 = c.hasSwitch ? steps[3] : steps[2];
        EXPECT_FLOAT_EQ(row5.position[1], c.secondY);
        adapter.Close();
    }
}

// A reply whose second byte comes late is asked for again; the step still
// switches its one cell, and the scan goes on with the next.
TEST_F(TarnelV2Test, ALateReplyIsAskedForAgainAndTheStepSwitchesOnce)
{
    auto& adapter = Adapter(3000);
    qel::TarnelV2Parameters parameters;
    parameters.SetCellEnabled(7, 4, true);
    parameters.SetCellEnabled(7, 6, true);
    const std::size_t before = fake_->Frames().size();
    // Far beyond the 10 ms the second byte gets, whatever the load.
    fake_->PauseRepliesTimes(1, std::chrono::milliseconds(300));
    const auto steps = Scan(adapter, parameters);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].frame, Switch(4, 7, 1, 0, 0));
    EXPECT_EQ(steps[1].frame, Switch(6, 7, 1, 0, 0));
    const auto frames = fake_->Frames();
    ASSERT_EQ(frames.size() - before, 3u) << "the late reply was not asked for again";
    EXPECT_EQ(frames[before + 1], Switch(4, 7, 1, 0, 0));
}

TEST_F(TarnelV2Test, DecliningTheBoardShiftEndsTheScan)
{
    auto& adapter = Adapter(4500);
    qel::TarnelV2Parameters parameters;
    parameters.SetInterleaved(true);
    parameters.SetCellEnabled(7, 4, true);
    EventRecorder events(1);
    EXPECT_EQ(Scan(adapter, parameters).size(), 1u);
    EXPECT_EQ(events.codes, std::vector<int>{3});
}

TEST_F(TarnelV2Test, IdentityAndNames)
{
    struct Case {
        std::uint16_t number;
        const char* name;
    };
    for (const Case& c : {Case{3999, "QuadrelR"}, Case{4000, "Quadrel+"}, Case{4999, "Quadrel+"},
                          Case{5200, "QuadrelR+"}, Case{6000, "Quadrel"}, Case{40000, "QuadrelR"}}) {
        SCOPED_TRACE(c.number);
        auto& adapter = Adapter(c.number);
        adapter.QueryInfo();
        EXPECT_EQ(adapter.GetName(), c.name);
        EXPECT_EQ(adapter.GetManufacturer(), "R.A.V. Ivevuriduvuz");
        // The fake's identity reply is too short: no serial of the unit's.
        EXPECT_EQ(adapter.GetSerial(), "UNASSIGNED-" + adapter.GetUUID().to_string());
        adapter.Close();
    }
    auto& adapter = Adapter(5200);
    fake_->SetReplyData(0x36, {0x36, 8, 0, 0, 0, '#', '0', '0', '2', 0, 0, 0, 0});
    adapter.QueryInfo();
    EXPECT_EQ(adapter.GetSerial(), "");
    fake_->SetReplyData(0x36, {0x36, 11, 0, 0, 0, '#', '0', '0', '2', 3, 'S', 'N', '9', 0, 0, 0});
    adapter.QueryInfo();
    EXPECT_EQ(adapter.GetSerial(), "SN9");
    EXPECT_EQ(adapter.GetUUID(), qel::UUID::v5(qel::QuadrelRNamespace(), "127.0.0.1"));
    EXPECT_TRUE(adapter.IsAvailable());
}

TEST_F(TarnelV2Test, FailuresAreReported)
{
    // A unit that cannot be opened is reported at once.
    qel::QuadrelNetworkSettings settings;
    {
        QuadrelFake gone;
        settings.Port = gone.Port();
    }
    settings.DiscoveryPort = wakeSink_->Port();
    qel::TarnelV2 unreachable(qel::QuadrelR::Network("127.0.0.1", settings));
    EXPECT_THROW(unreachable.Open(), qel::Error);
    EXPECT_FALSE(unreachable.IsConnected());

    // A refused switch is logged with the code's message and thrown.
    auto& adapter = Adapter(3000);
    qel::TarnelV2Parameters parameters;
    parameters.SetCellEnabled(0, 0, true);
    adapter.SetState(parameters.CreateState().get());
    fake_->SetMode(QuadrelFake::Mode::BadEcho);
    sondrake::test::LogCapture log;
    try {
        adapter.NextScanPosition();
        ADD_FAILURE() << "no exception";
    } catch (const qel::Error& error) {
        EXPECT_NE(std::string(error.what()).find("There was a problem switching cells, please check the scanner "
                                                 "connection"),
                  std::string::npos);
    }
    const auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Error: Failed to send switch probe command: bad message echo");

    // A hardware number that cannot be read fails the identity.
    EXPECT_THROW(adapter.QueryInfo(), qel::Error);
}

// A unit registered while it worked that then does not open for the scan:
// gone (nothing listens), or taking the connection and answering nothing.
// The scan ends at its open, naming why once, with one code: not at the
// first cell ("There was a problem switching cells"), and a silent unit
// within one exchange's own limit (4 x 3 s + 3 x 200 ms) instead of the
// open's, the start's, the first switch's and the end's in a row (58.7 s).
TEST_F(TarnelV2Test, AUnitThatDoesNotOpenEndsTheScanSayingWhy)
{
    struct Case {
        const char* name;
        bool silent; // else gone
        const char* cause;
    };
    for (const Case& c : {Case{"gone", false, "did not open: Connection refused"},
                          Case{"never answers", true, "does not answer: Connection timed out"}}) {
        SCOPED_TRACE(c.name);
        fake_ = std::make_unique<QuadrelFake>();
        fake_->SetReplyData(0x63, {0x63, 0xB8, 0x0B}); // 3000
        qel::QuadrelNetworkSettings settings;
        settings.Port = fake_->Port();
        settings.DiscoveryPort = wakeSink_->Port();
        auto adapter = std::make_shared<qel::TarnelV2>(qel::QuadrelR::Network("127.0.0.1", settings));
        qel::TarnelV2Parameters grid;
        grid.SetCellEnabled(0, 0, true);
        const auto end = sondrake::test::ScanAfterFailure(
            adapter, std::make_shared<sondrake::test::ScriptedAnalyzer>(std::string("v2-") + c.name), &grid, [&] {
                if (c.silent)
                    fake_->SetMode(QuadrelFake::Mode::Silent);
                else
                    fake_.reset();
            });
        sondrake::test::ExpectToldOnce(end, c.cause);
        EXPECT_NE(end.text.find("The scanner unit at 127.0.0.1"), std::string::npos) << end.text;
        EXPECT_EQ(end.text.find("switching cells"), std::string::npos) << end.text;
        EXPECT_LT(end.seconds, 20.0);
        EXPECT_FALSE(adapter->IsConnected());
    }
}

// The unit goes away in the middle of a scan: the steps before keep their
// positions, the next one fails with the adapter's text and the stream's
// reason well within one switch timeout (5 s), and so does every later one.
TEST_F(TarnelV2Test, UnitGoneMidScanEndsTheScanAtOnce)
{
    for (const auto mode : {QuadrelFake::Mode::CloseOnRequest, QuadrelFake::Mode::CloseMidReply}) {
        SCOPED_TRACE(mode == QuadrelFake::Mode::CloseOnRequest ? "closed on the request" : "closed mid-reply");
        fake_ = std::make_unique<QuadrelFake>();
        auto& adapter = Adapter(3000);
        qel::TarnelV2Parameters parameters;
        for (int column = 0; column < 4; ++column)
            parameters.SetCellEnabled(column, 0, true);
        adapter.SetState(parameters.CreateState().get());
        fake_->SetModeAfter(2, mode);
        std::vector<float> measured;
        for (int step = 0; step < 2; ++step) {
            ASSERT_EQ(adapter.NextScanPosition(), qel::ScanStatus::Measure);
            measured.push_back(adapter.GetPosition()[0]);
        }
        sondrake::test::LogCapture log;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto start = std::chrono::steady_clock::now();
            try {
                adapter.NextScanPosition();
                ADD_FAILURE() << "no exception";
            } catch (const qel::Error& error) {
                EXPECT_NE(std::string(error.what()).find("There was a problem switching cells, please check the "
                                                         "scanner connection"),
                          std::string::npos);
            }
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.5);
        }
        const auto lines = log.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Error: Failed to send switch probe command: End of file");
        ASSERT_EQ(measured.size(), 2u);
        EXPECT_FLOAT_EQ(measured[0], 0.00375f);
        EXPECT_FLOAT_EQ(measured[1], 0.01125f);
        adapter_.reset();
    }
}

} // namespace

namespace {

// Two networked units whose identities are in the legacy form: without the
// key each gets a serial of its own, the same at every query, so both are
// registered side by side; with the key each gets the serial it carries.
TEST_F(TarnelV2Test, UnitsWithLegacyIdentitiesStayApartWithoutTheKey)
{
    const auto legacyIdentity = [](const std::string& plain) {
        std::string cipher;
        EXPECT_FALSE(qel::legacy::Encrypt(plain, cipher));
        cipher += "tail";
        QuadrelFake::Bytes data{0x36, static_cast<std::uint8_t>(cipher.size()), 0, 0, 0};
        data.insert(data.end(), cipher.begin(), cipher.end());
        return data;
    };
    ASSERT_FALSE(qel::legacy::SetKey("test-key-not-real"));
    QuadrelFake second(QuadrelFake::LoopbackAddress{0x7F000002});
    for (QuadrelFake* fake : {fake_.get(), &second})
        fake->SetReplyData(0x63, {0x63, 0xB8, 0x0B}); // 3000
    fake_->SetReplyData(0x36, legacyIdentity("a,b,c,SN-ONE"));
    second.SetReplyData(0x36, legacyIdentity("a,b,c,SN-TWO"));
    qel::legacy::ClearKey();

    const auto unitAt = [&](const char* host, const QuadrelFake& fake) {
        qel::QuadrelNetworkSettings settings;
        settings.Port = fake.Port();
        settings.DiscoveryPort = wakeSink_->Port();
        return std::make_shared<qel::TarnelV2>(qel::QuadrelR::Network(host, settings));
    };
    struct Unit {
        std::shared_ptr<qel::TarnelV2> adapter;
        std::string serial;
    };
    std::vector<Unit> units{{unitAt("127.0.0.1", *fake_), {}}, {unitAt("127.0.0.2", second), {}}};
    for (Unit& unit : units) {
        unit.adapter->Open();
        unit.adapter->QueryInfo();
        unit.serial = unit.adapter->GetSerial();
        EXPECT_EQ(unit.serial, "UNASSIGNED-" + unit.adapter->GetUUID().to_string());
        unit.adapter->QueryInfo();
        EXPECT_EQ(unit.adapter->GetSerial(), unit.serial);
        unit.adapter->Close();
    }
    EXPECT_NE(units[0].serial, units[1].serial);

    std::vector<std::string> keys;
    for (Unit& unit : units) {
        ASSERT_TRUE(qel::RegisterDevice(unit.adapter));
        keys.push_back(qel::MakeDeviceKey(*unit.adapter));
    }
    EXPECT_NE(keys[0], keys[1]);
    for (const std::string& key : keys) {
        EXPECT_NE(qel::FindDevice(key), nullptr) << key;
        qel::UnregisterDevice(key);
    }

    ASSERT_FALSE(qel::legacy::SetKey("test-key-not-real"));
    const std::vector<std::string> carried{"SN-ONE", "SN-TWO"};
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i].adapter->Open();
        units[i].adapter->QueryInfo();
        EXPECT_EQ(units[i].adapter->GetSerial(), carried[i]);
        units[i].adapter->Close();
    }
    qel::legacy::ClearKey();
}

} // namespace
