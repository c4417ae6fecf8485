#pragma once

// Steering the fake Signal Hound libraries from a test: FakeBB for the BB60
// library (target fake_bb_api, libbb_api.so, controls FakeBB_*), FakeSA for
// the SA44/SA124 library (fake_sa_api, libsa_api.so, controls FakeSA_*). Both
// fakes share one source shape; what is said of bb* calls below holds for the
// sa* calls alike, with these differences for the SA fake: no open status
// -1 but -3, no overload, a vanished unit answers -5, and the sweep call
// "saGetSweep_32f(h,min?,max?)" always fills the whole sweep.
//
// What the fake does, beyond the vendor's contracts:
// - Units added with AddUnit are listed and open by serial (or the first by
//   bbOpenDevice); with none, the open calls answer -1.
// - bbInitiate takes the configured range; bbQueryTraceInfo reports
//   span / (RBW / 2) + 1 points (or the length SetTraceLength forces).
// - bbFetchTrace_32f fills the maximum buffer with a noise floor near
//   -95 dBm and a -30 dBm carrier at the centre; a reference level below
//   -30 dBm overloads the input (status 2).
// - PushStatus queues statuses for one function by name: each call takes the
//   next one and answers it instead of its own (an open with a queued
//   non-negative status still opens; a fetch with a queued non-zero status
//   fills nothing).
// - UnplugAfterFetches: after that many good fetches the unit is gone: later
//   fetches answer -8, the list no longer holds it, opening it finds nothing.
// Call log lines, numbers as %.10g: "bbOpenDevice()",
// "bbOpenDeviceBySerialNumber(serial)", "bbConfigureCenterSpan(h,center,span)",
// "bbFetchTrace_32f(h,length,min?,max?)" with 0/1 for null/buffer, and so on
// with every argument the driver passes (out-pointers left out).

#include "fakes/VendorFake.hpp"

#include <sstream>
#include <string>
#include <vector>

namespace sondrake::test {

class FakeSignalHound {
public:
    FakeSignalHound(const char* file, const char* prefix) : fake_(file), prefix_(prefix) { Reset(); }

    void Reset() { fake_.Get<void (*)()>(Name("Reset"))(); }
    void AddUnit(int serial, int type) { fake_.Get<void (*)(int, int)>(Name("AddUnit"))(serial, type); }
    // The list the library reports, zeros and count as given.
    void SetReportedList(const std::vector<int>& serials, int count)
    {
        fake_.Get<void (*)(const int*, int, int)>(Name("SetReportedList"))(
            serials.data(), static_cast<int>(serials.size()), count);
    }
    void PushStatus(const char* call, int status)
    {
        fake_.Get<void (*)(const char*, int)>(Name("PushStatus"))(call, status);
    }
    void SetDiagnostics(float temperature, float voltage, float current)
    {
        fake_.Get<void (*)(float, float, float)>(Name("SetDiagnostics"))(temperature, voltage, current);
    }
    void SetTraceLength(int length) { fake_.Get<void (*)(int)>(Name("SetTraceLength"))(length); }
    void UnplugAfterFetches(int serial, int fetches)
    {
        fake_.Get<void (*)(int, int)>(Name("UnplugAfterFetches"))(serial, fetches);
    }
    int OpenHandles() const { return fake_.Get<int (*)()>(Name("OpenHandles"))(); }

    std::vector<std::string> CallLog() const
    {
        const auto get = fake_.Get<int (*)(char*, int)>(Name("CallLog"));
        std::string text(static_cast<std::size_t>(get(nullptr, 0)) + 1, '\0');
        get(text.data(), static_cast<int>(text.size()));
        text.resize(text.size() - 1);
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    std::string Name(const char* control) const { return prefix_ + control; }

    VendorFake fake_;
    std::string prefix_;
};

class FakeBB final : public FakeSignalHound {
public:
    FakeBB() : FakeSignalHound("libbb_api.so", "FakeBB_") {}
};

class FakeSA final : public FakeSignalHound {
public:
    FakeSA() : FakeSignalHound("libsa_api.so", "FakeSA_") {}
};

} // namespace sondrake::test
