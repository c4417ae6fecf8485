#pragma once

// A robot arm behind the panel's arm seam (qel::IArmControl) that answers
// from a script and records every call. The script lives apart from the arm
// (a shared ArmScript), so that a test still reads what happened after the
// controls let go of the arm and destroyed it.

#include "UIModel/Scanner/ArmControl.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sondrake::test {

// Thrown for a scripted failure that is no std::exception.
struct NotAStdException {};

struct ArmScript {
    using Model = qel::IArmControl::Model;

    explicit ArmScript(Model armModel) : model(armModel) {}

    // A call that fails: with a std::runtime_error of the text, or with an
    // exception that is no std::exception when standard is false.
    struct Failure {
        std::string text;
        bool standard = true;
    };
    void Fail(const std::string& call, std::string text) { failures[call] = {std::move(text), true}; }
    void FailOddly(const std::string& call) { failures[call] = {{}, false}; }
    void Succeed(const std::string& call) { failures.erase(call); }

    Model model;
    std::vector<std::string> calls;
    std::map<std::string, Failure> failures;
    // ReadError's answer, and what it becomes after ClearErrors.
    std::optional<std::string> error;
    std::optional<std::string> errorAfterClear;
    bool homed = false;
    bool connected = true;
    bool railEnabled = false;
    float railPosition = 0.0f;
    qel::Vector<float, 3> pose{};
    qel::Vector<float, 3> position{};
    bool destroyed = false;
};

class ScriptedArm final : public qel::IArmControl {
public:
    explicit ScriptedArm(std::shared_ptr<ArmScript> script) : script_(std::move(script)) {}
    ~ScriptedArm() override { script_->destroyed = true; }

    // A held arm for the controls and the script that drives it.
    static std::pair<std::unique_ptr<qel::IArmControl>, std::shared_ptr<ArmScript>> Make(Model model)
    {
        auto script = std::make_shared<ArmScript>(model);
        return {std::make_unique<ScriptedArm>(script), script};
    }

    Model GetModel() const noexcept override { return script_->model; }
    bool IsConnected() override
    {
        Call("IsConnected");
        return script_->connected;
    }

    void Home() override
    {
        Call("Home");
        script_->homed = true;
    }
    bool IsHomed() override
    {
        Call("IsHomed");
        return script_->homed;
    }
    void ForgetHome() override
    {
        Call("ForgetHome");
        script_->homed = false;
    }
    void AlignProbe() override { Call("AlignProbe"); }
    void MoveToPackPose() override { Call("MoveToPackPose"); }
    void Disable() override { Call("Disable"); }
    void Enable() override
    {
        Call("Enable");
        script_->homed = true; // it moves to cell 0,0
    }

    std::optional<std::string> ReadError() override
    {
        Call("ReadError");
        return script_->error;
    }
    void ClearErrors() override
    {
        Call("ClearErrors");
        script_->error = script_->errorAfterClear;
    }

    void StartJog(int direction) override { Call(fmt::format("StartJog({})", direction), "StartJog"); }
    void StopJog() override { Call("StopJog"); }
    void MoveRelative(const std::array<double, 6>& offsets, double stepMm) override
    {
        Call(fmt::format("MoveRelative({}; {})", fmt::join(offsets, ","), stepMm), "MoveRelative");
    }

    bool IsRailEnabled() override
    {
        Call("IsRailEnabled");
        return script_->railEnabled;
    }
    void SetRailEnabled(bool enabled) override
    {
        Call(fmt::format("SetRailEnabled({})", enabled), "SetRailEnabled");
        script_->railEnabled = enabled;
    }
    float GetRailPosition() override
    {
        Call("GetRailPosition");
        return script_->railPosition;
    }
    qel::Vector<float, 3> GetPose() override
    {
        Call("GetPose");
        return script_->pose;
    }
    void MoveWithRail(const std::array<float, 4>& target) override
    {
        Call(fmt::format("MoveWithRail({})", fmt::join(target, ",")), "MoveWithRail");
    }

    qel::Vector<float, 3> GetPosition() override
    {
        Call("GetPosition");
        return script_->position;
    }

private:
    // Records the call, then fails it when the script says so (looked up by
    // the operation's name).
    void Call(const std::string& call, const std::string& name = {})
    {
        script_->calls.push_back(call);
        const auto found = script_->failures.find(name.empty() ? call : name);
        if (found == script_->failures.end())
            return;
        if (!found->second.standard)
            throw NotAStdException{};
        throw std::runtime_error(found->second.text);
    }

    std::shared_ptr<ArmScript> script_;
};

} // namespace sondrake::test
