#pragma once

#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Plot/Entity.hpp"

#include <memory>
#include <vector>

namespace sondrake::test {

// What a probe heard, kept outside it so that it can be read after the
// window deleted the probe.
struct ProbeLog {
    int draws = 0;
    std::vector<qel::Vector<float, 2>> moves;
    std::vector<int> downs;
    std::vector<int> ups;
    std::vector<qel::Vector<float, 2>> wheels;
    qel::Vector<float, 2> size{{-1.0f, -1.0f}};
    bool deleted = false;
};

// An element that records every call and fills its rectangle with one
// colour, so that pictures show where the layout put it.
class ProbeEntity final : public qel::IEntity {
public:
    ProbeEntity(std::shared_ptr<ProbeLog> log, qel::Vector<float, 4> colour)
        : log_(std::move(log))
        , colour_(colour)
    {
    }
    ~ProbeEntity() override { log_->deleted = true; }

    void Draw() override
    {
        ++log_->draws;
        qel::Graphics::SetColor(colour_);
        qel::Graphics::DrawRectangle({{0.0f, 0.0f}}, size_);
    }
    void OnMouseDown(int button) override { log_->downs.push_back(button); }
    void OnMouseMove(qel::Vector<float, 2> position) override { log_->moves.push_back(position); }
    void OnMouseUp(int button) override { log_->ups.push_back(button); }
    void OnMouseWheel(qel::Vector<float, 2> delta) override { log_->wheels.push_back(delta); }
    qel::Vector<float, 2> GetPosition() const override { return position_; }
    qel::Vector<float, 2> GetSize() const override { return size_; }
    void SetPosition(qel::Vector<float, 2> position) override { position_ = position; }
    void SetSize(qel::Vector<float, 2> size) override
    {
        size_ = size;
        log_->size = size;
    }

private:
    std::shared_ptr<ProbeLog> log_;
    qel::Vector<float, 4> colour_;
    qel::Vector<float, 2> position_;
    qel::Vector<float, 2> size_;
};

} // namespace sondrake::test
