/*
 * Tests the first Quadrel adapter generation against a scripted fake: the bytes of its switch and
 * chunk requests, what Open logs for each board type, how the serial comes from an encrypted info
 * block read in chunks, the cell order of an interleaved scan, and how failures surface as
 * qel::Error. The fixture sets the legacy cipher key before each test and clears it after. Each
 * test scripts the next adapter's answers through the fake's State() before building the adapter,
 * and Requests() records what each adapter sent.
 */
#include "SDX/Device/Scanner/Tarnel/TarnelV1.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/TaskEvent.hpp"

#include <SDX/Visa/LogCapture.hpp>
#include <fakes/ScanEnd.hpp>
#include <fakes/TarnelV1Fake.hpp>
#include <gtest/gtest.h>
#include <qel/LegacyCipher.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using sondrake::test::TarnelV1Fake;

TEST(TarnelV1Protocol, RequestsAreByteExact)
{
    // Each request ends in a checksum byte that is the sum of the bytes before it: 0x30 + 3 + 7 =
    // 0x3A.
    const auto switchRequest = qel::tarnel1::SwitchRequest(3, 7);
    EXPECT_EQ(Bytes(switchRequest.begin(), switchRequest.end()), (Bytes{0x30, 0x03, 0x07, 0x3A}));
    // Chunk 1 of a 40-byte block: 8 bytes remain.
    const auto chunk = qel::tarnel1::ChunkRequest(1, 8);
    // Checksum traced: 0x36 + 0x01 + 0x08 + 0x08 + 0x00 = 0x47.
    EXPECT_EQ(Bytes(chunk.begin(), chunk.end()), (Bytes{0x36, 0x01, 0x08, 0x08, 0x00, 0x47}));
    // A full chunk with more than 255 bytes to come: n = 32, the low byte.
    const auto first = qel::tarnel1::ChunkRequest(0, 0x128);
    // Checksum traced: 0x36 + 0x20 + 0x28 = 0x7E; 0x28 is the low byte of 0x128.
    EXPECT_EQ(Bytes(first.begin(), first.end()), (Bytes{0x36, 0x00, 0x20, 0x28, 0x00, 0x7E}));
    // The checksum wraps.
    const auto wrap = qel::tarnel1::SwitchRequest(200, 41);
    // 0x30 + 200 + 41 = 289 does not fit a byte, so the expected value is cast to 289 - 256 = 33,
    // the sum taken modulo 256.
    EXPECT_EQ(wrap[3], static_cast<std::uint8_t>(0x30 + 200 + 41));
}

class TarnelV1Test : public ::testing::Test {
protected:
    // SetKey and Encrypt report success by returning false, hence the negated assertions;
    // InfoBlock needs this key in place.
    void SetUp() override { ASSERT_FALSE(qel::legacy::SetKey("dummy-test-key")); }
    // Clearing the key stops a keyed state from leaking into later tests.
    void TearDown() override { qel::legacy::ClearKey(); }

    // The plain text is encrypted with the current legacy key, and four trailing 9 bytes are
    // appended that are not part of the ciphertext.
    static Bytes InfoBlock(const std::string& plain)
    {
        std::string cipher;
        EXPECT_FALSE(qel::legacy::Encrypt(plain, cipher));
        Bytes block(cipher.begin(), cipher.end());
        block.insert(block.end(), {9, 9, 9, 9});
        return block;
    }

    TarnelV1Fake fake_;
};

TEST_F(TarnelV1Test, OpenChecksTheBoardType)
{
    struct Case {
        std::optional<std::uint32_t> type;
        std::vector<std::string> log;
    };
    // The last field holds the exact log lines Open must leave: none for 45, a not-connected
    // warning for 0, a loose-connection warning for 7, and an error plus a warning when no type
    // comes back.
    const std::vector<Case> cases{
        {45, {}},
        {0, {"Warning: Quadrel adapter is not connected to the board"}},
        {7, {"Warning: Quadrel adapter connection may be loose (Type reported was 7, expected 45)"}},
        {std::nullopt,
         {"Error: Error communicating with Quadrel: read operation timed out",
          "Warning: Quadrel adapter did not report its board type"}},
    };
    for (const Case& c : cases) {
        // The case without a board type shows as 9999 in failure output.
        SCOPED_TRACE(c.type.value_or(9999));
        fake_.State().boardType = c.type;
        qel::TarnelV1 adapter(0, fake_.Factory());
        sondrake::test::LogCapture log;
        // Open succeeds in every case; a wrong or missing board type is only logged.
        EXPECT_TRUE(adapter.Open());
        EXPECT_TRUE(adapter.IsConnected());
        EXPECT_EQ(log.Lines(), c.log);
        // '2' then 'c'.
        ASSERT_GE(fake_.Requests().size(), 2u);
        EXPECT_EQ(fake_.Requests()[fake_.Requests().size() - 2], Bytes{'2'});
        EXPECT_EQ(fake_.Requests().back(), Bytes{'c'});
        // The answer is 0x1234 in every case, so it does not follow the type scripted in the fake.
        EXPECT_EQ(adapter.QueryBoardType(), std::optional<std::uint16_t>(0x1234));
        adapter.Close();
        EXPECT_FALSE(adapter.IsConnected());
    }
    // A fake that reports no device makes Open throw instead of log.
    fake_.State().present = false;
    qel::TarnelV1 absent(3, fake_.Factory());
    EXPECT_THROW(absent.Open(), qel::Error);
}

