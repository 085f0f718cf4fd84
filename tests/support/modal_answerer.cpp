#include "support/modal_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>

namespace qv::test {

ModalAnswerer::ModalAnswerer() {
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer_.start(5);
}

ModalAnswerer::~ModalAnswerer() { timer_.stop(); }

bool ModalAnswerer::waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
        QTest::qWait(10);
    }
    return done();
}

void ModalAnswerer::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // Window-modal boxes of a dialog (such as "overwrite?") are not always on
    // the application's modal stack: look for a visible one among the windows.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && qobject_cast<QMessageBox*>(window) != nullptr) {
            modal = window;
        }
    }
    if (modal == nullptr || !modal->isVisible()) {
        return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes.push_back({box->windowTitle(), box->text()});
        // OK where there is one; Yes for questions such as "overwrite?".
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        if (ok == nullptr) {
            ok = box->button(QMessageBox::Yes);
        }
        if (ok != nullptr) {
            ok->click();
        } else {
            box->reject();
        }
        return;
    }
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        if (dialog == answeredFileDialog_) {
            return;
        }
        answeredFileDialog_ = dialog;
        ++fileDialogs;
        const QString path = files.empty() ? QString() : files.front();
        if (!files.empty()) {
            files.pop_front();
        }
        // Queued: accepting may open a nested box ("overwrite?"), and this
        // timer cannot fire again while its own slot is still running.
        if (path.isEmpty()) {
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        } else {
            dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        }
        return;
    }
    if (other) {
        other(modal);
    }
}

}  // namespace qv::test
