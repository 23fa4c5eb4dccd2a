#include <QApplication>

#include <gtest/gtest.h>

// Widgets need one application object for the whole program. Without a
// platform chosen the tests run offscreen, also when ctest lists them.
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
