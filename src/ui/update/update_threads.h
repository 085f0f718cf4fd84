#pragma once
// The two workers of the firmware update: the background check and the
// update itself. Each reports back with done(), queued to the GUI thread.

#include <QThread>

namespace qv {

class UpdateCheckThread : public QThread {
    Q_OBJECT

public:
    // The controller's user version, copied on the GUI thread before start().
    int userMajor = 0;
    int userMinor = 0;

signals:
    void done();

protected:
    void run() override;
};

class UpdateThread : public QThread {
    Q_OBJECT

signals:
    void done();

protected:
    void run() override;
};

}  // namespace qv
