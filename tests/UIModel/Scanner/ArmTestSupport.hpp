#pragma once

// The user and the panel as the arm commands see them, recorded: the boxes
// shown (answered from a queue, OK when it is empty), the column questions,
// and what the commands changed on the panel.

#include "UIModel/Scanner/ArmCommands.hpp"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace sondrake::test {

class RecordingPrompts final : public qel::IArmPrompts {
public:
    bool Show(const qel::ArmBox& box) override
    {
        boxes.push_back(box);
        if (during)
            during(box);
        if (answers.empty())
            return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    long AskNumber(const qel::ArmNumberQuestion& question) override
    {
        questions.push_back(question);
        return number;
    }

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const qel::ArmBox& box : boxes)
            texts.push_back(box.text);
        return texts;
    }

    std::vector<qel::ArmBox> boxes;
    std::deque<bool> answers;
    std::vector<qel::ArmNumberQuestion> questions;
    long number = -1;
    // Runs while a box is open (the panel's timer ticks in its modal loop).
    std::function<void(const qel::ArmBox&)> during;
};

class RecordingHost final : public qel::IArmPanelHost {
public:
    void RepaintCanvas() override
    {
        ++repaints;
        if (onRepaint)
            onRepaint();
    }
    void SetHeight(int millimetres) override { heights.push_back(millimetres); }
    void SlidingRailChanged() override { ++railChanges; }
    void DropArm() override
    {
        ++drops;
        if (onDrop)
            onDrop();
    }

    int repaints = 0;
    std::vector<int> heights;
    int railChanges = 0;
    int drops = 0;
    std::function<void()> onDrop;
    std::function<void()> onRepaint;
};

} // namespace sondrake::test
