#include "VexloSearch.h"

#include "CSearchLibrary.h"

namespace {

CSearchLibrary& Library()
{
    // Never destroyed: a search thread must not outlive its object at exit.
    static auto* library = new CSearchLibrary();
    return *library;
}

} // namespace

int VEXLO_SEARCH_Initial(VEXLO_SEARCH_CALLBACK callback, void* user, int maxKiB)
{
    return Library().Initial(callback, user, maxKiB);
}

int VEXLO_SEARCH_StartAuto(int start)
{
    return VEXLO_SEARCH_StartAuto(start, DefaultSearchTargets());
}

int VEXLO_SEARCH_StartAuto(int start, const SEARCH_TARGETS& targets)
{
    return Library().StartAuto(start, targets);
}

void VEXLO_SEARCH_Quit()
{
    Library().Quit();
}
