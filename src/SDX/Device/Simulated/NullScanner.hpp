#pragma once

#include "SDX/Base/Vector.hpp"
#include "SDX/Device/Scanner/CellWalk.hpp"
#include "SDX/Device/Scanner/Scanner.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace qel {

// The simulated positioner: lets the whole scan road run without hardware.
// It walks its own cursor (999 random positions over a 315 x 217.5 mm area)
// or imitates the visiting order of a real positioner's cursor, so that a
// scan node set up for any grid scanner can run against it.
//
// Every Open of a simulated scanner makes it the "last opened" one and flips
// the process-wide hot-spot switch; the simulated analyzer reads both to add
// a hot spot near (45 mm, 45 mm) (see NullAnalyzer.hpp). The registration's
// probe is an Open too, so consecutive scans alternate with and without it.

// Settings of the simulated positioner ("NullSP"): no fields, empty body.
class NullScannerParameters final : public ScannerParameters {
public:
    NullScannerParameters() = default;

    std::unique_ptr<NullScannerParameters> Clone() const { return std::unique_ptr<NullScannerParameters>(CloneRaw()); }

    const std::string& GetTypeTag() const override;
    std::unique_ptr<ScannerState> CreateState() const override;

protected:
    NullScannerParameters(const NullScannerParameters&) = default;
    NullScannerParameters* CloneRaw() const override { return new NullScannerParameters(*this); }
};

// The simulated cursor ("NullSS", empty body): a position counter and a
// random engine with its default seed, so every fresh cursor gives the same
// sequence. Reset does not restart it.
class NullScannerState final : public ScannerState {
public:
    static constexpr int kPositions = 999;

    NullScannerState() = default;

    const std::string& GetTypeTag() const override;
    // Always answers 1, whatever the counter: the simulated cursor reports
    // no share of its walk (a task driving it shows full progress).
    bool GetProgress(float& progress) const override;

    // The next random position (x, y, 0) in metres; empty once the 999
    // positions have been given.
    std::optional<Vector<float, 3>> Next();
    int GetCounter() const noexcept { return counter_; }

protected:
    NullScannerState(const NullScannerState&) = default;
    NullScannerState* CloneRaw() const override { return new NullScannerState(*this); }

private:
    int counter_ = 0;
    std::mt19937 engine_;
    std::uniform_real_distribution<float> uniform_{0.0f, 1.0f};
};

class NullScanner final : public Scanner, public OpensWithReason {
public:
    explicit NullScanner(int index);
    ~NullScanner() override;

    OpenResult TryOpen() override;
    void Close() override {}
    bool IsConnected() override { return true; }
    void QueryInfo() override;

    ScanStatus NextScanPosition() override;
    Vector<float, 3> GetPosition() override;
    const ScannerState* GetState() const override { return state_.get(); }
    ScannerState* GetState() override { return state_.get(); }
    void SetState(const ScannerState* state) override;
    PositionerFamily GetPositionerFamily() const noexcept override { return PositionerFamily::NullScanner; }

private:
    ScanStatus SetPosition(float x, float y);
    ScanStatus NextMagicianPosition();

    int index_;
    std::unique_ptr<ScannerState> state_;
    // Guarded by the process-wide mutex of the simulated bench, which
    // mirrors the position of the last opened scanner for the analyzer.
    Vector<float, 3> position_{};
    // The Dobot Magician imitation walks its own order over the cursor's
    // grid; it restarts whenever the cursor has nothing done.
    CellWalk magicianWalk_;
};

// The state the simulated analyzer reads: whether the hot spot is on and
// where the last opened simulated scanner stands (empty when there is none).
bool IsSimulatedHotSpotOn() noexcept;
std::optional<Vector<float, 3>> GetSimulatedScannerPosition();

} // namespace qel
