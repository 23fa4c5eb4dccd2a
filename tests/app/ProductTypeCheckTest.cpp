// Which product type a device gets, by its own product type and the choice.
#include "CProductTypeCheck.h"

#include <gtest/gtest.h>

namespace {

TEST(ProductTypeCheck, DecisionByChoiceAndDeviceType)
{
    // Ordinals as the profile lists them; one name twice, one differing only in case.
    const std::map<int32_t, std::string> names = {
        {0, "IPC3140"}, {1, "IPC2124"}, {2, "ipc2124"}, {3, "IPC3140"}};
    struct Case
    {
        int32_t chosen;
        const char* device;
        int32_t productType; // < 0: refused
        const char* reason;
    };
    const Case cases[] = {
        {1, "IPC2124", 1, ""},
        {1, "IPC3140", -1, "product type IPC3140 is not the chosen IPC2124"},
        {1, "ipc2124", -1, "product type ipc2124 is not the chosen IPC2124"},
        {1, "IPC9999", 1, ""}, // not listed: the choice stands
        {1, "", 1, ""},
        {1, "IPC2124 ", 1, ""}, // compared exactly, so not IPC2124's twin
        {3, "IPC3140", 3, ""},  // the chosen one of two equal names
        {0, "IPC3140", 0, ""},
        {CProductTypeCheck::AUTO, "IPC3140", 0, ""}, // the first listed of that name
        {CProductTypeCheck::AUTO, "ipc2124", 2, ""},
        {CProductTypeCheck::AUTO, "IPC2124", 1, ""},
        {CProductTypeCheck::AUTO, "IPC9999", -1, "product type IPC9999 is not in the profile"},
        {CProductTypeCheck::UNCHECKED, "IPC3140", CProductTypeCheck::UNCHECKED, ""},
    };
    for (const auto& c : cases) {
        const CProductTypeCheck check(names, c.chosen);
        const auto decision = check.Decide(c.device);
        SCOPED_TRACE(std::string("chosen ") + std::to_string(c.chosen) + ", device '" + c.device +
                     "'");
        EXPECT_EQ(decision.Refused(), *c.reason != '\0');
        EXPECT_EQ(decision.reason, c.reason);
        if (!decision.Refused()) {
            EXPECT_EQ(decision.productType, c.productType);
        }
    }
}

} // namespace
