/*
 * Simulates a positioner so scans run without hardware. Its cursor is a copy of whatever
 * ScannerState it is given. NextScanPosition picks a walk by the cursor's dynamic type: the random
 * NullScannerState, the Tarnel and Dobot grid cursors, or the fixed live-tracking spot, turning
 * the cursor's cell into metres. Every position goes through SetPosition, which also copies it to
 * the process-wide bench when this scanner was the last one opened. The simulated analyzer reads
 * the bench through the two free functions at the end.
 */
#include "SDX/Device/Simulated/NullScanner.hpp"

#include "SDX/Device/Scanner/CellScan.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/LiveTracking/LiveTrackingParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"

#include <fmt/format.h>

#include <mutex>

namespace qel {

namespace {

// Width and height of the area the simulated cursor covers, in metres.
constexpr float kSimulatedWidth = 0.315f;
constexpr float kSimulatedHeight = 0.2175f;

// The Magician imitation's walk: whole cells around the arm's base, columns
// -45..45 and rows -15..29, row after row, each from the left.
constexpr CellWalk::Layout kMagicianImitation{.FirstColumn = -45, .Columns = 91, .FirstRow = -15, .Rows = 45};

// Process-wide: which simulated scanner was opened last, where it stands and
// whether the hot spot is on. The loader's probe opens scanners on its own
// threads while a task moves one, so all of it is read and written under one
// mutex. A scanner that is destroyed stops being the last opened one.
struct SimulatedBench {
    std::mutex mutex;
    const NullScanner* lastOpened = nullptr;
    Vector<float, 3> position{};
    bool hotSpot = false;
};

// Built on the first call; concurrent first calls still see a single construction.
SimulatedBench& Bench()
{
    static SimulatedBench bench;
    return bench;
}

} // namespace

// ---- Parameters and cursor ---------------------------------------------------

const std::string& NullScannerParameters::GetTypeTag() const
{
    static const std::string tag = "NullSP";
    return tag;
}

std::unique_ptr<ScannerState> NullScannerParameters::CreateState() const
{
    return std::make_unique<NullScannerState>();
}

const std::string& NullScannerState::GetTypeTag() const
{
    static const std::string tag = "NullSS";
    return tag;
}

bool NullScannerState::GetProgress(float& progress) const
{
    progress = 1.0f;
    return true;
}

std::optional<Vector<float, 3>> NullScannerState::Next()
{
    // Example: after 999 calls the counter equals kPositions, and every later call is empty.
    if (counter_ >= kPositions)
        return std::nullopt;
    ++counter_;
    const float u1 = uniform_(engine_);
    const float u2 = uniform_(engine_);
    // The first draw becomes y and the second x; swapping them changes every sequence a fresh
    // cursor gives.
    return Vector<float, 3>{{u2 * kSimulatedWidth, u1 * kSimulatedHeight, 0.0f}};
}

// ---- Scanner -------------------------------------------------------------------

NullScanner::NullScanner(int index) : index_(index), magicianWalk_(kMagicianImitation) {}

NullScanner::~NullScanner()
{
    SimulatedBench& bench = Bench();
    std::lock_guard lock(bench.mutex);
    // Clears the pointer so the analyzer stops reporting a position for a scanner that no longer
    // exists.
    if (bench.lastOpened == this)
        bench.lastOpened = nullptr;
}

OpenResult NullScanner::TryOpen()
{
    SimulatedBench& bench = Bench();
    std::lock_guard lock(bench.mutex);
    bench.lastOpened = this;
    bench.position = position_;
    // Toggles on every open: the first open turns the hot spot on, the second turns it off, and so
    // on.
    bench.hotSpot = !bench.hotSpot;
    return {};
}

void NullScanner::QueryInfo()
{
    name_ = "NullScanner";
    manufacturer_ = "R.A.V. Ivevuriduvuz";
    serial_ = fmt::format("nullsc{}", index_);
}

void NullScanner::SetState(const ScannerState* state)
{
    // A null state leaves no cursor; NextScanPosition then matches no type and answers Finished.
    state_ = state ? state->Clone() : nullptr;
    // Any new cursor starts the Magician imitation over.
    magicianWalk_.Restart();
}

Vector<float, 3> NullScanner::GetPosition()
{
    SimulatedBench& bench = Bench();
    std::lock_guard lock(bench.mutex);
    // Read under the bench mutex because SetPosition writes it under that mutex.
    return position_;
}

ScanStatus NullScanner::SetPosition(float x, float y)
{
    SimulatedBench& bench = Bench();
    std::lock_guard lock(bench.mutex);
    position_ = Vector<float, 3>{{x, y, 0.0f}};
    // Only the last opened scanner is mirrored; others move without changing what the analyzer
    // sees.
    if (bench.lastOpened == this)
        bench.position = position_;
    return ScanStatus::Measure;
}

ScanStatus NullScanner::NextMagicianPosition()
{
    // Only reached after NextScanPosition's dynamic_cast matched this type, so the static cast
    // sees a DobotMagicianState.
    auto& state = static_cast<DobotMagicianState&>(*state_);
    // A fresh or reset cursor: the walk starts over.
    if (state.GetDone() == 0)
        magicianWalk_.Restart();
    const DobotMagicianParameters& parameters = state.GetParameters();
    // Cells whose value is kCellOff are skipped; the order of the others is the row-by-row layout
    // of kMagicianImitation.
    const bool found = magicianWalk_.Next([&parameters](std::int32_t column, std::int32_t row) {
        return parameters.GetCellAt(column, row) != kCellOff;
    });
    if (!found) {
        // Restarting on finish lets a later scan with the same cursor walk again from the first
        // cell.
        magicianWalk_.Restart();
        return ScanStatus::Finished;
    }
    state.AddDone();
    // Cell centres: column 2 gives x = 2.5 times kCellSize.
    return SetPosition((static_cast<float>(magicianWalk_.GetColumn()) + 0.5f) * kCellSize,
                       (static_cast<float>(magicianWalk_.GetRow()) + 0.5f) * kCellSize);
}

ScanStatus NullScanner::NextScanPosition()
{
    ScannerState* const cursor = state_.get();
    if (auto* simulated = dynamic_cast<NullScannerState*>(cursor)) {
        const auto next = simulated->Next();
        if (!next)
            return ScanStatus::Finished;
        return SetPosition(next->x(), next->y());
    }
    if (auto* v2 = dynamic_cast<TarnelV2State*>(cursor)) {
        // Advance is given false, the value TarnelV2 passes for a unit without probe switch.
        if (!v2->Advance(false))
            return ScanStatus::Finished;
        const std::int32_t d = v2->GetParameters().GetSubdivisions();
        const auto sub = v2->GetSubPosition();
        v2->AddDone();
        const float fd = static_cast<float>(d);
        // sub counts sub-positions row by row. With d = 3, sub = 5 is sub-column 2 and sub-row 1,
        // so x = (column + 2.5 / 3) and y = (row + 1.5 / 3) times kCellSize.
        return SetPosition((static_cast<float>(sub % d) + 0.5f) / fd * kCellSize + static_cast<float>(v2->GetColumn()) * kCellSize,
                           (static_cast<float>(sub / d) + 0.5f) / fd * kCellSize + static_cast<float>(v2->GetRow()) * kCellSize);
    }
    if (auto* v1 = dynamic_cast<TarnelV1State*>(cursor)) {
        if (!v1->Advance())
            return ScanStatus::Finished;
        v1->AddDone();
        return SetPosition((static_cast<float>(v1->GetColumn()) + 0.5f) * kCellSize,
                           (static_cast<float>(v1->GetRow()) + 0.5f) * kCellSize);
    }
    // Handled apart because the Magician imitation keeps its own visiting order in magicianWalk_.
    if (dynamic_cast<DobotMagicianState*>(cursor))
        return NextMagicianPosition();
    // The live-tracking cursor stands still at (0.5, 0.5, 0) m.
    if (dynamic_cast<LiveTrackingState*>(cursor))
        return SetPosition(0.5f, 0.5f);
    if (auto* e6 = dynamic_cast<DobotMagicianE6State*>(cursor)) {
        if (!e6->Advance()) {
            // The second pass runs only for interleaved parameters and only once, and no task
            // event is raised before it.
            if (e6->IsSecondPass() || !e6->GetParameters().GetInterleaved())
                return ScanStatus::Finished;
            e6->BeginSecondPass();
            if (!e6->Advance())
                return ScanStatus::Finished;
        }
        e6->AddDone();
        const std::int32_t d = e6->GetParameters().GetSubdivisions();
        const float fd = static_cast<float>(d);
        // Column and row count sub-cells, shifted by 60 cells in x and 40 in y. Example: d = 2 and
        // column 121 give (1 + 0.5) / 2 = 0.75 times kCellSize.
        return SetPosition((static_cast<float>(e6->GetColumn() - 60 * d) + 0.5f) / fd * kCellSize,
                           (static_cast<float>(e6->GetRow() - 40 * d) + 0.5f) / fd * kCellSize);
    }
    // Any other cursor type yields no position.
    return ScanStatus::Finished;
}

bool IsSimulatedHotSpotOn() noexcept
{
    SimulatedBench& bench = Bench();
    std::lock_guard lock(bench.mutex);
    return bench.hotSpot;
}

std::optional<Vector<float, 3>> GetSimulatedScannerPosition()
{
    SimulatedBench& bench = Bench();
    std::lock_guard lock(bench.mutex);
    // Empty before any Open, or after the last opened scanner was destroyed.
    if (!bench.lastOpened)
        return std::nullopt;
    return bench.position;
}

namespace {
const SerializableRegistration<NullScannerParameters> registerNullScannerParameters;
const SerializableRegistration<NullScannerState> registerNullScannerState;
} // namespace

} // namespace qel
