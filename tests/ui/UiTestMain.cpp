// Widget tests need one QApplication and the Qt main queue for the whole program.
#include "platform/MainQueue.h"
#include "ui/QtMainQueue.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    tarnwick::ui::QtMainQueue mainQueue;
    tarnwick::MainQueue::install(&mainQueue);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    tarnwick::MainQueue::install(nullptr);
    return status;
}
