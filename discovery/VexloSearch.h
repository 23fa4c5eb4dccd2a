#pragma once

#include "SearchTargets.h"

// The device search library: probes for cameras over UDP (multicast group
// 239.255.83.11, port 18311, or the targets the program hands down) and
// reports each device through the callback.

// mac: the device's MAC text; kind: 1 first seen, 3 document changed, 2 gone;
// xml: its search-result document. Both texts are valid only during the call.
// Runs on the library's thread, one call at a time.
using VEXLO_SEARCH_CALLBACK = void (*)(const char* mac, int kind, const char* xml, void* user);

// Remembers the callback and user pointer; maxKiB is the largest datagram
// accepted, in KiB. Opens nothing yet. Returns 0.
int VEXLO_SEARCH_Initial(VEXLO_SEARCH_CALLBACK callback, void* user, int maxKiB);

// 1 starts automatic search on the library's thread, 0 stops it. Returns 0.
int VEXLO_SEARCH_StartAuto(int start);
// The same, probing the given targets instead of the group.
int VEXLO_SEARCH_StartAuto(int start, const SEARCH_TARGETS& targets);

// Stops the thread and closes every socket; no callback is made after it
// returns. Safe when nothing was started.
void VEXLO_SEARCH_Quit();