// An adapter registered while it worked that then does not open for the
// scan: unplugged, or there but answering nothing. The scan ends at its
// open, naming why once, with one code, not at the first cell.
TEST_F(TarnelV1Test, AnAdapterThatDoesNotOpenEndsTheScanSayingWhy)
{
    struct Case {
        const char* name;
        bool unplugged; // else silent
        const char* cause;
    };
    for (const Case& c : {Case{"unplugged", true, "The Quadrel adapter 0 did not open: it is not attached"},
                          Case{"never answers", false, "The Quadrel adapter 0 does not answer"}}) {
        SCOPED_TRACE(c.name);
        TarnelV1Fake fake;
        // Each case gets its own fake and an info block with a different serial.
        fake.State().info = InfoBlock(std::string("a,b,c,SER-") + c.name + ",e");
        auto adapter = std::make_shared<qel::TarnelV1>(0, fake.Factory());
        qel::TarnelV1Parameters grid;
        grid.SetCellEnabled(0, 0, true);
        // The adapter is registered while the fake still works; the lambda then breaks the fake
        // before the scan opens it.
        const auto end = sondrake::test::ScanAfterFailure(
            adapter, std::make_shared<sondrake::test::ScriptedAnalyzer>(std::string("v1-") + c.name), &grid, [&] {
                if (c.unplugged) {
                    fake.State().present = false;
                } else {
                    fake.State().boardType.reset();
                    fake.State().answersPresence = false;
                }
            });
        sondrake::test::ExpectToldOnce(end, c.cause);
        // The scan must end at Open, so the failed-switch message must not appear.
        EXPECT_EQ(end.text.find("switching cells"), std::string::npos) << end.text;
        EXPECT_FALSE(adapter->IsConnected());
    }
}

