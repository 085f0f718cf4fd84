// The real executable as separate processes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include "support/temp_dir.h"

namespace qv {
namespace {

class SingleInstance : public ::testing::Test {
protected:
    SingleInstance() {
        // Instances see each other only through the same temporary directory.
        QDir(QString::fromStdString(dir.path())).mkpath(QStringLiteral("tmp"));
        for (const char* name : {"first", "second", "third"}) {
            QDir(QString::fromStdString(dir.path())).mkpath(QString::fromLatin1(name));
        }
    }

    ~SingleInstance() override {
        for (QProcess* process : processes) {
            process->kill();
            process->waitForFinished(10000);
            delete process;
        }
    }

    QProcess* start(const char* workDir) {
        auto* process = new QProcess();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QVCTRL_DEVICE"), QStringLiteral("simulator"));
        environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString(dir.path() + "/tmp"));
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(QString::fromStdString(dir.path() + "/" + workDir));
#ifdef _WIN32
        // The build names it by the build machine's path: on Windows it is
        // found beside the tests' own folder.
        const QString program = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + "/../qvctrl.exe");
#else
        const QString program = QStringLiteral(QVCTRL_EXECUTABLE);
#endif
        process->start(program, QStringList());
        processes.push_back(process);
        return process;
    }

    // A running instance writes its start-up log once its window exists.
    bool windowUp(const char* workDir) {
        const QString log = QString::fromStdString(dir.path() + "/" + workDir + "/Rvn.log");
        for (int i = 0; i < 500 && !QFile::exists(log); ++i) {
            QTest::qWait(20);
        }
        return QFile::exists(log);
    }

    test::TempWorkDir dir;
    std::vector<QProcess*> processes;
};

TEST_F(SingleInstance, SecondStartExitsAtOnceAndAStartAfterAKillRuns) {
    QProcess* first = start("first");
    ASSERT_TRUE(first->waitForStarted(10000)) << first->errorString().toStdString();
    ASSERT_TRUE(windowUp("first"));

    QProcess* second = start("second");
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.path() + "/second/Rvn.log")));
    EXPECT_EQ(first->state(), QProcess::Running);

    first->kill();  // SIGKILL: no chance to release the guard
    ASSERT_TRUE(first->waitForFinished(10000));

    QProcess* third = start("third");
    ASSERT_TRUE(windowUp("third"));
    EXPECT_EQ(third->state(), QProcess::Running);
}

}  // namespace
}  // namespace qv
