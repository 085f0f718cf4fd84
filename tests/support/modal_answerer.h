#pragma once
// Answers the modal windows that slots open (message boxes, file dialogs) and
// records what they said, so that tests can click through them.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

class QWidget;

namespace qv::test {

struct SeenBox {
    QString title;
    QString text;
};

class ModalAnswerer : public QObject {
public:
    ModalAnswerer();
    ~ModalAnswerer() override;

    // Paths given to the next file dialogs, in order; an empty path cancels.
    std::deque<QString> files;
    // Called for any other modal window; it must close it.
    std::function<void(QWidget*)> other;

    std::vector<SeenBox> boxes;
    int fileDialogs = 0;

    // Runs the event loop until `done` holds (at most about twenty seconds:
    // a loaded machine may be slow, and a hang still ends the test).
    static bool waitFor(const std::function<bool()>& done);

private:
    void poll();
    QTimer timer_;
    QPointer<QWidget> answeredFileDialog_;  // its queued answer is still on the way
};

}  // namespace qv::test
