// Holds the slot-list lock for one scope, so every path out of a locked
// section releases it.
#pragma once

#include "token/DeviceList.h"

class CSlotListLock {
public:
    explicit CSlotListLock(CDeviceList &devices) : m_devices(devices) { m_devices.Lock(); }
    ~CSlotListLock() { m_devices.Unlock(); }
    CSlotListLock(const CSlotListLock &) = delete;
    CSlotListLock &operator=(const CSlotListLock &) = delete;

private:
    CDeviceList &m_devices;
};
