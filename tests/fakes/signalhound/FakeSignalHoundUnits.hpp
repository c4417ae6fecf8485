#pragma once

// The simulated units behind both fake Signal Hound libraries (BB60 and
// SA44/SA124): the two libraries list, open, configure and sweep their units
// alike and differ in names, status numbers and a few extras, which each
// fake keeps to itself. Every member expects the caller to hold `mutex`.

#include "../FakeCallScript.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace sondrake::fake {

// The library's numbers for the failures the model reports.
struct SignalHoundStatuses {
    int deviceNotFound;
    int deviceNotOpen;
    int disconnected;
    int notConfigured;
};

class SignalHoundUnits {
public:
    explicit SignalHoundUnits(SignalHoundStatuses statuses) : statuses_(statuses) {}

    struct Unit {
        int serial = 0;
        int type = 0;
        bool present = true;
        int fetchesLeft = -1; // good fetches before it vanishes; -1 never
    };

    struct Session {
        std::size_t unit = 0;
        double center = 0.0, span = 0.0, rbw = 0.0, vbw = 0.0, referenceLevel = 0.0;
        bool initiated = false;
        int traceLength = 0;
    };

    std::mutex mutex;
    CallScript calls;

    Session* Find(int handle)
    {
        auto found = sessions_.find(handle);
        return found == sessions_.end() ? nullptr : &found->second;
    }

    // 0 when `handle` is open, else the library's "not open".
    int Check(int handle) { return Find(handle) != nullptr ? 0 : statuses_.deviceNotOpen; }

    // The list as the library reports it: the present units' serial numbers
    // (at most 8), or the list a test forced.
    int SerialList(int* serials, int* count) const
    {
        if (listForced_) {
            for (std::size_t i = 0; i < forcedList_.size(); ++i)
                serials[i] = forcedList_[i];
            *count = forcedCount_;
            return 0;
        }
        int n = 0;
        for (const Unit& unit : units_)
            if (unit.present && n < 8)
                serials[n++] = unit.serial;
        *count = n;
        return 0;
    }

    // Opens the first present unit (`any`) or the one with `serial`; a queued
    // failure of `call` comes first, a queued warning is returned on success.
    int Open(const char* call, int* handle, int serial, bool any)
    {
        int queued = 0;
        const bool hasQueued = calls.Queued(call, queued);
        if (hasQueued && queued < 0)
            return queued;
        for (std::size_t i = 0; i < units_.size(); ++i) {
            const Unit& unit = units_[i];
            if (!unit.present || (!any && unit.serial != serial))
                continue;
            *handle = nextHandle_++;
            sessions_[*handle] = Session{.unit = i};
            return hasQueued ? queued : 0;
        }
        return statuses_.deviceNotFound;
    }

    int Close(int handle) { return sessions_.erase(handle) != 0 ? 0 : statuses_.deviceNotOpen; }

    int DeviceType(int handle, int* type)
    {
        const Session* session = Find(handle);
        if (session == nullptr)
            return statuses_.deviceNotOpen;
        *type = units_[session->unit].type;
        return 0;
    }

    int CenterSpan(int handle, double center, double span)
    {
        Session* session = Find(handle);
        if (session == nullptr)
            return statuses_.deviceNotOpen;
        session->center = center;
        session->span = span;
        return 0;
    }

    int ReferenceLevel(int handle, double referenceLevel)
    {
        Session* session = Find(handle);
        if (session == nullptr)
            return statuses_.deviceNotOpen;
        session->referenceLevel = referenceLevel;
        return 0;
    }

    int Bandwidths(int handle, double rbw, double vbw)
    {
        Session* session = Find(handle);
        if (session == nullptr)
            return statuses_.deviceNotOpen;
        session->rbw = rbw;
        session->vbw = vbw;
        return 0;
    }

