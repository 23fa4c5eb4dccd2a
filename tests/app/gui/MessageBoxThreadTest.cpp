// Message boxes raised off the GUI thread (a configuration thread meeting an
// unknown login cipher) are built and shown by the GUI thread, one at a time.
#include "CMoravelApp.h"
#include "MessageBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

struct SEEN_BOX
{
    std::string text;
    bool onGuiThread = false;
};

TEST(MessageBoxThread, BoxesFromWorkersAreShownByTheGuiThreadOneAtATime)
{
    SetMessageBoxHandler(&CMoravelApp::ShowOnGuiThread);
    std::vector<SEEN_BOX> seen;
    int mostOpenAtOnce = 0;
    std::atomic<int> workersDone{0};

    // Several configuration threads meet the same cipher at once.
    std::vector<std::thread> workers;
    for (const char* text : {"CEncrypt", "CEncrypt again"}) {
        workers.emplace_back([text, &workersDone] {
            ShowMessageBox(text);
            ++workersDone;
        });
    }

    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        int open = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible()) {
                ++open;
            }
        }
        mostOpenAtOnce = std::max(mostOpenAtOnce, open);
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            seen.push_back({box->text().toStdString(), box->thread() == qApp->thread()});
            box->accept();
        }
    });
    poll.start();
    QElapsedTimer clock;
    clock.start();
    while (seen.size() < 2 && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    poll.stop();
    // A box built on a worker would hold that worker in its own modal loop.
    for (int waited = 0; workersDone < 2 && waited < 100; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (auto& worker : workers) {
        if (workersDone == 2) {
            worker.join();
        } else {
            worker.detach(); // blocked for good: the failure below says why
        }
    }
    SetMessageBoxHandler({});

    EXPECT_EQ(workersDone.load(), 2);
    ASSERT_EQ(seen.size(), 2u) << "a box raised on a worker was never shown";
    std::vector<std::string> texts;
    for (const auto& box : seen) {
        EXPECT_TRUE(box.onGuiThread) << box.text << " was built on a worker thread";
        texts.push_back(box.text);
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"CEncrypt", "CEncrypt again"}));
    EXPECT_EQ(mostOpenAtOnce, 1) << "boxes stacked on top of each other";
}

// A run's threads that all meet the same unknown cipher raise one box, not
// one per device; once it is closed the text may come again.
TEST(MessageBoxThread, SameTextFromManyWorkersWaitsAsOneBox)
{
    SetMessageBoxHandler(&CMoravelApp::ShowOnGuiThread);
    std::vector<std::string> seen;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            seen.push_back(box->text().toStdString());
            box->accept();
        }
    });
    poll.start();
    auto raiseFromWorkers = [](int count) {
        std::vector<std::thread> workers;
        for (int i = 0; i < count; ++i) {
            workers.emplace_back([] { ShowMessageBox("CEncrypt"); });
        }
        for (auto& worker : workers) {
            worker.join();
        }
    };
    // Handles events until `boxes` boxes were seen, then a while longer for
    // any box that should not come.
    auto processFor = [&seen](std::size_t boxes) {
        QElapsedTimer clock;
        clock.start();
        while (seen.size() < boxes && clock.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        clock.restart();
        while (clock.elapsed() < 500) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    };

    raiseFromWorkers(32);
    processFor(1);
    EXPECT_EQ(seen, std::vector<std::string>{"CEncrypt"});

    raiseFromWorkers(1);
    processFor(2);
    poll.stop();
    SetMessageBoxHandler({});
    EXPECT_EQ(seen, (std::vector<std::string>{"CEncrypt", "CEncrypt"}))
        << "a closed box's text must show again";
}

} // namespace
