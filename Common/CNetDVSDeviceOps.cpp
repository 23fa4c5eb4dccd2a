/*
 * Placeholder bodies for the session's device operations. Every one of them returns 11 at once,
 * ignoring its arguments, except Reserved14, which returns 0.
 */
#include "CNetDVSDevice.h"

// The device operations beyond login and configuration are not offered yet.

int CNetDVSDevice::OpenStream(uint8_t, uint8_t)
{
    return 11;
}

int CNetDVSDevice::CloseStream(uint8_t, uint8_t)
{
    return 11;
}

int CNetDVSDevice::RefreshStream(uint8_t, uint8_t)
{
    return 11;
}

// This overrides the base class's 11, so a CNetDVSDevice reports Reserved14 as having nothing to
// do.
int CNetDVSDevice::Reserved14()
{
    return 0;
}

int CNetDVSDevice::ReadParamBlock(uint8_t*, uint32_t, uint32_t*)
{
    return 11;
}

int CNetDVSDevice::GetSessionParams(int*, int*, int*)
{
    return 11;
}

int CNetDVSDevice::SetSessionParams(int, int, int)
{
    return 11;
}

int CNetDVSDevice::Query030D(uint32_t*)
{
    return 11;
}

int CNetDVSDevice::Query0326(uint32_t*)
{
    return 11;
}

int CNetDVSDevice::Query0328(uint8_t*, uint32_t, uint32_t*)
{
    return 11;
}

int CNetDVSDevice::Send0212(const uint8_t*, uint32_t, uint32_t*)
{
    return 11;
}

int CNetDVSDevice::Send0216(const char*, const uint8_t*, uint32_t, uint32_t*)
{
    return 11;
}

int CNetDVSDevice::SetNetworkQRCode(const char*)
{
    return 11;
}

int CNetDVSDevice::Command0C04(uint32_t)
{
    return 11;
}

int CNetDVSDevice::Query0C05(const uint8_t*, uint32_t, uint32_t*)
{
    return 11;
}

int CNetDVSDevice::Query0C06(uint8_t*, uint32_t, uint32_t*)
{
    return 11;
}

int CNetDVSDevice::Command0C07()
{
    return 11;
}
