// The dialog tests need one QApplication for the whole program, and no test
// may run the route command against the machine.
#include "CommandRunner.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    SetCommandRunner([](const std::vector<std::string>&) {});
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
