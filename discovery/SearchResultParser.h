#pragma once

#include "CSearchNotifySink.h"

// Turns one search report into a posted WM_SEARCH_NOTIFY: kinds 1 and 3 post
// a new DEVICE_SEARCH_INFO, kind 2 the MAC text of a device that is gone.
// Reports without a findable "multicastSearchResult", or whose
// "productSeries" lacks "KRV", and any other kind post nothing.
void ParseSearchResult(const char* mac, int kind, const char* xml, CSearchNotifySink& sink);