    // Starts sweeping: one point per half RBW over the span (or the forced
    // length).
    int Initiate(const char* call, int handle)
    {
        int queued = 0;
        if (calls.Queued(call, queued))
            return queued;
        Session* session = Find(handle);
        if (session == nullptr)
            return statuses_.deviceNotOpen;
        if (session->rbw <= 0.0 || session->span <= 0.0)
            return statuses_.notConfigured;
        session->initiated = true;
        session->traceLength = lengthForced_
                                   ? forcedLength_
                                   : static_cast<int>(std::min(session->span / (session->rbw / 2.0), 1e6)) + 1;
        return 0;
    }

    int TraceInfo(const char* call, int handle, int* length, double* start, double* binSize)
    {
        int queued = 0;
        if (calls.Queued(call, queued))
            return queued;
        const Session* session = Find(handle);
        if (session == nullptr)
            return statuses_.deviceNotOpen;
        if (!session->initiated)
            return statuses_.notConfigured;
        *length = session->traceLength;
        *binSize = session->traceLength > 1 ? session->span / (session->traceLength - 1) : 0.0;
        *start = session->center - session->span / 2.0;
        return 0;
    }

    // One sweep of `handle` into at most `room` points (-1: the whole trace):
    // noise with one peak of -30 dBm in the middle. `adcOverflow`, when not
    // 0, is answered for a reference level below -30 dBm. A unit set to
    // vanish does so here.
    int Sweep(const char* call, int handle, int room, float* minimum, float* maximum, int adcOverflow)
    {
        Session* session = Find(handle);
        if (session == nullptr)
            return statuses_.deviceNotOpen;
        Unit& unit = units_[session->unit];
        if (!unit.present)
            return statuses_.disconnected;
        if (unit.fetchesLeft == 0) {
            unit.present = false;
            return statuses_.disconnected;
        }
        int queued = 0;
        if (calls.Queued(call, queued) && queued != 0)
            return queued;
        if (!session->initiated)
            return statuses_.notConfigured;
        if (adcOverflow != 0 && session->referenceLevel < -30.0)
            return adcOverflow;
        const int count = room < 0 ? session->traceLength : std::min(room, session->traceLength);
        for (int i = 0; i < count; ++i) {
            const float noise = -95.0f + 0.5f * static_cast<float>((i * 37) % 7) - 1.5f;
            const float level = (i == session->traceLength / 2) ? -30.0f : noise;
            if (maximum != nullptr)
                maximum[i] = level;
            if (minimum != nullptr)
                minimum[i] = level - 3.0f;
        }
        if (unit.fetchesLeft > 0)
            --unit.fetchesLeft;
        return 0;
    }

    // ---- Controls

    void Reset()
    {
        units_.clear();
        listForced_ = false;
        forcedList_.clear();
        calls.Clear();
        lengthForced_ = false;
        sessions_.clear();
        nextHandle_ = 0;
    }

    void AddUnit(int serial, int type) { units_.push_back(Unit{.serial = serial, .type = type}); }

    void SetReportedList(const int* serials, int size, int count)
    {
        listForced_ = true;
        forcedList_.assign(serials, serials + std::min(size, 8));
        forcedCount_ = count;
    }

    void SetTraceLength(int length)
    {
        lengthForced_ = true;
        forcedLength_ = length;
    }

    void UnplugAfterFetches(int serial, int fetches)
    {
        for (Unit& unit : units_)
            if (unit.serial == serial)
                unit.fetchesLeft = fetches;
    }

    int OpenHandles() const { return static_cast<int>(sessions_.size()); }

private:
    SignalHoundStatuses statuses_;
    std::vector<Unit> units_;
    bool listForced_ = false;
    std::vector<int> forcedList_;
    int forcedCount_ = 0;
    bool lengthForced_ = false;
    int forcedLength_ = 0;
    std::map<int, Session> sessions_;
    int nextHandle_ = 0;
};

} // namespace sondrake::fake