TEST_F(TarnelV1Test, IdentityFromTheInfoBlock)
{
    struct Case {
        const char* what;
        Bytes info;
        std::optional<std::uint32_t> length;
        std::string serial;
    };
    // The serial is the fourth comma-separated field of the decrypted block. Three fields, a
    // declared length of 2049, fewer than four bytes, or bytes that do not decrypt all give an
    // empty serial, while the name and manufacturer stay fixed.
    const std::vector<Case> cases{
        {"five fields", InfoBlock("a,b,c,SER-77,e"), std::nullopt, "SER-77"},
        {"three fields", InfoBlock("a,b,c"), std::nullopt, ""},
        {"too long", InfoBlock("a,b,c,SER-77,e"), 2049u, ""},
        {"shorter than 4 bytes", {1, 2, 3}, std::nullopt, ""},
        {"not ciphertext", Bytes(40, 0x41), std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_.State().info = c.info;
        fake_.State().infoLength = c.length;
        qel::TarnelV1 adapter(0, fake_.Factory());
        ASSERT_TRUE(adapter.Open());
        adapter.QueryInfo();
        EXPECT_EQ(adapter.GetName(), "Quadrel");
        EXPECT_EQ(adapter.GetManufacturer(), "QEL Technologies");
        EXPECT_EQ(adapter.GetSerial(), c.serial);
        adapter.Close();
    }
    // The chunk requests of the 132-byte block: 32 bytes each, the last 4.
    std::vector<Bytes> chunks;
    // Requests from all cases are collected, but the first case's block alone takes five chunks,
    // so the fifth chunk request found is its last.
    for (const Bytes& request : fake_.Requests()) {
        if (request[0] == '6')
            chunks.push_back(request);
    }
    ASSERT_GE(chunks.size(), 5u);
    // The chunk with index 4 asks for the last 4 bytes of 132 = 4 × 32 + 4; its checksum is 0x36 +
    // 4 + 4 + 4 = 0x42.
    EXPECT_EQ(chunks[4], (Bytes{0x36, 0x04, 0x04, 0x04, 0x00, 0x42}));

    // Without the key no serial can be read: each adapter is named by its
    // index instead (a device without a serial is never registered).
    fake_.State().info = InfoBlock("a,b,c,SER-77,e");
    fake_.State().infoLength = std::nullopt;
    qel::legacy::ClearKey();
    for (const std::int32_t index : {0, 1}) {
        qel::TarnelV1 keyless(index, fake_.Factory());
        ASSERT_TRUE(keyless.Open());
        keyless.QueryInfo();
        // Index 1, for example, gives "UNASSIGNED-1", so two adapters without a key still differ.
        EXPECT_EQ(keyless.GetSerial(), "UNASSIGNED-" + std::to_string(index));
        keyless.Close();
    }

    // The adapter still opens, but it reports no board type and cannot read its info.
    fake_.State().answersPresence = false;
    qel::TarnelV1 silent(0, fake_.Factory());
    ASSERT_TRUE(silent.Open());
    EXPECT_EQ(silent.QueryBoardType(), std::nullopt);
    EXPECT_THROW(silent.QueryInfo(), qel::Error);
}

// Answers every task event with a set value and records the codes.
class EventRecorder final : public qel::TaskEventHandler {
public:
    // Installs itself as the current task event handler and removes it on destruction; copying is
    // deleted so no copy can remove the handler a second time.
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

TEST_F(TarnelV1Test, InterleavedScanServesTheRowAboveInTheSecondPass)
{
    qel::TarnelV1 adapter(0, fake_.Factory());
    ASSERT_TRUE(adapter.Open());
    qel::TarnelV1Parameters parameters;
    // The arguments are column, then row: column 2 of row 0, column 3 of row 5 and column 4 of row
    // 28.
    parameters.SetInterleaved(true);
    parameters.SetCellEnabled(2, 0, true);
    parameters.SetCellEnabled(3, 5, true);
    parameters.SetCellEnabled(4, 28, true);
    // The state is a temporary, but GetState still returns a TarnelV1State at the end, so SetState
    // keeps its own copy.
    adapter.SetState(parameters.CreateState().get());
    const auto before = fake_.Requests().size();
    EventRecorder events(0);
    std::vector<std::pair<Bytes, qel::Vector<float, 3>>> steps;
    for (int guard = 0; guard < 100 && adapter.NextScanPosition() == qel::ScanStatus::Measure; ++guard)
        steps.emplace_back(fake_.Requests().back(), adapter.GetPosition());
    // Each measured step sends exactly one switch request, and the call that ends the scan sends
    // none.
    EXPECT_EQ(fake_.Requests().size() - before, steps.size());
    // The handler is asked once, with code 3, between the passes; with the answer 0 the second
    // pass runs.
    EXPECT_EQ(events.codes, std::vector<int>{3});
    // The selected cell of row 28 has no row below it in the second pass.
    ASSERT_EQ(steps.size(), 5u);
    // The second pass switches the row below each cell (0 → 1, 5 → 6) but reports the cell's own
    // position, so cellY stays 0.5 and 5.5.
    const std::vector<std::tuple<std::uint8_t, std::uint8_t, float>> expected{
        {0, 2, 0.5f}, {5, 3, 5.5f}, {28, 4, 28.5f}, {1, 2, 0.5f}, {6, 3, 5.5f}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const auto [row, column, cellY] = expected[i];
        const auto request = qel::tarnel1::SwitchRequest(row, column);
        EXPECT_EQ(steps[i].first, Bytes(request.begin(), request.end()));
        // Positions are in metres with 7.5 mm cells: column 2 gives (2 + 0.5) × 0.0075 = 0.01875.
        EXPECT_FLOAT_EQ(steps[i].second[0], (column + 0.5f) * 0.0075f);
        EXPECT_FLOAT_EQ(steps[i].second[1], cellY * 0.0075f);
    }
    const auto* state = dynamic_cast<const qel::TarnelV1State*>(adapter.GetState());
    ASSERT_NE(state, nullptr);
    // Both passes count toward the total: 3 + 2 = 5.
    EXPECT_EQ(state->GetDone(), 5);
}

TEST_F(TarnelV1Test, RefusedSwitchIsThrown)
{
    qel::TarnelV1 adapter(0, fake_.Factory());
    ASSERT_TRUE(adapter.Open());
    qel::TarnelV1Parameters parameters;
    parameters.SetCellEnabled(0, 0, true);
    adapter.SetState(parameters.CreateState().get());
    fake_.State().refusesSwitch = true;
    try {
        adapter.NextScanPosition();
        ADD_FAILURE() << "no exception";
    } catch (const qel::Error& error) {
        EXPECT_NE(std::string(error.what()).find(
                      "There was a problem switching cells, please check the adapter to scanner connection"),
                  std::string::npos);
    }
}

TEST(TarnelV1Usb, NoAdapterAttached)
{
    sondrake::test::LogCapture log;
    // Without a factory the adapter uses the real USB stack.
    qel::TarnelV1 adapter(0);
    try {
        adapter.Open();
        ADD_FAILURE() << "no exception";
    } catch (const qel::Error& error) {
        // "not attached", or no USB access at all in a sandbox.
        EXPECT_TRUE(std::string(error.what()).find("The Quadrel adapter 0 did not open: ") != std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(adapter.IsConnected());
    // A failed open throws without logging anything.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{});
}

} // namespace
