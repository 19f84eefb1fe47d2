#include <VORSysMultiThreading/VORMutex.h>

VORMutex::VORMutex(int /*kind*/, int /*shared*/, int /*spinCount*/) {}

VORMutex::~VORMutex() = default;

void VORMutex::Lock()
{
    m_mutex.lock();
}

void VORMutex::Unlock()
{
    m_mutex.unlock();
}
