/*
 * Keeps JSON records in one list per kind, in order of arrival, behind a single mutex. Add appends
 * and wakes threads blocked in WaitFor, while readers get copies that later changes do not touch.
 */
#include "devstack/Records.h"

namespace Lumaro::DevStack {

void Records::Add(std::string_view kind, Record record) {
    {
        std::lock_guard guard(mLock);
        // The map's transparent comparator allows a lookup by string_view; a std::string is built
        // only for a new kind.
        auto it = mRecords.find(kind);
        if (it == mRecords.end())
            it = mRecords.emplace(std::string(kind), std::vector<Record>{}).first;
        it->second.push_back(std::move(record));
    }
    mAdded.notify_all();
}

std::vector<Records::Record> Records::Get(std::string_view kind) const {
    std::lock_guard guard(mLock);
    auto it = mRecords.find(kind);
    return it == mRecords.end() ? std::vector<Record>{} : it->second;
}

size_t Records::Count(std::string_view kind) const {
    std::lock_guard guard(mLock);
    auto it = mRecords.find(kind);
    return it == mRecords.end() ? 0 : it->second.size();
}

Records::Record Records::All() const {
    std::lock_guard guard(mLock);
    Record all = Record::object();
    for (const auto& [kind, list] : mRecords)
        all[kind] = list;
    return all;
}

void Records::Clear() {
    std::lock_guard guard(mLock);
    mRecords.clear();
}

bool Records::WaitFor(std::string_view kind, size_t count, std::chrono::milliseconds timeout) const {
    // The wait releases the lock so that Add can get in. Records already present count, so a
    // condition already met returns at once.
    std::unique_lock lock(mLock);
    return mAdded.wait_for(lock, timeout, [&] {
        auto it = mRecords.find(kind);
        return it != mRecords.end() && it->second.size() >= count;
    });
}

}  // namespace Lumaro::DevStack
