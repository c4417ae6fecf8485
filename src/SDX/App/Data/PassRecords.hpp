#pragma once

#include "SDX/App/Data/ScanData.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace qel {

// The per-position records of spatial and combined data, with the pass
// cursor, the box around the positions and the reader/writer lock that
// guards all three.
//
// The cursor names the record the next measurement writes: a pass appends
// records; after MarkReset the next pass writes over them from record 0 in
// visiting order and appends beyond the end of the list. Records are
// immutable once stored (a new pass stores new record objects), so readers
// may keep and read the records they were handed after the lock is gone.
//
// The members are public for the owning class, which takes Lock around
// whatever it does with them; the operations below take it themselves.
template <typename Measurement>
struct PassRecords {
    using Record = std::shared_ptr<const Measurement>;

    mutable std::shared_mutex Lock;
    std::vector<Record> Records;
    ScanBox Box;
    std::size_t Cursor = 0; // never beyond the records

    // The record at the cursor, or null when the next one is appended.
    // Caller holds Lock.
    const Measurement* AtCursor() const noexcept
    {
        return Cursor < Records.size() ? Records[Cursor].get() : nullptr;
    }

    // Stores record at the cursor (or appends it) and advances the cursor.
    // Caller holds Lock exclusively.
    void Put(Record record)
    {
        if (Cursor < Records.size())
            Records[Cursor] = std::move(record);
        else
            Records.push_back(std::move(record));
        ++Cursor;
    }

    // Replaces everything with what a body held; a cursor beyond the
    // records (a damaged or foreign body) is clamped to their end, so the
    // next pass neither skips positions nor makes readers wrap past the end.
    void Assign(const ScanBox& box, std::vector<Record> records, std::uint64_t cursor)
    {
        std::unique_lock lock(Lock);
        Box = box;
        Cursor = static_cast<std::size_t>(std::min<std::uint64_t>(cursor, records.size()));
        Records = std::move(records);
    }

    // What Clone carries: the records (shared), the box and the cursor.
    void CopyTo(PassRecords& clone) const
    {
        std::shared_lock lock(Lock);
        clone.Records = Records;
        clone.Box = Box;
        clone.Cursor = Cursor;
    }

    void MarkReset()
    {
        std::unique_lock lock(Lock);
        Cursor = 0;
    }

    bool IsEmpty() const
    {
        std::shared_lock lock(Lock);
        return Records.empty();
    }

    ScanBox GetBox() const
    {
        std::shared_lock lock(Lock);
        return Box;
    }

    // Records from first: count of them (count >= 0), or up to the cursor
    // (count < 0), wrapping to record 0 when the cursor is below first (a
    // new pass began since the caller's last read). Every index is bounded
    // by the list. The cursor seen goes to passCursor when given.
    std::vector<Record> Get(std::int64_t first, std::int64_t count, std::int64_t* passCursor) const
    {
        std::shared_lock lock(Lock);
        if (passCursor)
            *passCursor = static_cast<std::int64_t>(Cursor);
        const std::size_t size = Records.size();
        const std::size_t begin = first < 0 ? 0 : std::min(static_cast<std::size_t>(first), size);
        const auto at = [this](std::size_t i) { return Records.begin() + static_cast<std::ptrdiff_t>(i); };
        std::vector<Record> out;
        if (count >= 0) {
            const std::size_t end = std::min(size, begin + std::min(static_cast<std::size_t>(count), size));
            out.assign(at(begin), at(end));
        } else if (first >= 0 && Cursor < static_cast<std::size_t>(first)) {
            out.reserve(size - begin + Cursor);
            out.insert(out.end(), at(begin), Records.end());
            out.insert(out.end(), Records.begin(), at(Cursor));
        } else if (begin < Cursor) {
            out.assign(at(begin), at(Cursor));
        }
        return out;
    }
};

} // namespace qel
