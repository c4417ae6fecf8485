#pragma once

// Steering the fake Tektronix RSA library (target fake_rsa_api,
// libRSA_API.so) from a test.
//
// What the fake does, beyond the vendor's contracts:
// - Devices added with AddDevice are found by DEVICE_Search (its count can
//   be forced beyond the 20 it fills) and connect by id; one at a time.
// - Every call but the search needs a connected, present instrument (101
//   otherwise, 301 once it vanished); PushStatus queues statuses for a
//   function by name, answered instead of its own.
// - SPECTRUM_SetSettings refuses (200) what lies outside the limits, which
//   SetLimits replaces; AcquireTrace needs the spectrum measurement enabled.
// - A trace is ready after SetPollsBeforeReady polls (2 by default, -1
//   never); GetTrace delivers the configured length less SetShortBy points:
//   a noise floor near -95 dBm and a -30 dBm carrier in the middle bin.
// - UnplugAfterTraces: after that many traces the instrument is gone.
// - Texts fill their fields and are terminated only when shorter.
// Call log lines, numbers as %.10g, booleans 0/1:
//   "CONFIG_SetCenterFreq(60000000)", "SPECTRUM_SetSettings(span,rbw,
//   enableVbw,vbw,length,window,unit)", "SPECTRUM_WaitForTraceReady(0)",
//   "SPECTRUM_GetTrace(trace,maxPoints)" and so on.

#include "SDX/Device/Analyzer/Tektronix/RSAApi.hpp"
#include "fakes/VendorFake.hpp"

#include <sstream>
#include <string>
#include <vector>

namespace sondrake::test {

class FakeRsa final {
public:
    FakeRsa() : fake_("libRSA_API.so") { Reset(); }

    void Reset() { fake_.Get<void (*)()>("FakeRSA_Reset")(); }
    void AddDevice(int id, const std::string& serial, const std::string& type, const std::string& nomenclature)
    {
        fake_.Get<void (*)(int, const char*, const char*, const char*)>("FakeRSA_AddDevice")(
            id, serial.c_str(), type.c_str(), nomenclature.c_str());
    }
    void SetReportedCount(int count) { fake_.Get<void (*)(int)>("FakeRSA_SetReportedCount")(count); }
    void PushStatus(const char* call, int status)
    {
        fake_.Get<void (*)(const char*, int)>("FakeRSA_PushStatus")(call, status);
    }
    void SetLimits(const qel::rsa::SpectrumLimits& limits)
    {
        fake_.Get<void (*)(const qel::rsa::SpectrumLimits*)>("FakeRSA_SetLimits")(&limits);
    }
    void SetPollsBeforeReady(int polls) { fake_.Get<void (*)(int)>("FakeRSA_SetPollsBeforeReady")(polls); }
    void SetShortBy(int points) { fake_.Get<void (*)(int)>("FakeRSA_SetShortBy")(points); }
    void UnplugAfterTraces(int traces) { fake_.Get<void (*)(int)>("FakeRSA_UnplugAfterTraces")(traces); }
    bool IsConnected() const { return fake_.Get<int (*)()>("FakeRSA_IsConnected")() != 0; }

    std::vector<std::string> CallLog() const
    {
        const auto get = fake_.Get<int (*)(char*, int)>("FakeRSA_CallLog");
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
    VendorFake fake_;
};

} // namespace sondrake::test
