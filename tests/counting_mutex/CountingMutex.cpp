// A VORMutex that counts how it is used.
#include "MutexCounters.h"

#include <atomic>
#include <mutex>
#include <new>

namespace {

std::atomic<long> constructed{0};
std::atomic<int> arguments[3];
std::atomic<long> locks{0};
std::atomic<long> unlocks{0};
std::atomic<long> reentries{0};
std::atomic<long> overlaps{0};
std::atomic<long> foreignUnlocks{0};
std::atomic<int> holders{0};
thread_local int heldHere = 0;

static_assert(sizeof(std::mutex) <= VORMutex::kStorageSize, "no room");

std::mutex& Inner(unsigned char* storage)
{
    return *std::launder(reinterpret_cast<std::mutex*>(storage));
}

} // namespace

VORMutex::VORMutex(int kind, int shared, int spinCount)
{
    arguments[0] = kind;
    arguments[1] = shared;
    arguments[2] = spinCount;
    ++constructed;
    new (m_storage) std::mutex;
}

VORMutex::~VORMutex()
{
    Inner(m_storage).~mutex();
}

void VORMutex::Lock()
{
    if (heldHere > 0)
        ++reentries;
    Inner(m_storage).lock();
    ++heldHere;
    ++locks;
    if (holders.fetch_add(1) != 0)
        ++overlaps;
}

void VORMutex::Unlock()
{
    if (heldHere == 0)
        ++foreignUnlocks;
    --heldHere;
    holders.fetch_sub(1);
    ++unlocks;
    Inner(m_storage).unlock();
}

extern "C" MutexCounters CountingMutexRead()
{
    return MutexCounters{
        constructed.load(),
        {arguments[0].load(), arguments[1].load(), arguments[2].load()},
        locks.load(),
        unlocks.load(),
        reentries.load(),
        overlaps.load(),
        foreignUnlocks.load()};
}
